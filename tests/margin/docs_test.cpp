/*
 * Calls the margin commands by name through a harness, on real files in a temporary workspace, and
 * compares the reply, the bytes on disk, the files-changed events and the newest activity entry.
 * The usual round trip adds a task or saves a fact, takes the undo arguments out of the newest
 * entry and passes them back to the matching undo command. Those stored arguments are the link
 * between the two halves: they carry the line and text of a task, or the name, decision and hash
 * of a card. Refusals are compared as whole error strings, mostly together with a check that
 * nothing was written or logged. A fixed clock keeps the dates in card names and card heads
 * predictable.
 */
#include "margin/docs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "auth/identity.h"
#include "curation/returns.h"
#include "support/harness.h"
#include "util/clock.h"

namespace qvx::margin {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// Fixed time in seconds. Card names and the captured line use local_date(kNow), while shared_at
// prints this number as it is.
constexpr int64_t kNow = 1'700'000'000;

// Fixture with one active project, Alpha, that has a board and the document docs/plan.md. The
// framework builds a new object per test, so a board rewritten in one test does not reach the
// next.
class MarginDocs : public ::testing::Test {
 protected:
  MarginDocs() : h_(std::make_shared<FakeClock>(kNow)) {}
  void SetUp() override {
    ws_ = h_.make_workspace();
    alpha_ = h_.make_project(ws_, "Alpha", "active", kBoard);
    doc_ = alpha_ / "docs" / "plan.md";
    Harness::write(doc_, "# Plan\n");
  }

  // Takes the JSON by value, so the caller's object stays as it was, and sets "file" last, which
  // replaces a "file" key already present.
  json args(json extra) const {
    extra["file"] = doc_.string();
    return extra;
  }
  // The newest History entry.
  ordered_json newest() { return h_.ok("activity_list")[0]; }
  // Stores an identity for later save_doc_fact calls to take the author from. A failed ASSERT here
  // ends this helper, not the calling test.
  void sign_in(const std::string& email, std::optional<std::string> name) {
    auth::Identity id;
    id.email = email;
    id.name = std::move(name);
    ASSERT_TRUE(auth::store_identity(h_.app(), id).ok());
  }

  static constexpr const char* kBoard = "# Board\n\n## Todo\n- [ ] first\n\n## Done\n- [x] old\n";
  Harness h_;
  stdfs::path ws_, alpha_, doc_;
};

// --- margin_context -----------------------------------------------------------------

TEST_F(MarginDocs, ContextTellsProjectSharingAndBoard) {
  // Created without a board, which gives the hasTasks false case inside a real project. The next
  // write replaces its _project.md to turn sharing on.
  h_.make_project(ws_, "Team", "active");
  Harness::write(ws_ / "Team" / "_project.md", "---\nstatus: active\nsharing: team\n---\n");
  Harness::write(ws_ / "Team" / "a.md", "x");
  Harness::write(ws_ / "Other" / "_project.md", "---\nsharing: Team\n---\n");
  // An empty board file still counts: hasTasks tells whether TASKS.md exists, not whether it holds
  // a column.
  Harness::write(ws_ / "Other" / "TASKS.md", "");
  Harness::write(ws_ / "Other" / "b.md", "x");
  // This folder has no _project.md, so the file belongs to no project and relPath is counted from
  // the workspace: "loose/c.md", not "c.md".
  Harness::write(ws_ / "loose" / "c.md", "x");

  struct Case {
    stdfs::path file;
    // Either a name or null, kept as JSON so that both can be compared in one expression.
    json project;
    std::string rel;
    bool shared, has_tasks;
  };
  const Case cases[] = {
      {doc_, "Alpha", "docs/plan.md", false, true},
      {ws_ / "Team" / "a.md", "Team", "a.md", true, false},
      {ws_ / "Other" / "b.md", "Other", "b.md", false, true},  // "Team" is not "team"
      {ws_ / "loose" / "c.md", nullptr, "loose/c.md", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    auto j = h_.ok("margin_context", {{"file", c.file.string()}});
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Compares the keys as a sequence, so their order in the reply is checked along with their
    // names.
    EXPECT_EQ(keys, (std::vector<std::string>{"project", "projectDir", "relPath", "shared", "hasTasks"}));
    // Dumping and parsing again turns the order-keeping value into plain json, the type of the
    // expected one.
    EXPECT_EQ(json::parse(j["project"].dump()), c.project);
    if (c.project.is_null())
      EXPECT_TRUE(j["projectDir"].is_null());
    else
      EXPECT_EQ(j["projectDir"], (ws_ / c.project.get<std::string>()).string());
    EXPECT_EQ(j["relPath"], c.rel);
    EXPECT_EQ(j["shared"], c.shared);
    EXPECT_EQ(j["hasTasks"], c.has_tasks);
  }
  // Asking for the context changes nothing, so no event may follow from it.
  EXPECT_TRUE(h_.events_named("files-changed").empty());
}

TEST_F(MarginDocs, PathsOutsideTheWorkspaceAreRefusedByEveryCommand) {
  TempDir outside;
  // The outside folder gets a project file and a board too. It would pass for a project, so the
  // refusal can rest on its location alone.
  Harness::write(outside.path() / "_project.md", "---\nstatus: active\n---\n");
  Harness::write(outside.path() / "TASKS.md", kBoard);
  Harness::write(outside.path() / "x.md", "x");
  stdfs::create_directory_symlink(outside.path(), alpha_ / "linked");
  // Four ways to miss the workspace rule: a direct outside path, a path through a link inside the
  // project, a path climbing out with "..", and a relative path. The last names a document that
  // exists, yet it is refused for not being absolute.
  const std::string files[] = {(outside.path() / "x.md").string(), (alpha_ / "linked" / "x.md").string(),
                               (ws_ / ".." / outside.path().filename() / "x.md").string(), "Alpha/docs/plan.md"};
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    EXPECT_EQ(h_.fail("margin_context", {{"file", f}}), "Path outside workspace");
    EXPECT_EQ(h_.fail("add_doc_task", {{"file", f}, {"text", "x"}}), "Path outside workspace");
    EXPECT_EQ(h_.fail("undo_doc_task", {{"file", f}, {"line", 4}, {"text", "first"}}), "Path outside workspace");
    EXPECT_EQ(h_.fail("save_doc_fact", {{"file", f}, {"statement", "s"}, {"paragraph", 1}, {"decision", "keep"}}),
              "Path outside workspace");
    EXPECT_EQ(h_.fail("undo_doc_fact", {{"file", f}, {"name", "a.md"}, {"decision", "keep"}}), "Path outside workspace");
  }
  EXPECT_EQ(Harness::read(outside.path() / "TASKS.md"), kBoard);
}

// --- add_doc_task / undo_doc_task -------------------------------------------------------

TEST_F(MarginDocs, TaskGoesToTheFirstOpenColumnAndUndoRestoresTheBoard) {
  auto added = h_.ok("add_doc_task", args({{"text", "  Call   the\n client  "}}));
  EXPECT_EQ(added.dump(), R"({"line":5,"column":"Todo","text":"Call the client"})");
  EXPECT_EQ(Harness::read(alpha_ / "TASKS.md"),
            "# Board\n\n## Todo\n- [ ] first\n- [ ] Call the client\n\n## Done\n- [x] old\n");
  EXPECT_EQ(h_.events_named("files-changed").size(), 1u);

  auto entry = newest();
  EXPECT_EQ(entry["kind"], "doc_task");
  EXPECT_EQ(entry["title"], "Call the client");
  EXPECT_EQ(entry["project"], "Alpha");
  EXPECT_EQ(entry["target"], (alpha_ / "TASKS.md").string());
  EXPECT_EQ(entry["detail"], "Todo");
  EXPECT_EQ(entry["undo"]["cmd"], "undo_doc_task");
  // The expected side is plain json, which dumps its keys sorted (file, line, text). The stored
  // arguments must have that same order to match as text.
  EXPECT_EQ(entry["undo"]["args"].dump(),
            json({{"file", doc_.string()}, {"line", 5}, {"text", "Call the client"}}).dump());

  // The error carries the line of the open task that already has this text, here the one just
  // added.
  EXPECT_EQ(h_.fail("add_doc_task", args({{"text", "Call the client"}})), "task_exists_at: 5");

  // Undo as History runs it: the stored descriptor, unchanged.
  h_.ok("undo_doc_task", json::parse(entry["undo"]["args"].dump()));
  EXPECT_EQ(Harness::read(alpha_ / "TASKS.md"), kBoard);
  EXPECT_TRUE(newest().contains("undone_at"));
  // One event from the add and one from the undo. The refused duplicate between them sent none.
  EXPECT_EQ(h_.events_named("files-changed").size(), 2u);
}

TEST_F(MarginDocs, TaskRefusals) {
  struct Case {
    const char* what;
    std::string board;  // empty: no board file
    std::string text, error;
  };
  const Case cases[] = {
      {"no board", "", "x", "no_tasks_file"},
      {"blank text", kBoard, " \t\n ", "empty_task"},
      {"only a done column", "## Done\n- [x] a\n", "x", "no_open_column"},
      {"no column at all", "just text\n", "x", "no_open_column"},
      {"the same open task", "## Todo\n  - [ ] x  \n", "x", "task_exists_at: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's board has to go first, because the "no board" case writes none of its own.
    stdfs::remove(alpha_ / "TASKS.md");
    if (!c.board.empty()) Harness::write(alpha_ / "TASKS.md", c.board);
    EXPECT_EQ(h_.fail("add_doc_task", args({{"text", c.text}})), c.error);
    if (!c.board.empty()) EXPECT_EQ(Harness::read(alpha_ / "TASKS.md"), c.board);
  }
  // A done task with the same text is no duplicate.
  Harness::write(alpha_ / "TASKS.md", "## Todo\n\n## Done\n- [x] x\n");
  EXPECT_EQ(h_.ok("add_doc_task", args({{"text", "x"}}))["line"], 2);

  Harness::write(ws_ / "loose.md", "x");
  // The document lies in the workspace and passes the path check, but no project holds it, so
  // there is no board to add to.
  EXPECT_EQ(h_.fail("add_doc_task", {{"file", (ws_ / "loose.md").string()}, {"text", "x"}}), "file_outside_project");
  // The single entry is the one add that succeeded; the refusals before and after it left no trace
  // in History.
  EXPECT_TRUE(h_.ok("activity_list").size() == 1u);
}

TEST_F(MarginDocs, BoardLinkedOutsideIsNeitherReadNorWritten) {
  TempDir outside;
  Harness::write(outside.path() / "TASKS.md", kBoard);
  stdfs::remove(alpha_ / "TASKS.md");
  stdfs::create_symlink(outside.path() / "TASKS.md", alpha_ / "TASKS.md");
  // The document itself is inside, so the first path check passes. The board is checked separately
  // once links are resolved, which is why the error text differs from the one for a bad document
  // path.
  EXPECT_EQ(h_.fail("add_doc_task", args({{"text", "x"}})), "outside_workspace");
  EXPECT_EQ(h_.fail("undo_doc_task", args({{"line", 4}, {"text", "first"}})), "outside_workspace");
  EXPECT_EQ(Harness::read(outside.path() / "TASKS.md"), kBoard);
}

TEST_F(MarginDocs, UndoFindsAStaleLineByTextAndKeepsTheFinalLineBreakAsItWas) {
  // No line break ends this board. The new task must start a line of its own, and the undo must
  // give back a file that again ends without a break.
  Harness::write(alpha_ / "TASKS.md", "## Todo\n- [ ] a");
  auto added = h_.ok("add_doc_task", args({{"text", "b"}}));
  EXPECT_EQ(added["line"], 3);
  auto undo = json::parse(newest()["undo"]["args"].dump());
  // Lines added above move the task down; the stored line is stale.
  Harness::write(alpha_ / "TASKS.md", "# New top\n\n## Todo\n- [ ] a\n- [ ] b");
  h_.ok("undo_doc_task", undo);
  EXPECT_EQ(Harness::read(alpha_ / "TASKS.md"), "# New top\n\n## Todo\n- [ ] a");
  EXPECT_TRUE(newest().contains("undone_at"));
}

// A task that was ticked, edited or moved out is no longer the one added:
// the undo refuses, writes nothing and leaves the entry to be undone later.
TEST_F(MarginDocs, UndoOfAChangedTaskRefusesAndStaysPending) {
  h_.ok("add_doc_task", args({{"text", "Ship it"}}));
  auto undo = json::parse(newest()["undo"]["args"].dump());
  // Ticked, reworded and removed, in that order. "Ship it today" begins with the stored text, so a
  // prefix match would wrongly take it for the added task.
  const std::string changed[] = {
      "## Todo\n- [ ] first\n- [x] Ship it\n\n## Done\n- [x] old\n",
      "## Todo\n- [ ] first\n- [ ] Ship it today\n\n## Done\n- [x] old\n",
      "## Todo\n- [ ] first\n\n## Done\n- [x] old\n",
  };
  for (const auto& board : changed) {
    SCOPED_TRACE(board);
    Harness::write(alpha_ / "TASKS.md", board);
    // Drops the event of the add or of an earlier round, so the check below sees this undo alone.
    h_.clear_events();
    // The same descriptor serves all three boards, since a refusal does not use it up.
    EXPECT_EQ(h_.fail("undo_doc_task", undo), "task_changed");
    EXPECT_EQ(Harness::read(alpha_ / "TASKS.md"), board);
    EXPECT_FALSE(newest().contains("undone_at"));
    EXPECT_TRUE(h_.events_named("files-changed").empty());
  }
}

TEST_F(MarginDocs, UndoRemovesTheLineAtItsNumberWhenTwoAreEqual) {
  const std::string board = "## Todo\n- [ ] same\n\n## Later\n- [ ] same\n";
  Harness::write(alpha_ / "TASKS.md", board);
  h_.ok("undo_doc_task", args({{"line", 5}, {"text", "same"}}));
  EXPECT_EQ(Harness::read(alpha_ / "TASKS.md"), "## Todo\n- [ ] same\n\n## Later\n");
}

// --- save_doc_fact / undo_doc_fact ---------------------------------------------------------

std::string b3sum16(const stdfs::path& file) {
  std::string cmd = "b3sum --no-names '" + file.string() + "'";
  // A stream from popen has to be closed with pclose, so that function is the deleter. It is not
  // called when popen returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  char buf[128] = {};
  if (!p || !std::fgets(buf, sizeof buf, p.get())) return "";
  return std::string(buf).substr(0, 16);
}

TEST_F(MarginDocs, KeptFactIsTheFifteenLineCard) {
  sign_in("ala@example.org", "Ala Nowak");
  auto r = h_.ok("save_doc_fact", args({{"statement", "  Stawka wynosi\n120 zł.  "},
                                        {"paragraph", 3},
                                        {"decision", "keep"},
                                        {"supersedes", "k-7"}}));
  const std::string date = local_date(kNow);
  // The slug comes from the statement in lower case with hyphens for blanks, "ł" turned into "l"
  // and the full stop dropped.
  const std::string name = date + "-stawka-wynosi-120-zl.md";
  const stdfs::path card = alpha_ / ".quorvance" / "knowledge" / name;
  EXPECT_EQ(Harness::read(card),
            "---\n"
            "kind: fact\n"
            "importance: 0.5\n"
            "source_doc: docs/plan.md\n"
            "source_paragraph: 3\n"
            "visibility: private\n"
            "captured: " + date + "\n"
            "author: Ala Nowak\n"
            "supersedes: k-7\n"
            "reason: card_outdated\n"
            "origin: single\n"
            "---\n"
            "\n"
            "Stawka wynosi 120 zł.\n"
            "\n"
            "> docs/plan.md, ¶3\n");
  // The hash is that of the finished file on disk, and the path is relative to the project, not to
  // the workspace.
  EXPECT_EQ(r.dump(), ordered_json({{"file", name},
                                    {"decision", "keep"},
                                    {"path", ".quorvance/knowledge/" + name},
                                    {"hash", b3sum16(card)}})
                          .dump());
  auto entry = newest();
  EXPECT_EQ(entry["kind"], "doc_fact_keep");
  // History trims the ends but keeps the inner line break, while the card above folds it into a
  // blank.
  EXPECT_EQ(entry["title"], "Stawka wynosi\n120 zł.");
  EXPECT_EQ(entry["project"], "Alpha");
  EXPECT_EQ(entry["target"], card.string());
  EXPECT_EQ(entry["detail"], "docs/plan.md");
  EXPECT_EQ(entry["undo"]["args"].dump(),
            json({{"file", doc_.string()}, {"name", name}, {"decision", "keep"}, {"hash", r["hash"].get<std::string>()}}).dump());
  EXPECT_EQ(h_.events_named("files-changed").size(), 1u);

  // The same statement again the same day gets the counter.
  EXPECT_EQ(h_.ok("save_doc_fact", args({{"statement", "Stawka wynosi 120 zł."}, {"paragraph", 3}, {"decision", "keep"}}))["file"],
            date + "-stawka-wynosi-120-zl-1.md");
}

TEST_F(MarginDocs, AuthorAndSupersedesLinesOnlyWhenGiven) {
  const std::string date = local_date(kNow);
  // Saves a card and returns its head without the closing fence. The name is read from the reply
  // because repeated calls with one statement get counters.
  auto head = [&](const json& extra) {
    json a = args({{"statement", "Fakt"}, {"paragraph", 0}, {"decision", "keep"}});
    for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = *it;
    auto r = h_.ok("save_doc_fact", a);
    std::string text = Harness::read(alpha_ / ".quorvance/knowledge" / r["file"].get<std::string>());
    // The opening fence is followed by "kind", so the first "---" with an empty line after it is
    // the closing one.
    return text.substr(0, text.find("---\n\n"));
  };
  const std::string base = "---\nkind: fact\nimportance: 0.5\nsource_doc: docs/plan.md\nsource_paragraph: 0\n"
                           "visibility: private\ncaptured: " + date + "\n";
  EXPECT_EQ(head({{"supersedes", nullptr}}), base + "origin: single\n");  // no identity: no author
  // A blank value counts as absent and also drops the reason line, which comes with supersedes.
  EXPECT_EQ(head({{"supersedes", "  \n "}}), base + "origin: single\n");
  // A blank name falls back to the email.
  sign_in("ola@example.org", " ");
  EXPECT_EQ(head({}), base + "author: ola@example.org\norigin: single\n");
  // A value with line breaks stays one line of the block.
  sign_in("ola@example.org", "Ola\nvisibility: team");
  // The break in "k\n---" would otherwise put a fence on its own line and end the head early.
  EXPECT_EQ(head({{"supersedes", "k\n---"}}),
            base + "author: Ola visibility: team\nsupersedes: k ---\nreason: card_outdated\norigin: single\n");
}

TEST_F(MarginDocs, SharedFactMovesToTeamKnowledgeAndUndoForgetsIt) {
  auto r = h_.ok("save_doc_fact", args({{"statement", "Shared fact"}, {"paragraph", 1}, {"decision", "share"}}));
  const std::string name = r["file"];
  const std::string rel = "knowledge/" + name;
  EXPECT_EQ(r["path"], rel);
  // Sharing leaves no private copy behind; the card exists in the team folder alone.
  EXPECT_FALSE(stdfs::exists(alpha_ / ".quorvance/knowledge" / name));
  const std::string text = Harness::read(alpha_ / rel);
  EXPECT_NE(text.find("visibility: team\nshared_at: " + std::to_string(kNow) + "\n"), std::string::npos);
  EXPECT_EQ(r["hash"], b3sum16(alpha_ / rel));
  EXPECT_EQ(newest()["kind"], "doc_fact_share");
  // The record of own shares holds project-relative paths. The undo has to clear it as well as
  // delete the file, as checked below.
  EXPECT_EQ(curation::shared_by_me(alpha_), std::vector<std::string>{rel});

  h_.ok("undo_doc_fact", json::parse(newest()["undo"]["args"].dump()));
  EXPECT_FALSE(stdfs::exists(alpha_ / rel));
  EXPECT_TRUE(curation::shared_by_me(alpha_).empty());
  EXPECT_TRUE(newest().contains("undone_at"));
}

TEST_F(MarginDocs, FactUndoRefusesAnEditedCardAndForgivesAGoneOne) {
  // Returns the undo arguments as plain json, so a test can alter them, together with the path of
  // the card they refer to.
  auto save = [&] {
    h_.ok("save_doc_fact", args({{"statement", "A fact"}, {"paragraph", 1}, {"decision", "keep"}}));
    auto entry = newest();
    return std::pair{json::parse(entry["undo"]["args"].dump()),
                     alpha_ / ".quorvance/knowledge" / entry["undo"]["args"]["name"].get<std::string>()};
  };
  {
    auto [undo, card] = save();
    // One extra line changes the hash, so the undo refuses to delete text that somebody added by
    // hand.
    Harness::write(card, Harness::read(card) + "edited\n");
    EXPECT_EQ(h_.fail("undo_doc_fact", undo), "file_changed: .quorvance/knowledge/" + undo["name"].get<std::string>());
    EXPECT_TRUE(stdfs::exists(card));
    EXPECT_FALSE(newest().contains("undone_at"));
    // Without a hash the card goes whatever it holds.
    undo["hash"] = nullptr;
    h_.ok("undo_doc_fact", undo);
    EXPECT_FALSE(stdfs::exists(card));
  }
  {
    auto [undo, card] = save();
    // With the card already gone the undo has nothing to delete, yet it succeeds and marks the
    // entry instead of leaving it pending.
    stdfs::remove(card);
    h_.ok("undo_doc_fact", undo);
    EXPECT_TRUE(newest().contains("undone_at"));
  }
}

TEST_F(MarginDocs, FactRefusals) {
  auto fact = [&](const std::string& statement, const std::string& decision) {
    return args({{"statement", statement}, {"paragraph", 1}, {"decision", decision}});
  };
  EXPECT_EQ(h_.fail("save_doc_fact", fact("x", "maybe")), "unknown_decision: maybe");
  EXPECT_EQ(h_.fail("save_doc_fact", fact(" \n\t", "keep")), "empty_fact");
  // In order: a parent path, a backslash, a leading dot, a wrong extension, and "md" without the
  // dot that would make it an extension.
  for (const char* name : {"../x.md", "a\\b.md", ".hidden.md", "x.txt", "md"}) {
    EXPECT_EQ(h_.fail("undo_doc_fact", args({{"name", name}, {"decision", "keep"}})), "bad_fact_file") << name;
  }
  // The refusals come before any folder is created.
  EXPECT_FALSE(stdfs::exists(alpha_ / ".quorvance"));

  // A card folder that is a link out of the workspace takes no card.
  TempDir outside;
  stdfs::create_directories(alpha_ / ".quorvance");
  stdfs::create_directory_symlink(outside.path(), alpha_ / ".quorvance" / "knowledge");
  EXPECT_EQ(h_.fail("save_doc_fact", fact("x", "keep")), "outside_workspace");
  // The name is valid and the file exists behind the link, so the refusal can come from nothing
  // but where the folder leads.
  Harness::write(outside.path() / "a.md", "x");
  EXPECT_EQ(h_.fail("undo_doc_fact", args({{"name", "a.md"}, {"decision", "keep"}})), "outside_workspace");
  EXPECT_EQ(outside.names(), std::vector<std::string>{"a.md"});
  EXPECT_TRUE(h_.ok("activity_list").empty());
}

}  // namespace
}  // namespace qvx::margin
