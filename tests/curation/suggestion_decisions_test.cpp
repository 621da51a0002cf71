/*
 * Accepts, rejects and undoes status suggestions through the command dispatcher, and checks the
 * files, stored decisions, activity log and events that result. An accept changes the target file
 * first, then stores the decision with an `Applied` record, and logs an entry whose descriptor
 * names the undo command and its arguments. Undo works from that record and from what the file
 * holds now, so it refuses when the same spot has been edited since. The fixture offers a proposal
 * with a list of suggestions; from then on each one is addressed by proposal id and index.
 */
#include "curation/suggestion_decisions.h"

#include <gtest/gtest.h>

#include <functional>

#include "workspace/activity.h"
#include "curation/decision_fixture.h"
#include "workspace/statuses.h"
#include "workspace/tasks.h"
#include "util/json.h"

namespace qvx::curation {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;

const std::string kBoard = "## Todo\n- [ ] Write the parser\n- [ ] Ship it\n\n## Done\n- [x] Plan\n";
const std::string kSpec = "---\nstatus: draft\n---\n\n# Spec\n";

// `path` is overloaded by kind: the task kinds carry the task text in it, file_status a file path,
// and project_status leaves it empty because the project alone decides the file. The empty third
// field is the current value.
StatusSuggestion suggestion(const std::string& kind, const std::string& path, const std::string& suggested = "") {
  return StatusSuggestion{kind, path, "", suggested, "seen in the session"};
}

// Adds a small project with a board, a project file and one document to the shared decision
// fixture, whose workspace and harness it uses.
class SuggestionDecisions : public decisions_fixture::DecisionTest {
 protected:
  // The base set-up has to run first, because acme_ is derived from the inherited ws_.
  void SetUp() override {
    DecisionTest::SetUp();
    acme_ = ws_ / "acme";
    reset_files();
  }
  // Also called between the cases of one test, since a refused undo leaves the edited file behind
  // and the next case needs the original bytes.
  void reset_files() {
    Harness::write(acme_ / "TASKS.md", kBoard);
    Harness::write(acme_ / "_project.md", "---\ntitle: acme\nstatus: active\n---\n\n# acme\n");
    Harness::write(acme_ / "docs/spec.md", kSpec);
  }
  // A non-empty `file` is handed to put() as the name to store the proposal under; the rollback
  // test uses it to get a proposal whose decisions cannot be saved.
  void offer(const std::string& id, std::vector<StatusSuggestion> list, const std::string& file = "") {
    auto p = proposal(id);
    p.reply.status_suggestions = std::move(list);
    put(p, file);
  }
  // Serves both as the arguments of an undo call and as the value expected in the logged undo
  // descriptor, so the two cannot drift apart.
  static json at(const std::string& id, size_t index) { return {{"id", id}, {"index", index}}; }
  static json decide(const std::string& id, size_t index, bool accept) {
    return {{"id", id}, {"index", index}, {"accept", accept}};
  }
  // Decisions are keyed by the suggestion's index written as a decimal string. "none" means that
  // no record exists, which differs from a record whose fields are all null: undo treats the two
  // differently.
  std::string applied_json(const std::string& id, const std::string& key = "0") {
    const auto d = stored(id).decisions;
    auto it = d.applied.find(key);
    return it == d.applied.end() ? "none" : jsonx::compact(to_json(it->second));
  }
  std::string file(const std::string& rel) { return Harness::read(ws_ / rel); }
  stdfs::path acme_;
};

// The record of an accept that had nothing to note down: every field is present and null.
constexpr char kNoChange[] = R"({"prev_status":null,"task_from":null,"task_to":null,"task_added":null})";

// Each kind: accept (what changed and what `Applied` records), a clean
// undo back to the very bytes, and an undo after someone else changed
// what accepting wrote.
TEST_F(SuggestionDecisions, EachKindAppliesUndoesAndRefusesAConflictingUndo) {
  struct Case {
    const char* what;
    StatusSuggestion s;
    std::string file;  // relative to the workspace
    std::string applied;
    std::string target, detail;
    std::function<void(std::string&)> conflict;  // edits the accepted file
    std::string conflict_error;
    // Accepting a file status also dates the file (`modified`), so only
    // its status comes back.
    std::optional<std::string> restored_status = std::nullopt;
  };
  // Replaces the first occurrence only. The text has to contain `from`, otherwise find() gives
  // npos and replace() throws. The inner lambda copies both strings because it outlives the call
  // that made it.
  auto replace = [](std::string from, std::string to) {
    return [from, to](std::string& text) { text.replace(text.find(from), from.size(), to); };
  };
  // The conflicts cover two ways of losing the accepted change. Rewording the added task line
  // gives task_changed and deleting the moved one gives task_gone with its text, while a status
  // that is no longer the accepted one gives status_changed.
  const std::vector<Case> cases = {
      {"task_add", suggestion("task_add", "Add a README"), "acme/TASKS.md",
       R"({"prev_status":null,"task_from":null,"task_to":null,"task_added":["Todo","- [ ] Add a README"]})",
       "acme/TASKS.md", "task_add", replace("- [ ] Add a README", "- [ ] Add a README first"), "task_changed"},
      {"task_done", suggestion("task_done", "Write the parser"), "acme/TASKS.md",
       R"({"prev_status":null,"task_from":["Todo",0],"task_to":["Done",1],"task_added":null})", "acme/TASKS.md",
       "task_done", replace("- [x] Write the parser\n", ""), "task_gone: Write the parser"},
      {"project_status", suggestion("project_status", "", "on-hold"), "acme/_project.md",
       R"({"prev_status":"active","task_from":null,"task_to":null,"task_added":null})", "acme/_project.md",
       "project_status:on-hold", replace("status: on-hold", "status: done"), "status_changed"},
      {"file_status", suggestion("file_status", "docs/spec.md", "review"), "acme/docs/spec.md",
       R"({"prev_status":"draft","task_from":null,"task_to":null,"task_added":null})", "acme/docs/spec.md",
       "file_status:review", replace("status: review", "status: final"), "status_changed", "draft"},
  };
  // Each case gets its own proposal, acme-0 to acme-3, so no stored decision carries over from the
  // case before.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_files();
    const std::string id = "acme-" + std::to_string(n++);
    // The suggestion under test sits at index 1 behind an unrelated one, so code that ignored the
    // index or always used the first entry would add the wrong task and fail.
    offer(id, {suggestion("task_add", "unrelated"), c.s});
    const std::string before = file(c.file);
    // Cleared after the offer, so the counts of exactly one event below belong to the accept
    // alone.
    h_.clear_events();

    EXPECT_EQ(h_.ok("decide_digest_suggestion", decide(id, 1, true)), nullptr);
    // Without this check an accept that did nothing would also pass the undo comparison further
    // down.
    EXPECT_NE(file(c.file), before);
    EXPECT_EQ(applied_json(id, "1"), c.applied);
    // The whole map is compared, which also proves that the unrelated suggestion at index 0 stays
    // undecided.
    EXPECT_EQ(stored(id).decisions.suggestions, (std::map<std::string, std::string>{{"1", "accepted"}}));
    EXPECT_EQ(stored(id).decisions.suggestions_at, static_cast<uint64_t>(decisions_fixture::kDecidedAt));
    const auto a = activity::read(ws_).back();
    EXPECT_EQ(a.kind, "suggestion_accept");
    EXPECT_EQ(a.title, c.s.path);
    EXPECT_EQ(a.project, "acme");
    // The log holds the full path of the changed file, even where the suggestion's own path is a
    // task text or empty.
    EXPECT_EQ(a.target, (ws_ / c.target).string());
    EXPECT_EQ(a.detail, c.detail);
    ASSERT_TRUE(a.undo);
    EXPECT_EQ(a.undo->cmd, "undo_digest_suggestion");
    EXPECT_EQ(a.undo->args, at(id, 1));
    EXPECT_EQ(h_.events_named("curation-changed").size(), 1u);
    EXPECT_EQ(h_.events_named("files-changed").size(), 1u);

    EXPECT_EQ(h_.ok("undo_digest_suggestion", at(id, 1)), nullptr);
    if (c.restored_status) {
      EXPECT_EQ(statuses::fm_status(ws_ / c.file), c.restored_status);
    } else {
      EXPECT_EQ(file(c.file), before);
    }
    // Undo removes both the decision and its record. That makes the suggestion open again, which
    // the second accept below relies on: a decided one would be refused with suggestion_decided.
    EXPECT_TRUE(stored(id).decisions.suggestions.empty());
    EXPECT_TRUE(stored(id).decisions.applied.empty());
    EXPECT_TRUE(activity::read(ws_).back().undone_at);

    EXPECT_EQ(h_.ok("decide_digest_suggestion", decide(id, 1, true)), nullptr);
    std::string edited = file(c.file);
    c.conflict(edited);
    Harness::write(ws_ / c.file, edited);
    // A refused undo must change nothing: the foreign edit stays in the file, and the decision and
    // its record stay stored, so the undo can be tried again once the file is put right.
    EXPECT_EQ(h_.fail("undo_digest_suggestion", at(id, 1)), c.conflict_error);
    EXPECT_EQ(file(c.file), edited);
    EXPECT_EQ(stored(id).decisions.suggestions.at("1"), "accepted");
    EXPECT_EQ(applied_json(id, "1"), c.applied);
  }
}

// "Ship it" is already on the board and "Plan" is already done. Both accepts succeed and leave the
// board alone, and the all-null record tells undo to leave it alone too; otherwise undoing the
// first would delete a task the user had written.
TEST_F(SuggestionDecisions, AcceptingWhatIsAlreadyThereRecordsNothingToRevert) {
  offer("acme-a", {suggestion("task_add", "Ship it"), suggestion("task_done", "Plan")});
  for (size_t i : {0u, 1u}) {
    EXPECT_EQ(h_.ok("decide_digest_suggestion", decide("acme-a", i, true)), nullptr);
    EXPECT_EQ(applied_json("acme-a", std::to_string(i)), kNoChange);
  }
  EXPECT_EQ(file("acme/TASKS.md"), kBoard);
  for (size_t i : {0u, 1u}) EXPECT_EQ(h_.ok("undo_digest_suggestion", at("acme-a", i)), nullptr);
  EXPECT_EQ(file("acme/TASKS.md"), kBoard);
  EXPECT_TRUE(stored("acme-a").decisions.suggestions.empty());
}

// For a status, undo compares three values: the one before the accept, the one accepted and the
// one in the file now.
TEST_F(SuggestionDecisions, StatusUndosFollowWhatTheFileHoldsNow) {
  // With no status line there is no previous value to record, so the record equals kNoChange. For
  // a task that means nothing to revert, but for a status undo refuses, as it has no value to
  // write back.
  Harness::write(acme_ / "_project.md", "---\ntitle: acme\n---\n");
  offer("acme-a", {suggestion("project_status", "", "done"), suggestion("file_status", "docs/spec.md", "review")});
  h_.ok("decide_digest_suggestion", decide("acme-a", 0, true));
  EXPECT_EQ(applied_json("acme-a"), kNoChange);
  EXPECT_EQ(h_.fail("undo_digest_suggestion", at("acme-a", 0)), "no_previous_status");
  EXPECT_EQ(stored("acme-a").decisions.suggestions.at("0"), "accepted");

  // Set back by the user already: nothing to write.
  h_.ok("decide_digest_suggestion", decide("acme-a", 1, true));
  Harness::write(acme_ / "docs/spec.md", "---\nstatus: draft\n---\nmine\n");
  EXPECT_EQ(h_.ok("undo_digest_suggestion", at("acme-a", 1)), nullptr);
  EXPECT_EQ(file("acme/docs/spec.md"), "---\nstatus: draft\n---\nmine\n");

  struct Case {
    std::optional<std::string> previous, present;
    const char* result;
  };
  // The accepted status is "done" throughout. With "active" before it, a file that holds "done"
  // gets "active" back, one that already holds "active" needs no write, and "on-hold" or a missing
  // status counts as somebody else's change. A missing previous status is refused.
  const Case cases[] = {
      {std::nullopt, "done", "error no_previous_status"},
      {"active", "active", "nothing"},
      {"active", "done", "active"},
      {"active", "on-hold", "error status_changed"},
      {"active", std::nullopt, "error status_changed"},
  };
  for (const auto& c : cases) {
    auto r = status_undo(c.previous, c.present, "done");
    // The result has three outcomes: an error, success with an empty optional when there is
    // nothing to write, and success with the status to write.
    const std::string got = !r ? "error " + r.error() : *r ? **r : "nothing";
    EXPECT_EQ(got, c.result) << c.previous.value_or("-") << " / " << c.present.value_or("-");
  }
}

// A relative path is tried inside the project and then in the workspace root, where notes.md is
// found; an absolute path comes back as it is.
TEST_F(SuggestionDecisions, ASuggestedFileIsFoundInTheProjectFirst) {
  Harness::write(ws_ / "notes.md", "x");
  EXPECT_EQ(resolve_suggestion_file(ws_, "acme", "docs/spec.md"), (ws_ / "acme/docs/spec.md").string());
  EXPECT_EQ(resolve_suggestion_file(ws_, "acme", "notes.md"), (ws_ / "notes.md").string());
  EXPECT_EQ(resolve_suggestion_file(ws_, "acme", "/abs/x.md"), "/abs/x.md");
}

TEST_F(SuggestionDecisions, RefusalsAndTheirOrder) {
  offer("acme-a", {suggestion("rename", "x"), suggestion("task_add", "New one")});
  // Accepting needs a kind the code knows how to apply, but rejecting does not. The failed accept
  // stores no decision, which is why the reject on the next step still goes through.
  EXPECT_EQ(h_.fail("decide_digest_suggestion", decide("acme-a", 0, true)), "nieznana sugestia: rename");
  EXPECT_EQ(h_.ok("decide_digest_suggestion", decide("acme-a", 0, false)), nullptr);
  EXPECT_EQ(activity::read(ws_).back().kind, "suggestion_reject");
  // The detail is the kind, a colon and the suggested value, which is empty here.
  EXPECT_EQ(activity::read(ws_).back().detail, "rename:");
  // The same call failed on the unknown kind before; now the check for an earlier decision answers
  // first.
  EXPECT_EQ(h_.fail("decide_digest_suggestion", decide("acme-a", 0, true)), "suggestion_decided");
  // The list has two entries, so index 2 is the first one past its end, and both answers are
  // refused alike.
  for (bool accept : {true, false})
    EXPECT_EQ(h_.fail("decide_digest_suggestion", decide("acme-a", 2, accept)), "suggestion_gone");
  EXPECT_EQ(h_.fail("decide_digest_suggestion", decide("acme-gone", 0, true)), "proposal_gone");
  EXPECT_EQ(file("acme/TASKS.md"), kBoard);

  // Never decided: stored unchanged, only "curation-changed".
  h_.clear_events();
  EXPECT_EQ(h_.ok("undo_digest_suggestion", at("acme-a", 1)), nullptr);
  ASSERT_EQ(h_.events().size(), 1u);
  EXPECT_EQ(h_.events()[0].name, "curation-changed");

  // Accepted with no record of what changed: nothing to undo from.
  auto p = stored("acme-a");
  // Builds by hand a state with a decision but no `Applied` entry, unlike an accept that recorded
  // all nulls.
  p.decisions.suggestions["1"] = "accepted";
  put(p);
  EXPECT_EQ(h_.fail("undo_digest_suggestion", at("acme-a", 1)), "undo_where_seen");
  EXPECT_EQ(h_.fail("undo_digest_suggestion", at("acme-gone", 1)), "proposal_gone");
}

// Applied first, recorded second: when the record cannot be written the
// change goes again, or an undo could never find it.
TEST_F(SuggestionDecisions, AChangeWhoseDecisionCannotBeStoredIsRolledBack) {
  // This file has no earlier status to write back, so the rollback has to bring back its exact
  // text.
  Harness::write(acme_ / "docs/bare.md", "# no front matter\n");
  const std::vector<StatusSuggestion> list = {suggestion("task_add", "Add a README"),
                                              suggestion("task_done", "Write the parser"),
                                              suggestion("project_status", "", "done"),
                                              suggestion("file_status", "docs/bare.md", "review")};
  offer("acme-a", list, unsaveable_name());
  const std::string project_md = file("acme/_project.md");
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i].kind);
    // Only a non-empty error is asked for, since the message comes from the failed save.
    EXPECT_FALSE(h_.fail("decide_digest_suggestion", decide("acme-a", i, true)).empty());
  }
  EXPECT_EQ(file("acme/TASKS.md"), kBoard);
  EXPECT_EQ(file("acme/_project.md"), project_md);
  EXPECT_EQ(file("acme/docs/bare.md"), "# no front matter\n");
  // An accept that was rolled back must leave no log entry, as its undo would have no decision to
  // work on.
  EXPECT_TRUE(activity::read(ws_).empty());

  // The proposal vanishes while the task is being added.
  offer("acme-b", {suggestion("task_add", "Add a README")});
  // The hook runs inside the accept, so the proposal is there when the command starts and missing
  // when the decision is to be stored. The error is the same as for an unknown id, but here the
  // added task has to be taken off the board again.
  h_.app().state<tasks::BoardLock>().race_hook = [&](const stdfs::path&) { stdfs::remove(pending_dir(ws_) / "acme-b.json"); };
  EXPECT_EQ(h_.fail("decide_digest_suggestion", decide("acme-b", 0, true)), "proposal_gone");
  h_.app().state<tasks::BoardLock>().race_hook = nullptr;
  EXPECT_EQ(file("acme/TASKS.md"), kBoard);
}

// History replays the stored descriptors through the dispatcher, newest
// first; together they must restore every file the decisions touched.
TEST_F(SuggestionDecisions, HistoryReplaysEveryStoredUndo) {
  Harness::write(ws_ / "journal.md", "# J\n\nolder\n");
  auto p = proposal("acme-a");
  p.reply.journal = "Did things.";
  p.reply.status_suggestions = {suggestion("task_add", "Add a README"), suggestion("task_done", "Write the parser"),
                                suggestion("project_status", "", "on-hold"),
                                suggestion("file_status", "docs/spec.md", "review"), suggestion("task_add", "No")};
  put(p);
  auto q = proposal("acme-b");
  q.reply.journal = "Rejected.";
  put(q);
  const std::string board = file("acme/TASKS.md"), project = file("acme/_project.md");

  h_.ok("decide_digest_journal", {{"id", "acme-a"}, {"accept", true}});
  h_.ok("decide_digest_journal", {{"id", "acme-b"}, {"accept", false}});
  for (size_t i = 0; i < 4; ++i) h_.ok("decide_digest_suggestion", decide("acme-a", i, true));
  h_.ok("decide_digest_suggestion", decide("acme-a", 4, false));

  auto log = activity::read(ws_);
  // Two journal decisions, four accepts and one reject.
  ASSERT_EQ(log.size(), 7u);
  // Later records describe the files as the earlier decisions left them, so going backwards lets
  // each undo meet the state it was recorded in. The log was read once before the loop, so the
  // entries that undoing marks do not disturb the walk.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    // Rejections carry an undo descriptor as well; it reopens the decision without touching a
    // file.
    ASSERT_TRUE(it->undo) << it->kind;
    auto r = h_.call(it->undo->cmd, it->undo->args);
    EXPECT_TRUE(r.ok) << it->kind << ": " << r.error;
  }
  for (const auto& a : activity::read(ws_)) EXPECT_TRUE(a.undone_at) << a.kind;
  // The entry is gone; the empty line that separated it stays.
  EXPECT_EQ(file("journal.md"), "# J\n\n\nolder\n");
  EXPECT_EQ(file("acme/TASKS.md"), board);
  EXPECT_EQ(file("acme/_project.md"), project);
  // Only the status is compared, because accepting a file status also dates the file and undo
  // leaves that date in place.
  EXPECT_EQ(statuses::fm_status(acme_ / "docs/spec.md"), "draft");
  const auto d = stored("acme-a").decisions;
  EXPECT_FALSE(d.journal);
  EXPECT_TRUE(d.suggestions.empty());
  EXPECT_FALSE(stored("acme-b").decisions.journal);
}

}  // namespace
}  // namespace qvx::curation
