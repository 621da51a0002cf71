#include "comments/comments.h"

#include <gtest/gtest.h>

#include <regex>

#include "auth/identity.h"
#include "util/hash.h"
#include "support/harness.h"
#include "util/fs.h"

namespace qvx::comments {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

struct CommentsFixture : ::testing::Test {
  Harness h;
  stdfs::path ws = h.make_workspace();
  // Any top-level folder is a project for comments, _project.md or not.
  stdfs::path proj = [this] {
    stdfs::create_directories(ws / "alpha");
    return ws / "alpha";
  }();
  std::string doc = (proj / "docs" / "plan.md").string();

  void sign_in(int64_t id, std::optional<std::string> name, const std::string& email = "ola@example.com") {
    auth::Identity who;
    who.id = id;
    who.email = email;
    who.name = std::move(name);
    ASSERT_TRUE(auth::store_identity(h.app(), who).ok());
  }
  ordered_json add(const std::string& text, json anchor = nullptr) {
    return h.ok("add_comment", {{"filePath", doc}, {"text", text}, {"anchor", anchor}});
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> out;
    for (const auto& c : h.ok("read_comments", {{"filePath", doc}})) out.push_back(c["id"]);
    return out;
  }
  // A comment file written by hand, as another member's copy would arrive.
  static std::string file_text(const std::string& id, int64_t author, int64_t created, const std::string& extra = "") {
    return "{\"id\": \"" + id + "\", \"author_id\": " + std::to_string(author) +
           ", \"author_name\": \"Jan\", \"text\": \"t\", \"status\": \"active\", \"created_at\": " +
           std::to_string(created) + ", \"updated_at\": " + std::to_string(created) + extra + "}";
  }
};

TEST_F(CommentsFixture, FirstCommentOfTheRunHasTheDocumentedIdFolderAndBytes) {
  sign_in(42, "Ola");
  COMMENT_SEQ.store(0);
  const ordered_json c = add("  First note \n");
  const int64_t t = c["created_at"];
  const std::string id = std::to_string(t) + "-42-0-first-note";
  EXPECT_EQ(c["id"], id);

  const stdfs::path dir = comments_dir(proj, "docs/plan.md");
  EXPECT_EQ(dir.parent_path(), proj / "comments");
  EXPECT_TRUE(std::regex_match(dir.filename().string(), std::regex("docs-plan__[0-9a-f]{8}")));
  EXPECT_EQ(dir.filename().string(), "docs-plan__" + hash::blake3_hex("docs/plan.md").substr(0, 8));
  EXPECT_EQ(std::distance(stdfs::directory_iterator(proj / "comments"), stdfs::directory_iterator()), 1);
  const std::string expected = "{\n  \"id\": \"" + id +
                               "\",\n  \"author_id\": 42,\n  \"author_name\": \"Ola\",\n  \"text\": \"First note\",\n"
                               "  \"status\": \"active\",\n  \"created_at\": " + std::to_string(t) +
                               ",\n  \"updated_at\": " + std::to_string(t) +
                               ",\n  \"anchor\": null,\n  \"resolved_by\": null,\n  \"md_rel_path\": \"docs/plan.md\"\n}";
  EXPECT_EQ(Harness::read(dir / (id + ".json")), expected);
  EXPECT_EQ(c.dump(), ordered_json::parse(expected).dump());  // the answer is the record, in file order

  // The sequence keeps one author's comments of one millisecond apart; a
  // text with nothing to slug ends in "task"; the anchor is kept as sent.
  const ordered_json second = add("!!!", "  quoted passage ");
  const std::string second_id = second["id"];
  EXPECT_TRUE(std::regex_match(second_id, std::regex("[0-9]+-42-1-task"))) << second_id;
  EXPECT_EQ(second["anchor"], "  quoted passage ");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{id, second_id}));
}

TEST_F(CommentsFixture, IdSlugIsCutAtFortyCharacters) {
  Comment c = make_comment(7, "Jan", "Zażółć gęślą jaźń and a long tail of words here", std::nullopt, "a.md");
  const std::string slug = c.id.substr(c.id.find('-', c.id.find('-', c.id.find('-') + 1) + 1) + 1);
  EXPECT_EQ(slug, "zazolc-gesla-jazn-and-a-long-tail-of-wor");
}

TEST(CommentsDir, SlugOfThePathWithoutItsLastExtensionAndAHashOfThePath) {
  const stdfs::path p = "/ws/alpha";
  struct Case {
    std::string rel, slug;
  };
  for (const Case& c : std::vector<Case>{{"docs/plan.md", "docs-plan"},
                                         {"README", "readme"},
                                         {"archive.tar.gz", "archive-tar"},
                                         // the cut is on the whole path: a dot in a folder counts
                                         {"release1.2/notes", "release1"}}) {
    EXPECT_EQ(comments_dir(p, c.rel), p / "comments" / (c.slug + "__" + hash::blake3_hex(c.rel).substr(0, 8)))
        << c.rel;
  }
  EXPECT_NE(comments_dir(p, "a.md"), comments_dir(p, "a.txt"));
  EXPECT_EQ(comment_file(p, "a.md", "x"), comments_dir(p, "a.md") / "x.json");
}

TEST_F(CommentsFixture, ReadingSkipsWhatIsNotACommentAndSortsStably) {
  const stdfs::path dir = comments_dir(proj, "docs/plan.md");
  Harness::write(dir / "late.json", file_text("late", 1, 300));
  Harness::write(dir / "mid.json", file_text("mid", 1, 200));
  for (const char* tie : {"tie-a", "tie-b", "tie-c", "tie-d"})
    Harness::write(dir / (std::string(tie) + ".json"), file_text(tie, 1, 100));
  const std::vector<std::pair<std::string, std::string>> skipped = {
      {"x.conflict-ab12cd34.json", file_text("conflict", 1, 1)},
      {"notes.txt", file_text("txt", 1, 1)},
      {"prose.json", "not json at all"},
      {"half.json", file_text("half", 1, 1).substr(0, 30)},  // a write cut short
      {"no-text.json", "{\"id\": \"n\", \"author_id\": 1, \"author_name\": \"J\", \"status\": \"active\", "
                       "\"created_at\": 1, \"updated_at\": 1}"},
      {"float.json", "{\"id\": \"f\", \"author_id\": 1.0, \"author_name\": \"J\", \"text\": \"t\", "
                     "\"status\": \"active\", \"created_at\": 1, \"updated_at\": 1}"},
      {"dup.json", file_text("dup", 1, 1, ", \"id\": \"again\"")},
      {"anchor.json", file_text("anchor", 1, 1, ", \"anchor\": 5")},
      {"array.json", "[1, 2]"},
  };
  for (const auto& [name, text] : skipped) Harness::write(dir / name, text);

  // Ties keep the order the folder listing gives.
  std::vector<std::string> ties;
  for (const auto& e : fs::list_dir(dir))
    if (e.name().starts_with("tie-")) ties.push_back(e.name().substr(0, 5));
  std::vector<std::string> expected = ties;
  expected.push_back("mid");
  expected.push_back("late");
  EXPECT_EQ(listed_ids(), expected);
}

TEST_F(CommentsFixture, MissingFolderReadsEmptyAndARenamedDocumentLeavesItsComments) {
  EXPECT_EQ(h.ok("read_comments", {{"filePath", doc}}), ordered_json::array());
  sign_in(42, "Ola");
  add("on the old name");
  doc = (proj / "docs" / "plan-final.md").string();
  EXPECT_EQ(h.ok("read_comments", {{"filePath", doc}}), ordered_json::array());
}

TEST_F(CommentsFixture, MissingRelativePathReadsEmptyAndIsWrittenBackEmpty) {
  const stdfs::path file = comments_dir(proj, "docs/plan.md") / "old.json";
  Harness::write(file, file_text("old", 1, 10));
  const ordered_json listed = h.ok("read_comments", {{"filePath", doc}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["md_rel_path"], "");
  EXPECT_TRUE(listed[0]["anchor"].is_null());

  Harness::write(file, file_text("old", 1, 10, ", \"extra\": true"));
  h.ok("resolve_comment", {{"filePath", doc}, {"commentId", "old"}, {"resolved", true}});
  auto back = ordered_json::parse(Harness::read(file));
  EXPECT_EQ(back["md_rel_path"], "");
  EXPECT_FALSE(back.contains("extra"));  // a rewrite keeps only the ten keys
  EXPECT_EQ(back.size(), 10u);
}

TEST_F(CommentsFixture, RefusedRequests) {
  const std::string outside = (h.home() / "elsewhere" / "a.md").string();
  const std::string loose = (ws / "loose.md").string();  // in the workspace, in no project
  const json good_id = "1-1-0-x";

  // Ids become file names: refused first, whatever the path.
  for (const char* bad : {"", "a/b", "a\\b", "x..y", ".."}) {
    EXPECT_EQ(h.fail("resolve_comment", {{"filePath", outside}, {"commentId", bad}, {"resolved", true}}),
              "Invalid comment id")
        << bad;
    EXPECT_EQ(h.fail("delete_comment", {{"filePath", doc}, {"commentId", bad}}), "Invalid comment id") << bad;
  }

  // Signed out: a blank text is refused before the identity is consulted.
  EXPECT_EQ(h.fail("add_comment", {{"filePath", doc}, {"text", " \n\t "}, {"anchor", nullptr}}), "empty_comment");
  EXPECT_EQ(h.fail("add_comment", {{"filePath", doc}, {"text", "hi"}, {"anchor", nullptr}}), "sign_in_to_comment");

  sign_in(42, "Ola");
  struct Case {
    std::string path, error;
  };
  for (const Case& c : std::vector<Case>{{outside, "outside_workspace"},
                                         {(ws / "alpha" / ".." / ".." / "x.md").string(), "outside_workspace"},
                                         {loose, "comments_outside_project"}}) {
    EXPECT_EQ(h.fail("read_comments", {{"filePath", c.path}}), c.error) << c.path;
    EXPECT_EQ(h.fail("add_comment", {{"filePath", c.path}, {"text", "hi"}, {"anchor", nullptr}}), c.error) << c.path;
    EXPECT_EQ(h.fail("resolve_comment", {{"filePath", c.path}, {"commentId", good_id}, {"resolved", true}}), c.error)
        << c.path;
    EXPECT_EQ(h.fail("delete_comment", {{"filePath", c.path}, {"commentId", good_id}}), c.error) << c.path;
  }
  EXPECT_FALSE(stdfs::exists(ws / "comments"));  // nothing written on a refused request
  EXPECT_FALSE(stdfs::exists(proj / "comments"));

  // A linked comments folder must not carry the write outside the workspace.
  stdfs::create_directories(h.home() / "outside-comments");
  stdfs::create_directory_symlink(h.home() / "outside-comments", proj / "comments");
  EXPECT_EQ(h.fail("add_comment", {{"filePath", doc}, {"text", "hi"}, {"anchor", nullptr}}), "outside_workspace");
  EXPECT_TRUE(stdfs::is_empty(h.home() / "outside-comments"));
}

TEST_F(CommentsFixture, AuthorNameIsTheDisplayNameUnlessBlank) {
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{" Ola N ", " Ola N "}, {"   ", "ola@example.com"}, {std::nullopt, "ola@example.com"}}) {
    sign_in(42, c.name);
    const ordered_json added = add("hi");
    EXPECT_EQ(added["author_name"], c.expected);
    const ordered_json resolved =
        h.ok("resolve_comment", {{"filePath", doc}, {"commentId", added["id"]}, {"resolved", true}});
    EXPECT_EQ(resolved["resolved_by"], c.expected);
  }
}

TEST_F(CommentsFixture, ResolvingAndReopeningAreOpenToEveryone) {
  const stdfs::path file = comments_dir(proj, "docs/plan.md") / "c1.json";
  Harness::write(file, file_text("c1", 42, 10));

  // Signed out: resolved, by nobody named.
  ordered_json r = h.ok("resolve_comment", {{"filePath", doc}, {"commentId", "c1"}, {"resolved", true}});
  EXPECT_EQ(r["status"], "resolved");
  EXPECT_TRUE(r["resolved_by"].is_null());
  EXPECT_GT(r["updated_at"].get<int64_t>(), 10);
  EXPECT_EQ(r["created_at"], 10);
  EXPECT_EQ(ordered_json::parse(Harness::read(file)).dump(), r.dump());

  // Someone else resolves it again with their name, then reopens it.
  sign_in(7, "Jan");
  r = h.ok("resolve_comment", {{"filePath", doc}, {"commentId", "c1"}, {"resolved", true}});
  EXPECT_EQ(r["resolved_by"], "Jan");
  EXPECT_EQ(r["author_id"], 42);
  ordered_json stale = ordered_json::parse(Harness::read(file));
  stale["updated_at"] = 11;
  Harness::write(file, stale.dump(2));
  r = h.ok("resolve_comment", {{"filePath", doc}, {"commentId", "c1"}, {"resolved", false}});
  EXPECT_EQ(r["status"], "active");
  EXPECT_TRUE(r["resolved_by"].is_null());
  EXPECT_GT(r["updated_at"].get<int64_t>(), 11);

  // An id without a file: the system's text for a missing file.
  EXPECT_EQ(h.fail("resolve_comment", {{"filePath", doc}, {"commentId", "gone"}, {"resolved", true}}),
            errno_text(ENOENT));
}

TEST_F(CommentsFixture, OnlyTheAuthorDeletes) {
  EXPECT_EQ(h.fail("delete_comment", {{"filePath", doc}, {"commentId", "gone"}}), "sign_in_to_comment");

  sign_in(42, "Ola");
  const std::string id = add("mine")["id"];
  const stdfs::path file = comment_file(proj, "docs/plan.md", id);
  const stdfs::path broken = comments_dir(proj, "docs/plan.md") / "broken.json";
  Harness::write(broken, "{\"id\": ");

  sign_in(43, "Jan");
  EXPECT_EQ(h.fail("delete_comment", {{"filePath", doc}, {"commentId", id}}), "not_comment_author");
  EXPECT_TRUE(stdfs::exists(file));
  // A file that names no author cannot be shown to be anyone's.
  EXPECT_EQ(h.fail("delete_comment", {{"filePath", doc}, {"commentId", "broken"}}), "not_comment_author");
  EXPECT_TRUE(stdfs::exists(broken));
  auth::clear_identity(h.app());
  EXPECT_EQ(h.fail("delete_comment", {{"filePath", doc}, {"commentId", id}}), "sign_in_to_comment");
  EXPECT_TRUE(stdfs::exists(file));

  sign_in(42, "Ola");
  EXPECT_TRUE(h.ok("delete_comment", {{"filePath", doc}, {"commentId", id}}).is_null());
  EXPECT_FALSE(stdfs::exists(file));
  // Already gone (or never there): nothing to do.
  EXPECT_TRUE(h.ok("delete_comment", {{"filePath", doc}, {"commentId", id}}).is_null());
}

}  // namespace
}  // namespace qvx::comments
