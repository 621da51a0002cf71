// Project and file statuses: the writers, the file status history entries
// and their undo through the same command.
#include "workspace/statuses.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "support/harness.h"

namespace qvx::statuses {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// The same constant feeds the FakeClock and today(), so an expected `modified` line matches what
// the command writes whenever the suite runs.
constexpr int64_t kNow = 1'700'000'000;

// Formats kNow in the machine's local time zone, since near midnight the local and UTC dates can
// differ by a day. The buffer has room for the ten characters of the date and its terminator.
std::string today() {
  std::time_t t = kNow;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The status goes in unchecked, so a test can send values the commands must refuse.
json set(const stdfs::path& p, const std::string& status) { return {{"path", p.string()}, {"status", status}}; }

// Refusals are checked by comparing the whole file with its earlier text, not just by the error
// returned.
TEST(ProjectStatusCommand, WritesOnlyTheFiveValues) {
  Harness h;
  auto ws = h.make_workspace();
  auto alpha = h.make_project(ws, "Alpha", "active");
  const std::string before = Harness::read(alpha / "_project.md");

  // Matching is exact: another letter case, a missing or different separator, a leading space and
  // an empty string are all refused, with no trimming or folding.
  for (const char* bad : {"Active", "onhold", "on_hold", " done", ""})
    EXPECT_EQ(h.fail("set_project_status", set(alpha, bad)), "invalid project status") << bad;
  EXPECT_EQ(Harness::read(alpha / "_project.md"), before);

  h.ok("set_project_status", set(alpha, "on-hold"));
  EXPECT_EQ(Harness::read(alpha / "_project.md"), "---\ntitle: Alpha\nstatus: on-hold\n---\n\n# Alpha\n");
  // The path may name the project folder, as above, or its _project.md; both reach the same file.
  h.ok("set_project_status", set(alpha / "_project.md", "done"));
  EXPECT_EQ(fm_status(alpha / "_project.md"), "done");

  // No front matter: a block is put in front, the rest kept.
  Harness::write(ws / "Beta/_project.md", "# Beta\n\nNotes.\n");
  h.ok("set_project_status", set(ws / "Beta", "planning"));
  EXPECT_EQ(Harness::read(ws / "Beta/_project.md"), "---\nstatus: planning\n---\n\n# Beta\n\nNotes.\n");

  TempDir outside;
  Harness::write(outside.path() / "_project.md", "---\nstatus: active\n---\n");
  stdfs::create_directories(ws / "Gamma");
  // The link itself lies inside the workspace, so only resolving it shows that a write would land
  // outside.
  stdfs::create_symlink(outside.path() / "_project.md", ws / "Gamma/_project.md");
  EXPECT_EQ(h.fail("set_project_status", set(outside.path(), "done")), "outside_workspace");
  EXPECT_EQ(h.fail("set_project_status", set(ws / "Gamma", "done")), "outside_workspace");
  EXPECT_EQ(Harness::read(outside.path() / "_project.md"), "---\nstatus: active\n---\n");
  // The wording of a read failure is left open here; the project must merely not be reported as
  // updated.
  EXPECT_FALSE(h.fail("set_project_status", set(ws / "Missing", "done")).empty());
  // Project status changes are not logged, not even the ones that succeeded above.
  EXPECT_TRUE(h.ok("activity_list").empty());
}

TEST(FileStatusCommand, RefusedInput) {
  Harness h;
  auto ws = h.make_workspace();
  Harness::write(ws / "A/notes.txt", "x");
  // The extension check is case-sensitive: .MD is refused with the same error as .txt.
  Harness::write(ws / "A/LOUD.MD", "x");
  Harness::write(ws / "A/doc.md", "x");
  TempDir outside;
  Harness::write(outside.path() / "doc.md", "---\nstatus: draft\n---\n");
  stdfs::create_symlink(outside.path() / "doc.md", ws / "A/link.md");

  // Each row differs from a valid request in one respect. The path with two `..` steps climbs from
  // A past the workspace root and must be refused for its place, although no such file was made.
  struct Case {
    stdfs::path path;
    std::string status, error;
  } cases[] = {
      {ws / "A/doc.md", "Draft", "invalid file status"},
      {ws / "A/doc.md", "wip", "invalid file status"},
      {outside.path() / "doc.md", "done", "outside_workspace"},
      {ws / "A/link.md", "done", "outside_workspace"},
      {ws / "A/../../doc.md", "done", "outside_workspace"},
      {ws / "A/notes.txt", "done", "status_md_only"},
      {ws / "A/LOUD.MD", "done", "status_md_only"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.fail("set_file_status", set(c.path, c.status)), c.error) << c.path;
  // Neither the direct path nor the link may have touched the outside file.
  EXPECT_EQ(Harness::read(outside.path() / "doc.md"), "---\nstatus: draft\n---\n");
  EXPECT_EQ(Harness::read(ws / "A/doc.md"), "x");
  EXPECT_FALSE(h.fail("set_file_status", set(ws / "A/gone.md", "done")).empty());  // the read error
  EXPECT_TRUE(h.ok("activity_list").empty());
}

TEST(FileStatusCommand, HistoryEntriesAndTheirUndo) {
  Harness h(std::make_shared<FakeClock>(kNow));
  auto ws = h.make_workspace();
  const auto plan = ws / "Alpha/docs/plan.md";
  // The old `modified` date makes the refresh visible; with today's date the check would pass even
  // if the line were left alone.
  Harness::write(plan, "---\nstatus: draft\nmodified: 2000-01-01\n---\n# Plan\n");

  h.ok("set_file_status", set(plan, "review"));
  EXPECT_EQ(Harness::read(plan), "---\nstatus: review\nmodified: " + today() + "\n---\n# Plan\n");
  auto list = h.ok("activity_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "file_status");
  EXPECT_EQ(list[0]["title"], "plan.md");
  EXPECT_EQ(list[0]["project"], "Alpha");
  EXPECT_EQ(list[0]["target"], plan.string());
  EXPECT_EQ(list[0]["detail"], "review");
  EXPECT_EQ(list[0]["undo"]["cmd"], "set_file_status");
  // The undo is the same command with the previous status, `draft`, in place of the new one,
  // `review`.
  EXPECT_EQ(list[0]["undo"]["args"].dump(), R"({"path":")" + plan.string() + R"(","status":"draft"})");

  // History runs the undo: the status goes back, the entry closes, nothing new.
  h.ok("set_file_status", json::parse(list[0]["undo"]["args"].dump()));
  EXPECT_EQ(fm_status(plan), "draft");
  list = h.ok("activity_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].contains("undone_at"));

  // The same status again refreshes `modified` and logs nothing.
  Harness::write(plan, "---\nstatus: draft\nmodified: 2000-01-01\n---\n# Plan\n");
  h.ok("set_file_status", set(plan, "draft"));
  EXPECT_EQ(Harness::read(plan), "---\nstatus: draft\nmodified: " + today() + "\n---\n# Plan\n");
  // The one entry is still the closed one from the first change, so draft to draft added nothing.
  EXPECT_EQ(h.ok("activity_list").size(), 1u);
}

TEST(FileStatusCommand, EntriesWithoutAWorkingUndo) {
  Harness h(std::make_shared<FakeClock>(kNow));
  auto ws = h.make_workspace();
  // No status before: a block is added; the entry cannot offer an undo.
  Harness::write(ws / "loose.md", "# Loose\n");
  h.ok("set_file_status", set(ws / "loose.md", "new"));
  EXPECT_EQ(Harness::read(ws / "loose.md"), "---\nstatus: new\nmodified: " + today() + "\n---\n\n# Loose\n");
  // A status outside the vocabulary could never be set back, so no undo either.
  Harness::write(ws / "P/odd.md", "---\nstatus: \"wip\"\n---\n");
  // The quotes around the value are not part of the status that fm_status returns.
  EXPECT_EQ(fm_status(ws / "P/odd.md"), "wip");
  h.ok("set_file_status", set(ws / "P/odd.md", "done"));

  auto list = h.ok("activity_list");
  // Entries come newest first: P/odd.md was written second and is entry 0. The clock is not
  // advanced between the writes, so the order cannot rest on different times.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["project"], "P");
  EXPECT_FALSE(list[0].contains("undo"));
  EXPECT_EQ(list[1]["project"], "loose.md");  // a file directly in the root
  EXPECT_FALSE(list[1].contains("undo"));

  // A missing file and a folder both read as having no status, without throwing.
  EXPECT_EQ(fm_status(ws / "missing.md"), std::nullopt);
  EXPECT_EQ(fm_status(ws / "P"), std::nullopt);
}

}  // namespace
}  // namespace qvx::statuses
