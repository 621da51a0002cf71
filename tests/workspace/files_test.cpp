/*
 * Drives the local file commands through the harness and checks both their answers and what is
 * left on disk. The fixture lays out a workspace, a sync folder and a folder outside both, with
 * links leading out of the workspace. The first tests settle which paths are let in; the later
 * ones cover error texts, whole-file replacement, links, deletion and the HTML size limit.
 * Reading, writing and deleting accept either root, while paths_exist answers true for the
 * workspace alone.
 */
#include "workspace/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config.h"
#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// A workspace and a sync folder beside it, and a folder outside both.
struct Fixture {
  Harness h;
  stdfs::path ws, sync;
  TempDir outside;

  Fixture() {
    ws = h.make_workspace();
    sync = h.home() / "Documents" / "cards";
    stdfs::create_directories(sync);
    // The sync folder counts as a root only through the config, so it is set before any command
    // runs.
    EXPECT_TRUE(h.update_config([&](AppConfig& c) { c.sync_dir = sync; }).ok());
    Harness::write(ws / "P" / "notes.md", "workspace text");
    Harness::write(sync / "card.md", "card text");
    Harness::write(outside.path() / "secret.md", "secret");
    Harness::write(outside.path() / "page.html", "<p>secret</p>");
    // Three ways out of the workspace: a link to a text file, one to an HTML file and one to a
    // whole folder.
    stdfs::create_symlink(outside.path() / "secret.md", ws / "P" / "link.md");
    stdfs::create_symlink(outside.path() / "page.html", ws / "P" / "link.html");
    stdfs::create_directory_symlink(outside.path(), ws / "P" / "outdir");
  }
};

TEST(Files, ConfinementTable) {
  Fixture f;
  const std::string ws = f.ws.string();
  // Relative paths, the two roots themselves and any spelling with ".." are refused, even where
  // the ".." leads back to a file inside.
  struct Case {
    std::string path;
    bool accepted;  // for the four commands that take the sync folder too
  } cases[] = {
      {ws, false},
      {ws + "/", false},
      {ws + "/P/../P/notes.md", false},
      {ws + "/../ws/P/notes.md", false},
      {"P/notes.md", false},
      {(f.outside.path() / "secret.md").string(), false},
      {ws + "/P/link.md", false},           // a link to a file outside
      {ws + "/P/outdir/secret.md", false},  // through a link to a folder outside
      {ws + "/P/outdir/new.md", false},
      {(f.outside.path() / "page.html").string(), false},
      {ws + "/P/link.html", false},
      {ws + "/P/outdir/page.html", false},
      {ws + "/P/../P/page.html", false},
      {f.sync.string(), false},
      {(f.sync / "card.md").string(), true},
      {ws + "/P/notes.md", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = f.h.call("read_local_file", {{"path", c.path}});
    EXPECT_EQ(read.ok, c.accepted) << read.error;
    if (!c.accepted) {
      EXPECT_EQ(read.error, "outside_workspace");
      // Other extensions get a different error from read_html_file before the location is looked
      // at, so they are left out here.
      if (c.path.ends_with(".html")) {
        EXPECT_EQ(f.h.fail("read_html_file", {{"path", c.path}}), "outside_workspace");
      }
      EXPECT_EQ(f.h.fail("write_local_file", {{"path", c.path}, {"content", "x"}}), "outside_workspace");
      EXPECT_EQ(f.h.fail("delete_local_file", {{"path", c.path}}), "outside_workspace");
    }
  }
  // Nothing outside was read into, overwritten, created or removed.
  EXPECT_EQ(Harness::read(f.outside.path() / "secret.md"), "secret");
  EXPECT_EQ(Harness::read(f.outside.path() / "page.html"), "<p>secret</p>");
  // The exact listing also shows that new.md, written through outdir above, was not created.
  EXPECT_EQ(f.outside.names(), (std::vector<std::string>{"page.html", "secret.md"}));
  EXPECT_TRUE(stdfs::is_symlink(f.ws / "P" / "link.md"));
  // The workspace itself was among the paths given to delete_local_file.
  EXPECT_TRUE(stdfs::is_directory(f.ws));

  // The card editor works inside the sync folder.
  Harness::write(f.sync / "card.html", "<b>card</b>");
  EXPECT_EQ(f.h.ok("read_html_file", {{"path", (f.sync / "card.html").string()}}), "<b>card</b>");
  EXPECT_EQ(f.h.ok("read_local_file", {{"path", (f.sync / "card.md").string()}}), "card text");
  f.h.ok("write_local_file", {{"path", (f.sync / "new" / "c2.md").string()}, {"content", "two"}});
  EXPECT_EQ(Harness::read(f.sync / "new" / "c2.md"), "two");
  f.h.ok("delete_local_file", {{"path", (f.sync / "card.md").string()}});
  EXPECT_FALSE(stdfs::exists(f.sync / "card.md"));
}

TEST(Files, PathsExistAcceptsOnlyTheWorkspace) {
  Fixture f;
  // The link's target does not exist, so the link counts as missing although it lies inside the
  // workspace.
  stdfs::create_symlink(f.ws / "gone.md", f.ws / "P" / "broken.md");
  Harness::write(f.sync / "card.md", "card");
  json paths = {(f.ws / "P" / "notes.md").string(), "/etc/passwd", (f.sync / "card.md").string(),
                (f.ws / "P" / "broken.md").string(), f.ws.string(), (f.ws / "P" / "link.md").string(),
                (f.ws / "P").string(), (f.ws / "P" / ".." / "P").string(), (f.ws / "missing.md").string()};
  // Answers stand in the order of the paths. A path that is not allowed gives the same false as a
  // missing one, so the caller cannot tell whether /etc/passwd exists. The folder P counts as
  // existing, but the workspace root does not.
  EXPECT_EQ(f.h.ok("paths_exist", {{"paths", paths}}),
            ordered_json({true, false, false, false, false, false, true, false, false}));
  EXPECT_EQ(f.h.ok("paths_exist", {{"paths", json::array()}}), ordered_json::array());

  // With the workspace gone even an empty list fails, so the root is checked whether or not there
  // are paths to look at.
  stdfs::remove_all(f.ws);
  EXPECT_EQ(f.h.fail("paths_exist", {{"paths", json::array()}}), "no_workspace");
}

TEST(Files, ReadErrors) {
  Fixture f;
  // The explicit length keeps the zero byte at the end, where a plain C string would stop short.
  Harness::write(f.ws / "P" / "photo.png", std::string("\x89PNG\r\n\x1a\n\xff\x00", 10));
  ::mkfifo((f.ws / "P" / "pipe").c_str(), 0600);
  // Nothing writes to the pipe made above, so an ordinary blocking open would hang this test
  // instead of failing it.
  struct Case {
    const char* rel;
    const char* error;
  } cases[] = {
      {"P/photo.png", files::kInvalidUtf8},
      {"P/missing.md", "No such file or directory"},
      {"P", "Is a directory"},
      {"P/pipe", "not a regular file"},  // never blocks the command thread
  };
  for (const auto& c : cases) EXPECT_EQ(f.h.fail("read_local_file", {{"path", (f.ws / c.rel).string()}}), c.error) << c.rel;
  EXPECT_EQ(f.h.ok("read_local_file", {{"path", (f.ws / "P" / "notes.md").string()}}), "workspace text");
}

TEST(Files, WriteReplacesWholeFileAndKeepsItsMode) {
  Fixture f;
  const auto target = f.ws / "P" / "notes.md";
  ::chmod(target.c_str(), 0640);
  f.h.ok("write_local_file", {{"path", target.string()}, {"content", "new ą text"}});
  EXPECT_EQ(Harness::read(target), "new ą text");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits. A replacement file would otherwise have a mode of its own,
  // so the 0640 of the old file has to be carried over.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file stays behind.
  for (const auto& e : stdfs::directory_iterator(f.ws / "P"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // Missing folders are created.
  const auto deep = f.ws / "Q" / "drafts" / "a.md";
  // Empty content is valid and makes an empty file.
  EXPECT_EQ(f.h.ok("write_local_file", {{"path", deep.string()}, {"content", ""}}), nullptr);
  EXPECT_TRUE(stdfs::is_regular_file(deep));
  EXPECT_TRUE(f.h.events().empty());
}

TEST(Files, WriteThroughALinkInsideKeepsTheLink) {
  Fixture f;
  const auto real = f.ws / "shared" / "plan.md";
  Harness::write(real, "old");
  // A relative link is resolved from its own folder P, so this one leads to shared/plan.md.
  stdfs::create_symlink("../shared/plan.md", f.ws / "P" / "plan.md");
  stdfs::create_symlink("plan.md", f.ws / "P" / "again.md");  // a chain of two links
  f.h.ok("write_local_file", {{"path", (f.ws / "P" / "plan.md").string()}, {"content", "new"}});
  EXPECT_EQ(Harness::read(real), "new");
  f.h.ok("write_local_file", {{"path", (f.ws / "P" / "again.md").string()}, {"content", "newer"}});
  EXPECT_EQ(Harness::read(real), "newer");
  // Replacing the path as given would turn the link into a regular file and leave the shared text
  // old; the write has to land on the final target.
  EXPECT_TRUE(stdfs::is_symlink(f.ws / "P" / "plan.md"));
  EXPECT_TRUE(stdfs::is_symlink(f.ws / "P" / "again.md"));
}

TEST(Files, SyncFolderNotCreatedYetTakesItsFirstCard) {
  Fixture f;
  // Neither later nor cards exists yet, so the root cannot be resolved as an existing folder but
  // must still accept paths beneath it.
  const auto later = f.h.home() / "Documents" / "later" / "cards";
  ASSERT_TRUE(f.h.update_config([&](AppConfig& c) { c.sync_dir = later; }).ok());
  f.h.ok("write_local_file", {{"path", (later / "team" / "c1.md").string()}, {"content", "one"}});
  EXPECT_EQ(Harness::read(later / "team" / "c1.md"), "one");
  EXPECT_EQ(f.h.ok("read_local_file", {{"path", (later / "team" / "c1.md").string()}}), "one");

  // Still refused: the missing folder itself, and ".." out of it.
  for (const auto& p : {later, later / ".." / "x.md", later / ".." / ".." / "cards" / "x.md"})
    EXPECT_EQ(f.h.fail("write_local_file", {{"path", p.string()}, {"content", "x"}}), "outside_workspace") << p;
}

TEST(Files, WriteRefusals) {
  Fixture f;
  // Joining an empty part leaves a trailing slash, so the path names no file.
  EXPECT_EQ(f.h.fail("write_local_file", {{"path", (f.ws / "R" / "").string()}, {"content", "x"}}), "bad_file_path");
  EXPECT_EQ(f.h.fail("write_local_file", {{"path", (f.ws / "R" / ".").string()}, {"content", "x"}}), "bad_file_path");
  // The refusal comes before missing folders are made.
  EXPECT_FALSE(stdfs::exists(f.ws / "R"));
  // Over a folder: the system's words, and the folder is left as it was.
  EXPECT_EQ(f.h.fail("write_local_file", {{"path", (f.ws / "P").string()}, {"content", "x"}}), "write_failed: Is a directory");
  EXPECT_TRUE(stdfs::is_regular_file(f.ws / "P" / "notes.md"));
}

TEST(Files, Delete) {
  Fixture f;
  const auto file = f.ws / "P" / "notes.md";
  EXPECT_EQ(f.h.ok("delete_local_file", {{"path", file.string()}}), nullptr);
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_EQ(f.h.ok("delete_local_file", {{"path", file.string()}}), nullptr);  // already gone

  Harness::write(f.ws / "P" / "sub" / "keep.md", "x");
  EXPECT_EQ(f.h.fail("delete_local_file", {{"path", (f.ws / "P" / "sub").string()}}), "Is a directory");
  EXPECT_TRUE(stdfs::exists(f.ws / "P" / "sub" / "keep.md"));

  // A link inside the workspace to a file inside goes; its target stays.
  stdfs::create_symlink(f.ws / "P" / "sub" / "keep.md", f.ws / "P" / "alias.md");
  f.h.ok("delete_local_file", {{"path", (f.ws / "P" / "alias.md").string()}});
  // is_symlink looks at the link itself, whereas exists would follow it to the target.
  EXPECT_FALSE(stdfs::is_symlink(f.ws / "P" / "alias.md"));
  EXPECT_TRUE(stdfs::exists(f.ws / "P" / "sub" / "keep.md"));
}

TEST(Files, HtmlExtensionThenRootThenSize) {
  Fixture f;
  // The upper-case .HTM shows that the short form is accepted and that case does not matter.
  const auto exact = f.ws / "P" / "exact.HTM";
  const auto over = f.ws / "P" / "over.html";
  Harness::write(exact, std::string(files::kMaxHtmlBytes, 'a'));
  // The limit is inclusive: a file of exactly kMaxHtmlBytes is read, one byte more is refused.
  Harness::write(over, std::string(files::kMaxHtmlBytes + 1, 'a'));
  Harness::write(f.ws / "P" / "bad.html", "<p>\xff</p>");

  EXPECT_EQ(f.h.ok("read_html_file", {{"path", exact.string()}}).get<std::string>().size(), files::kMaxHtmlBytes);
  EXPECT_EQ(f.h.fail("read_html_file", {{"path", over.string()}}), "html_too_big");
  EXPECT_EQ(f.h.fail("read_html_file", {{"path", (f.ws / "P" / "bad.html").string()}}), files::kInvalidUtf8);
  EXPECT_EQ(f.h.fail("read_html_file", {{"path", (f.ws / "P" / "none.html").string()}}), "No such file or directory");
  // The extension is checked first, so even a path outside gets this answer.
  for (const char* p : {"/etc/page.xhtml", "/etc/passwd", "/tmp/page.html.txt"})
    EXPECT_EQ(f.h.fail("read_html_file", {{"path", p}}), "Only .html files allowed") << p;
  // With an accepted extension the location is checked next, and the answer does not reveal
  // whether the file exists.
  EXPECT_EQ(f.h.fail("read_html_file", {{"path", "/etc/page.html"}}), "outside_workspace");
}

}  // namespace
}  // namespace qvx
