/*
 * Checks how a workspace's folders and files are listed and how new folders are named and made.
 * Apart from listing::count_md, which is called directly, the code runs through harness commands
 * that answer with JSON or an error string. The tests build a tree on disk first and then compare
 * names, keys or whole serialised entries, so both order and shape are pinned. The same kinds of
 * names recur as edge cases: hidden ones, those the workspace reserves, and symbolic links.
 */
#include "workspace/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "config.h"
#include "support/harness.h"
#include "workspace/listings.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::keys_of;
using testing::names_of;

// With no workspace folder the two listings answer with an empty array, so a caller need not treat
// a first start as an error. Creating a folder does need one and fails.
TEST(Listing, EmptyAndMissingWorkspace) {
  Harness h;
  // The default workspace folder does not exist yet.
  EXPECT_EQ(h.ok("workspace_folders"), ordered_json::array());
  EXPECT_EQ(h.ok("list_workspace_md"), ordered_json::array());
  EXPECT_EQ(h.fail("create_folder", {{"name", "New"}}), "no_workspace");

  auto ws = h.make_workspace();
  EXPECT_EQ(h.ok("workspace_folders"), ordered_json::array());
  EXPECT_EQ(h.ok("list_workspace_md"), ordered_json::array());
  EXPECT_EQ(h.ok("list_dir", {{"path", ws.string()}}), ordered_json::array());

  // A path under a root that is gone is simply not a folder.
  stdfs::remove_all(ws);
  EXPECT_EQ(h.fail("list_dir", {{"path", (ws / "a").string()}}), "not_a_folder");
}

TEST(Listing, WorkspaceFoldersEntriesAndOrder) {
  Harness h;
  auto ws = h.make_workspace();
  Harness::write(ws / "beta" / "_project.md",
                 "---\ntitle: Beta project\nstatus: active\nsharing: team\ndescription: \"What we do\"\n"
                 "cloud_id: 42\n---\n");
  Harness::write(ws / "beta" / "notes" / "n.md", "x");
  Harness::write(ws / "Alpha" / "_project.md", "# no front matter\n");
  Harness::write(ws / "Ább" / "_project.md", "---\ncloud_id: 4 2\n---\n");
  stdfs::create_directories(ws / "ába");
  stdfs::create_directories(ws / "Notes");
  Harness::write(ws / "Notes" / "idea.md", "x");
  // These folders get a description file, so they would show up as projects if that file alone
  // decided. None may appear in the list.
  for (const char* reserved : {".git", "_archive", "decisions", "scratchpad", "node_modules"})
    Harness::write(ws / reserved / "_project.md", "---\nstatus: active\n---\n");
  Harness::write(ws / "loose.md", "x");
  stdfs::create_directory_symlink(ws / "Notes", ws / "zLinked");

  // Letter case does not separate Alpha, beta, Notes and zLinked. In UTF-8 the letter á starts
  // with a byte above z, so both accented names come last, and their third letter settles the
  // pair: a before b.
  auto list = h.ok("workspace_folders");
  // By the lower-cased name's bytes, with full Unicode case mapping: "Ább"
  // comes after "ába" although its own bytes come first.
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"Alpha", "beta", "Notes", "zLinked", "ába", "Ább"}));

  const auto& beta = list[1];
  EXPECT_EQ(keys_of(beta), (std::vector<std::string>{"brief", "cloud_id", "fileCount", "isProject", "name", "path",
                                                     "sharing", "status", "title"}));
  // Comparing the serialised text also pins key order and value types, such as cloud_id being a
  // number. The count of 2 is _project.md plus notes/n.md, so files in subfolders count.
  EXPECT_EQ(beta.dump(), ordered_json({{"brief", "What we do"},
                                       {"cloud_id", 42},
                                       {"fileCount", 2},
                                       {"isProject", true},
                                       {"name", "beta"},
                                       {"path", (ws / "beta").string()},
                                       {"sharing", "team"},
                                       {"status", "active"},
                                       {"title", "Beta project"}})
                             .dump());

  // A _project.md without front matter still makes a project, with nulls.
  EXPECT_EQ(list[0]["isProject"], true);
  EXPECT_EQ(list[0]["status"], nullptr);
  EXPECT_EQ(list[0]["title"], nullptr);
  // The description file itself is the one counted.
  EXPECT_EQ(list[0]["fileCount"], 1);
  EXPECT_EQ(list[5]["isProject"], true);
  EXPECT_EQ(list[5]["cloud_id"], nullptr);  // "4 2" is no id

  const auto& notes = list[2];
  EXPECT_EQ(notes["isProject"], false);
  EXPECT_EQ(notes["cloud_id"], nullptr);
  EXPECT_EQ(notes["brief"], nullptr);
  EXPECT_EQ(notes["fileCount"], 1);
  EXPECT_EQ(list[3]["fileCount"], 1);  // links to folders are followed
  // Listing is a pure read and must not announce anything.
  EXPECT_TRUE(h.events().empty());
}

TEST(Listing, CountMdSkipsHiddenArchiveAndDependenciesAndEndsOnLoops) {
  testing::TempDir t;
  const auto d = t.path() / "P";
  // Three of these nine count. The extension is matched exactly, which drops b.MD and x.markdown,
  // while _archive.md counts because the reserved name applies to a folder and not to a file that
  // merely starts with it.
  for (const char* f : {"a.md", "b.MD", ".c.md", "sub/d.md", "node_modules/e.md", "_archive/f.md", ".git/g.md",
                        "sub/x.markdown", "sub/deep/_archive.md"})
    Harness::write(d / f, "x");
  stdfs::create_directories(d / "folder.md");
  // A link back up would recurse forever if followed blindly.
  stdfs::create_directory_symlink(d, d / "sub" / "loop");
  // This second loop starts lower and skips the top folder. Files reached again through either
  // link must not be counted twice.
  stdfs::create_directory_symlink(d / "sub", d / "sub" / "deep" / "up");
  EXPECT_EQ(listing::count_md(d), 3u);  // a.md, sub/d.md, sub/deep/_archive.md
  // A missing folder counts as zero and is no error.
  EXPECT_EQ(listing::count_md(t.path() / "missing"), 0u);
}

TEST(Listing, ListDirOrderAndShape) {
  Harness h;
  auto ws = h.make_workspace();
  auto dir = ws / "P";
  // Files come before folders, both without regard to case, so alpha.md precedes Zeta.md.
  // photo.png has another extension and "md" has none, so both are left out; images is listed
  // although it holds no Markdown.
  for (const char* f : {"Zeta.md", "alpha.md", "photo.png", ".hidden.md", "md", "Beta/x.md", "images/y.png"})
    Harness::write(dir / f, "x");
  stdfs::create_directories(dir / ".cache");

  auto list = h.ok("list_dir", {{"path", dir.string()}});
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"alpha.md", "Zeta.md", "Beta", "images"}));
  EXPECT_EQ(list[0].dump(),
            ordered_json({{"kind", "file"}, {"name", "alpha.md"}, {"path", (dir / "alpha.md").string()}}).dump());
  EXPECT_EQ(list[2]["kind"], "dir");

  // The root itself, also written with a trailing separator.
  EXPECT_EQ(names_of(h.ok("list_dir", {{"path", ws.string()}})), std::vector<std::string>{"P"});
  EXPECT_EQ(names_of(h.ok("list_dir", {{"path", ws.string() + "/"}})), std::vector<std::string>{"P"});
}

TEST(Listing, ListDirConfinement) {
  Harness h;
  auto ws = h.make_workspace();
  Harness::write(ws / "P" / "a.md", "x");
  testing::TempDir outside;
  Harness::write(outside.path() / "secret.md", "x");
  stdfs::create_directory_symlink(outside.path(), ws / "P" / "out");
  stdfs::create_directory_symlink(ws / "P", ws / "in");

  // P/.. and P/../P both resolve to places inside the workspace and are refused all the same, so a
  // dot-dot component is enough. The relative "P" counts as outside too. The not_a_folder rows are
  // paths that lie inside the workspace but are a file or missing.
  struct Case {
    stdfs::path path;
    const char* error;  // nullptr: listed
  } cases[] = {
      {ws / "P" / "..", "outside_workspace"},
      {ws / "P" / ".." / "P", "outside_workspace"},
      {outside.path(), "outside_workspace"},
      {ws.parent_path(), "outside_workspace"},
      {ws / "P" / "out", "outside_workspace"},  // a link leading out of the workspace
      {"P", "outside_workspace"},
      {ws / "P" / "a.md", "not_a_folder"},
      {ws / "nothing", "not_a_folder"},
      {ws / "in", nullptr},  // a link within the workspace is fine
  };
  for (const auto& c : cases) {
    // call is used here because the rows mix successes and failures.
    auto r = h.call("list_dir", {{"path", c.path.string()}});
    if (c.error) EXPECT_EQ(r.error, c.error) << c.path;
    else EXPECT_TRUE(r.ok) << c.path << ": " << r.error;
  }
}

TEST(Listing, ListWorkspaceMdIsTopLevelOnly) {
  Harness h;
  auto ws = h.make_workspace();
  for (const char* f : {"context.md", "x.txt", ".hidden.md", "P/inner.md", "_archive/old.md"}) Harness::write(ws / f, "x");
  stdfs::create_directories(ws / ".quorvance");
  stdfs::create_directories(ws / "dir.md");

  auto list = h.ok("list_workspace_md");
  // A set, because this test makes no claim about order. Joining kind and name shows that dir.md
  // is reported as a folder, and that _archive appears here although workspace_folders leaves it
  // out.
  std::set<std::string> got;
  for (const auto& e : list) got.insert(e["kind"].get<std::string>() + ":" + e["name"].get<std::string>());
  EXPECT_EQ(got, (std::set<std::string>{"file:context.md", "dir:P", "dir:_archive", "dir:dir.md"}));
  for (const auto& e : list) EXPECT_EQ(keys_of(e), (std::vector<std::string>{"kind", "name", "path"}));

  // A file where the workspace should be cannot be listed: the system's words.
  stdfs::remove_all(ws);
  Harness::write(ws, "not a folder");
  // A missing workspace gives an empty list, but a file in its place is an error.
  EXPECT_EQ(h.fail("list_workspace_md"), "Not a directory");
}

TEST(Listing, CreateFolder) {
  Harness h;
  auto ws = h.make_workspace();
  // The rows share one workspace and run in order, so the fourth finds the first one's folder. In
  // "  ../etc/passwd  " the dots, slashes and outer spaces go, leaving the single name etcpasswd.
  // Underscore, hyphen and accented letters survive while ! and ? do not, and a name with nothing
  // left is refused.
  struct Case {
    const char* name;
    const char* result;  // the folder's name, or the error
    bool ok;
  } cases[] = {
      {"Nowy folder", "Nowy folder", true},
      {"  ../etc/passwd  ", "etcpasswd", true},
      {"Zadania_2025-ąę!?", "Zadania_2025-ąę", true},
      {"Nowy folder", "Nowy folder", true},  // exists already: no error
      {"", "empty_folder_name", false},
      {" ./.. ", "empty_folder_name", false},
      {"***", "empty_folder_name", false},
  };
  for (const auto& c : cases) {
    auto r = h.call("create_folder", {{"name", c.name}});
    if (c.ok) {
      ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
      EXPECT_EQ(r.value, (ws / c.result).string());
      EXPECT_TRUE(stdfs::is_directory(ws / c.result));
    } else {
      EXPECT_EQ(r.error, c.result) << c.name;
    }
  }
  // The slashes were removed and not followed, so nothing appeared beside the workspace.
  EXPECT_FALSE(stdfs::exists(ws.parent_path() / "etc"));
  // The names the workspace keeps for itself are refused, and nothing is made;
  // they are exact, so another letter case is an ordinary, listed folder.
  for (const char* reserved : {"_archive", "decisions", "scratchpad", "node_modules", " _archive "}) {
    // The spaced " _archive " shows that the reserved names are compared after trimming.
    EXPECT_EQ(h.fail("create_folder", {{"name", reserved}}), "bad_project_name") << reserved;
  }
  // Runs before _Archive is made below: on a file system that ignores letter case, that folder
  // would also answer to _archive.
  for (const char* made : {"_archive", "decisions", "scratchpad", "node_modules"})
    EXPECT_FALSE(stdfs::exists(ws / made)) << made;
  EXPECT_EQ(h.ok("create_folder", {{"name", " _Archive "}}), (ws / "_Archive").string());
  stdfs::remove(ws / "_Archive");

  // An existing folder is accepted, but a file of that name is not. The test asks for some error
  // text without fixing its wording.
  Harness::write(ws / "taken", "a file");
  auto r = h.call("create_folder", {{"name", "taken"}});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_TRUE(h.events().empty());
}

}  // namespace
}  // namespace qvx
