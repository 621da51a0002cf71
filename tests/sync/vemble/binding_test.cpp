/*
 * Exercises the per-project sync binding: the ids, sharing and status kept in the front matter of
 * `_project.md`, and the marker files kept under `.quorvance`. The readers run against folders
 * built by hand and answer nullopt or false for what they cannot accept. The writers are checked
 * by the exact text they leave, some of it read back through the readers. The duplicate search
 * runs over a small workspace with skipped folders and links. The last tests go through the
 * harness's commands, where the stored config must change along with the project file.
 */
#include "sync/vemble/binding.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "auth/identity.h"
#include "support/harness.h"

namespace qvx::sync::vemble {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;
using qvx::testing::TempDir;

// `frontmatter` must end with a newline, because the closing fence is appended straight after it.
// The result is the project folder, which is what the readers take, not the file.
stdfs::path project_with(const stdfs::path& ws, const std::string& name, const std::string& frontmatter) {
  Harness::write(ws / name / "_project.md", "---\n" + frontmatter + "---\n\n# " + name + "\n");
  return ws / name;
}

// Each value is written under both keys, so one table holds both readers to the same grammar: an
// optional single sign, then digits to the end. A value one past INT64_MAX is absent; it is not
// clamped or wrapped.
TEST(VembleBinding, IdKeysParseSignedDecimalOnly) {
  TempDir t;
  struct Case {
    const char* value;
    std::optional<int64_t> expect;
  } cases[] = {
      {"42", 42},
      {"\"42\"", 42},  // the front-matter reader drops the quotes
      {"-7", -7},
      {"+9", 9},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"4 2", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-3", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"\"\"", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The counter gives every case its own folder (p0, p1, ...), so no case can read what an
    // earlier one wrote.
    auto p = project_with(t.path(), "p" + std::to_string(i++),
                          std::string("cloud_id: ") + c.value + "\nteam_id: " + c.value + "\n");
    EXPECT_EQ(read_project_cloud_id(p), c.expect) << c.value;
    EXPECT_EQ(read_project_team_id(p), c.expect) << c.value;
  }
}

TEST(VembleBinding, MissingFileOrFrontmatterIsAbsent) {
  TempDir t;
  stdfs::create_directories(t.path() / "empty");
  Harness::write(t.path() / "plain" / "_project.md", "cloud_id: 5\nstatus: archived\n");
  // The front matter here is complete and would give 5, but the bytes after it are not valid
  // UTF-8, and that makes the whole file count as absent.
  Harness::write(t.path() / "binary" / "_project.md", "---\ncloud_id: 5\n---\n\xff\xfe");
  // "nowhere" is not created at all, while "empty" is a folder without a `_project.md`; both must
  // read the same.
  for (const char* name : {"empty", "plain", "binary", "nowhere"}) {
    auto p = t.path() / name;
    EXPECT_EQ(read_project_cloud_id(p), std::nullopt) << name;
    EXPECT_EQ(read_project_sharing(p), std::nullopt) << name;
    EXPECT_FALSE(read_project_archived(p)) << name;
  }
}

TEST(VembleBinding, SharingAndArchivedAreExact) {
  TempDir t;
  EXPECT_EQ(read_project_sharing(project_with(t.path(), "a", "sharing: team\n")), "team");
  EXPECT_EQ(read_project_sharing(project_with(t.path(), "b", "sharing: private\n")), "private");
  // Case matters: "Team" is not taken as "team", and a word outside the two known values is
  // absent, not passed through.
  EXPECT_EQ(read_project_sharing(project_with(t.path(), "c", "sharing: Team\n")), std::nullopt);
  EXPECT_EQ(read_project_sharing(project_with(t.path(), "d", "sharing: public\n")), std::nullopt);
  EXPECT_TRUE(read_project_archived(project_with(t.path(), "e", "status: archived\n")));
  // The blank inside the quotes survives unquoting, so the status reader has to trim before it
  // compares.
  EXPECT_TRUE(read_project_archived(project_with(t.path(), "f", "status: \"archived \"\n")));
  EXPECT_FALSE(read_project_archived(project_with(t.path(), "g", "status: Archived\n")));
  EXPECT_FALSE(read_project_archived(project_with(t.path(), "h", "title: x\n")));
}

TEST(VembleBinding, Markers) {
  TempDir t;
  auto p = t.path() / "p";
  stdfs::create_directories(p / ".quorvance");
  EXPECT_FALSE(read_project_moved(p));
  EXPECT_FALSE(read_project_no_access(p));
  EXPECT_EQ(read_project_owner(p), std::nullopt);

  // An empty file is enough: for this marker presence counts, not content.
  Harness::write(marker_path(p, "moved"), "");
  stdfs::create_directories(marker_path(p, "no-access"));  // any kind of entry counts
  // The owner marker is read for its content, with the surrounding whitespace dropped: "  17\n"
  // gives 17.
  Harness::write(marker_path(p, "owner"), "  17\n");
  EXPECT_TRUE(read_project_moved(p));
  EXPECT_TRUE(read_project_no_access(p));
  EXPECT_EQ(read_project_owner(p), 17);

  // Leading digits are not enough. Text after the number makes the owner absent, not 17.
  Harness::write(marker_path(p, "owner"), "17 users\n");
  EXPECT_EQ(read_project_owner(p), std::nullopt);
  Harness::write(marker_path(p, "owner"), "");
  EXPECT_EQ(read_project_owner(p), std::nullopt);
}

TEST(VembleBinding, DuplicateSearch) {
  TempDir t;
  const auto ws = t.path() / "ws";
  auto a = project_with(ws, "A", "cloud_id: 5\n");
  // Quoted here and bare in A: the ids are compared as parsed numbers, so both are 5.
  auto b = project_with(ws, "B", "cloud_id: \"5\"\n");
  project_with(ws, "C", "cloud_id: 6\n");
  project_with(ws, ".hidden", "cloud_id: 7\n");
  project_with(ws, "node_modules", "cloud_id: 8\n");
  // A loose file with id 6 directly in the workspace is no project folder; the search for 6 below
  // must answer C.
  Harness::write(ws / "loose.md", "---\ncloud_id: 6\n---\n");

  EXPECT_EQ(find_duplicate_binding(ws, a, 5), b);
  EXPECT_EQ(find_duplicate_binding(ws, b, 5), a);
  // A itself holds 5, yet 6 is searched for: the id comes from the argument, and the folder
  // argument just says which project to leave out.
  EXPECT_EQ(find_duplicate_binding(ws, a, 6), ws / "C");
  EXPECT_EQ(find_duplicate_binding(ws, a, 7), std::nullopt);
  EXPECT_EQ(find_duplicate_binding(ws, a, 8), std::nullopt);
  EXPECT_EQ(find_duplicate_binding(ws, a, 9), std::nullopt);
  EXPECT_EQ(find_duplicate_binding(t.path() / "missing", a, 5), std::nullopt);

  // A is not its own duplicate when the search starts from a link to it or
  // from a path with a "." in it; another link to A inside the workspace is
  // the same folder too.
  stdfs::remove_all(b);
  // B was removed first, since it would otherwise still be found as a holder of 5.
  stdfs::create_directory_symlink(a, t.path() / "link-to-A");
  EXPECT_EQ(find_duplicate_binding(ws, t.path() / "link-to-A", 5), std::nullopt);
  EXPECT_EQ(find_duplicate_binding(ws, ws / "." / "A", 5), std::nullopt);
  stdfs::create_directory_symlink(a, ws / "A-again");
  EXPECT_EQ(find_duplicate_binding(ws, a, 5), std::nullopt);

  // A folder reached through a link that is a real second copy is found as
  // listed, not as its canonical path.
  auto copy = project_with(t.path(), "elsewhere", "cloud_id: 5\n");
  // The canonical path would be "elsewhere", outside the workspace; the expected answer is the
  // listed name, `ws / "Copy"`.
  stdfs::create_directory_symlink(copy, ws / "Copy");
  EXPECT_EQ(find_duplicate_binding(ws, a, 5), ws / "Copy");
}

// A key already present is changed in place, as `sharing` is, and missing ones are added at the
// end of the front matter. The body's own `team_id: 1` line must survive both writers.
TEST(VembleBinding, CloudBindingWritersKeepTheRestOfTheFile) {
  const std::string md = "---\ntitle: P\nsharing: private\nstatus: active\n---\n\n# P\nteam_id: 1 in the body\n";
  const std::string bound = project_md_with_cloud_binding(md, -3, 42);
  EXPECT_EQ(bound,
            "---\ntitle: P\nsharing: team\nstatus: active\nteam_id: -3\ncloud_id: 42\n---\n\n# P\nteam_id: 1 in the body\n");

  TempDir t;
  Harness::write(t.path() / "p" / "_project.md", bound);
  // Unbinding drops all three keys, `sharing` included; it does not put back the earlier
  // "private".
  ASSERT_TRUE(unbind_cloud_binding(t.path(), t.path() / "p").ok());
  EXPECT_EQ(Harness::read(t.path() / "p" / "_project.md"),
            "---\ntitle: P\nstatus: active\n---\n\n# P\nteam_id: 1 in the body\n");
  EXPECT_FALSE(unbind_cloud_binding(t.path(), t.path() / "missing").ok());
}

TEST(VembleBinding, MarkerWritersWriteExactBytes) {
  TempDir t;
  const auto p = t.path() / "p";  // no .quorvance yet: created on the way
  ASSERT_TRUE(mark_project_moved(p).ok());
  ASSERT_TRUE(mark_project_no_access(p).ok());
  ASSERT_TRUE(mark_project_owner(p, -5).ok());
  // No newline follows the word, although the owner reader would accept one.
  EXPECT_EQ(Harness::read(marker_path(p, "moved")), "moved");
  EXPECT_EQ(Harness::read(marker_path(p, "no-access")), "no-access");
  EXPECT_EQ(Harness::read(marker_path(p, "owner")), "-5");
  ASSERT_TRUE(mark_project_owner(p, INT64_MAX).ok());  // rewritten whole
  EXPECT_EQ(Harness::read(marker_path(p, "owner")), "9223372036854775807");
  EXPECT_EQ(read_project_owner(p), INT64_MAX);

  clear_project_no_access(p);
  EXPECT_FALSE(read_project_no_access(p));
  clear_project_no_access(p);  // missing: silently nothing
  clear_project_no_access(t.path() / "nowhere");

  // A file where the folder should be: the writer answers the system's error.
  Harness::write(t.path() / "q" / ".quorvance", "not a folder");
  EXPECT_FALSE(mark_project_moved(t.path() / "q").ok());
}

// Members are initialised in the order declared, and each needs the one before: the workspace
// comes from the harness and the project from the workspace.
class SetProjectSharing : public ::testing::Test {
 protected:
  Harness h;
  stdfs::path ws = h.make_workspace();
  stdfs::path project = h.make_project(ws, "P");

  // Reads the disk on every call, so it shows the state after the latest command.
  std::string md() { return Harness::read(project / "_project.md"); }
};

TEST_F(SetProjectSharing, RefusalsLeaveTheFileUntouched) {
  const std::string before = md();
  TempDir outside;
  Harness::write(outside.path() / "X" / "_project.md", "---\nsharing: private\n---\n");
  struct Case {
    std::string path, value, error;
  } cases[] = {
      {project.string(), "Team", "invalid sharing value"},
      {project.string(), "", "invalid sharing value"},
      {(outside.path() / "X").string(), "team", "outside_workspace"},
      {(ws / ".." / "elsewhere").string(), "private", "outside_workspace"},
  };
  // The last path begins with the workspace's own text and leaves it through "..", so comparing
  // prefixes without resolving the path would let it pass.
  for (const auto& c : cases) {
    EXPECT_EQ(h.fail("set_project_sharing", {{"path", c.path}, {"value", c.value}}), c.error) << c.path << " " << c.value;
  }
  EXPECT_EQ(md(), before);
  // Inside the workspace but without a project: some error must come back, and its wording is left
  // open.
  EXPECT_NE(h.fail("set_project_sharing", {{"path", (ws / "Missing").string()}, {"value", "team"}}), "");
}

TEST_F(SetProjectSharing, TeamRecordsTheSelectedTeamAndPrivateKeepsTheBinding) {
  // No team selected and no identity: sharing only, no team_id.
  h.ok("set_project_sharing", {{"path", (project / "_project.md").string()}, {"value", "team"}});
  // The command was given the path of `_project.md` itself; the calls below pass the folder, and
  // both forms are accepted.
  EXPECT_EQ(read_project_sharing(project), "team");
  EXPECT_EQ(read_project_team_id(project), std::nullopt);

  // The identity's team becomes the selected one and the project's team_id.
  auth::Identity id;
  id.id = 7;
  id.team_id = 31;
  ASSERT_TRUE(auth::store_identity(h.app(), id).ok());
  h.ok("set_project_sharing", {{"path", project.string()}, {"value", "team"}});
  EXPECT_EQ(read_project_team_id(project), 31);
  // Loaded afresh from the config folders, so the selection must have been stored and not just
  // held in memory.
  EXPECT_EQ(AppConfig::load(h.app().folders()).selected_team_id, 31);

  // Adds a cloud id to the binding, so that going private has both ids to keep.
  Harness::write(project / "_project.md", project_md_with_cloud_binding(md(), 31, 900));
  h.ok("set_project_sharing", {{"path", project.string()}, {"value", "private"}});
  EXPECT_EQ(read_project_sharing(project), "private");
  EXPECT_EQ(read_project_team_id(project), 31);
  EXPECT_EQ(read_project_cloud_id(project), 900);

  // The workspace folder itself passes the containment test.
  Harness::write(ws / "_project.md", "---\ntitle: ws\n---\n");
  h.ok("set_project_sharing", {{"path", ws.string()}, {"value", "private"}});
  EXPECT_EQ(read_project_sharing(ws), "private");
}

TEST(VembleSyncEnabled, StoresTheSetting) {
  Harness h;
  EXPECT_FALSE(AppConfig::load(h.app().folders()).vemble_sync_enabled);
  h.ok("set_vemble_sync_enabled", {{"enabled", true}});
  EXPECT_TRUE(AppConfig::load(h.app().folders()).vemble_sync_enabled);
  h.ok("set_vemble_sync_enabled", {{"enabled", false}});
  EXPECT_FALSE(AppConfig::load(h.app().folders()).vemble_sync_enabled);
  // Switching the setting on and off sends no event.
  EXPECT_TRUE(h.events().empty());
}

}  // namespace
}  // namespace qvx::sync::vemble
