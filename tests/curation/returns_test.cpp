/*
 * Checks what happens to facts and files that a curator sent back: which returns the user still
 * sees, and how they are dismissed, made into a task or kept as a private card. The fixture builds
 * a workspace with one active project and a stored identity; most tests then plant files on disk,
 * run commands by name through the harness and compare the answer, the files, the events and the
 * activity log. Two files in the project's .quorvance folder carry the state between calls: the
 * returned list, and the keys of returns already dismissed. The returns still open are the first
 * without the second, cut down further by path, file and author.
 */
#include "curation/returns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/identity.h"
#include "support/harness.h"
#include "util/text.h"

namespace qvx::curation {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

// Leaves out by, statement and card, which an entry may lack. The default reason serves tests that
// do not care about its text.
json entry(const std::string& kind, const std::string& rel, const std::string& at, const std::string& reason = "why") {
  return {{"kind", kind}, {"relPath", rel}, {"reason", reason}, {"at", at}};
}

// The author line must bring its own newline, since the closing --- follows it directly. An empty
// string gives a card with no author line.
std::string card(const std::string& author_line) {
  return "---\nkind: decision\nvisibility: team\n" + author_line + "---\n\nA fact.\n";
}

class Returns : public ::testing::Test {
 protected:
  // The board has one open column and a Done column, which the task tests rely on. If the identity
  // cannot be stored, the fatal assertion keeps the test body from running.
  void SetUp() override {
    ws_ = h_.make_workspace();
    acme_ = h_.make_project(ws_, "acme", "active", "## Backlog\n- [ ] first\n## Done\n");
    auth::Identity id;
    id.email = "ala.k@example.com";
    id.name = "Ala Kowalska";
    id.team_id = 1;
    ASSERT_TRUE(auth::store_identity(h_.app(), id).ok());
  }

  // Replaces the project's whole list and bypasses store_returns, so a test decides exactly which
  // entries the commands find.
  void returns(const stdfs::path& project, const json& list) {
    Harness::write(project / ".quorvance/curation-returned.json", list.dump());
  }

  // (relPath, at) of every listed item, in list order.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    // The time is part of the text because one file can be returned more than once, and only the
    // time tells such returns apart.
    for (const auto& i : h_.ok("list_returned")) out.push_back(i["relPath"].get<std::string>() + "@" + i["at"].get<std::string>());
    return out;
  }

  Harness h_;
  stdfs::path ws_, acme_;
};

TEST_F(Returns, OnlyOpenReturnsOfTheUsersOwnFactsAreListed) {
  // The author differs from the stored name by an at sign, letter case and outer spaces, and still
  // has to match.
  Harness::write(acme_ / "knowledge/mine.md", card("author:   @ALA kowalska  \n"));
  Harness::write(acme_ / "knowledge/theirs.md", card("author: Bob\n"));
  Harness::write(acme_ / "knowledge/anon.md", card(""));
  Harness::write(acme_ / "knowledge/shared.md", card("author: Bob\n"));
  Harness::write(acme_ / "notes/plan.md", card("author: Bob\n"));
  stdfs::create_directories(acme_ / "knowledge/folder.md");
  // This card exists and names the user as author, so the entry ../x.md can only be dropped
  // because of its path.
  Harness::write(ws_ / "x.md", card("author: Ala Kowalska\n"));
  // Sharing makes a fact the user's own for this list even though its author line names someone
  // else.
  Harness::write(acme_ / ".quorvance/shared-by-me.json", R"(["knowledge/shared.md"])");
  returns(acme_, json::array({
                     entry("fact", "knowledge/mine.md", "1"),
                     entry("fact", "knowledge/theirs.md", "2"),    // someone else's
                     entry("fact", "knowledge/anon.md", "3"),      // no author line
                     entry("fact", "knowledge/shared.md", "4"),    // shared by me
                     entry("file", "notes/plan.md", "5"),          // any file for a fix
                     entry("fact", "knowledge/gone.md", "6"),      // deleted
                     entry("fact", "knowledge/folder.md", "7"),    // a folder
                     entry("fact", "../x.md", "8"),
                     entry("fact", "/x.md", "9"),
                     entry("fact", "knowledge//mine.md", "10"),
                     entry("fact", "knowledge\\mine.md", "11"),
                     entry("file", "notes/", "12"),
                     entry("file", "notes/plan.md", "13"),          // the same file again, another time
                 }));
  // Times are compared as text, newest first: "5" > "4" > "13" > "1", so 13 lands behind 4. Two
  // returns of notes/plan.md stay separate items.
  EXPECT_EQ(listed(), (std::vector<std::string>{"notes/plan.md@5", "knowledge/shared.md@4", "notes/plan.md@13",
                                                "knowledge/mine.md@1"}));

  // Dismissing one return of a file leaves its other return open; twice
  // records the key once.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(h_.ok("dismiss_returned", {{"project", "acme"}, {"kind", "file"}, {"relPath", "notes/plan.md"}, {"at", "5"}}),
              nullptr);
  // The key is kind, path and time joined by bars. Were the time left out, dismissing the return
  // at 5 would also hide the one at 13.
  EXPECT_EQ(Harness::read(acme_ / ".quorvance/curation-returned-dismissed.json"), R"(["file|notes/plan.md|5"])");
  // The second call records nothing new but still announces a change, hence two events.
  EXPECT_EQ(h_.events_named("curation-changed").size(), 2u);
  EXPECT_EQ(listed(), (std::vector<std::string>{"knowledge/shared.md@4", "notes/plan.md@13", "knowledge/mine.md@1"}));

  // Without an identity no fact counts as authored by the user.
  auth::clear_identity(h_.app());
  // shared.md stays because its claim comes from the shared-by-me file, not from the identity;
  // plan.md stays because returned files need no author.
  EXPECT_EQ(listed(), (std::vector<std::string>{"knowledge/shared.md@4", "notes/plan.md@13"}));
}

TEST_F(Returns, NewestFirstAcrossProjectsEqualTimesKeepTheirOrder) {
  auto beta = h_.make_project(ws_, "Beta");
  // The archived project gets a return at "zzz", which would sort before the others if its list
  // were read at all.
  auto old = h_.make_project(ws_, "old", "archived");
  for (const auto& p : {acme_, beta, old}) Harness::write(p / "a.txt", "x");
  // "same" sorts after the real timestamps as text, because a letter is greater than a digit. It
  // therefore counts as newest, although it stands second in this list.
  returns(acme_, json::array({entry("file", "a.txt", "2026-01-15T09:00:00Z"), entry("file", "a.txt", "same")}));
  returns(beta, json::array({entry("file", "a.txt", "same"), entry("file", "a.txt", "2026-02-01T10:00:00Z")}));
  returns(old, json::array({entry("file", "a.txt", "zzz")}));
  std::vector<std::string> order;
  for (const auto& i : h_.ok("list_returned")) order.push_back(i["project"].get<std::string>() + ":" + i["at"].get<std::string>());
  // Both projects have a return at "same"; acme comes first because equal times keep the order in
  // which the projects were read.
  EXPECT_EQ(order, (std::vector<std::string>{"acme:same", "Beta:same", "Beta:2026-02-01T10:00:00Z",
                                             "acme:2026-01-15T09:00:00Z"}));

  auto item = h_.ok("list_returned")[0];
  // Comparing dumped text fixes the order of the keys as well as their values. The three optional
  // fields appear as null when the entry lacks them, rather than being left out.
  EXPECT_EQ(item.dump(), ordered_json({{"project", "acme"},
                                       {"project_dir", acme_.string()},
                                       {"path", (acme_ / "a.txt").string()},
                                       {"kind", "file"},
                                       {"relPath", "a.txt"},
                                       {"reason", "why"},
                                       {"at", "same"},
                                       {"by", nullptr},
                                       {"statement", nullptr},
                                       {"card", nullptr}})
                             .dump());
}

TEST_F(Returns, StoreWritesTheWholeListOrRemovesIt) {
  const auto file = acme_ / ".quorvance/curation-returned.json";
  // Storing an empty list where none exists must not create the .quorvance folder as a side
  // effect.
  ASSERT_TRUE(store_returns(acme_, {}).ok());
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_FALSE(stdfs::exists(acme_ / ".quorvance"));

  // An unset optional is written as null, so the stored entry has its full set of keys. Here that
  // is the statement.
  ASSERT_TRUE(store_returns(acme_, {ReturnedEntry{"fact", "knowledge/a.md", "r", "t", "Cur", std::nullopt, "c"}}).ok());
  EXPECT_EQ(Harness::read(file),
            "[\n  {\n    \"kind\": \"fact\",\n    \"relPath\": \"knowledge/a.md\",\n    \"reason\": \"r\",\n"
            "    \"at\": \"t\",\n    \"by\": \"Cur\",\n    \"statement\": null,\n    \"card\": \"c\"\n  }\n]");
  ASSERT_TRUE(store_returns(acme_, {}).ok());
  EXPECT_FALSE(stdfs::exists(file));

  // Reading is all-or-nothing: one bad entry hides the whole list.
  Harness::write(acme_ / "a.txt", "x");
  // In turn: a second entry without its path, a number where by needs text or null, a repeated
  // key, and an object instead of an array. a.txt exists, so an empty result can only come from
  // the parsing.
  for (const std::string bad : {R"([{"kind":"file","relPath":"a.txt","reason":"r","at":"1"},{"kind":"file"}])",
                                R"([{"kind":"file","relPath":"a.txt","reason":"r","at":"1","by":7}])",
                                R"([{"kind":"file","relPath":"a.txt","reason":"r","at":"1","at":"2"}])",
                                R"({"returned":[]})"}) {
    Harness::write(file, bad);
    EXPECT_TRUE(open_items("acme", acme_, {}).empty()) << bad;
  }
  // An unknown key and an explicit null are both accepted, unlike the shapes above.
  Harness::write(file, R"([{"kind":"file","relPath":"a.txt","reason":"r","at":"1","by":null,"extra":1}])");
  EXPECT_EQ(open_items("acme", acme_, {}).size(), 1u);

  // Reading the manifest checks shape only: the kind "f" and a path with no file behind it pass.
  // Whether an entry can be shown is decided later, by open_items.
  auto manifest = read_curation_return(json::parse(R"({"returned":[{"kind":"f","relPath":"p","reason":"r","at":"1"}],"x":1})"));
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(manifest->size(), 1u);
  // A null manifest or one without the returned key means that nothing was returned, which is not
  // an error.
  EXPECT_TRUE(read_curation_return(nullptr)->empty());
  EXPECT_TRUE(read_curation_return(json::object())->empty());
}

TEST_F(Returns, SharedByMeKeepsFirstSharingOrderWithoutDuplicates) {
  remember_shared(acme_, "knowledge/b.md");
  remember_shared(acme_, "knowledge/a.md");
  // Remembering b.md again neither adds a second entry nor moves it behind a.md.
  remember_shared(acme_, "knowledge/b.md");
  EXPECT_EQ(Harness::read(shared_by_me_path(acme_)), R"(["knowledge/b.md","knowledge/a.md"])");
  forget_shared(acme_, "knowledge/b.md");
  EXPECT_EQ(shared_by_me(acme_), std::vector<std::string>{"knowledge/a.md"});
  Harness::write(shared_by_me_path(acme_), "not json");
  EXPECT_TRUE(shared_by_me(acme_).empty());
  // Unreadable content counts as an empty list, so the next write replaces it and the file is
  // valid again.
  remember_shared(acme_, "knowledge/c.md");
  EXPECT_EQ(Harness::read(shared_by_me_path(acme_)), R"(["knowledge/c.md"])");
}

TEST_F(Returns, KeepingAReturnedFactPrivateMovesOnlyAReturnedCard) {
  // The card has Windows line ends, two shared_at lines in its front matter, and body lines that
  // look like front matter. A plain search and replace over the text would damage the body.
  const std::string text =
      "---\r\nkind: decision\r\nvisibility: team\r\nshared_at: 17\r\nauthor: Ala Kowalska\r\nshared_at: 18\r\n---\r\n\r\n"
      "Set visibility: team in the config.\r\nshared_at: is the field we read.\r\n";
  Harness::write(acme_ / "knowledge/a.md", text);
  // With a.md and a-1.md taken in the private folder, the moved card has to become a-2.md; neither
  // older card may be overwritten.
  Harness::write(acme_ / ".quorvance/knowledge/a.md", "old");
  Harness::write(acme_ / ".quorvance/knowledge/a-1.md", "old");
  Harness::write(acme_ / "knowledge/unreturned.md", text);

  // Only a fact a curator returned to this user may leave team knowledge.
  EXPECT_EQ(h_.fail("keep_returned_private", {{"project", "acme"}, {"relPath", "knowledge/a.md"}}), "not_returned");
  // The right path with kind file does not count, and neither does a returned fact at another
  // path: kind and path must match together.
  returns(acme_, json::array({entry("file", "knowledge/a.md", "1"), entry("fact", "knowledge/theirs.md", "1")}));
  EXPECT_EQ(h_.fail("keep_returned_private", {{"project", "acme"}, {"relPath", "knowledge/a.md"}}), "not_returned");
  EXPECT_EQ(h_.fail("keep_returned_private", {{"project", "acme"}, {"relPath", "knowledge/unreturned.md"}}), "not_returned");
  // These fail on the path itself: wrong folder, wrong extension, a parent step and an empty
  // segment. They get their own error, distinct from that of a fact which was not returned.
  for (const std::string bad : {"notes/a.md", "knowledge/a.txt", "knowledge/../a.md", "knowledge//a.md"})
    EXPECT_EQ(h_.fail("keep_returned_private", {{"project", "acme"}, {"relPath", bad}}), "not_fact_file") << bad;
  // The refusals above must leave the card byte for byte as it was and announce nothing.
  EXPECT_EQ(Harness::read(acme_ / "knowledge/a.md"), text);
  EXPECT_TRUE(h_.events().empty());

  returns(acme_, json::array({entry("fact", "knowledge/a.md", "1")}));
  const auto moved = h_.ok("keep_returned_private", {{"project", "acme"}, {"relPath", "knowledge/a.md"}});
  const auto target = acme_ / ".quorvance/knowledge/a-2.md";
  EXPECT_EQ(moved, target.string());
  EXPECT_FALSE(stdfs::exists(acme_ / "knowledge/a.md"));
  // Only the front matter changes: visibility becomes private and both shared_at lines go. The
  // body keeps its wording, and the line ends become plain newlines throughout.
  EXPECT_EQ(Harness::read(target),
            "---\nkind: decision\nvisibility: private\nauthor: Ala Kowalska\n---\n\n"
            "Set visibility: team in the config.\nshared_at: is the field we read.\n");
  auto events = h_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "files-changed");
  EXPECT_EQ(events[1].name, "curation-changed");

  auto entry_logged = h_.ok("activity_list")[0];
  EXPECT_EQ(entry_logged["kind"], "returned_keep");
  EXPECT_EQ(entry_logged["title"], "a");
  EXPECT_EQ(entry_logged["target"], target.string());
  // The undo step names both the private file, a-2.md, and the original name, a.md, because the
  // number was added only to avoid a clash.
  EXPECT_EQ(entry_logged["undo"].dump(),
            R"({"cmd":"promote_fact","args":{"asName":"a.md","file":"a-2.md","project":"acme"}})");
  // The return is gone with its file.
  EXPECT_TRUE(listed().empty());
}

TEST_F(Returns, ACardStemDropsEveryMdSuffix) {
  Harness::write(acme_ / "knowledge/a.md.md", card("author: Ala Kowalska\n"));
  // The card's own name is tried first. As it is taken, the number goes on the bare stem and gives
  // a-1.md; a.md is free here but is not tried.
  Harness::write(acme_ / ".quorvance/knowledge/a.md.md", "old");
  returns(acme_, json::array({entry("fact", "knowledge/a.md.md", "1")}));
  EXPECT_EQ(h_.ok("keep_returned_private", {{"project", "acme"}, {"relPath", "knowledge/a.md.md"}}),
            (acme_ / ".quorvance/knowledge/a-1.md").string());
  EXPECT_EQ(h_.ok("activity_list")[0]["title"], "a");
}

TEST_F(Returns, ProjectNamesThatAreNoPlainFolderAreUnknown) {
  Harness::write(ws_ / "file.txt", "x");
  // The list covers empty and dot names, both kinds of slash, a name that does not exist, and a
  // plain file. The other arguments are dummies, since the project is checked before they matter.
  for (const std::string bad : {"", ".", "..", "acme/.quorvance", "a\\b", "missing", "file.txt"})
    EXPECT_EQ(h_.fail("dismiss_returned", {{"project", bad}, {"kind", "k"}, {"relPath", "r"}, {"at", "a"}}),
              "unknown_project")
        << bad;
}

TEST(ReturnsText, SafeRelativePaths) {
  // A single dot segment is allowed, and two dots are refused only as a whole segment, so a..b
  // passes.
  for (const std::string ok : {"a", "knowledge/a.md", "./a", "a/./b", "a..b/c"}) EXPECT_TRUE(safe_rel(ok)) << ok;
  for (const std::string bad : {"", "/a", "a/", "a//b", "..", "a/../b", "a\\b", "a/.."}) EXPECT_FALSE(safe_rel(bad)) << bad;
}

TEST(ReturnsText, TaskTextIsOneCleanLineOf140Characters) {
  std::string reason = "  ";
  // The backtick and the brackets vanish, and \r\n and \n become one space each, giving "żl x ab".
  // Thirty repeats make 210 characters, well over the limit.
  for (int i = 0; i < 30; ++i) reason += "ż`[[l]]\r\nx\nab";  // 7 characters once cleaned
  reason += "  ";
  ReturnedEntry e{"file", "docs/a.md", reason, "t", {}, {}, {}};
  const std::string prefix = "Popraw docs/a.md \u2014 kurator: ";
  const std::string out = fix_task_text(e);
  ASSERT_TRUE(out.starts_with(prefix));
  const std::string cleaned = out.substr(prefix.size());
  // The limit counts characters, not bytes, and leaves the prefix out. Twenty repeats of 7 make
  // 140 characters but 160 bytes, as ż takes two in UTF-8.
  EXPECT_EQ(text::char_count(cleaned), 140u);
  for (const std::string mark : {"`", "[[", "]]", "\n", "\r"}) EXPECT_EQ(cleaned.find(mark), std::string::npos) << mark;
  EXPECT_TRUE(cleaned.starts_with("żl x abżl x ab")) << cleaned;
}

TEST_F(Returns, AReturnBecomesATaskInTheFirstOpenColumnOnce) {
  Harness::write(acme_ / "docs/spec.md", "x");
  returns(acme_, json::array({entry("file", "docs/spec.md", "1", "Brak źródła")}));
  const json args = {{"project", "acme"}, {"kind", "file"}, {"relPath", "docs/spec.md"}, {"at", "1"}, {"reason", "Brak źródła"}};
  EXPECT_EQ(h_.ok("task_from_returned", args), nullptr);
  // The task goes below the tasks already in the column, and its link drops the .md ending.
  const std::string board = "## Backlog\n- [ ] first\n- [ ] Popraw docs/spec.md \u2014 kurator: Brak źródła \u2192 [[docs/spec]]\n## Done\n";
  EXPECT_EQ(Harness::read(acme_ / "TASKS.md"), board);
  EXPECT_TRUE(listed().empty());
  auto logged = h_.ok("activity_list")[0];
  EXPECT_EQ(logged["kind"], "returned_task");
  EXPECT_EQ(logged["detail"], "Backlog");
  EXPECT_EQ(logged["target"], (acme_ / "TASKS.md").string());
  EXPECT_FALSE(logged.contains("undo"));

  // The same file returned again: the task is there already, so the
  // return is only dismissed.
  json again = args;
  // The stored list has no return at 2; the command works from its arguments and still records the
  // key.
  again["at"] = "2";
  EXPECT_EQ(h_.ok("task_from_returned", again), nullptr);
  EXPECT_EQ(Harness::read(acme_ / "TASKS.md"), board);
  EXPECT_EQ(load_dismissed(acme_), (std::vector<std::string>{"file|docs/spec.md|1", "file|docs/spec.md|2"}));
  EXPECT_EQ(h_.events_named("curation-changed").size(), 2u);
}

TEST_F(Returns, ABoardWithoutAnOpenColumnLeavesTheReturnOpen) {
  Harness::write(acme_ / "TASKS.md", "## Done\n- [x] old\n");
  Harness::write(acme_ / "docs/spec.md", "x");
  returns(acme_, json::array({entry("file", "docs/spec.md", "1")}));
  const json args = {{"project", "acme"}, {"kind", "file"}, {"relPath", "docs/spec.md"}, {"at", "1"}, {"reason", "r"}};
  EXPECT_EQ(h_.fail("task_from_returned", args), "Nie znaleziono kolumny 'To do'");
  // The return may be dismissed only once its task is on the board; otherwise a failed call would
  // lose it.
  EXPECT_EQ(listed().size(), 1u);
  stdfs::remove(acme_ / "TASKS.md");
  EXPECT_EQ(h_.fail("task_from_returned", args), "no_tasks_file");
  EXPECT_TRUE(h_.ok("activity_list").empty());
  EXPECT_TRUE(h_.events().empty());
}

}  // namespace
}  // namespace qvx::curation
