/*
 * Checks the inbox counts against workspaces built on disk. Notes are plain files in `_inbox`,
 * while digest proposals, session journals and returned entries are stored through their own
 * modules. The counting functions then read the folders back. The time is passed to
 * inbox_counts_for as an argument, so the age limits are tested to the second, whereas the command
 * test takes it from the harness clock.
 */
#include "daily/inbox_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "curation/proposals.h"
#include "curation/records.h"
#include "curation/returns.h"
#include "curation/review.h"
#include "curation/state.h"
#include "memory/proposals.h"
#include "support/harness.h"

namespace qvx::inbox {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

constexpr int64_t kNow = 1'800'000'000;
constexpr uint64_t kFourteenDays = 1'209'600;

// Leaves both facts undecided, so a proposal young enough adds 2 to `facts_open` until a test
// decides one.
curation::DigestProposal proposal(const std::string& id, uint64_t created) {
  curation::DigestProposal p;
  p.id = id;
  p.project = "acme";
  p.date = curation::proposal_day(created);
  p.created_secs = created;
  for (const char* s : {"One.", "Two."}) {
    curation::Fact f;
    f.statement = s;
    f.kind = "decision";
    p.reply.facts.push_back(f);
  }
  return p;
}

// Returns void because ASSERT_TRUE needs it. A failed save ends this helper and marks the test
// failed, but the caller runs on.
void store(const stdfs::path& ws, const curation::DigestProposal& p) {
  ASSERT_TRUE(curation::save(curation::pending_dir(ws) / (p.id + ".json"), p).ok());
}

TEST(InboxCounts, NotesAreTheFilesTheInboxLists) {
  Harness h;
  const stdfs::path ws = h.make_workspace();
  EXPECT_EQ(note_count(ws), 0u);  // no _inbox folder
  const stdfs::path in = ws / "_inbox";
  Harness::write(in / "a.md", "---\ncaptured_at: 1\n---\nA note\n");
  Harness::write(in / "second note.md", "Two\n");
  Harness::write(in / ".hidden.md", "x");
  Harness::write(in / "list.txt", "x");
  // A bare "md" has no dot, so it lacks the suffix that makes a note.
  Harness::write(in / "md", "x");
  Harness::write(in / "latin1.md", "caf\xE9\n");  // not UTF-8: the listing leaves it out
  Harness::write(in / "sub" / "deep.md", "x");
  // A folder is not a note even when its name ends in .md, which leaves a.md and "second note.md".
  stdfs::create_directories(in / "folder.md");
  EXPECT_EQ(note_count(ws), 2u);
}

TEST(InboxCounts, ProposalsJournalsAndReturns) {
  Harness h;
  const stdfs::path ws = h.make_workspace();
  const stdfs::path acme = h.make_project(ws, "acme");

  // Facts count for 14 days to the second.
  store(ws, proposal("acme-edge", kNow - kFourteenDays));
  store(ws, proposal("acme-expired", kNow - kFourteenDays - 1));
  auto future = proposal("acme-future", kNow + 500);  // clock skew: as new
  // Decisions are looked up by the key of the statement. Deciding "One." leaves "Two." open, so
  // this proposal adds 1.
  future.decisions.facts[curation::fact_key("One.")] = {"keep", "one.md", 1, "single", std::nullopt};
  store(ws, future);

  // Three suggestions decided at "0" and "2": one open; an empty journal
  // text is still an entry to decide.
  auto work = proposal("acme-work", kNow - 20 * 86'400);
  work.reply.journal = "";
  work.reply.status_suggestions = {{"task_done", "a", "", "", ""},
                                   {"task_add", "b", "", "", ""},
                                   {"file_status", "c", "", "", ""}};
  work.decisions.suggestions = {{"0", "accepted"}, {"2", "rejected"}};
  store(ws, work);
  // A decided journal adds nothing to `digest_work`, and at 20 days old its facts are past the
  // limit too.
  auto decided = proposal("acme-decided", kNow - 20 * 86'400);
  decided.reply.journal = "Done.";
  decided.decisions.journal = "accepted";
  store(ws, decided);

  // A session journal goes to `journal`, apart from the digest journals counted in `digest_work`.
  memory::JournalProposal j;
  j.session_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  j.title = "Session";
  ASSERT_TRUE(memory::write_pending(ws, j).ok());

  Harness::write(acme / "notes" / "fix.md", "x");
  ASSERT_TRUE(curation::store_returns(acme, {curation::ReturnedEntry{"file", "notes/fix.md", "typo", "2025-01-01",
                                                                     "Cur", std::nullopt, std::nullopt}})
                  .ok());

  const LocalCounts c = inbox_counts_for(ws, {}, kNow);
  EXPECT_EQ(c.notes, 0u);
  EXPECT_EQ(c.journal, 1u);
  EXPECT_EQ(c.digest_work, 1u /* suggestion "1" */ + 1u /* empty journal */ + 1u /* return */);
  EXPECT_EQ(c.facts_open, 2u /* edge */ + 1u /* future, one kept */);

  // Before 1970 every proposal counts for facts.
  EXPECT_EQ(inbox_counts_for(ws, {}, -5).facts_open, 2u + 2u + 1u + 2u + 2u);
}

TEST(InboxCounts, CommandKeysAndWork) {
  Harness h;
  // Must run before make_workspace, while the command still has no workspace to read.
  EXPECT_EQ(h.fail("inbox_counts"), "no_workspace");
  const stdfs::path ws = h.make_workspace();
  h.make_project(ws, "acme");
  Harness::write(ws / "_inbox" / "n.md", "Note\n");
  // Dated by the harness clock, which the command is expected to use, so both facts are fresh.
  store(ws, proposal("acme-new", static_cast<uint64_t>(h.app().clock().now_unix())));
  // Only facts and a note: the facts stay out of `work`.
  EXPECT_EQ(h.ok("inbox_counts").dump(),
            R"({"notes":1,"journal":0,"digest_work":0,"facts_open":2,"pm_reports":0,"decisions":0,"work":1})");
  // The 40 open facts are left out: 1 + 2 + 3 + 5 + 6 = 17.
  EXPECT_EQ(combine({1, 2, 3, 40}, {5, 6}).work, 1u + 2 + 3 + 5 + 6);
}

}  // namespace
}  // namespace qvx::inbox
