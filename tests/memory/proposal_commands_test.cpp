/*
 * Runs the commands that accept, reject, undo and list memory proposals through the harness, on
 * real files and a fake clock. A decision turns the pending file of a session into a resolved
 * record; accepting also writes an entry to journal.md, and both kinds of decision log an activity
 * that carries its own undo command. Undo reads the record, repairs the journal if needed and puts
 * the pending file back. Accepting needs a pending file, so tests call put() first. Many checks
 * compare files byte for byte and list the events sent, because a refused command must leave both
 * as they were.
 */
#include "memory/proposal_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "workspace/activity.h"
#include "workspace/history.h"
#include "memory/journal.h"
#include "memory/proposals.h"
#include "util/clock.h"
#include "util/fs.h"

#include "../support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

constexpr int64_t kNow = 1'800'000'000;
const std::string kSid = "abcdef12-3456";

class ProposalCommands : public ::testing::Test {
 protected:
  // The fixture keeps its own pointer to the clock that the harness uses, so a test can move time
  // forward for the commands. clock_ is declared before h_ because h_ is built from it.
  ProposalCommands() : clock_(std::make_shared<FakeClock>(kNow)), h_(clock_) {}

  void SetUp() override {
    ws_ = h_.make_workspace("ws");
    journal_ = ws_ / "journal.md";
  }

  memory::JournalProposal proposal(const std::string& sid, const std::string& title = "Schema work") {
    memory::JournalProposal p;
    p.session_id = sid;
    p.project = "acme";
    p.cwd = (ws_ / "acme").string();
    p.created_at = kNow - 60;
    p.date = "2027-01-15";
    p.title = title;
    p.topics = {"db"};
    p.decisions = {"Use SQLite"};
    p.body = "We agreed on the schema.";
    return p;
  }
  // Returns what it stored, so a test can submit the same proposal, or an edited copy, as the
  // user's decision.
  memory::JournalProposal put(const std::string& sid, const std::string& title = "Schema work") {
    auto p = proposal(sid, title);
    EXPECT_TRUE(memory::write_pending(ws_, p).ok());
    return p;
  }
  // The id passed as argument and the one inside the decision are independent, which lets a test
  // make them disagree. Dumping and parsing again turns the result of to_json into the plain json
  // type that the arguments use.
  json accept_args(const std::string& sid, const memory::JournalProposal& decision) {
    return json{{"sessionId", sid}, {"decision", json::parse(memory::to_json(decision).dump())}};
  }
  std::string pending_bytes(const std::string& sid) { return Harness::read(memory::pending_path(ws_, sid)); }
  // Keeps the names in the order they were sent, so comparing lists also checks the order.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : h_.events()) out.push_back(e.name);
    return out;
  }

  std::shared_ptr<FakeClock> clock_;
  Harness h_;
  stdfs::path ws_, journal_;
};

// The whole road of one proposal in a workspace without journal.md: the
// user edits it, accepts it, and History undoes the acceptance by running
// the entry's descriptor through the dispatcher.
TEST_F(ProposalCommands, AcceptIntoANewJournalThenUndoFromHistoryDeletesIt) {
  const auto stored = put(kSid);
  const std::string stored_bytes = pending_bytes(kSid);
  // The edited copy differs from the stored one on purpose. The journal and the activity must show
  // the edits, while the record and the undo must keep the proposal as stored.
  auto edited = stored;
  edited.title = "Edited title";
  edited.date = "  ";  // an empty date is today's
  json decision = json::parse(memory::to_json(edited).dump());
  decision.erase("status");  // a missing status is "completed"
  // A field the command does not know is passed over instead of failing the call.
  decision["status_note"] = "ignored";
  h_.clear_events();

  EXPECT_EQ(h_.ok("apply_memory_proposal", {{"sessionId", kSid}, {"decision", decision}}), journal_.string());

  const std::string journal = Harness::read(journal_);
  const std::string head = memory::journal_head("ws");
  // There was no journal.md, so accepting first lays down the standard head and then the entry.
  ASSERT_EQ(journal.substr(0, head.size()), head);
  // The expected date is computed and not spelled out, because the local date of a fixed moment
  // depends on the time zone of the machine.
  EXPECT_NE(journal.find("---\ndate: " + local_date(kNow) + "\nproject: acme\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("status: completed\n"), std::string::npos);
  EXPECT_NE(journal.find("### Session: Edited title\nWe agreed on the schema.\n"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(memory::pending_path(ws_, kSid)));
  EXPECT_GE(history::list(ws_, journal_).size(), 1u);
  // Accepting touches only proposals: the journal is no file the pages list.
  EXPECT_EQ(event_names(), std::vector<std::string>{"memory-proposals-changed"});

  // The record keeps the proposal as it waited, on one compact line.
  const std::string resolved = Harness::read(memory::resolved_path(ws_, kSid));
  EXPECT_EQ(resolved.find('\n'), std::string::npos);
  // Calling rfind with position 0 tests just the start of the text, which pins the order of the
  // keys as well.
  EXPECT_EQ(resolved.rfind("{\"proposal\":{\"session_id\":\"" + kSid + "\",", 0), 0u) << resolved;
  auto record = memory::parse_resolved(resolved);
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record->proposal.title, "Schema work");
  EXPECT_EQ(record->decision, "accepted");
  // No earlier text is recorded, as there was no journal. This is what later tells the undo to
  // delete the file instead of rewriting it.
  EXPECT_FALSE(record->before);
  EXPECT_EQ(record->after_hash, memory::journal_hash(journal));
  EXPECT_EQ(record->at, static_cast<uint64_t>(kNow));

  auto log = h_.ok("activity_list");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["kind"], "memory_accept");
  EXPECT_EQ(log[0]["title"], "Edited title");
  EXPECT_EQ(log[0]["project"], "acme");
  EXPECT_EQ(log[0]["target"], journal_.string());
  // The command and its arguments are taken from the log and run unchanged below, so the test
  // fails if the stored descriptor cannot be executed.
  const std::string cmd = log[0]["undo"]["cmd"];
  const json args = json::parse(log[0]["undo"]["args"].dump());
  EXPECT_EQ(cmd, "undo_memory_proposal");
  EXPECT_EQ(args, json({{"sessionId", kSid}}));

  h_.clear_events();
  h_.ok(cmd, args);
  EXPECT_FALSE(stdfs::exists(journal_));
  EXPECT_EQ(pending_bytes(kSid), stored_bytes);
  EXPECT_FALSE(stdfs::exists(memory::resolved_path(ws_, kSid)));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"memory-proposals-changed", "files-changed"}));
  EXPECT_TRUE(h_.ok("activity_list")[0].contains("undone_at"));
  // The first undo removed the record, so a second one finds no decision to take back.
  EXPECT_EQ(h_.fail(cmd, args), "decision_final");
}

// What an undo does to journal.md depends on what happened to it after the
// acceptance.
TEST_F(ProposalCommands, UndoTakesOutOnlyTheEntryOrRefusesWhenItChanged) {
  const std::string older = "---\ndate: 2027-01-01\ntopics: []\nstatus: completed\n---\n### Session: Older\nOld.\n";
  // An older entry stands below the head, so the rows also show that an undo leaves other entries
  // alone.
  const std::string original = memory::journal_head("ws") + "\n" + older;
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> edit;  // the journal after acceptance -> after the user
    std::optional<std::string> want_error;
    std::function<std::string(const std::string&)> want;  // from the edited journal
  };
  const Case cases[] = {
      {"unchanged: the journal goes back byte for byte", [](const std::string& j) { return j; }, std::nullopt,
       [&](const std::string&) { return original; }},
      {"edited elsewhere: only the entry goes", [](const std::string& j) { return j + "\nUser note.\n"; },
       std::nullopt, [&](const std::string&) { return original + "\nUser note.\n"; }},
      {"the entry edited: refused",
       [](const std::string& j) {
         std::string out = j;
         out.replace(out.find("We agreed"), 2, "I");
         return out;
       },
       "journal_entry_changed", [](const std::string& j) { return j; }},
      {"journal.md deleted: refused", [](const std::string&) { return std::string(); }, "journal_gone",
       [](const std::string&) { return std::string(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness::write(journal_, original);
    // A refused undo keeps its record, so the round before may have left one. A pending file left
    // by a successful undo is overwritten by put().
    stdfs::remove(memory::resolved_path(ws_, kSid));
    const auto p = put(kSid);
    h_.ok("apply_memory_proposal", accept_args(kSid, p));
    const std::string edited = c.edit(Harness::read(journal_));
    // An empty text stands for a deleted journal.md, not for an empty file.
    if (edited.empty())
      stdfs::remove(journal_);
    else
      Harness::write(journal_, edited);
    // Read before the undo, so a refusal can be shown to leave the record unchanged to the byte.
    const std::string resolved = Harness::read(memory::resolved_path(ws_, kSid));
    h_.clear_events();

    if (c.want_error) {
      EXPECT_EQ(h_.fail("undo_memory_proposal", {{"sessionId", kSid}}), *c.want_error);
      // Nothing changed: no pending file, the record kept, no event.
      EXPECT_FALSE(stdfs::exists(memory::pending_path(ws_, kSid)));
      EXPECT_EQ(Harness::read(memory::resolved_path(ws_, kSid)), resolved);
      EXPECT_TRUE(h_.events().empty());
      if (!edited.empty()) {
        EXPECT_EQ(Harness::read(journal_), c.want(edited));
      }
      // A refused undo must not bring back a journal that the user deleted.
      EXPECT_EQ(stdfs::exists(journal_), !edited.empty());
    } else {
      h_.ok("undo_memory_proposal", {{"sessionId", kSid}});
      EXPECT_EQ(Harness::read(journal_), c.want(edited));
      EXPECT_TRUE(stdfs::exists(memory::pending_path(ws_, kSid)));
      EXPECT_FALSE(stdfs::exists(memory::resolved_path(ws_, kSid)));
    }
  }
}

TEST_F(ProposalCommands, RejectAndUndoLeaveTheJournalAlone) {
  Harness::write(journal_, "# Journal\n");
  put(kSid, "Rejected one");
  const std::string stored_bytes = pending_bytes(kSid);
  h_.clear_events();

  EXPECT_EQ(h_.ok("reject_memory_proposal", {{"sessionId", kSid}}), nullptr);
  EXPECT_FALSE(stdfs::exists(memory::pending_path(ws_, kSid)));
  auto record = memory::read_resolved(ws_, kSid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->decision, "rejected");
  // Entry, earlier text and hash belong to acceptances. A rejection has none of them, so its undo
  // has nothing to do in the journal.
  EXPECT_FALSE(record->entry || record->before || record->after_hash);
  EXPECT_EQ(event_names(), std::vector<std::string>{"memory-proposals-changed"});
  auto log = h_.ok("activity_list");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["kind"], "memory_reject");
  EXPECT_EQ(log[0]["title"], "Rejected one");
  // The target may be missing or null; both mean that the activity points at no file.
  EXPECT_FALSE(log[0].contains("target") && !log[0]["target"].is_null());
  EXPECT_EQ(log[0]["undo"]["args"], ordered_json({{"sessionId", kSid}}));

  h_.clear_events();
  h_.ok("undo_memory_proposal", {{"sessionId", kSid}});
  EXPECT_EQ(pending_bytes(kSid), stored_bytes);
  EXPECT_EQ(Harness::read(journal_), "# Journal\n");
  // The same two events follow the undo of a rejection, although journal.md did not change.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"memory-proposals-changed", "files-changed"}));
}

// One id has a pending file that cannot be parsed, the other has no file at all. Both rejections
// succeed and the broken file goes, but without a proposal to keep there is no record and no
// activity, so an undo finds nothing to take back.
TEST_F(ProposalCommands, RejectWithoutAReadableProposalRecordsNothing) {
  const std::string unreadable = "fedcba98";
  Harness::write(memory::pending_path(ws_, unreadable), "{not json");
  for (const std::string& sid : std::vector<std::string>{unreadable, "01234567"}) {
    SCOPED_TRACE(sid);
    h_.ok("reject_memory_proposal", {{"sessionId", sid}});
    EXPECT_FALSE(stdfs::exists(memory::pending_path(ws_, sid)));
    EXPECT_FALSE(stdfs::exists(memory::resolved_path(ws_, sid)));
    EXPECT_EQ(h_.fail("undo_memory_proposal", {{"sessionId", sid}}), "decision_final");
  }
  EXPECT_TRUE(h_.ok("activity_list").empty());
}

TEST_F(ProposalCommands, CommandsRefuseBeforeTouchingAnything) {
  const auto p = put(kSid);
  struct Case {
    const char* what;
    std::string cmd;
    json args;
    std::string want;
  };
  // The null title makes the argument check itself fail; the message has to name the command, the
  // argument and the field.
  json bad_record = accept_args(kSid, p);
  bad_record["decision"]["title"] = nullptr;
  const Case cases[] = {
      {"no pending file", "apply_memory_proposal", accept_args("0123abcd", p), "proposal_gone"},
      {"a field of the wrong type", "apply_memory_proposal", bad_record,
       "invalid args `decision` for command `apply_memory_proposal`: invalid type for `title`: null, expected a string"},
      {"undo with no decision", "undo_memory_proposal", {{"sessionId", kSid}}, "decision_final"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(h_.fail(c.cmd, c.args), c.want);
  }
  // A journal.md that is not UTF-8 text is never replaced.
  Harness::write(journal_, "# Dziennik \xff\n");
  EXPECT_FALSE(h_.call("apply_memory_proposal", accept_args(kSid, p)).ok);
  EXPECT_EQ(Harness::read(journal_), "# Dziennik \xff\n");
  EXPECT_TRUE(stdfs::exists(memory::pending_path(ws_, kSid)));
  EXPECT_TRUE(h_.ok("activity_list").empty());

  // Stands last because the setting stays changed, and without a workspace the commands above
  // could not reach their own errors.
  ASSERT_TRUE(h_.update_config([&](AppConfig& c) { c.workspace_root = ws_ / "gone"; }).ok());
  EXPECT_EQ(h_.fail("apply_memory_proposal", accept_args(kSid, p)), "Brak wybranego workspace");
}

TEST_F(ProposalCommands, SessionIdsAreCheckedByEveryDecisionCommand) {
  const std::string bad_ids[] = {"-abcdef1", std::string(129, 'a'), "abc.efg1", "abcd_ef12", "../../x", "",
                                 "abcdef12 "};
  // The proposal inside the decision has a valid id, so a refusal must come from the sessionId
  // argument.
  const auto p = proposal("abcdef12");
  for (const auto& sid : bad_ids) {
    SCOPED_TRACE(sid);
    EXPECT_EQ(h_.fail("apply_memory_proposal", accept_args(sid, p)), "Niepoprawny identyfikator sesji");
    EXPECT_EQ(h_.fail("reject_memory_proposal", {{"sessionId", sid}}), "Niepoprawny identyfikator sesji");
    EXPECT_EQ(h_.fail("undo_memory_proposal", {{"sessionId", sid}}), "Niepoprawny identyfikator sesji");
  }
  // Upper case, 64 characters and a dash in the middle are all accepted. Each undo deletes the
  // journal its acceptance created, so every round starts without one.
  for (const std::string& sid : std::vector<std::string>{"ABCDEF12", std::string(64, 'f'), "0123-abc"}) {
    SCOPED_TRACE(sid);
    put(sid);
    h_.ok("apply_memory_proposal", accept_args(sid, proposal(sid)));
    h_.ok("undo_memory_proposal", {{"sessionId", sid}});
  }
}

// Pending and resolved files sit in the workspace, where agents edit them:
// a `session_id` read from one never names a file.
TEST_F(ProposalCommands, FileNamesComeOnlyFromTheSessionIdArgument) {
  const stdfs::path memory = ws_ / ".quorvance" / "memory";
  // The file holds two fields and is still read as a proposal, so absent fields do not make it
  // unreadable.
  Harness::write(memory::pending_path(ws_, kSid), R"({"session_id": "../../x", "title": "Forged"})");
  auto submitted = proposal("../../y");
  h_.ok("apply_memory_proposal", accept_args(kSid, submitted));
  auto record = memory::parse_resolved(Harness::read(memory::resolved_path(ws_, kSid)));
  ASSERT_TRUE(record.ok());
  // The id comes from the argument, although the stored file and the submitted decision each carry
  // another. The title shows that the record is made from the stored file and not from the
  // submitted one, which says "Schema work".
  EXPECT_EQ(record->proposal.session_id, kSid);
  EXPECT_EQ(record->proposal.title, "Forged");

  // The record edited in turn before the undo.
  auto forged = json::parse(Harness::read(memory::resolved_path(ws_, kSid)));
  forged["proposal"]["session_id"] = "../../z";
  Harness::write(memory::resolved_path(ws_, kSid), forged.dump());
  h_.ok("undo_memory_proposal", {{"sessionId", kSid}});
  auto back = memory::parse_proposal(pending_bytes(kSid));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->session_id, kSid);

  // The undo has taken away journal.md and the record, so apart from the skipped folders one
  // pending file, named after the argument, must be all that is left.
  for (const auto& e : stdfs::recursive_directory_iterator(ws_)) {
    if (!e.is_regular_file()) continue;
    const stdfs::path rel = e.path().lexically_relative(ws_);
    const std::string top = rel.begin()->string();
    if (top == ".quorvance" && (++rel.begin())->string() != "memory") continue;  // activity, history
    EXPECT_EQ(rel, stdfs::path(".quorvance/memory/pending") / (kSid + ".json"));
  }
}

// A resumed session distilled again has a new pending proposal: undoing
// the old decision would overwrite it or lose the old one.
TEST_F(ProposalCommands, UndoRefusesWhileTheSessionHasANewerProposal) {
  // Both proposals share one session id and so one pending path; the second put() takes the place
  // that the undo would need for the first.
  const auto p = put(kSid, "First part");
  h_.ok("apply_memory_proposal", accept_args(kSid, p));
  put(kSid, "Second part");
  const std::string journal = Harness::read(journal_);
  const std::string newer = pending_bytes(kSid);
  const std::string resolved = Harness::read(memory::resolved_path(ws_, kSid));
  h_.clear_events();

  EXPECT_EQ(h_.fail("undo_memory_proposal", {{"sessionId", kSid}}), "proposal_pending");
  EXPECT_EQ(Harness::read(journal_), journal);
  EXPECT_EQ(pending_bytes(kSid), newer);
  EXPECT_EQ(Harness::read(memory::resolved_path(ws_, kSid)), resolved);
  EXPECT_TRUE(h_.events().empty());
  EXPECT_FALSE(h_.ok("activity_list")[0].contains("undone_at"));

  // Once the newer one is decided, the older decision still undoes.
  stdfs::remove(memory::pending_path(ws_, kSid));
  h_.ok("undo_memory_proposal", {{"sessionId", kSid}});
  EXPECT_EQ(memory::read_pending(ws_, kSid)->title, "First part");
}

TEST_F(ProposalCommands, ABrokenHistoryLockStopsAcceptingButNotUndoing) {
  const auto first = put("11111111");
  h_.ok("apply_memory_proposal", accept_args("11111111", first));
  const auto second = put("22222222");
  // Taken after the first acceptance, so it already holds that entry; the failed second one must
  // not add to it.
  const std::string journal = Harness::read(journal_);
  {
    std::lock_guard<std::mutex> held(h_.app().state<history::HistoryLock>().mu);
    // The flag is set under the mutex, and the block then lets go of it before the next command
    // runs on this same thread.
    h_.app().state<history::HistoryLock>().poisoned = true;
  }
  EXPECT_EQ(h_.fail("apply_memory_proposal", accept_args("22222222", second)), "HistoryLock poisoned");
  EXPECT_EQ(Harness::read(journal_), journal);
  EXPECT_TRUE(stdfs::exists(memory::pending_path(ws_, "22222222")));

  h_.ok("undo_memory_proposal", {{"sessionId", "11111111"}});
  // The refused acceptance left the text as the first one had written it. The hash still matches,
  // so the undo deletes the file that the first acceptance created.
  EXPECT_FALSE(stdfs::exists(journal_));
}

TEST_F(ProposalCommands, UndoOfAnAcceptanceWithoutItsEntryHasNothingToUndo) {
  // An acceptance with a hash but neither the entry nor the earlier text: nothing says what to
  // take out of the journal, so the undo refuses and restores no pending file.
  memory::Resolved r{proposal(kSid), "accepted", std::nullopt, std::nullopt, "0123456789abcdef", 1};
  // A current time rules out the age of the decision as the reason for the refusal.
  r.at = static_cast<uint64_t>(kNow);
  ASSERT_TRUE(memory::write_resolved(ws_, r).ok());
  EXPECT_EQ(h_.fail("undo_memory_proposal", {{"sessionId", kSid}}), "nothing_to_undo");
  EXPECT_FALSE(stdfs::exists(memory::pending_path(ws_, kSid)));
}

TEST_F(ProposalCommands, ListingPrunesDecisionsOlderThanADayAndSortsNewestFirst) {
  // Writes a rejection made the given number of seconds ago; a negative age lies in the future.
  auto decided = [&](const std::string& sid, int64_t age) {
    memory::Resolved r{proposal(sid), "rejected", std::nullopt, std::nullopt, std::nullopt,
                       static_cast<uint64_t>(kNow - age)};
    ASSERT_TRUE(memory::write_resolved(ws_, r).ok());
  };
  // A day is 24 * 3600 = 86'400 seconds. A decision of exactly that age is kept, and one second
  // more is too old.
  decided("aaaaaaaa", 86'400);
  decided("bbbbbbbb", 86'401);
  decided("cccccccc", -30);  // decided "in the future": kept
  // A record that cannot be parsed has no usable time, and the listing removes it together with
  // the old ones.
  Harness::write(memory::resolved_path(ws_, "dddddddd"), "{broken");

  // Pending: two with equal created_at, one newer, and files that are no
  // proposal.
  for (const auto& [sid, created] : {std::pair{"10000001", 5}, {"10000002", 5}, {"10000003", 9}}) {
    auto p = proposal(sid);
    p.created_at = created;
    ASSERT_TRUE(memory::write_pending(ws_, p).ok());
  }
  // None of the next four files may be listed: an extension in upper case, a temporary name, JSON
  // that is no object, and a name that is no valid session id.
  const stdfs::path dir = memory::pending_dir(ws_);
  Harness::write(dir / "20000000.JSON", "{}");
  Harness::write(dir / ".20000001.json.tmp", "{}");
  Harness::write(dir / "20000002.json", "[1]");
  Harness::write(dir / "not-an-id!.json", "{}");

  auto listed = h_.ok("list_memory_proposals");
  // Proposals with equal times must keep the order in which the folder lists them. That order is
  // not fixed, so it is read here with list_dir instead of being assumed.
  std::vector<std::string> equal_in_folder_order;
  for (const auto& e : fs::list_dir(dir))
    if (e.name() == "10000001.json" || e.name() == "10000002.json") equal_in_folder_order.push_back(e.name().substr(0, 8));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["session_id"], "10000003");
  EXPECT_EQ(listed[1]["session_id"], equal_in_folder_order[0]);
  EXPECT_EQ(listed[2]["session_id"], equal_in_folder_order[1]);
  EXPECT_EQ(listed[0].size(), 11u);
  // The count has to agree with the listing, so it must pass over the same four files.
  EXPECT_EQ(memory::pending_count(ws_), 3u);

  std::vector<std::string> left;
  for (const auto& e : fs::list_dir(memory::resolved_dir(ws_))) left.push_back(e.name());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"aaaaaaaa.json", "cccccccc.json"}));

  // One second later the day-old decision is final too.
  clock_->advance_ms(1000);
  h_.ok("list_memory_proposals");
  EXPECT_FALSE(stdfs::exists(memory::resolved_path(ws_, "aaaaaaaa")));
  EXPECT_EQ(h_.fail("undo_memory_proposal", {{"sessionId", "aaaaaaaa"}}), "decision_final");
}

}  // namespace
}  // namespace qvx
