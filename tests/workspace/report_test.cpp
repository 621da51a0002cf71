/*
 * Runs the report commands through the Harness against folders on disk and compares the JSON they
 * return, in places byte for byte. Each test makes its own Harness, writes notes and projects and
 * then asks for the analysis or the backlinks. Expected paths are built at run time from the
 * workspace path.
 */
#include "workspace/report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config.h"
#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

constexpr const char* kEmptyReport = R"({"files":[],"projects":[],"lint":[]})";

// ASSERT_TRUE returns only from this helper, so a failed config change is recorded but the calling
// test still runs on.
void set_root(Harness& h, const stdfs::path& root) {
  ASSERT_TRUE(h.update_config([&](AppConfig& c) { c.workspace_root = root; }).ok());
}

TEST(WorkspaceReportCommands, AnalyzeWithoutAFolder) {
  Harness h;
  // The default workspace folder does not exist yet.
  EXPECT_EQ(h.ok("analyze_workspace").dump(), kEmptyReport);
  auto file = h.root() / "plain-file";
  Harness::write(file, "x");
  set_root(h, file);
  EXPECT_EQ(h.ok("analyze_workspace").dump(), kEmptyReport);
}

TEST(WorkspaceReportCommands, AnalyzeWorkspace) {
  Harness h;
  auto ws = h.make_workspace();
  h.make_project(ws, "Alpha", "active");
  Harness::write(ws / "Alpha" / "notes" / "n.md", "---\ntitle: N\ntags: [x]\n---\n");
  h.make_project(ws, "Gone", "archived");
  // The archived project must vanish whole: neither its _project.md nor this note may reach the
  // lists, which below hold one file, one project and one finding.
  Harness::write(ws / "Gone" / "old.md", "---\nstatus: stale\n---\n");

  auto r = h.ok("analyze_workspace");
  const std::string n = (ws / "Alpha" / "notes" / "n.md").string();
  EXPECT_EQ(r["files"].dump(), R"([{"path":")" + n + R"(","name":"n.md","status":null,"file_type":null,"title":"N","tags":["x"]}])");
  ASSERT_EQ(r["projects"].size(), 1u);
  EXPECT_EQ(r["projects"][0]["path"], (ws / "Alpha" / "_project.md").string());
  EXPECT_EQ(r["projects"][0]["status"], "active");
  EXPECT_EQ(r["lint"].dump(), R"([{"path":")" + n +
                                  R"(","severity":"info","code":"missing_status","message":"Plik bez pola `status` w frontmatter."}])");

  // In the chosen language, a quoted status kept.
  Harness::write(ws / "Alpha" / "notes" / "n.md", "---\nstatus: odd\n---\n");
  h.ok("set_ui_locale", {{"locale", "en"}});
  const ordered_json en = h.ok("analyze_workspace");
  ASSERT_EQ(en["lint"].size(), 1u);
  EXPECT_EQ(en["lint"][0]["message"], "Unknown file status: `odd`.");
}

TEST(WorkspaceReportCommands, ProjectBacklinks) {
  Harness h;
  EXPECT_EQ(h.ok("project_backlinks", {{"path", "/anything/_project.md"}}), ordered_json::array());

  auto ws = h.make_workspace();
  h.make_project(ws, "Alpha", "active");
  // The note links by file stem and by folder name, and is expected both for the _project.md path
  // and for the folder path.
  Harness::write(ws / "Beta" / "notes" / "n.md", "links to [[_project]] and [[Alpha]]\n");
  // A project's link to itself is no backlink, so this file is absent when Alpha is asked for, yet
  // listed for another path with the same stem.
  Harness::write(ws / "Alpha" / "_project.md", "---\nstatus: active\n---\nSelf: [[_project]]\n");
  // The link points back at the workspace; a walk that followed it would meet the same note again
  // under Beta/loop and break the one-entry lists below.
  stdfs::create_directory_symlink(ws, ws / "Beta" / "loop");

  EXPECT_EQ(h.ok("project_backlinks", {{"path", (ws / "Alpha" / "_project.md").string()}}),
            ordered_json::array({(ws / "Beta" / "notes" / "n.md").string()}));
  EXPECT_EQ(h.ok("project_backlinks", {{"path", (ws / "Alpha").string()}}),
            ordered_json::array({(ws / "Beta" / "notes" / "n.md").string()}));
  // The path is text to compare, never checked or read: a path outside
  // the workspace has the same stem's backlinks, all of them inside.
  EXPECT_EQ(h.ok("project_backlinks", {{"path", "/etc/_project.md"}}),
            ordered_json::array({(ws / "Alpha" / "_project.md").string(), (ws / "Beta" / "notes" / "n.md").string()}));
  EXPECT_EQ(h.ok("project_backlinks", {{"path", (ws / ".." / "x.md").string()}}), ordered_json::array());
  EXPECT_EQ(h.fail("project_backlinks", json::object()), "command project_backlinks missing required key path");
}

}  // namespace
}  // namespace qvx
