/*
 * Drives the digest journal commands through the test harness and checks what they leave behind:
 * the journal file, the stored proposal, the activity log and the emitted events. A case stores a
 * proposal, calls a command by name, then reads the results back from the workspace. Accepting
 * inserts an entry below the journal's head and records its exact text in the proposal; undo looks
 * for that recorded text, so the two commands depend on the same bytes. Two cases hold a lock on
 * the test thread while the command runs on another, and the closing ones list and delete
 * proposals.
 */
#include "curation/journal_decisions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "workspace/activity.h"
#include "curation/decision_fixture.h"
#include "workspace/history.h"
#include "util/fs.h"

namespace qvx::curation {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;

// The empty line after the heading belongs to the entry and is recorded with it, so comparisons
// built on this string are exact to the byte. It fits project acme alone; the beta entry further
// down spells out its own heading.
const std::string kHeading = "## 2026-12-17 — digest: acme\n\n";

// No journal.md exists after set-up, so a test that needs one writes it first, and a test that
// expects none can check for its absence directly.
class JournalDecisions : public decisions_fixture::DecisionTest {
 protected:
  void SetUp() override {
    // ws_ belongs to the base fixture, so the base set-up runs before the journal path is built
    // from it.
    DecisionTest::SetUp();
    journal_ = ws_ / "journal.md";
  }
  // Stores an undecided proposal. The returned copy shows the state before any decision, so tests
  // that need the outcome reload it with stored().
  DigestProposal with_entry(const std::string& id, const std::string& body, const std::string& project = "acme") {
    auto p = proposal(id, project);
    p.reply.journal = body;
    put(p);
    return p;
  }
  // Without a body the key is left out altogether, and the command falls back on the stored text.
  // A blank body is still sent, which exercises a different path to the same fallback.
  json decide(const std::string& id, bool accept, std::optional<std::string> body = std::nullopt) {
    json args = {{"id", id}, {"accept", accept}};
    if (body) args["body"] = *body;
    return args;
  }
  stdfs::path journal_;
};

TEST_F(JournalDecisions, AcceptingPutsTheEntryBelowTheHeadAndRecordsIt) {
  // want_head is everything expected before the entry, including the empty line that separates the
  // two.
  struct Case {
    const char* what;
    std::optional<std::string> journal;
    std::string want_head;
  };
  // The template comment holds its own --- lines and a date, so the entry has to land after the
  // closing --> and not at a marker inside it. The head ends in a single newline; the expected
  // result adds one more to form the empty line.
  const std::string scaffolded = "# Journal — ws\n\n> Append-only.\n\n<!-- Entry template:\n---\ndate: x\n---\n-->\n";
  const Case cases[] = {
      {"no journal.md", std::nullopt, "# Dziennik\n\n"},
      {"a head with title, quote and comment", scaffolded, scaffolded + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both rows share one workspace, so the journal left by the row before is removed. The ids
    // differ as well, because an already decided proposal would be refused.
    stdfs::remove(journal_);
    if (c.journal) Harness::write(journal_, *c.journal);
    const std::string id = std::string("acme-") + (c.journal ? "a" : "b");
    with_entry(id, "Agreed on the schema.\nNext: tests.");
    // Cleared after the proposal is stored, so the two events counted below come from the decision
    // alone.
    h_.clear_events();
    // The history may still hold versions from the row before, so the check at the end compares
    // the growth and not the total.
    const size_t versions = history::list(ws_, journal_).size();

    EXPECT_EQ(h_.ok("decide_digest_journal", decide(id, true)), nullptr);
    // Headed with the local day of the proposal's creation, not of the decision.
    const std::string entry = kHeading + "Agreed on the schema.\nNext: tests.\n";
    EXPECT_EQ(Harness::read(journal_), c.want_head + entry);
    const auto d = stored(id).decisions;
    EXPECT_EQ(d.journal, "accepted");
    EXPECT_EQ(d.journal_at, static_cast<uint64_t>(decisions_fixture::kDecidedAt));
    // The record runs from the heading to the entry's closing newline. The empty line above it is
    // not included, which is why an undo leaves that line in the journal.
    EXPECT_EQ(d.journal_entries, std::vector<std::string>{entry});

    const auto log = activity::read(ws_);
    ASSERT_FALSE(log.empty());
    const auto& a = log.back();
    EXPECT_EQ(a.kind, "journal_accept");
    // The line break of the body becomes a blank in the title.
    EXPECT_EQ(a.title, "Agreed on the schema. Next: tests.");
    EXPECT_EQ(a.project, "acme");
    EXPECT_EQ(a.target, journal_.string());
    ASSERT_TRUE(a.undo);
    EXPECT_EQ(a.undo->cmd, "undo_digest_journal");
    EXPECT_EQ(a.undo->args, json({{"id", id}}));
    // Stops the test here if the count is wrong, since the next two lines index into the list. The
    // order matters too: the proposal's event precedes the one for the file.
    ASSERT_EQ(h_.events().size(), 2u);
    EXPECT_EQ(h_.events()[0].name, "curation-changed");
    EXPECT_EQ(h_.events()[1].name, "files-changed");
    // The version before (when there was one) and the one after.
    EXPECT_EQ(history::list(ws_, journal_).size() - versions, c.journal ? 2u : 1u);
  }
}

// Outer white space is trimmed but inner indentation survives: "  Edited\n  by me. \n" is stored
// as "Edited\n  by me.", while the activity title folds it further to "Edited by me.".
TEST_F(JournalDecisions, TheEditedBodyWinsUnlessItIsBlank) {
  with_entry("acme-a", "Proposed.");
  EXPECT_EQ(h_.ok("decide_digest_journal", decide("acme-a", true, "  Edited\n  by me. \n")), nullptr);
  EXPECT_EQ(Harness::read(journal_), "# Dziennik\n\n" + kHeading + "Edited\n  by me.\n");
  EXPECT_EQ(activity::read(ws_).back().title, "Edited by me.");

  // Starts again without a journal, so the expected text holds the second entry alone.
  stdfs::remove(journal_);
  with_entry("acme-b", "Proposed.");
  EXPECT_EQ(h_.ok("decide_digest_journal", decide("acme-b", true, " \n\t\n")), nullptr);
  EXPECT_EQ(Harness::read(journal_), "# Dziennik\n\n" + kHeading + "Proposed.\n");
  EXPECT_EQ(activity::read(ws_).back().title, "Proposed.");

  // A stored body with white space around it goes in trimmed, so that its
  // undo finds the entry the journal holds; a blank one is no entry.
  Harness::write(journal_, "# J\n");
  with_entry("acme-c", " Kept\n as is. \n");
  EXPECT_EQ(h_.ok("decide_digest_journal", decide("acme-c", true)), nullptr);
  EXPECT_EQ(Harness::read(journal_), "# J\n\n" + kHeading + "Kept\n as is.\n");
  EXPECT_EQ(h_.ok("undo_digest_journal", {{"id", "acme-c"}}), nullptr);
  EXPECT_EQ(Harness::read(journal_), "# J\n\n");  // the empty line around it stays
  with_entry("acme-d", " \n ");
  EXPECT_EQ(h_.fail("decide_digest_journal", decide("acme-d", true)), "empty_entry");
}

// A journal kept elsewhere in the workspace behind a link: accepting and
// undoing edit the target, and the link stays a link.
TEST_F(JournalDecisions, AJournalBehindALinkStaysALink) {
  const auto kept = ws_ / "shared" / "journal.md";
  Harness::write(kept, "# J\n");
  // The link target is relative and therefore resolves against the folder of the link, which is
  // the workspace. Renaming a new file over journal_ would replace the link with a plain file, and
  // the is_symlink checks catch that.
  stdfs::create_symlink("shared/journal.md", journal_);
  with_entry("acme-a", "Body.");
  EXPECT_EQ(h_.ok("decide_digest_journal", decide("acme-a", true)), nullptr);
  EXPECT_TRUE(stdfs::is_symlink(journal_));
  EXPECT_EQ(Harness::read(kept), "# J\n\n" + kHeading + "Body.\n");
  EXPECT_EQ(h_.ok("undo_digest_journal", {{"id", "acme-a"}}), nullptr);
  EXPECT_TRUE(stdfs::is_symlink(journal_));
  EXPECT_EQ(Harness::read(kept), "# J\n\n");
}

// Covers a missing body, an unknown id, a second decision and a missing workspace, and checks that
// neither the journal nor the stored proposal moves.
TEST_F(JournalDecisions, RefusalsChangeNothing) {
  put(proposal("acme-none"));  // no proposed entry
  EXPECT_EQ(h_.fail("decide_digest_journal", decide("acme-none", true)), "empty_entry");
  EXPECT_EQ(h_.fail("decide_digest_journal", decide("acme-none", true, "   ")), "empty_entry");
  EXPECT_EQ(h_.fail("decide_digest_journal", decide("acme-gone", true)), "proposal_gone");
  EXPECT_FALSE(stdfs::exists(journal_));
  EXPECT_FALSE(stored("acme-none").decisions.journal);

  with_entry("acme-a", "Body.");
  h_.ok("decide_digest_journal", decide("acme-a", true));
  // Taken after the one valid decision. Both a repeated accept and a late reject must leave these
  // bytes and the single recorded entry as they are.
  const std::string once = Harness::read(journal_);
  EXPECT_EQ(h_.fail("decide_digest_journal", decide("acme-a", true)), "entry_decided");
  EXPECT_EQ(h_.fail("decide_digest_journal", decide("acme-a", false)), "entry_decided");
  EXPECT_EQ(Harness::read(journal_), once);
  EXPECT_EQ(stored("acme-a").decisions.journal_entries.size(), 1u);

  // The workspace is checked before the proposal: acme-a is already decided, yet the answer is
  // no_workspace and not entry_decided.
  ASSERT_TRUE(h_.update_config([](AppConfig& c) { c.workspace_root = "/nonexistent/ws"; }));
  EXPECT_EQ(h_.fail("decide_digest_journal", decide("acme-a", true)), "no_workspace");
  EXPECT_EQ(h_.fail("undo_digest_journal", {{"id", "acme-a"}}), "no_workspace");
}

TEST_F(JournalDecisions, RejectingAndItsUndoLeaveTheJournalAlone) {
  Harness::write(journal_, "# J\n");
  with_entry("acme-a", "Body.");
  h_.clear_events();
  // The edited body is not written anywhere in the journal on a rejection; it serves as the title
  // of the activity record.
  EXPECT_EQ(h_.ok("decide_digest_journal", decide("acme-a", false, "edited")), nullptr);
  EXPECT_EQ(Harness::read(journal_), "# J\n");
  EXPECT_EQ(stored("acme-a").decisions.journal, "rejected");
  const auto a = activity::read(ws_).back();
  EXPECT_EQ(a.kind, "journal_reject");
  EXPECT_EQ(a.title, "edited");
  // No file was touched, so the record names no target, and the event list below lacks
  // files-changed.
  EXPECT_FALSE(a.target);
  ASSERT_EQ(h_.events().size(), 1u);
  EXPECT_EQ(h_.events()[0].name, "curation-changed");

  h_.clear_events();
  EXPECT_EQ(h_.ok("undo_digest_journal", {{"id", "acme-a"}}), nullptr);
  EXPECT_EQ(Harness::read(journal_), "# J\n");
  EXPECT_FALSE(stored("acme-a").decisions.journal);
  EXPECT_FALSE(stored("acme-a").decisions.journal_at);
  EXPECT_TRUE(activity::read(ws_).back().undone_at);
  // Undoing a rejection still announces files-changed, although the journal's bytes are the same
  // as before.
  EXPECT_EQ(h_.events_named("files-changed").size(), 1u);
  // Undecided again, so it can now be accepted.
  EXPECT_EQ(h_.ok("decide_digest_journal", decide("acme-a", true)), nullptr);
}

TEST_F(JournalDecisions, UndoRemovesExactlyTheInsertedEntry) {
  with_entry("acme-a", "First.");
  with_entry("beta-a", "Second.", "beta");
  h_.ok("decide_digest_journal", decide("acme-a", true));
  h_.ok("decide_digest_journal", decide("beta-a", true));
  const std::string first = kHeading + "First.\n";
  const std::string second = "## 2026-12-17 — digest: beta\n\nSecond.\n";
  // New entries go directly below the head, so the later beta entry stands above the acme one,
  // with an empty line between them.
  EXPECT_EQ(Harness::read(journal_), "# Dziennik\n\n" + second + "\n" + first);

  // The older entry goes; the empty lines around it stay.
  EXPECT_EQ(h_.ok("undo_digest_journal", {{"id", "acme-a"}}), nullptr);
  EXPECT_EQ(Harness::read(journal_), "# Dziennik\n\n" + second + "\n");
  const auto d = stored("acme-a").decisions;
  EXPECT_FALSE(d.journal);
  EXPECT_TRUE(d.journal_entries.empty());

  // An accepted entry with nothing recorded has nothing to take out.
  auto p = stored("beta-a");
  // The decision itself stays "accepted"; just the recorded text is emptied, and that is enough
  // for the undo to refuse.
  p.decisions.journal_entries.clear();
  put(p);
  EXPECT_EQ(h_.fail("undo_digest_journal", {{"id", "beta-a"}}), "nothing_to_undo");
  EXPECT_EQ(h_.fail("undo_digest_journal", {{"id", "acme-gone"}}), "proposal_gone");
}

TEST_F(JournalDecisions, AnEditedEntryCannotBeUndone) {
  with_entry("acme-a", "Body.");
  h_.ok("decide_digest_journal", decide("acme-a", true));
  // The recorded text ends in "Body.\n", which no longer occurs once the line reads "Body, and my
  // note.", so the undo has no exact match to remove.
  const std::string edited = "# Dziennik\n\n" + kHeading + "Body, and my note.\n";
  Harness::write(journal_, edited);
  EXPECT_EQ(h_.fail("undo_digest_journal", {{"id", "acme-a"}}), "journal_entry_changed");
  EXPECT_EQ(Harness::read(journal_), edited);
  EXPECT_EQ(stored("acme-a").decisions.journal, "accepted");
  EXPECT_EQ(stored("acme-a").decisions.journal_entries.size(), 1u);

  // A missing journal gives the same error as an edited entry, and the refused undo does not
  // create the file.
  stdfs::remove(journal_);
  EXPECT_EQ(h_.fail("undo_digest_journal", {{"id", "acme-a"}}), "journal_entry_changed");
  EXPECT_FALSE(stdfs::exists(journal_));
}

// A same-day digest merges into the proposal and re-opens its journal
// entry: the decision is cleared, the inserted text stays recorded.
TEST_F(JournalDecisions, UndoAfterADigestReopenedTheEntryStillRemovesIt) {
  with_entry("acme-a", "Body.");
  h_.ok("decide_digest_journal", decide("acme-a", true));
  auto p = stored("acme-a");
  p.decisions.journal.reset();
  p.decisions.journal_at.reset();
  // The proposed text now differs from the inserted one, so the undo succeeds only if it goes by
  // journal_entries and not by the current reply.
  p.reply.journal = "Body, longer now.";
  put(p);

  EXPECT_EQ(h_.ok("undo_digest_journal", {{"id", "acme-a"}}), nullptr);
  EXPECT_EQ(Harness::read(journal_), "# Dziennik\n\n");
  EXPECT_TRUE(stored("acme-a").decisions.journal_entries.empty());

  // Gone from journal.md meanwhile: refused, the record kept.
  h_.ok("decide_digest_journal", decide("acme-a", true));
  p = stored("acme-a");
  p.decisions.journal.reset();
  put(p);
  Harness::write(journal_, "# Dziennik\n");
  EXPECT_EQ(h_.fail("undo_digest_journal", {{"id", "acme-a"}}), "journal_entry_changed");
  // The first undo emptied the list, so this one record comes from the second accept.
  EXPECT_EQ(stored("acme-a").decisions.journal_entries.size(), 1u);
}

// A journal edit and the proposal's record must succeed or fail together; otherwise the journal
// would hold an entry that no undo knows about.
TEST_F(JournalDecisions, AFailedSavePutsTheJournalBack) {
  auto p = proposal("acme-a");
  p.reply.journal = "Body.";
  put(p, unsaveable_name());

  // No journal before: none after.
  EXPECT_FALSE(h_.fail("decide_digest_journal", decide("acme-a", true)).empty());
  EXPECT_FALSE(stdfs::exists(journal_));
  // A journal before: the same bytes after.
  Harness::write(journal_, "# J\n\nold entry\n");
  EXPECT_FALSE(h_.fail("decide_digest_journal", decide("acme-a", true)).empty());
  EXPECT_EQ(Harness::read(journal_), "# J\n\nold entry\n");
  // Neither failed decision may appear in the activity log, where it would offer an undo for
  // something that did not happen.
  EXPECT_TRUE(activity::read(ws_).empty());

  // The undo's save failing keeps the entry its record still names.
  p.decisions.journal = "accepted";
  // Matches the last line of the journal written above, so the undo finds its text and gets as far
  // as the save.
  p.decisions.journal_entries = {"old entry\n"};
  put(p, unsaveable_name());
  EXPECT_FALSE(h_.fail("undo_digest_journal", {{"id", "acme-a"}}).empty());
  EXPECT_EQ(Harness::read(journal_), "# J\n\nold entry\n");
}

TEST_F(JournalDecisions, AJournalThatCannotBeReadIsNotReplaced) {
  // A folder with content at the journal's path exists but cannot be read as a file. Treating that
  // failure as "no journal yet" would start a new one over it.
  stdfs::create_directories(journal_ / "kept");
  with_entry("acme-a", "Body.");
  EXPECT_FALSE(h_.fail("decide_digest_journal", decide("acme-a", true)).empty());
  EXPECT_TRUE(stdfs::exists(journal_ / "kept"));
  EXPECT_FALSE(stored("acme-a").decisions.journal);
}

// Another journal writer holds the history lock; the decision must read
// journal.md only once it has the lock, or the other entry is lost.
TEST_F(JournalDecisions, TheJournalIsReadUnderTheHistoryLock) {
  Harness::write(journal_, "# J\n");
  with_entry("acme-a", "Body.");
  // Declared outside the block on purpose of lifetime: the destructor of a std::async future waits
  // for its task. When the assertion below fails, the lock is released first and the task can
  // finish; declared after the lock, the future would wait while the lock is still held.
  std::future<CommandResult> decided;
  {
    std::lock_guard<std::mutex> other(h_.app().state<history::HistoryLock>().mu);
    decided = std::async(std::launch::async, [&] { return h_.call("decide_digest_journal", decide("acme-a", true)); });
    // A timeout shows that the command is still waiting. One that ignored the lock would normally
    // be done within 200 ms.
    ASSERT_EQ(decided.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Written while the lock is held. The final text has both entries, which is possible only if
    // the command read the journal after this write.
    Harness::write(journal_, "# J\n\nother writer\n");
  }
  EXPECT_TRUE(decided.get().ok);
  EXPECT_EQ(Harness::read(journal_), "# J\n\n" + kHeading + "Body.\n\nother writer\n");
}

TEST_F(JournalDecisions, ListingAndDeletingProposals) {
  auto older = proposal("acme-old");
  // Created 100 seconds before the others, so it comes last in the newest-first list.
  older.created_secs = decisions_fixture::kCreated - 100;
  put(older);
  put(proposal("acme-new"));
  // The same id under a second file name. Both copies are listed, and deleting by id removes both
  // files; the unreadable broken.json is skipped, so four files give three results.
  put(proposal("acme-new"), "copy.json");
  Harness::write(pending_dir(ws_) / "broken.json", "{");
  const auto list = h_.ok("list_digest_proposals");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["id"], "acme-old");
  EXPECT_EQ(list[2], to_json(older));

  h_.clear_events();
  EXPECT_EQ(h_.ok("reject_digest_proposal", {{"id", "acme-new"}}), nullptr);
  // An unknown id is no error and still emits curation-changed, which makes two events for the two
  // calls.
  EXPECT_EQ(h_.ok("reject_digest_proposal", {{"id", "nobody"}}), nullptr);
  EXPECT_FALSE(stdfs::exists(pending_dir(ws_) / "acme-new.json"));
  EXPECT_FALSE(stdfs::exists(pending_dir(ws_) / "copy.json"));
  EXPECT_TRUE(stdfs::exists(pending_dir(ws_) / "acme-old.json"));
  EXPECT_TRUE(stdfs::exists(pending_dir(ws_) / "broken.json"));
  EXPECT_EQ(h_.events_named("curation-changed").size(), 2u);
  EXPECT_TRUE(activity::read(ws_).empty());

  // Without a workspace the list is empty and a deletion succeeds with nothing to do, unlike the
  // journal commands, which answer no_workspace.
  ASSERT_TRUE(h_.update_config([](AppConfig& c) { c.workspace_root.clear(); }));
  EXPECT_EQ(h_.ok("list_digest_proposals"), ordered_json::array());
  EXPECT_EQ(h_.ok("reject_digest_proposal", {{"id", "acme-old"}}), nullptr);
}

// A digest store holds the pending lock from reading the day's proposal to
// writing it back; a deletion in between would be undone by that write.
TEST_F(JournalDecisions, DeletingWaitsForThePendingLock) {
  put(proposal("acme-a"));
  // Outlives the lock below for the same reason as in the history lock test: its destructor waits
  // for the task.
  std::future<CommandResult> rejected;
  {
    auto held = pending_lock(h_.app().state<curation::PendingLock>());
    rejected = std::async(std::launch::async, [&] { return h_.call("reject_digest_proposal", {{"id", "acme-a"}}); });
    ASSERT_EQ(rejected.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The file is still there, so the command waits before it deletes and not afterwards.
    EXPECT_TRUE(stdfs::exists(pending_dir(ws_) / "acme-a.json"));
  }
  EXPECT_TRUE(rejected.get().ok);
  EXPECT_FALSE(stdfs::exists(pending_dir(ws_) / "acme-a.json"));
}

}  // namespace
}  // namespace qvx::curation
