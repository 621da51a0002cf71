#include "convention/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "support/harness.h"

namespace qvx::convention {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;
using qvx::testing::TempDir;

std::string name_of(const std::string& path) { return stdfs::path(path).filename().string(); }

// Relative paths of the listed files (and project descriptions), sorted.
std::set<std::string> listed(const WorkspaceReport& r, const stdfs::path& root) {
  std::set<std::string> out;
  for (const auto& f : r.files) out.insert(stdfs::path(f.path).lexically_relative(root).string());
  for (const auto& p : r.projects) out.insert(stdfs::path(p.path).lexically_relative(root).string());
  return out;
}

TEST(ConventionWalk, LintRules) {
  TempDir t;
  const auto& ws = t.path();
  struct Case {
    const char* rel;
    const char* content;
    const char* severity;  // nullptr: no finding
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"p1/_project.md", "---\ntitle: P1\n---\n", "info", "missing_project_status", "`_project.md` bez pola `status`."},
      {"p2/_project.md", "---\nstatus: blocked\n---\n", "warning", "invalid_project_status",
       "Nieznany status projektu: `blocked`."},
      {"p3/_project.md", "---\nstatus: Archived\n---\n", nullptr, nullptr, nullptr},
      {"p4/_project.md", "# no front matter\n", nullptr, nullptr, nullptr},
      {"stale.md", "---\nstatus: Stale\n---\n", "info", "stale_file", "Plik oznaczony jako `stale` — do odświeżenia."},
      {"blocked.md", "---\nstatus: blocked\n---\n", "warning", "invalid_file_status", "Nieznany status pliku: `blocked`."},
      {"quoted_empty.md", "---\nstatus: \"\"\n---\n", "warning", "invalid_file_status", "Nieznany status pliku: ``."},
      {"key_only.md", "---\nstatus:\ntitle: x\n---\n", "info", "missing_status", "Plik bez pola `status` w frontmatter."},
      {"done_blanks.md", "---\nstatus: \" Done \"\n---\n", nullptr, nullptr, nullptr},
      {"journal.md", "---\ntype: Journal\n---\n", nullptr, nullptr, nullptr},
      {"managed.md", "---\nquorvance_managed: true\n---\n", nullptr, nullptr, nullptr},
      {"managed_cap.md", "---\nquorvance_managed: True\n---\n", "info", "missing_status",
       "Plik bez pola `status` w frontmatter."},
      {"plain.md", "no front matter at all\n", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) Harness::write(ws / c.rel, c.content);

  WorkspaceReport r;
  walk(ws, r);
  std::map<std::string, LintFinding> by_path;
  for (const auto& f : r.lint) by_path[stdfs::path(f.path).lexically_relative(ws).string()] = f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto it = by_path.find(c.rel);
    if (!c.severity) {
      EXPECT_EQ(it, by_path.end());
      continue;
    }
    ASSERT_NE(it, by_path.end());
    EXPECT_EQ(it->second.severity, c.severity);
    EXPECT_EQ(it->second.code, c.code);
    EXPECT_EQ(it->second.message, c.message);
  }
  EXPECT_EQ(r.lint.size(), 7u);  // one finding per file at most
}

TEST(ConventionWalk, ReportEntriesAndSkips) {
  TempDir t;
  const auto& ws = t.path();
  Harness::write(ws / "area" / "p1" / "_project.md", "---\ntitle: Nested\nstatus: active\n---\n");
  Harness::write(ws / "area" / "p1" / "notes" / "tagged.md",
                 "---\nstatus: draft\ntype: note\ntitle: T\ntags: [a, b]\n---\nbody\n");
  Harness::write(ws / "dash.md", "---\nstatus: new\ntags:\n- x\n- y\n---\n");
  Harness::write(ws / "scalar.md", "---\nstatus: new\ntags: a\n---\n");
  Harness::write(ws / "bare" / "_project.md", "no block\n");
  // Archived projects are left out with everything below them, however the
  // value is quoted or padded; the test is case-sensitive.
  Harness::write(ws / "old" / "_project.md", "---\nstatus: \"archived\"   \n---\n");
  Harness::write(ws / "old" / "deep" / "x.md", "---\nstatus: blocked\n---\n");
  Harness::write(ws / "cap" / "_project.md", "---\nstatus: Archived\n---\n");
  Harness::write(ws / "cap" / "kept.md", "---\nstatus: new\n---\n");
  // Never listed.
  Harness::write(ws / "UPPER.MD", "---\nstatus: x\n---\n");
  Harness::write(ws / ".draft.md", "---\nstatus: x\n---\n");
  Harness::write(ws / ".git" / "x.md", "---\nstatus: x\n---\n");
  Harness::write(ws / "a" / "node_modules" / "m.md", "---\nstatus: x\n---\n");
  Harness::write(ws / "a" / "b" / "_archive" / "z.md", "---\nstatus: x\n---\n");
  Harness::write(ws / "bad_utf8.md", std::string("---\nstatus: x\n---\n\xff\xfe"));
  Harness::write(ws / "md", "x");
  // A FIFO named like a document must not block the walk.
  ASSERT_EQ(::mkfifo((ws / "pipe.md").c_str(), 0600), 0);

  WorkspaceReport r;
  walk(ws, r);
  EXPECT_EQ(listed(r, ws), (std::set<std::string>{"area/p1/_project.md", "area/p1/notes/tagged.md", "dash.md",
                                                    "scalar.md", "bare/_project.md", "cap/_project.md",
                                                    "cap/kept.md"}));
  EXPECT_TRUE(r.lint.empty());

  ASSERT_EQ(r.projects.size(), 2u);
  for (const auto& p : r.projects) {
    if (p.path == (ws / "area" / "p1" / "_project.md").string()) {
      EXPECT_EQ(p.title, "Nested");
      EXPECT_EQ(p.status, "active");
    } else {
      EXPECT_EQ(p.path, (ws / "cap" / "_project.md").string());
      EXPECT_EQ(p.status, "Archived");
      EXPECT_EQ(p.title, std::nullopt);
    }
  }
  for (const auto& f : r.files) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(f.name, name_of(f.path));
    if (f.name == "tagged.md") {
      EXPECT_EQ(f.status, "draft");
      EXPECT_EQ(f.file_type, "note");
      EXPECT_EQ(f.title, "T");
      EXPECT_EQ(f.tags, (std::vector<std::string>{"a", "b"}));
    } else if (f.name == "dash.md") {
      EXPECT_EQ(f.tags, (std::vector<std::string>{"x", "y"}));
    } else if (f.name == "scalar.md") {
      EXPECT_TRUE(f.tags.empty());
    } else if (f.name == "_project.md") {  // no block: a plain file entry
      EXPECT_EQ(f.status, std::nullopt);
      EXPECT_EQ(f.file_type, std::nullopt);
      EXPECT_EQ(f.title, std::nullopt);
    }
  }
}

TEST(ConventionWalk, ReportJson) {
  TempDir t;
  Harness::write(t.path() / "x.md", "---\nstatus: odd\n---\n");
  WorkspaceReport r;
  walk(t.path(), r);
  const std::string p = (t.path() / "x.md").string();
  EXPECT_EQ(to_json(r).dump(),
            R"({"files":[{"path":")" + p +
                R"(","name":"x.md","status":"odd","file_type":null,"title":null,"tags":[]}],"projects":[],)"
                R"("lint":[{"path":")" + p +
                R"(","severity":"warning","code":"invalid_file_status","message":"Nieznany status pliku: `odd`."}]})");
}

TEST(ConventionWalk, LinkCyclesEnd) {
  TempDir t;
  const auto& ws = t.path();
  Harness::write(ws / "p" / "a.md", "---\nstatus: new\n---\n");
  Harness::write(ws / "q" / "b.md", "---\nstatus: new\n---\n");
  stdfs::create_directory_symlink(ws, ws / "p" / "up");         // back to the root
  stdfs::create_directory_symlink(ws / "q", ws / "p" / "toq");  // q -> p -> q ...
  stdfs::create_directory_symlink(ws / "p", ws / "q" / "top");
  WorkspaceReport r;
  walk(ws, r);
  std::multiset<std::string> names;
  for (const auto& f : r.files) names.insert(f.name);
  EXPECT_EQ(names, (std::multiset<std::string>{"a.md", "b.md"}));
}

TEST(ConventionWalk, IsArchivedProject) {
  TempDir t;
  const std::vector<std::pair<const char*, bool>> cases = {
      {"---\nstatus: archived\n---\n", true},  {"---\nstatus: \"archived\"\n---\n", true},
      {"---\nstatus: 'archived'  \n---\n", true}, {"---\nstatus: Archived\n---\n", false},
      {"---\nstatus: active\n---\n", false},   {"---\ntitle: x\n---\n", false},
      {"status: archived\n", false},
  };
  int i = 0;
  for (const auto& [content, want] : cases) {
    const auto dir = t.path() / std::to_string(i++);
    Harness::write(dir / "_project.md", content);
    EXPECT_EQ(is_archived_project(dir), want) << content;
  }
  EXPECT_FALSE(is_archived_project(t.path() / "missing"));
}

TEST(ConventionWalk, FindProjectRoot) {
  TempDir t;
  const auto root = t.path() / "ws";
  Harness::write(root / "p" / "_project.md", "---\nstatus: active\n---\n");
  Harness::write(root / "p" / "notes" / "x.md", "x");
  Harness::write(root / "loose" / "notes" / "y.md", "y");
  Harness::write(t.path() / "_project.md", "above the root\n");
  Harness::write(t.path() / "out" / "z.md", "z");

  EXPECT_EQ(find_project_root(root / "top.md", root), root);  // a file directly in the root
  EXPECT_EQ(find_project_root(root / "p" / "notes" / "x.md", root), root / "p");
  EXPECT_EQ(find_project_root(root / "p" / "notes", root), root / "p");
  EXPECT_EQ(find_project_root(root / "p", root), root / "p");
  // Nothing up to the root: the starting folder, never the folder above it.
  EXPECT_EQ(find_project_root(root / "loose" / "notes" / "y.md", root), root / "loose" / "notes");
  // A root given with a trailing slash is the same root.
  EXPECT_EQ(find_project_root(root / "loose" / "notes", root.string() + "/"), root / "loose" / "notes");
  // Outside the root only the starting folder is inspected.
  EXPECT_EQ(find_project_root(t.path() / "out" / "z.md", root), t.path() / "out");

  Harness::write(root / "_project.md", "the root itself is inspected\n");
  EXPECT_EQ(find_project_root(root / "loose" / "notes" / "y.md", root), root);
}

TEST(ConventionWalk, IsDoc) {
  for (const char* yes : {"Plan.MD", "scan.JPEG", "a.txt", "t.CSV", "x.pdf", "d.docx", "s.xls", "s.XLSX", "p.ppt",
                          "p.pptx", "i.png", "i.jpg", "w.doc", "a.b.md"})
    EXPECT_TRUE(is_doc(yes)) << yes;
  for (const char* no : {"README", "archive.tar.gz", "name.", "", "x.mdx", "x.md.bak"}) EXPECT_FALSE(is_doc(no)) << no;
}

TEST(ConventionWalk, ProjectFilesOrderAndFilter) {
  TempDir t;
  const auto p = t.path() / "p";
  Harness::write(p / "_project.md", "x");
  Harness::write(p / ".hidden", "x");
  Harness::write(p / "other" / "skip.md", "x");
  Harness::write(p / "deliverables" / "d.pdf", "x");
  Harness::write(p / "deliverables" / "sub" / "deep.md", "x");
  Harness::write(p / "sources" / "s.md", "x");
  Harness::write(p / "notes" / "n.md", "x");
  Harness::write(p / "inbox" / "i.md", "x");
  Harness::write(t.path() / "elsewhere.md", "x");
  stdfs::create_symlink(t.path() / "elsewhere.md", p / "notes" / "linked.md");
  stdfs::create_symlink(t.path() / "gone", p / "notes" / "dangling.md");

  std::vector<std::string> rels;
  for (const auto& f : project_files(p)) rels.push_back(f.lexically_relative(p).string());
  // Folder groups in visiting order; within one folder the order is the
  // file system's, so compare the notes group as a set.
  ASSERT_EQ(rels.size(), 6u);
  EXPECT_EQ(rels[0], "_project.md");
  EXPECT_EQ(rels[1], "deliverables/d.pdf");
  EXPECT_EQ(rels[2], "sources/s.md");
  EXPECT_EQ((std::set<std::string>{rels[3], rels[4]}), (std::set<std::string>{"notes/n.md", "notes/linked.md"}));
  EXPECT_EQ(rels[5], "inbox/i.md");
  EXPECT_TRUE(project_files(t.path() / "missing").empty());
}

// --- Project health ---------------------------------------------------------------

std::vector<std::string> codes(const ProjectHealth& h) {
  std::vector<std::string> out;
  for (const auto& i : h.missing) out.push_back(i.code);
  return out;
}

// Every structural entry and folder present, the content files as given.
void healthy(const stdfs::path& p, const std::string& project_md = "---\ntitle: P\nstatus: active\n---\n",
             const std::string& status_md = "## Changes\n## Needs attention\n## Next steps\n",
             const std::string& tasks_md = "## Todo\n- [ ] a\n") {
  Harness::write(p / "_project.md", project_md);
  Harness::write(p / "STATUS.md", status_md);
  Harness::write(p / "TASKS.md", tasks_md);
  Harness::write(p / "CLAUDE.md", "x");
  Harness::write(p / "AGENTS.md", "x");
  Harness::write(p / ".claude" / "skills" / "quorvance-method" / "SKILL.md", "x");
  for (const char* d : {"deliverables", "sources", "notes"}) stdfs::create_directories(p / d);
}

TEST(ProjectHealthCheck, EmptyAndMissingFolders) {
  TempDir t;
  const std::vector<std::string> nine = {"missing_project",  "missing_tasks",        "missing_status",
                                         "missing_claude",   "missing_agents",       "missing_skill",
                                         "missing_dir_deliverables", "missing_dir_sources", "missing_dir_notes"};
  for (const auto& p : {t.path(), t.path() / "does-not-exist"}) {
    auto h = validate_project(p);
    EXPECT_EQ(codes(h), nine);
    EXPECT_EQ(h.score, 0);
    EXPECT_FALSE(h.complete);
    for (const auto& i : h.missing) {
      EXPECT_EQ(i.severity, "error");
      EXPECT_TRUE(i.fixable);
    }
  }
  auto h = validate_project(t.path());
  EXPECT_EQ(h.missing[3].label, "Brak CLAUDE.md (config Claude)");
  EXPECT_EQ(h.missing[6].label, "Brak folderu deliverables/");
  EXPECT_EQ(to_json(h.missing[8]).dump(),
            R"({"code":"missing_dir_notes","label":"Brak folderu notes/","severity":"error","fixable":true})");
}

TEST(ProjectHealthCheck, HealthyProjectAndLooseFiles) {
  TempDir t;
  const auto p = t.path() / "p";
  healthy(p);
  auto h = validate_project(p);
  EXPECT_TRUE(h.missing.empty());
  EXPECT_EQ(h.score, 100);
  EXPECT_TRUE(h.complete);
  EXPECT_EQ(to_json(h).dump(), R"({"complete":true,"score":100,"missing":[]})");

  // Loose top-level Markdown files are info only; .MD, hidden and
  // structural names are not loose, nor are files in sub-folders.
  Harness::write(p / "draft.md", "x");
  Harness::write(p / "Shout.MD", "x");
  Harness::write(p / ".hidden.md", "x");
  Harness::write(p / "README.md", "x");
  Harness::write(p / "index.md", "x");
  Harness::write(p / "notes" / "n.md", "x");
  stdfs::create_directories(p / "folder.md");
  h = validate_project(p);
  ASSERT_EQ(h.missing.size(), 1u);
  EXPECT_EQ(to_json(h.missing[0]).dump(),
            R"({"code":"unexpected_file","label":"Luźny plik: draft.md","severity":"info","fixable":false})");
  EXPECT_TRUE(h.complete);
  EXPECT_EQ(h.score, 100);
}

TEST(ProjectHealthCheck, ScoreRoundsDown) {
  // 8 of 9 structural checks (no notes folder) plus three passed content
  // checks: 11 of 12 is 91.
  TempDir t;
  const auto p = t.path() / "p";
  healthy(p);
  stdfs::remove(p / "notes");
  auto h = validate_project(p);
  EXPECT_EQ(codes(h), (std::vector<std::string>{"missing_dir_notes"}));
  EXPECT_EQ(h.score, 91);
  EXPECT_FALSE(h.complete);
}

TEST(ProjectHealthCheck, ContentChecks) {
  struct Case {
    const char* what;
    std::string project_md, status_md, tasks_md;
    std::vector<std::string> codes;
    int score;
  };
  const std::string ok_project = "---\ntitle: P\nstatus: active\n---\n";
  const std::string ok_status = "## Changes\n## Needs attention\n## Next steps\n";
  const std::string ok_tasks = "## Todo\n";
  const std::vector<Case> cases = {
      {"bad status, no title", "---\nstatus: blocked\n---\n", ok_status, ok_tasks,
       {"invalid_project_status", "missing_title"}, 91},
      {"empty title", "---\nstatus: on_hold\ntitle:\n---\n", ok_status, ok_tasks, {"missing_title"}, 91},
      {"no status key", "---\ntitle: P\n---\n", ok_status, ok_tasks, {"invalid_project_status"}, 91},
      // No block: the description check is not made at all (11 checks).
      {"description without block", "# P\n", ok_status, ok_tasks, {}, 100},
      {"keywords in prose", ok_project, "We changed things; it needs care; NEXT we ship.\n", ok_tasks, {}, 100},
      {"Polish keywords", ok_project, "Zmieniono. Uwagi. Kroki.\n", ok_tasks, {}, 100},
      {"no next steps", ok_project, "## Changes\n## Needs attention\n", ok_tasks, {"status_sections"}, 91},
      {"column without blank", ok_project, ok_status, "##Todo\n- [ ] a\n", {"tasks_columns"}, 91},
      {"only hashes and a blank", ok_project, ok_status, "## \n", {}, 100},
      {"indented column", ok_project, ok_status, "intro\n   ## Todo\n", {}, 100},
      {"level three only", ok_project, ok_status, "### Todo\n", {"tasks_columns"}, 91},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    healthy(t.path(), c.project_md, c.status_md, c.tasks_md);
    auto h = validate_project(t.path());
    EXPECT_EQ(codes(h), c.codes);
    EXPECT_EQ(h.score, c.score);
    EXPECT_EQ(h.complete, c.codes.empty());
  }
  TempDir t;
  healthy(t.path());
  // A folder named TASKS.md is present, but its column check is not made:
  // 11 of 11.
  stdfs::remove(t.path() / "TASKS.md");
  stdfs::create_directories(t.path() / "TASKS.md");
  auto h = validate_project(t.path());
  EXPECT_TRUE(h.missing.empty());
  EXPECT_EQ(h.score, 100);
  // The status-file issue is repairable, the others of the content checks are not.
  Harness::write(t.path() / "STATUS.md", "nothing here\n");
  Harness::write(t.path() / "_project.md", "---\nstatus: nope\ntitle: x\n---\n");
  h = validate_project(t.path());
  ASSERT_EQ(codes(h), (std::vector<std::string>{"invalid_project_status", "status_sections"}));
  EXPECT_FALSE(h.missing[0].fixable);
  EXPECT_EQ(h.missing[0].label, "_project.md: zły/brak status");
  EXPECT_TRUE(h.missing[1].fixable);
  EXPECT_EQ(h.missing[1].label, "STATUS.md: missing 3 sections");
  EXPECT_EQ(h.score, 9 * 100 / 11);
}

}  // namespace
}  // namespace qvx::convention
