/*
 * Builds small project folders on disk and checks what the binding readers make of them. Ids,
 * sharing and the archived status come from the front matter of _project.md, while moved,
 * no-access and owner come from marker entries, and the readers take the project folder rather
 * than a file. Values that are absent or unusable give nullopt or false instead of an error. The
 * duplicate search then relies on the same cloud ids to find another folder of a workspace bound
 * to the same project.
 */
#include "sync/vemble.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/harness.h"

namespace qvx::sync::vemble {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;
using qvx::testing::TempDir;

// The frontmatter must end with a newline, because the closing fence is appended directly:
// "cloud_id: 5" without one would become "cloud_id: 5---".
stdfs::path project_with(const stdfs::path& ws, const std::string& name, const std::string& frontmatter) {
  Harness::write(ws / name / "_project.md", "---\n" + frontmatter + "---\n\n# " + name + "\n");
  return ws / name;
}

TEST(VembleBinding, IdKeysParseSignedDecimalOnly) {
  TempDir t;
  // A sign needs digits right after it, so "+" and "+-3" fail. INT64_MAX is still read, and one
  // more gives nullopt rather than a clamped or wrapped id.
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
    // Each case gets a folder of its own (p0, p1, ...), with the same value under both keys so
    // that both readers are held to one rule.
    auto p = project_with(t.path(), "p" + std::to_string(i++),
                          std::string("cloud_id: ") + c.value + "\nteam_id: " + c.value + "\n");
    EXPECT_EQ(read_project_cloud_id(p), c.expect) << c.value;
    EXPECT_EQ(read_project_team_id(p), c.expect) << c.value;
  }
}

TEST(VembleBinding, MissingFileOrFrontmatterIsAbsent) {
  TempDir t;
  stdfs::create_directories(t.path() / "empty");
  // Without the "---" fences these lines are body text, so neither key counts.
  Harness::write(t.path() / "plain" / "_project.md", "cloud_id: 5\nstatus: archived\n");
  // The front matter here is well formed, but the bytes after it are not valid UTF-8, and that
  // alone makes the id unreadable.
  Harness::write(t.path() / "binary" / "_project.md", "---\ncloud_id: 5\n---\n\xff\xfe");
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
  EXPECT_EQ(read_project_sharing(project_with(t.path(), "c", "sharing: Team\n")), std::nullopt);
  EXPECT_EQ(read_project_sharing(project_with(t.path(), "d", "sharing: public\n")), std::nullopt);
  EXPECT_TRUE(read_project_archived(project_with(t.path(), "e", "status: archived\n")));
  // Quotes keep the trailing blank in the value, so this passes only if the value is trimmed
  // before it is compared.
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

  Harness::write(marker_path(p, "moved"), "");
  stdfs::create_directories(marker_path(p, "no-access"));  // any kind of entry counts
  Harness::write(marker_path(p, "owner"), "  17\n");
  EXPECT_TRUE(read_project_moved(p));
  EXPECT_TRUE(read_project_no_access(p));
  EXPECT_EQ(read_project_owner(p), 17);

  // The whole trimmed text must be a number: the leading 17 is not taken from "17 users".
  Harness::write(marker_path(p, "owner"), "17 users\n");
  EXPECT_EQ(read_project_owner(p), std::nullopt);
  Harness::write(marker_path(p, "owner"), "");
  EXPECT_EQ(read_project_owner(p), std::nullopt);
}

TEST(VembleBinding, DuplicateSearch) {
  TempDir t;
  const auto ws = t.path() / "ws";
  auto a = project_with(ws, "A", "cloud_id: 5\n");
  auto b = project_with(ws, "B", "cloud_id: \"5\"\n");
  project_with(ws, "C", "cloud_id: 6\n");
  // Ids 7 and 8 exist only in folders the search must skip, so finding either would mean it had
  // entered them.
  project_with(ws, ".hidden", "cloud_id: 7\n");
  project_with(ws, "node_modules", "cloud_id: 8\n");
  // A loose file is no project, so the search for id 6 must answer with folder C.
  Harness::write(ws / "loose.md", "---\ncloud_id: 6\n---\n");

  EXPECT_EQ(find_duplicate_binding(ws, a, 5), b);
  EXPECT_EQ(find_duplicate_binding(ws, b, 5), a);
  // The id searched for is the argument, not the one in A's own file, which is 5.
  EXPECT_EQ(find_duplicate_binding(ws, a, 6), ws / "C");
  EXPECT_EQ(find_duplicate_binding(ws, a, 7), std::nullopt);
  EXPECT_EQ(find_duplicate_binding(ws, a, 8), std::nullopt);
  EXPECT_EQ(find_duplicate_binding(ws, a, 9), std::nullopt);
  EXPECT_EQ(find_duplicate_binding(t.path() / "missing", a, 5), std::nullopt);

  // A is not its own duplicate when the search starts from a link to it or
  // from a path with a "." in it; another link to A inside the workspace is
  // the same folder too.
  stdfs::remove_all(b);
  // B is removed first because it also holds id 5 and would answer the searches below.
  stdfs::create_directory_symlink(a, t.path() / "link-to-A");
  EXPECT_EQ(find_duplicate_binding(ws, t.path() / "link-to-A", 5), std::nullopt);
  EXPECT_EQ(find_duplicate_binding(ws, ws / "." / "A", 5), std::nullopt);
  stdfs::create_directory_symlink(a, ws / "A-again");
  EXPECT_EQ(find_duplicate_binding(ws, a, 5), std::nullopt);

  // A folder reached through a link that is a real second copy is found as
  // listed, not as its canonical path.
  auto copy = project_with(t.path(), "elsewhere", "cloud_id: 5\n");
  stdfs::create_directory_symlink(copy, ws / "Copy");
  EXPECT_EQ(find_duplicate_binding(ws, a, 5), ws / "Copy");
}

}  // namespace
}  // namespace qvx::sync::vemble
