/*
 * Covers which folder counts as the workspace, how paths inside it are split and confined, and how
 * live projects and milestone lines are read. The settings tests go through harness commands and
 * then check the config file, the events and workspace_root, since a refused change must leave all
 * three as they were. The path and project functions are called directly on small trees built on
 * disk. Symbolic links and dot-dot components get the closest attention, because a path can look
 * inside the workspace and lead elsewhere.
 */
#include "workspace/paths.h"

#include <gtest/gtest.h>

#include "workspace/projects.h"
#include "support/harness.h"
#include "util/fs.h"
#include "util/json.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;

TEST(Workspace, RootAndGetSetWorkspace) {
  Harness h;
  // The same state reads differently at two levels: workspace_root returns an error, while the
  // get_workspace command answers null.
  EXPECT_EQ(workspace_root(h.app().folders()).error(), "no_workspace");  // default folder not created
  EXPECT_TRUE(h.ok("get_workspace").is_null());

  stdfs::path ws = h.home() / "Documents" / "ws";
  stdfs::create_directories(ws);
  EXPECT_TRUE(h.ok("set_workspace", {{"path", ws.string()}}).is_null());
  EXPECT_EQ(*workspace_root(h.app().folders()), ws);
  EXPECT_EQ(h.ok("get_workspace"), ws.string());
  // A successful change raises exactly one event, with the new path as its payload.
  auto ev = h.events_named("workspace-changed");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(*ev[0].payload, ws.string());

  // Refusals leave the settings untouched.
  std::string before = Harness::read(h.config_file());
  Harness::write(h.home() / "file.txt", "x");
  EXPECT_EQ(h.fail("set_workspace", {{"path", (h.home() / "file.txt").string()}}), "not_a_folder");
  // The error starts with this code and may carry more text, so only the prefix is compared. The
  // home folder is refused as well, though a folder below it was accepted above.
  EXPECT_EQ(h.fail("set_workspace", {{"path", "/"}}).rfind("workspace_too_broad", 0), 0u);
  EXPECT_EQ(h.fail("set_workspace", {{"path", h.home().string()}}).rfind("workspace_too_broad", 0), 0u);
  EXPECT_EQ(Harness::read(h.config_file()), before);
  EXPECT_EQ(h.events_named("workspace-changed").size(), 1u);

  // A workspace path that became a file: neither a root nor a workspace.
  stdfs::remove_all(ws);
  Harness::write(ws, "now a file");
  // Nothing changed the setting since; the lookup checks the disk again and does not trust the
  // stored path.
  EXPECT_EQ(workspace_root(h.app().folders()).error(), "no_workspace");
  EXPECT_TRUE(h.ok("get_workspace").is_null());
}

// A relative path would name a folder below wherever the program happened
// to start; both doors refuse it before anything is stored or created.
TEST(Workspace, RelativeRootRefused) {
  Harness h;
  const stdfs::path cwd = h.root() / "cwd";
  stdfs::create_directories(cwd / "ws");  // exists relative to the working folder
  // The working folder belongs to the whole process, so it is saved here and put back by a
  // destructor, which also runs if the test leaves early. As restore is declared after h, it is
  // destroyed first, and the process leaves cwd before h goes.
  const stdfs::path before_cwd = stdfs::current_path();
  stdfs::current_path(cwd);
  struct Restore {
    stdfs::path p;
    ~Restore() { stdfs::current_path(p); }
  } restore{before_cwd};

  const stdfs::path ws = h.make_workspace();
  const std::string settings = Harness::read(h.config_file());
  // A complete, valid config in which just workspace_root is replaced, so a refusal by save_config
  // can come from that field alone.
  json rec = json::parse(jsonx::compact(h.ok("get_config")));
  // Drops earlier events so that the check for none at the end covers the refused calls alone.
  h.clear_events();
  for (const std::string rel : {"ws", "./ws", "ws/new", "new", "..", ""}) {
    SCOPED_TRACE("\"" + rel + "\"");
    // The given text is repeated unchanged, so for the empty path the message ends right after the
    // colon and space.
    const std::string want = "workspace_not_absolute: " + rel;
    EXPECT_EQ(h.fail("set_workspace", {{"path", rel}}), want);
    rec["workspace_root"] = rel;
    EXPECT_EQ(h.fail("save_config", {{"config", rec}}), want);
  }
  EXPECT_EQ(Harness::read(h.config_file()), settings);
  EXPECT_TRUE(h.events().empty());
  std::vector<stdfs::path> entries;
  // Walks the whole tree to show that neither "new" nor "ws/new" was created on the way to the
  // refusal.
  for (const auto& e : stdfs::recursive_directory_iterator(cwd)) entries.push_back(e.path());
  EXPECT_EQ(entries, std::vector<stdfs::path>{cwd / "ws"});
  EXPECT_EQ(*workspace_root(h.app().folders()), ws);
}

TEST(Workspace, ProjectPaths) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  h.make_project(ws, "P");
  Harness::write(ws / "file.md", "x");
  // Just the description file stands for its folder; another file such as TASKS.md comes back
  // unchanged.
  EXPECT_EQ(project_dir(ws / "P" / "_project.md"), ws / "P");
  EXPECT_EQ(project_dir(ws / "P"), ws / "P");
  EXPECT_EQ(project_dir(ws / "P" / "TASKS.md"), ws / "P" / "TASKS.md");

  // The result is the whole path below the workspace, not the first folder's name. The workspace
  // itself has no such path and counts as outside.
  EXPECT_EQ(*project_name(ws, ws / "P" / "docs" / "a.md"), "P/docs/a.md");
  EXPECT_EQ(project_name(ws, ws).error(), "outside_workspace");
  EXPECT_EQ(project_name(ws, ws / ".." / "x").error(), "outside_workspace");

  // The first component becomes the project folder and the rest a relative path. There is no
  // result for P alone, where nothing follows, nor for file.md/x, whose first component is a file.
  auto split = project_root_for(ws, ws / "P" / "docs" / "a.md");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, ws / "P");
  EXPECT_EQ(split->second, "docs/a.md");
  EXPECT_FALSE(project_root_for(ws, ws / "P"));
  EXPECT_FALSE(project_root_for(ws, ws / "file.md" / "x"));
  EXPECT_FALSE(project_root_for(ws, "/elsewhere/P/a.md"));

  EXPECT_EQ(*project_folder(ws, "P"), ws / "P");
  // "." and ".." name folders that exist and are refused anyway: the argument must be one plain
  // name of a folder directly in the workspace.
  for (const char* bad : {"", ".", "..", "../P", "P/docs", "missing", "file.md"})
    EXPECT_EQ(project_folder(ws, bad).error(), "unknown_project") << bad;
}

TEST(Workspace, ConfinementFollowsLinks) {
  testing::TempDir t;
  stdfs::path ws = t.path() / "ws", out = t.path() / "outside";
  stdfs::create_directories(ws / "P");
  stdfs::create_directories(out);
  Harness::write(out / "secret.md", "s");
  Harness::write(ws / "P" / "a.md", "a");
  stdfs::create_directory_symlink(out, ws / "P" / "link");
  stdfs::create_symlink(out / "secret.md", ws / "P" / "file-link.md");
  stdfs::create_symlink(ws / "P" / "a.md", ws / "P" / "inner-link.md");
  stdfs::create_symlink(t.path() / "nowhere", ws / "P" / "dangling.md");
  // For P/new/deep/b.md the nearest existing ancestor is P, which is inside. For P/link/new.md it
  // is link, which leads out, so the path is refused before the file exists. The dangling link
  // passes as an entry of its own, but a path through it does not.
  struct Case {
    stdfs::path p;
    bool ok;
  } cases[] = {
      {ws, false},
      {ws / "P" / "a.md", true},
      {ws / "P" / "new" / "deep" / "b.md", true},  // not there yet: its existing ancestor decides
      {ws / "P" / ".." / "P" / "a.md", false},
      {out / "secret.md", false},
      {ws / "P" / "link" / "secret.md", false},
      {ws / "P" / "link" / "new.md", false},
      {ws / "P" / "file-link.md", false},
      {ws / "P" / "inner-link.md", true},
      {ws / "P" / "dangling.md", true},  // the link itself, e.g. to delete it
      {ws / "P" / "dangling.md" / "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::confined(ws, c.p), c.ok) << c.p;
  // A workspace reached through a link confines the same way.
  stdfs::create_directory_symlink(ws, t.path() / "ws-link");
  // Both arguments are spelt through the link here, and the result still depends on where they
  // really lead.
  EXPECT_TRUE(fs::confined(t.path() / "ws-link", t.path() / "ws-link" / "P" / "a.md"));
  EXPECT_FALSE(fs::confined(t.path() / "ws-link", t.path() / "ws-link" / "P" / "link" / "secret.md"));
}

TEST(Daily, LiveProjects) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  // Given description files so that their names alone keep them out. "Decisions" below differs in
  // case and is an ordinary project.
  for (const char* reserved : {".obsidian", "_archive", "decisions", "scratchpad", "node_modules"})
    h.make_project(ws, reserved);
  h.make_project(ws, "Decisions");
  h.make_project(ws, "beta");
  h.make_project(ws, "Alpha");
  h.make_project(ws, "old", "archived");
  // The status is compared exactly: "archived" hides a project, while "Archived" leaves this one
  // live.
  h.make_project(ws, "Cap", "Archived");
  // A description without front matter is not enough to be live, so nofm is absent from the
  // result.
  Harness::write(ws / "nofm" / "_project.md", "# no front matter\n");
  Harness::write(ws / "loose.md", "x");
  std::vector<std::string> names;
  for (const auto& p : projects::live_projects(ws)) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Cap", "Decisions"}));
  EXPECT_TRUE(projects::live_projects(ws / "missing").empty());
  EXPECT_EQ(projects::live_projects(ws)[0].frontmatter.get("title"), "Alpha");

  // The head is cut before a character split at 16 KiB.
  std::string big = std::string(16383, 'a') + "ż" + std::string(4000, 'b');
  // The limit is 16384 bytes. ż takes two bytes in UTF-8 and starts at offset 16383, so a plain
  // cut would keep half of it; dropping it leaves 16383.
  Harness::write(ws / "big.md", big);
  EXPECT_EQ(projects::read_head(ws / "big.md")->size(), 16383u);
  EXPECT_FALSE(projects::read_head(ws / "missing.md"));
}

TEST(Daily, ParseMilestone) {
  // The date must open the entry, after optional spaces, and exist in the calendar: 2025-02-30
  // fails and 2024-02-29 passes. A colon directly after the date is dropped, but one that follows
  // a dash and a space stays in the label. An entry with no text gets a default label.
  struct Case {
    const char* entry;
    std::optional<convention::Date> date;
    const char* label;
  } cases[] = {
      {"2025-03-01 — Launch", convention::Date{2025, 3, 1}, "Launch"},
      {"  2025-03-01  ", convention::Date{2025, 3, 1}, "Kamień milowy"},
      {"2025-03-01 - : Beta", convention::Date{2025, 3, 1}, ": Beta"},
      {"2025-03-01: Beta", convention::Date{2025, 3, 1}, "Beta"},
      {"2025-03-01·–—Gamma", convention::Date{2025, 3, 1}, "Gamma"},
      {"Launch 2025-03-01", std::nullopt, ""},
      {"2025-02-30 x", std::nullopt, ""},
      {"2024-02-29 leap", convention::Date{2024, 2, 29}, "leap"},
      {"2025-1-5", convention::Date{2025, 1, 5}, "Kamień milowy"},
  };
  for (const auto& c : cases) {
    auto m = projects::parse_milestone(c.entry);
    // Stops on a mismatch, because the lines below read the parsed value. Rows without a date
    // leave their label unused.
    ASSERT_EQ(m.has_value(), c.date.has_value()) << c.entry;
    if (!m) continue;
    EXPECT_EQ(m->date, *c.date) << c.entry;
    EXPECT_EQ(m->label, c.label) << c.entry;
  }
}

}  // namespace qvx
