/*
 * Checks the commands that change curation settings: the digest switch and its interval, kept in
 * the app's config file, and the per-project switch, kept in the front matter of _project.md. The
 * tests call the commands through the harness, then read the files and the recorded events. A
 * successful change must reach the disk and be announced, while a refused or failed one must do
 * neither.
 */
#include "curation/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "curation/state.h"
#include "support/harness.h"

namespace qvx::curation {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

// Reads the file anew at each call, so the checks see what was saved and not a copy in memory.
json config_json(Harness& h) { return json::parse(Harness::read(h.config_file())); }

size_t count_events(Harness& h, const std::string& name) { return h.events_named(name).size(); }

TEST(CurationSettings, TheDigestSwitchAndRhythmLandInConfigJson) {
  Harness h;
  h.make_workspace();
  // Drops whatever the setup announced, so the count below covers only the four calls of this
  // test.
  h.clear_events();

  EXPECT_EQ(h.ok("set_curation_digest", {{"enabled", false}}), nullptr);
  EXPECT_EQ(config_json(h)["curation_digest"], false);
  EXPECT_EQ(h.ok("set_digest_interval", {{"hours", 3}}), nullptr);
  EXPECT_EQ(config_json(h)["digest_interval_hours"], 3);
  // Saving the interval must keep the switch that was saved before it.
  EXPECT_EQ(config_json(h)["curation_digest"], false);
  EXPECT_EQ(h.ok("set_digest_interval", {{"hours", 24}}), nullptr);
  EXPECT_EQ(config_json(h)["digest_interval_hours"], 24);
  EXPECT_EQ(h.ok("set_curation_digest", {{"enabled", true}}), nullptr);
  EXPECT_EQ(config_json(h)["curation_digest"], true);

  auto events = h.events();
  ASSERT_EQ(events.size(), 4u);
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "background-changed");
    // The event carries no data; a listener learns only that something changed.
    EXPECT_FALSE(e.payload.has_value());
  }

  const std::string before = Harness::read(h.config_file());
  // Only 3 and 24 are accepted in this test. Neighbours such as 23 and 25 are refused rather than
  // moved to the nearest allowed value.
  for (int hours : {0, 1, 12, 23, 25, 48}) EXPECT_EQ(h.fail("set_digest_interval", {{"hours", hours}}), "bad_interval");
  EXPECT_EQ(Harness::read(h.config_file()), before);
  EXPECT_EQ(h.events().size(), 4u);
}

TEST(CurationSettings, AFailedSaveAnswersItsErrorWithoutAnEvent) {
  Harness h;
  const auto dir = h.config_file().parent_path();
  stdfs::remove_all(dir);
  // With a plain file in the folder's place, the config file cannot be created, so the save has to
  // fail.
  Harness::write(dir, "a file where the settings folder belongs");
  h.clear_events();
  // Only the presence of an error text is checked, not its wording.
  EXPECT_FALSE(h.fail("set_curation_digest", {{"enabled", false}}).empty());
  EXPECT_FALSE(h.fail("set_digest_interval", {{"hours", 3}}).empty());
  EXPECT_TRUE(h.events().empty());
}

TEST(CurationSettings, ProjectCurationEditsOnlyItsFrontMatterLine) {
  Harness h;
  auto ws = h.make_workspace();
  auto acme = h.make_project(ws, "acme");
  const std::string original = Harness::read(acme / "_project.md");
  h.clear_events();

  EXPECT_EQ(h.ok("set_project_curation", {{"project", acme.string()}, {"enabled", true}}), nullptr);
  EXPECT_EQ(Harness::read(acme / "_project.md"), "---\ntitle: acme\nstatus: active\ncuration: on\n---\n\n# acme\n");
  EXPECT_TRUE(read_project_curation(acme));
  EXPECT_EQ(count_events(h, "files-changed"), 1u);

  // Again, through the file's own path: still one line.
  EXPECT_EQ(h.ok("set_project_curation", {{"project", (acme / "_project.md").string()}, {"enabled", true}}), nullptr);
  EXPECT_EQ(Harness::read(acme / "_project.md"), "---\ntitle: acme\nstatus: active\ncuration: on\n---\n\n# acme\n");

  EXPECT_EQ(h.ok("set_project_curation", {{"project", acme.string()}, {"enabled", false}}), nullptr);
  // Switching off removes the line instead of writing another value, so the file returns to its
  // first bytes.
  EXPECT_EQ(Harness::read(acme / "_project.md"), original);
  EXPECT_FALSE(read_project_curation(acme));
  // Three calls give three events, although the second one left the file's content unchanged.
  EXPECT_EQ(count_events(h, "files-changed"), 3u);
  EXPECT_EQ(count_events(h, "background-changed"), 0u);
  EXPECT_EQ(count_events(h, "curation-changed"), 0u);

  // A description without a block gets one; the rest of its bytes stay.
  Harness::write(ws / "bare" / "_project.md", "# Bare\n\nText.\n");
  EXPECT_EQ(h.ok("set_project_curation", {{"project", (ws / "bare").string()}, {"enabled", true}}), nullptr);
  // The new block is followed by a blank line, and the old text starts after that.
  EXPECT_EQ(Harness::read(ws / "bare" / "_project.md"), "---\ncuration: on\n---\n\n# Bare\n\nText.\n");
  EXPECT_TRUE(read_project_curation(ws / "bare"));
}

TEST(CurationSettings, ProjectCurationRefusesPathsOutsideAndMissingFiles) {
  Harness h;
  auto ws = h.make_workspace();
  testing::TempDir outside;
  Harness::write(outside.path() / "_project.md", "---\ntitle: Outside\n---\n");
  // Both the workspace root and the outside folder have a description, so a refusal there cannot
  // come from a missing file.
  Harness::write(ws / "_project.md", "---\ntitle: Root\n---\n");
  stdfs::create_directory_symlink(outside.path(), ws / "escape");
  h.clear_events();

  // The workspace itself is no project, whether named by folder or by file. The path with two
  // parent steps climbs out of the workspace, the link escape sits inside but leads out, and a
  // relative path is refused as well.
  const std::string refused[] = {
      ws.string(),
      (ws / "_project.md").string(),
      outside.path().string(),
      (ws / "acme" / ".." / ".." / "elsewhere").string(),
      (ws / "escape").string(),
      "relative/acme",
  };
  for (const auto& p : refused)
    EXPECT_EQ(h.fail("set_project_curation", {{"project", p}, {"enabled", true}}), "outside_workspace") << p;
  EXPECT_EQ(Harness::read(outside.path() / "_project.md"), "---\ntitle: Outside\n---\n");

  // An existing folder without a description: the read error, nothing created.
  stdfs::create_directories(ws / "notes");
  // This folder is inside the workspace, so the call gets past the path check and fails only when
  // it reads the file.
  EXPECT_FALSE(h.fail("set_project_curation", {{"project", (ws / "notes").string()}, {"enabled", true}}).empty());
  EXPECT_FALSE(stdfs::exists(ws / "notes" / "_project.md"));
  EXPECT_TRUE(h.events().empty());
}

}  // namespace
}  // namespace qvx::curation
