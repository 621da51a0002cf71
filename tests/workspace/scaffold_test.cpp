/*
 * Exercises the creation, repair and refresh of workspace and project folders on disk, mostly
 * through Harness commands and in places by calling the scaffold functions directly. Short
 * templates are retyped here and compared byte for byte; the long instruction files are taken from
 * the template constants when a tree is checked, and their wording is tested separately at the
 * end. Tree snapshots show what a run created, and modification times show that a repeated run
 * touched nothing. Many tests build on their own earlier steps, so the order of statements within
 * a test matters.
 */
#include "workspace/scaffold.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "support/harness.h"
#include "util/fs.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;
namespace t = scaffold::templates;

// The fixed templates, line by line as the method defines them; every
// template ends with one line feed.
std::string lines(std::initializer_list<const char*> ls) {
  std::string out;
  for (const char* l : ls) out += std::string(l) + "\n";
  return out;
}

// The placeholders stay unfilled here, because this copy is compared with the raw template;
// project_text fills them when a created file is checked.
const std::string kProjectMd = lines({
    "---", "title: {{PROJECT}}", "status: planning", "type: project", "sharing: private", "owner: ",
    "deadline: ", "modified: ", "---", "", "# {{PROJECT}}", "", "## Brief",
    "2–4 sentences: what and why, for whom, and what success looks like.", "", "## Goals", "- Goal 1",
    "- Goal 2", "", "## Scope", "- ...", "", "## Out of scope", "- ...",
});
const std::string kTasksMd = lines({"---", "type: tasks", "modified: ", "---", "", "# Tasks — {{PROJECT}}", "",
                                    "## To do", "", "## In progress", "", "## Review", "", "## Done"});
const std::string kStatusMd =
    lines({"---", "type: status", "modified: ", "---", "", "# Status — {{PROJECT}}", "", "**State:** planning", "",
           "## What changed", "", "## Needs attention", "", "## Next steps"});
const std::string kContextMd = lines({
    "---", "type: context", "modified: ", "---", "", "# Context — {{WORKSPACE}}", "",
    "> Live briefing. The agent reads this at the start of every session. Fill in the sections below.", "",
    "## Team", "<!-- last_updated:  -->", "- Name — role, responsibilities", "", "## State / goals",
    "<!-- last_updated:  -->", "- Top-level goals", "- Active projects", "", "## Working conventions",
    "<!-- last_updated:  -->", "- Language: English", "- Quorvance Method (see CLAUDE.md)", "",
    "## Current focus", "<!-- last_updated:  -->", "- Priority 1", "- Priority 2",
});
// No comma stands between the two halves of the quoted sentence, so the compiler joins them into
// one line. A comma would add a line feed, and both the size and the comparison would fail.
const std::string kJournalMd = lines({
    "# Journal — {{WORKSPACE}}", "",
    "> Append-only session log. Newest entry on top. The agent generates a structured entry; the human "
    "approves.",
    "", "<!-- Entry template:", "---", "date: YYYY-MM-DD", "topics: [tag1, tag2]", "status: completed", "---",
    "### Session: title", "What we agreed on / accomplished / what comes next.", "-->",
});
// A project gets this permission file. It differs from kOldSettings by one list entry, the 21
// bytes between 84 and 105: a comma, a space and the 19 characters of the quoted qvx-graph rule.
const std::string kSettings =
    "{\n  \"permissions\": {\n    \"allow\": [\"Bash(qvx-search:*)\", \"Bash(qvx-index:*)\", "
    "\"Bash(qvx-graph:*)\"]\n  }\n}\n";
// The content that ensure_knowledge_assets takes for an unedited permission file and replaces with
// kSettings; PermissionFileUpgrade shows what still counts as equal.
const std::string kOldSettings =
    "{\n  \"permissions\": {\n    \"allow\": [\"Bash(qvx-search:*)\", \"Bash(qvx-index:*)\"]\n  }\n}\n";

// Replaces each occurrence from left to right and moves past the inserted text, so a replacement
// that contains the searched text is not replaced again. The searched text must not be empty: an
// empty string is found at every position and the loop would never end.
std::string sub(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}
// Both placeholders get the same name. The instruction templates carry {{WORKSPACE}} even when
// they are written into a project, where it takes the project folder's name.
std::string project_text(std::string_view tpl, const std::string& name) {
  return sub(sub(std::string(tpl), "{{WORKSPACE}}", name), "{{PROJECT}}", name);
}

// The whole tree below `dir`: relative path → content, "<dir>" for folders.
using Tree = std::map<std::string, std::string>;
// The map sorts by path, so the result does not depend on the order in which the folder is read,
// and one comparison finds missing, extra and changed entries alike.
Tree tree_of(const stdfs::path& dir) {
  Tree out;
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(dir).string();
    out[rel] = it->is_directory() ? "<dir>" : Harness::read(it->path());
  }
  return out;
}

// Modification times of every entry, in nanoseconds.
std::map<std::string, int64_t> mtimes_of(const stdfs::path& dir) {
  std::map<std::string, int64_t> out;
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. Folders are
    // included, and a folder's time changes when an entry is added or removed, so even a temporary
    // file deleted again inside one leaves a trace.
    out[it->path().string()] = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  }
  return out;
}

// The conversion throws when the reply is not an array of strings, so a wrong reply shape fails
// the test instead of giving a partial list.
std::vector<std::string> as_list(const ordered_json& j) { return j.get<std::vector<std::string>>(); }

TEST(Scaffold, FixedTemplatesAreTheMethodsTexts) {
  // Transcription check against the documented sizes, then byte equality.
  EXPECT_EQ(kProjectMd.size(), 267u);
  EXPECT_EQ(kTasksMd.size(), 102u);
  EXPECT_EQ(kStatusMd.size(), 131u);
  EXPECT_EQ(kContextMd.size(), 476u);
  EXPECT_EQ(kJournalMd.size(), 298u);
  EXPECT_EQ(kSettings.size(), 105u);
  EXPECT_EQ(kOldSettings.size(), 84u);
  EXPECT_EQ(t::kProjectMd, kProjectMd);
  EXPECT_EQ(t::kTasksMd, kTasksMd);
  EXPECT_EQ(t::kStatusMd, kStatusMd);
  EXPECT_EQ(t::kContextMd, kContextMd);
  EXPECT_EQ(t::kJournalMd, kJournalMd);
  EXPECT_EQ(t::kSettingsJson, kSettings);
  EXPECT_EQ(t::kPreviousSettingsJson, kOldSettings);
}

TEST(Scaffold, NewWorkspaceTreeAndSecondRun) {
  Harness h;
  stdfs::path ws = h.make_workspace("Firma");
  auto written = as_list(h.ok("scaffold_workspace"));  // no tools: claude and codex
  EXPECT_EQ(written, (std::vector<std::string>{
                         (ws / "context.md").string(), (ws / "journal.md").string(), (ws / "CLAUDE.md").string(),
                         (ws / ".claude/skills/quorvance-method/SKILL.md").string(), (ws / "AGENTS.md").string()}));
  // The whole tree is compared, so a settings.json or a knowledge skill at workspace level would
  // fail here as an extra entry; those two belong to projects.
  Tree want = {
      {"scratchpad", "<dir>"},
      {"decisions", "<dir>"},
      {"context.md", sub(kContextMd, "{{WORKSPACE}}", "Firma")},
      {"journal.md", sub(kJournalMd, "{{WORKSPACE}}", "Firma")},
      {"CLAUDE.md", sub(std::string(t::kClaudeMd), "{{WORKSPACE}}", "Firma")},
      {"AGENTS.md", sub(std::string(t::kAgentsMd), "{{WORKSPACE}}", "Firma")},
      {".claude", "<dir>"},
      {".claude/skills", "<dir>"},
      {".claude/skills/quorvance-method", "<dir>"},
      {".claude/skills/quorvance-method/SKILL.md", std::string(t::kMethodSkill)},
  };
  EXPECT_EQ(tree_of(ws), want);
  EXPECT_NE(Harness::read(ws / "CLAUDE.md").find("# CLAUDE.md — Firma\n"), std::string::npos);

  auto before = mtimes_of(ws);
  EXPECT_TRUE(h.ok("scaffold_workspace", {{"tools", {"claude", "codex"}}}).empty());
  EXPECT_EQ(mtimes_of(ws), before);
}

TEST(Scaffold, WorkspaceToolListChoosesInstructionFiles) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  Harness::write(ws / "context.md", "mine\n");
  // Tool names are matched without regard to letter case. The context.md written above is kept and
  // therefore missing from the list, and nothing for the unlisted tool is created.
  auto written = as_list(h.ok("scaffold_workspace", {{"tools", {"CoDeX"}}}));
  EXPECT_EQ(written, (std::vector<std::string>{(ws / "journal.md").string(), (ws / "AGENTS.md").string()}));
  EXPECT_EQ(Harness::read(ws / "context.md"), "mine\n");
  EXPECT_FALSE(stdfs::exists(ws / "CLAUDE.md"));
  EXPECT_FALSE(stdfs::exists(ws / ".claude"));
  EXPECT_TRUE(h.ok("scaffold_workspace", {{"tools", {"codex"}}}).empty());
  // Neither the knowledge skill nor the permission file at the top.
  EXPECT_EQ(as_list(h.ok("scaffold_workspace", {{"tools", {"Claude"}}})),
            (std::vector<std::string>{(ws / "CLAUDE.md").string(),
                                      (ws / ".claude/skills/quorvance-method/SKILL.md").string()}));
  EXPECT_FALSE(stdfs::exists(ws / ".claude/settings.json"));
  EXPECT_TRUE(h.ok("scaffold_workspace", {{"tools", json::array()}}).empty());
}

TEST(Scaffold, NewProjectTreeFromACleanedName) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  // The name after cleaning: the colon, slash and exclamation mark are dropped without a
  // substitute, so Q3/2025 closes up to Q32025; the outer spaces go and the inner ones stay.
  const std::string name = "Nowy projekt Q32025";
  auto dir = h.ok("scaffold_project", {{"name", "  Nowy projekt: Q3/2025!  "}});
  EXPECT_EQ(dir, (ws / name).string());
  // Only the project appears: scaffolding one does not add context.md or the other workspace files
  // around it. Unlike the workspace, a project gets settings.json and the knowledge skill.
  Tree want = {
      {name, "<dir>"},
      {name + "/_project.md", project_text(kProjectMd, name)},
      {name + "/TASKS.md", project_text(kTasksMd, name)},
      {name + "/STATUS.md", project_text(kStatusMd, name)},
      {name + "/deliverables", "<dir>"},
      {name + "/sources", "<dir>"},
      {name + "/notes", "<dir>"},
      {name + "/inbox", "<dir>"},
      {name + "/CLAUDE.md", project_text(t::kClaudeMd, name)},
      {name + "/AGENTS.md", project_text(t::kAgentsMd, name)},
      {name + "/.claude", "<dir>"},
      {name + "/.claude/settings.json", kSettings},
      {name + "/.claude/skills", "<dir>"},
      {name + "/.claude/skills/quorvance-method", "<dir>"},
      {name + "/.claude/skills/quorvance-method/SKILL.md", std::string(t::kMethodSkill)},
      {name + "/.claude/skills/quorvance-knowledge", "<dir>"},
      {name + "/.claude/skills/quorvance-knowledge/SKILL.md", std::string(t::kKnowledgeSkill)},
  };
  EXPECT_EQ(tree_of(ws), want);
  EXPECT_NE(Harness::read(ws / name / "_project.md").find("title: Nowy projekt Q32025\n"), std::string::npos);

  // Again, and the repair of a complete project: nothing written or touched.
  auto before = mtimes_of(ws);
  // The cleaned name cleans to itself, so it finds the same folder; the command returns the path
  // again rather than refusing an existing project.
  EXPECT_EQ(h.ok("scaffold_project", {{"name", name}}), (ws / name).string());
  EXPECT_TRUE(h.ok("fix_project", {{"path", (ws / name).string()}}).empty());
  EXPECT_TRUE(scaffold::ensure_knowledge_assets(ws / name).ok());
  EXPECT_EQ(mtimes_of(ws), before);
}

TEST(Scaffold, ExistingProjectKeepsItsFilesAndGainsTheRest) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  stdfs::path p = h.make_project(ws, "Alpha", "active", "## Todo\n- [ ] a\n");
  std::string project_md = Harness::read(p / "_project.md");
  Harness::write(p / "CLAUDE.md", "my own instructions\n");
  EXPECT_EQ(h.ok("scaffold_project", {{"name", "Alpha"}}), p.string());
  EXPECT_EQ(Harness::read(p / "_project.md"), project_md);
  EXPECT_EQ(Harness::read(p / "TASKS.md"), "## Todo\n- [ ] a\n");
  EXPECT_EQ(Harness::read(p / "CLAUDE.md"), "my own instructions\n");
  EXPECT_EQ(Harness::read(p / "STATUS.md"), project_text(kStatusMd, "Alpha"));
  EXPECT_TRUE(fs::is_dir(p / "inbox"));
}

TEST(Scaffold, SanitizeName) {
  // Letters and numbers of different scripts, underscores, hyphens and inner plain spaces survive;
  // the other characters tried here are removed, and outer spaces are trimmed. Dots and separators
  // are among those removed, so the input made of them alone leaves nothing and gives nullopt,
  // just as a name of spaces does.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  Nowy projekt: Q3/2025!  ", "Nowy projekt Q32025"},
      {"Zażółć gęślą_jaźń-2", "Zażółć gęślą_jaźń-2"},
      {"東京 ٣ Ⅻ", "東京 ٣ Ⅻ"},  // any script, other numerics
      {"../..\\./", std::nullopt},
      {"a\tb\nc", "abc"},  // only the plain space is kept
      {"   ", std::nullopt},
      {".hidden", "hidden"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(scaffold::sanitize_name(in), want) << in;
}

TEST(Scaffold, ProjectNameRefusals) {
  Harness h;
  EXPECT_EQ(h.fail("scaffold_project", {{"name", "x"}}), "no_workspace");
  EXPECT_EQ(h.fail("scaffold_workspace"), "no_workspace");
  stdfs::path ws = h.make_workspace();
  // The first name is empty after cleaning and gets the Polish message. The others pass the
  // cleaning unchanged and are refused because the program reserves them as folder names.
  const std::pair<const char*, const char*> cases[] = {
      {"./..//", "Pusta nazwa projektu"}, {"_archive", "bad_project_name"},
      {"decisions", "bad_project_name"},  {"scratchpad", "bad_project_name"},
      {"node_modules", "bad_project_name"},
  };
  for (const auto& [name, error] : cases) EXPECT_EQ(h.fail("scaffold_project", {{"name", name}}), error) << name;
  EXPECT_TRUE(stdfs::is_empty(ws));
  // Reserved names are exact, as the project listing reads them: another
  // letter case is an ordinary project, unless the reserved folder exists,
  // which only letter case would tell apart.
  EXPECT_EQ(h.ok("scaffold_project", {{"name", "Scratchpad"}}), (ws / "Scratchpad").string());
  stdfs::create_directory(ws / "decisions");
  EXPECT_EQ(h.fail("scaffold_project", {{"name", "Decisions"}}), "folder_exists: decisions");
  stdfs::remove_all(ws / "Scratchpad");
  stdfs::remove(ws / "decisions");

  // Letter case: a second "alpha" beside "Alpha" is refused; the exact name
  // fills in the existing project.
  stdfs::path alpha = h.make_project(ws, "Alpha");
  EXPECT_EQ(h.fail("scaffold_project", {{"name", "ALPHA"}}), "folder_exists: Alpha");
  // Cleaning comes before the comparison: the outer spaces are gone by the time alpha is matched
  // with Alpha.
  EXPECT_EQ(h.fail("scaffold_project", {{"name", " alpha "}}), "folder_exists: Alpha");
  EXPECT_FALSE(stdfs::exists(ws / "ALPHA"));
  EXPECT_FALSE(stdfs::exists(ws / "alpha"));
  EXPECT_EQ(h.ok("scaffold_project", {{"name", "Alpha"}}), alpha.string());
  Harness::write(ws / "Łódź" / "x.md", "x");
  // Letter case is folded beyond ASCII. Lowering only A to Z would leave Ł and ł different and let
  // a second folder in.
  EXPECT_EQ(h.fail("scaffold_project", {{"name", "łÓDŹ"}}), "folder_exists: Łódź");

  // A name that is a link leading out of the workspace.
  TempDir outside;
  stdfs::create_directory_symlink(outside.path(), ws / "Linked");
  // The name itself is acceptable, so the refusal rests on where the link leads; the check after
  // it shows that nothing was written there first.
  EXPECT_EQ(h.fail("scaffold_project", {{"name", "Linked"}}), "outside_workspace");
  EXPECT_TRUE(outside.names().empty());
}

TEST(Scaffold, FixProjectAddsWhatIsMissing) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  stdfs::path p = h.make_project(ws, "Beta");
  std::string project_md = Harness::read(p / "_project.md");
  // Through its _project.md, which maps to the folder.
  auto added = as_list(h.ok("fix_project", {{"path", (p / "_project.md").string()}}));
  // Bare file names here, not the full paths that scaffold_workspace returns. The list leaves out
  // folders and settings.json, so those are looked up on disk below.
  EXPECT_EQ(added, (std::vector<std::string>{"TASKS.md", "STATUS.md", "CLAUDE.md", "AGENTS.md", "SKILL.md"}));
  EXPECT_EQ(Harness::read(p / "_project.md"), project_md);
  EXPECT_EQ(Harness::read(p / "TASKS.md"), project_text(kTasksMd, "Beta"));
  EXPECT_EQ(Harness::read(p / "CLAUDE.md"), project_text(t::kClaudeMd, "Beta"));
  EXPECT_EQ(Harness::read(p / ".claude/settings.json"), kSettings);
  EXPECT_EQ(Harness::read(p / ".claude/skills/quorvance-knowledge/SKILL.md"), t::kKnowledgeSkill);
  for (const char* d : {"deliverables", "sources", "notes", "inbox"}) EXPECT_TRUE(fs::is_dir(p / d)) << d;

  // "changed" satisfies the first group; the other two headings are added.
  Harness::write(p / "STATUS.md", "# Status\nThe plan changed.");
  EXPECT_EQ(as_list(h.ok("fix_project", {{"path", p.string()}})), std::vector<std::string>{"STATUS.md (sections)"});
  // Each missing heading is appended as a line feed, the heading and a line feed. This text had no
  // final line feed, so the first one merely ends its last line and no blank line comes before
  // Needs attention.
  EXPECT_EQ(Harness::read(p / "STATUS.md"), "# Status\nThe plan changed.\n## Needs attention\n\n## Next steps\n");
  // Polish keywords count too; the whole text is searched, not only headings.
  Harness::write(p / "STATUS.md", "Zmieniono plan. Uwaga: kolejny krok jutro.\n");
  EXPECT_TRUE(h.ok("fix_project", {{"path", p.string()}}).empty());
  Harness::write(p / "STATUS.md", "# S\n");
  h.ok("fix_project", {{"path", p.string()}});
  // This text ends in a line feed, so the same rule leaves a blank line before What changed. None
  // of the three keyword groups is found in it, and the headings are added in this fixed order.
  EXPECT_EQ(Harness::read(p / "STATUS.md"), "# S\n\n## What changed\n\n## Needs attention\n\n## Next steps\n");
}

TEST(Scaffold, FixProjectRefusesWhatIsNotAProject) {
  Harness h;
  EXPECT_EQ(h.fail("fix_project", {{"path", "/tmp"}}), "outside_workspace");  // no workspace at all
  stdfs::path ws = h.make_workspace();
  TempDir outside;
  stdfs::create_directory_symlink(outside.path(), ws / "Link");
  Harness::write(ws / "file.md", "x");
  // The first group is refused by position or name alone: scratchpad and P do not exist, yet the
  // answer is not_a_project and not project_folder_missing. A _project.md path stands for its
  // folder, so the one at the top means the workspace itself. Links and .. count by where they
  // lead, which puts Link and ../other outside.
  const std::pair<std::string, const char*> cases[] = {
      {ws.string(), "not_a_project"},
      {ws.string() + "/", "not_a_project"},
      {(ws / "_project.md").string(), "not_a_project"},
      {(ws / "scratchpad").string(), "not_a_project"},
      {(ws / ".quorvance").string(), "not_a_project"},
      {(ws / "P" / ".claude").string(), "not_a_project"},
      {outside.path().string(), "outside_workspace"},
      {(ws / ".." / "other").string(), "outside_workspace"},
      {(ws / "Link").string(), "outside_workspace"},
      {"relative/P", "outside_workspace"},
      {(ws / "Gone").string(), "project_folder_missing"},
      {(ws / "file.md").string(), "not_a_folder"},
  };
  for (const auto& [path, error] : cases) EXPECT_EQ(h.fail("fix_project", {{"path", path}}), error) << path;
  EXPECT_TRUE(outside.names().empty());
  EXPECT_FALSE(stdfs::exists(ws / "deliverables"));
  EXPECT_FALSE(stdfs::exists(ws / "Gone"));
}

TEST(Scaffold, NothingIsWrittenThroughLinksOrOverExistingEntries) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  TempDir outside;
  stdfs::path p = ws / "Gamma";
  stdfs::create_directories(p);
  // A dangling link is an existing entry: never written through.
  stdfs::create_symlink(outside.path() / "claude-target", p / "CLAUDE.md");
  // A .claude that leads out of the project: the skills are refused.
  stdfs::create_directory_symlink(outside.path(), p / ".claude");
  // The task file comes before the skills, so the run has already written it when it fails at
  // .claude. Nothing is rolled back, as the check of TASKS.md below shows.
  EXPECT_EQ(h.fail("scaffold_project", {{"name", "Gamma"}}), "outside_workspace");
  EXPECT_TRUE(outside.names().empty());
  EXPECT_TRUE(stdfs::is_symlink(p / "CLAUDE.md"));
  EXPECT_EQ(Harness::read(p / "TASKS.md"), project_text(kTasksMd, "Gamma"));  // what came before stays
  EXPECT_EQ(scaffold::ensure_knowledge_assets(p).error(), "outside_workspace");
  EXPECT_EQ(h.fail("fix_project", {{"path", p.string()}}), "outside_workspace");
  EXPECT_TRUE(outside.names().empty());

  // Input/output errors carry the system's text.
  Harness::write(ws / "scratchpad", "a file");
  // A file stands where the scratchpad folder has to be, so the folder cannot be made. An existing
  // entry is accepted in place of a file to write, but not in place of a needed folder.
  auto r = scaffold::scaffold_workspace(ws, {"claude"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), errno_text(ENOTDIR));  // the system's own text
}

TEST(Scaffold, WriteIfAbsent) {
  TempDir d;
  std::vector<std::string> written;
  stdfs::path f = d.path() / "a" / "b" / "f.md";
  ASSERT_TRUE(scaffold::write_if_absent(f, "one\n", written).ok());
  // The second call succeeds without writing: the first text stays and the path is not added to
  // the list again. One list can thus be passed through many calls and gathers just the new files.
  ASSERT_TRUE(scaffold::write_if_absent(f, "two\n", written).ok());
  EXPECT_EQ(written, std::vector<std::string>{f.string()});
  EXPECT_EQ(Harness::read(f), "one\n");
  ::mkfifo((d.path() / "pipe").c_str(), 0600);  // any kind of entry counts
  // An entry that is present must be detected without opening it for writing, since opening a pipe
  // that has no reader would block the test.
  ASSERT_TRUE(scaffold::write_if_absent(d.path() / "pipe", "x", written).ok());
  EXPECT_EQ(written.size(), 1u);
  // No temporary siblings are left behind.
  EXPECT_EQ(d.names(), (std::vector<std::string>{"a", "pipe"}));
  std::vector<std::string> left;
  for (auto& e : stdfs::directory_iterator(d.path() / "a" / "b")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"f.md"});
}

TEST(Scaffold, ManagedMarkerAndVersionTable) {
  using scaffold::Managed;
  // A text is Managed::No without the exact marker line among its first eight lines. With it, the
  // version in that same range decides: 10 or more is Current, while a lower, missing or
  // unreadable one is Outdated. Surrounding spaces, a carriage return and a leading plus are
  // accepted, a minus sign or trailing letters are not. The limit is 32 bits unsigned: 4294967295
  // is read, and 4294967306 must not wrap round to 10 and pass for Current.
  const std::pair<const char*, Managed> cases[] = {
      {"# mine\n", Managed::No},
      {"---\nquorvance_version: 3\n---\n", Managed::No},  // version without the marker
      {"---\nquorvance_managed: true\nquorvance_version: 10\n---\n", Managed::Current},
      {"---\nquorvance_managed: true\nquorvance_version: 11\n---\n", Managed::Current},
      {"---\r\n  quorvance_managed: true  \r\nquorvance_version:   +10 \r\n---\r\n", Managed::Current},
      {"---\nquorvance_managed: true\nquorvance_version: 9\n---\n", Managed::Outdated},
      {"---\nquorvance_managed: true\n---\n", Managed::Outdated},
      {"---\nquorvance_managed: true\nquorvance_version:\n", Managed::Outdated},
      {"---\nquorvance_managed: true\nquorvance_version: +\n", Managed::Outdated},
      {"---\nquorvance_managed: true\nquorvance_version: 10a\n", Managed::Outdated},
      {"---\nquorvance_managed: true\nquorvance_version: -10\n", Managed::Outdated},
      {"---\nquorvance_managed: true\nquorvance_version: 4294967306\n", Managed::Outdated},  // 2^32 + 10
      {"---\nquorvance_managed: true\nquorvance_version: 4294967295\n", Managed::Current},
      // The first version line decides.
      {"quorvance_managed: true\nquorvance_version: 9\nquorvance_version: 10\n", Managed::Outdated},
      {"quorvance_managed: TRUE\nquorvance_version: 1\n", Managed::No},
      // The marker on line 8 counts; on line 9 the file is not the program's.
      {"1\n2\n3\n4\n5\n6\nquorvance_version: 1\nquorvance_managed: true\n", Managed::Outdated},
      {"1\n2\n3\n4\n5\n6\n7\n8\nquorvance_managed: true\nquorvance_version: 1\n", Managed::No},
      {"quorvance_managed: true\n2\n3\n4\n5\n6\n7\n8\nquorvance_version: 99\n", Managed::Outdated},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(scaffold::managed_state(text), want) << text;
  // The program's own templates have to be Current. If one were Outdated, update_agent_configs
  // would rewrite its file with the same text on every run and never come back empty.
  for (auto tpl : {t::kClaudeMd, t::kAgentsMd, t::kMethodSkill, t::kKnowledgeSkill})
    EXPECT_EQ(scaffold::managed_state(tpl), Managed::Current);
}

TEST(Scaffold, RefreshRewritesOnlyOutdatedManagedFiles) {
  Harness h;
  stdfs::path ws = h.make_workspace("Biuro");
  const std::string old_marker = "---\nquorvance_managed: true\nquorvance_version: 9\n---\nold\n";
  const std::string current = "---\nquorvance_managed: true\nquorvance_version: 10\n---\nedited by hand\n";
  const std::string late_marker = "1\n2\n3\n4\n5\n6\n7\n8\nquorvance_managed: true\nquorvance_version: 1\n";
  Harness::write(ws / "CLAUDE.md", old_marker);
  Harness::write(ws / "Alpha" / "CLAUDE.md", old_marker);
  Harness::write(ws / "Alpha" / "AGENTS.md", current);
  Harness::write(ws / "Alpha" / "notes" / "deep" / "AGENTS.md", "hand-written\n");
  Harness::write(ws / "Alpha" / "notes" / "claude.md", old_marker);  // the name is case-sensitive
  // A SKILL.md counts only under .claude/skills in a folder with a known name. Two of the files
  // below each miss one part: other is an unknown name, and the bare quorvance-method has no
  // .claude/skills above it.
  Harness::write(ws / "Alpha" / ".claude/skills/quorvance-knowledge/SKILL.md", old_marker);
  Harness::write(ws / "Alpha" / ".claude/skills/quorvance-method/SKILL.md", late_marker);
  Harness::write(ws / "Alpha" / ".claude/skills/other/SKILL.md", old_marker);
  Harness::write(ws / "Alpha" / "quorvance-method" / "SKILL.md", old_marker);
  for (const char* skipped : {"node_modules", "_archive", ".git"})
    Harness::write(ws / "Alpha" / skipped / ".claude/skills/quorvance-method/SKILL.md", old_marker);
  Harness::write(ws / ".hidden" / "AGENTS.md", old_marker);  // other hidden folders are walked
  struct stat before {};
  ::stat((ws / "CLAUDE.md").c_str(), &before);

  auto got = as_list(h.ok("update_agent_configs"));
  // The order in which the tree is walked is not fixed, so sets are compared. The size check
  // catches a path reported twice, which the set would hide.
  std::set<std::string> rewritten(got.begin(), got.end());
  EXPECT_EQ(got.size(), rewritten.size());
  EXPECT_EQ(rewritten, (std::set<std::string>{(ws / "CLAUDE.md").string(), (ws / "Alpha" / "CLAUDE.md").string(),
                                              (ws / "Alpha/.claude/skills/quorvance-knowledge/SKILL.md").string(),
                                              (ws / ".hidden" / "AGENTS.md").string()}));
  EXPECT_EQ(Harness::read(ws / "CLAUDE.md"), project_text(t::kClaudeMd, "Biuro"));
  // {{WORKSPACE}} takes the name of the folder that holds the file: Biuro at the top, Alpha here
  // and .hidden below.
  EXPECT_EQ(Harness::read(ws / "Alpha" / "CLAUDE.md"), project_text(t::kClaudeMd, "Alpha"));
  EXPECT_EQ(Harness::read(ws / "Alpha/.claude/skills/quorvance-knowledge/SKILL.md"), t::kKnowledgeSkill);
  EXPECT_EQ(Harness::read(ws / ".hidden" / "AGENTS.md"), project_text(t::kAgentsMd, ".hidden"));
  EXPECT_EQ(Harness::read(ws / "Alpha" / "AGENTS.md"), current);
  EXPECT_EQ(Harness::read(ws / "Alpha/notes/deep/AGENTS.md"), "hand-written\n");
  EXPECT_EQ(Harness::read(ws / "Alpha/notes/claude.md"), old_marker);
  EXPECT_EQ(Harness::read(ws / "Alpha/.claude/skills/quorvance-method/SKILL.md"), late_marker);
  EXPECT_EQ(Harness::read(ws / "Alpha/.claude/skills/other/SKILL.md"), old_marker);
  EXPECT_EQ(Harness::read(ws / "Alpha/quorvance-method/SKILL.md"), old_marker);
  for (const char* skipped : {"node_modules", "_archive", ".git"})
    EXPECT_EQ(Harness::read(ws / "Alpha" / skipped / ".claude/skills/quorvance-method/SKILL.md"), old_marker);

  // Replaced by a rename, not truncated in place.
  struct stat after {};
  ::stat((ws / "CLAUDE.md").c_str(), &after);
  // The new file exists beside the old one until the rename, so the two cannot share an inode
  // number; writing in place would have kept it.
  EXPECT_NE(before.st_ino, after.st_ino);

  EXPECT_TRUE(h.ok("update_agent_configs").empty());
  EXPECT_TRUE(scaffold::update_agent_configs(ws / "missing")->empty());
}

TEST(Scaffold, PermissionFileUpgrade) {
  // The second member tells whether the file is replaced. Parsed values are compared, so spacing
  // is ignored, but an extra rule, an extra key or another order marks the file as edited and
  // keeps it. Where allow is given twice, the first list matches and must not be enough.
  // Unreadable JSON is left as it is, without an error.
  const std::pair<std::string, bool> cases[] = {
      {kOldSettings, true},
      {R"j({"permissions":{"allow":["Bash(qvx-search:*)","Bash(qvx-index:*)"]}})j", true},
      {"{\n\t\"permissions\" : {\n\t\t\"allow\" : [\n\"Bash(qvx-search:*)\" ,\n \"Bash(qvx-index:*)\"]}}\n", true},
      {R"j({"permissions":{"allow":["Bash(qvx-index:*)","Bash(qvx-search:*)"]}})j", false},  // list order matters
      {R"j({"permissions":{"allow":["Bash(qvx-search:*)","Bash(qvx-index:*)","Bash(git:*)"]}})j", false},
      {R"j({"permissions":{"allow":["Bash(qvx-search:*)","Bash(qvx-index:*)"]},"env":{}})j", false},
      {R"j({"permissions":{"allow":["Bash(qvx-search:*)","Bash(qvx-index:*)"],"allow":[]}})j", false},
      {"{not json", false},
      {kSettings, false},
  };
  for (const auto& [content, upgraded] : cases) {
    TempDir d;
    Harness::write(d.path() / ".claude" / "settings.json", content);
    ASSERT_TRUE(scaffold::ensure_knowledge_assets(d.path()).ok()) << content;
    // A file not upgraded must keep its exact bytes, not be parsed and written again in another
    // layout.
    EXPECT_EQ(Harness::read(d.path() / ".claude" / "settings.json"), upgraded ? kSettings : content) << content;
    EXPECT_EQ(Harness::read(d.path() / ".claude/skills/quorvance-knowledge/SKILL.md"), t::kKnowledgeSkill);
  }
  // An existing knowledge skill is never touched here.
  TempDir d;
  Harness::write(d.path() / ".claude/skills/quorvance-knowledge/SKILL.md", "old copy\n");
  ASSERT_TRUE(scaffold::ensure_knowledge_assets(d.path()).ok());
  EXPECT_EQ(Harness::read(d.path() / ".claude/skills/quorvance-knowledge/SKILL.md"), "old copy\n");
  EXPECT_EQ(Harness::read(d.path() / ".claude/settings.json"), kSettings);
}

// The instruction files quote the index tools' command lines and output;
// they must name only options the tools accept and the lines they print.
TEST(Scaffold, InstructionFilesAgreeWithTheIndexTools) {
  const std::string search = "qvx-search --project . \"<keywords>\" --k 8";
  const std::string bullet = "• source_path — heading";
  const std::string provenance = "[char_start..char_end] uuid=<id> §<section>";
  for (auto tpl : {t::kClaudeMd, t::kAgentsMd, t::kKnowledgeSkill}) {
    std::string s(tpl);
    EXPECT_NE(s.find(search), std::string::npos);
    EXPECT_NE(s.find("qvx-index --project ."), std::string::npos);
    EXPECT_NE(s.find(bullet), std::string::npos);
    EXPECT_NE(s.find(provenance), std::string::npos);
  }
  std::string k(t::kKnowledgeSkill);
  for (const char* needle :
       {"--mode keyword|semantic|hybrid", "--scope \"<Heading>\"", "--include-archived", "(brak wyników)",
        "qvx-graph --project . <rel_path>", "indexed=N unchanged=N skipped=N removed=N",
        "`index error: <rel_path>: <reason>`", " errors=N` and the exit status is 1", "```bash\nqvx-index"})
    EXPECT_NE(k.find(needle), std::string::npos) << needle;

  // Every option named anywhere is one of the tools' options.
  const std::set<std::string> known = {"--project", "--db", "--k", "--mode", "--scope",
                                       "--type", "--state", "--include-archived", "--json"};
  // A letter must follow the two hyphens, so the --- front matter lines do not match.
  // --include-archived is taken whole, since further hyphens may follow the first letter.
  const std::regex option("--[a-z][a-z-]*");
  for (auto tpl : {t::kClaudeMd, t::kAgentsMd, t::kMethodSkill, t::kKnowledgeSkill}) {
    // The regex iterator refers into the string it walks, so the copy needs a name and must
    // outlive the loop.
    std::string s(tpl);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), option); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(known.count(it->str())) << it->str();
  }
}

TEST(Scaffold, InstructionTemplatesFollowTheMethodOutline) {
  // Looks for each part after the end of the one before, so a repeated entry asks for a further
  // occurrence: the checkbox listed three times needs three checkboxes. On failure the message
  // names the first part not found.
  auto in_order = [](std::string_view text, std::vector<std::string> parts) {
    size_t pos = 0;
    for (const auto& p : parts) {
      size_t at = text.find(p, pos);
      if (at == std::string_view::npos) return ::testing::AssertionFailure() << "missing or out of order: " << p;
      pos = at + p.size();
    }
    return ::testing::AssertionSuccess();
  };
  const std::string front = "---\nquorvance_managed: true\nquorvance_version: 10\n---\n";
  EXPECT_EQ(std::string(t::kClaudeMd).rfind(front, 0), 0u);
  EXPECT_EQ(std::string(t::kAgentsMd).rfind(front, 0), 0u);
  EXPECT_TRUE(in_order(t::kClaudeMd,
                       {"# CLAUDE.md — {{WORKSPACE}}\n\n> ", "**Quorvance Method**", "## At the start of every session",
                        "`context.md`", "`journal.md`", "`scratchpad/`",
                        "Do not recite these files — absorb the context and use it naturally.",
                        "## Project structure — where files go",
                        "## Knowledge base — `sources/` (ALWAYS use `qvx-search`; do NOT read PDFs raw)",
                        "```bash\nqvx-search", "## File conventions", "`new → draft → review → done → stale → archived`",
                        "## Task loop (work is organized as tasks)", "**Tworząc lub edytując deliverable:**",
                        "## End-of-session checklist", "- [ ] ", "- [ ] ", "- [ ] ", "`journal.md`"}));
  EXPECT_TRUE(in_order(t::kAgentsMd, {"# AGENTS.md — {{WORKSPACE}}", "(Full bootstrap: see `CLAUDE.md`.)",
                                      "## Where files go (project)",
                                      "## Knowledge base — `sources/` (use `qvx-search`, do NOT read PDFs raw)",
                                      "## Conventions (apply to every agent)", "as in `CLAUDE.md`",
                                      "## Task loop (work is organized as tasks)", "## Start",
                                      "Read `CLAUDE.md` and `context.md` before beginning work.\n"}));
  // A skill's front matter starts with name and description, so the marker cannot be tested as a
  // fixed prefix. It still has to fall within the first eight lines, or managed_state would not
  // see it.
  EXPECT_TRUE(in_order(t::kMethodSkill,
                       {"---\nname: quorvance-method\ndescription: \"", "\"\nquorvance_managed: true\nquorvance_version: 10\n---\n",
                        "# Quorvance Method Agent\n\n> ", "## Where to put files (project structure)",
                        "## File conventions", "1. ", "5. ", "## Task loop (work is organized as tasks)",
                        "## Session bootstrap",
                        "`CLAUDE.md` → `context.md` → last entries of `journal.md` → recent files in `scratchpad/` (<48 h).",
                        "## End-of-session checklist"}));
  EXPECT_TRUE(in_order(t::kKnowledgeSkill,
                       {"---\nname: quorvance-knowledge\ndescription: \"", "\"\nquorvance_managed: true\nquorvance_version: 10\n---\n",
                        "# Quorvance Knowledge (local, free RAG)", "## Search the knowledge base",
                        "## (Re)build the index — if results look empty/stale", "## Answering",
                        "## Agent behavioral contract", "qvx-graph --project . <rel_path>\n```", "\n---\n",
                        "## Knowledge contract — file types, states, and graph (reference)",
                        "### File types (`type:` frontmatter field)", "### State (`state:` frontmatter field)",
                        "### Graph edges (frontmatter and body)", "```yaml", "### Inbox — organize pessimistically",
                        "`index.md`"}));
  // The shared task-loop paragraph is the same text in all three.
  auto loop = [](std::string_view s) {
    size_t a = s.find("## Task loop");
    // The section runs up to the next second-level heading, or to the end of the text if none
    // follows, because substr cuts an oversized count short. If the task-loop heading itself is
    // missing, substr throws and the test fails.
    return std::string(s.substr(a, s.find("\n## ", a + 1) - a));
  };
  EXPECT_EQ(loop(t::kAgentsMd), loop(t::kClaudeMd));
  EXPECT_EQ(loop(t::kMethodSkill), loop(t::kClaudeMd));
}

}  // namespace
}  // namespace qvx
