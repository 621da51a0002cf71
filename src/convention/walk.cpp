#include "convention/walk.h"

#include <array>

#include "convention/convention.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/text.h"

namespace qvx::convention {

namespace stdfs = std::filesystem;

namespace {

// A file's whole content when it is a regular file holding valid UTF-8.
// Anything else (a FIFO or device named like a document included) is not
// read at all: opening a FIFO would block the walk.
std::optional<std::string> read_text(const stdfs::path& p) {
  if (!fs::is_file(p)) return std::nullopt;
  auto bytes = fs::read_file(p);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

bool markdown_name(std::string_view name) { return name.size() >= 3 && name.ends_with(".md"); }

bool hidden(std::string_view name) { return name.starts_with("."); }


// The entries directly inside `folder`, in the file system's order, through
// the shared walker (unreadable entries skipped).
template <typename Fn>
void each_entry(const stdfs::path& folder, Fn&& fn) {
  fs::WalkOptions once;
  once.max_depth = 1;
  fs::walk(folder, once, [&](const fs::WalkEntry& e) {
    fn(e);
    return fs::WalkAction::Skip;
  });
}

// Path components without empty and "." parts, so "a/b/" and "a/./b" name
// the same folder as "a/b".
std::vector<std::string> components(const stdfs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

bool starts_with_components(const std::vector<std::string>& p, const std::vector<std::string>& root) {
  if (p.size() < root.size()) return false;
  for (size_t i = 0; i < root.size(); ++i)
    if (p[i] != root[i]) return false;
  return true;
}

bool exempt_type(const std::optional<std::string>& type) {
  if (!type) return false;
  static const std::array<std::string_view, 6> kExempt = {"tasks", "status", "report", "context", "journal",
                                                          "template"};
  const std::string t = text::to_lower(*type);
  for (auto e : kExempt)
    if (t == e) return true;
  return false;
}

// The finding a document (other than _project.md) earns, if any.
std::optional<LintFinding> document_finding(const std::string& path, const Frontmatter& fm) {
  if (auto status = fm.get("status")) {
    const std::string s = text::to_lower(text::trim(*status));
    if (s == "stale") return finding(path, "info", "stale_file", "Plik oznaczony jako `stale` — do odświeżenia.");
    if (!is_file_status(s))
      return finding(path, "warning", "invalid_file_status", "Nieznany status pliku: `" + *status + "`.");
    return std::nullopt;
  }
  if (exempt_type(fm.get("type")) || fm.get("quorvance_managed") == "true") return std::nullopt;
  return finding(path, "info", "missing_status", "Plik bez pola `status` w frontmatter.");
}

std::optional<LintFinding> project_finding(const std::string& path, const Frontmatter& fm) {
  auto status = fm.get("status");
  if (!status) return finding(path, "info", "missing_project_status", "`_project.md` bez pola `status`.");
  if (!ProjectStatus::parse(*status))
    return finding(path, "warning", "invalid_project_status", "Nieznany status projektu: `" + *status + "`.");
  return std::nullopt;
}

void add_document(const stdfs::path& file, const std::string& name, WorkspaceReport& report) {
  auto content = read_text(file);
  if (!content) return;
  const std::string path = fs::lossy(file);
  auto fm = parse_frontmatter(*content);
  if (!fm) {
    report.files.push_back(FileEntry{path, name, std::nullopt, std::nullopt, std::nullopt, {}});
    return;
  }
  if (name == "_project.md") {
    if (auto f = project_finding(path, *fm)) report.lint.push_back(std::move(*f));
    report.projects.push_back(ProjectEntry{path, fm->get("title"), fm->get("status")});
    return;
  }
  if (auto f = document_finding(path, *fm)) report.lint.push_back(std::move(*f));
  auto tags = fm->lists.find("tags");
  report.files.push_back(FileEntry{path, name, fm->get("status"), fm->get("type"), fm->get("title"),
                                   tags == fm->lists.end() ? std::vector<std::string>{} : tags->second});
}

}  // namespace

// --- Workspace report -----------------------------------------------------------

LintFinding finding(std::string_view path, std::string_view severity, std::string_view code,
                    std::string_view message) {
  return LintFinding{std::string(path), std::string(severity), std::string(code), std::string(message)};
}

void walk(const stdfs::path& folder, WorkspaceReport& report) {
  fs::walk(folder, fs::WalkOptions{}, [&](const fs::WalkEntry& e) {
    const std::string name = fs::lossy(e.path.filename());
    if (hidden(name)) return fs::WalkAction::Skip;
    if (e.is_dir) {
      if (name == "_archive" || name == "node_modules" || is_archived_project(e.path)) return fs::WalkAction::Skip;
      return fs::WalkAction::Visit;
    }
    if (markdown_name(name) && fs::is_regular(e)) add_document(e.path, name, report);
    return fs::WalkAction::Visit;
  });
}

ordered_json to_json(const FileEntry& f) {
  ordered_json j = ordered_json::object();
  j["path"] = f.path;
  j["name"] = f.name;
  j["status"] = jsonx::or_null(f.status);
  j["file_type"] = jsonx::or_null(f.file_type);
  j["title"] = jsonx::or_null(f.title);
  j["tags"] = f.tags;
  return j;
}

ordered_json to_json(const ProjectEntry& p) {
  ordered_json j = ordered_json::object();
  j["path"] = p.path;
  j["title"] = jsonx::or_null(p.title);
  j["status"] = jsonx::or_null(p.status);
  return j;
}

ordered_json to_json(const LintFinding& l) {
  ordered_json j = ordered_json::object();
  j["path"] = l.path;
  j["severity"] = l.severity;
  j["code"] = l.code;
  j["message"] = l.message;
  return j;
}

ordered_json to_json(const WorkspaceReport& r) {
  ordered_json j = ordered_json::object();
  j["files"] = jsonx::array_of(r.files);
  j["projects"] = jsonx::array_of(r.projects);
  j["lint"] = jsonx::array_of(r.lint);
  return j;
}

// --- Shared path rules -------------------------------------------------------------

bool is_archived_project(const stdfs::path& folder) {
  auto content = read_text(folder / "_project.md");
  if (!content) return false;
  auto fm = parse_frontmatter(*content);
  if (!fm) return false;
  auto status = fm->get("status");
  return status && text::trim(*status) == "archived";
}

stdfs::path find_project_root(const stdfs::path& path, const stdfs::path& root) {
  stdfs::path start = path;
  if (!fs::is_dir(path)) {
    stdfs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) start = parent;
  }
  const auto root_parts = components(root);
  stdfs::path c = start;
  while (true) {
    if (fs::is_file(c / "_project.md")) return c;
    const auto parts = components(c);
    if (parts == root_parts) break;
    stdfs::path parent = c.parent_path();
    if (parent.empty() || parent == c) break;
    if (!starts_with_components(components(parent), root_parts)) break;
    c = parent;
  }
  return start;
}

bool is_doc(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = text::to_lower(name.substr(dot + 1));
  static const std::array<std::string_view, 13> kDocs = {"md",  "txt", "csv",  "pdf", "doc", "docx", "xls",
                                                         "xlsx", "ppt", "pptx", "png", "jpg", "jpeg"};
  for (auto d : kDocs)
    if (ext == d) return true;
  return false;
}

std::vector<stdfs::path> project_files(const stdfs::path& project) {
  std::vector<stdfs::path> out;
  for (const char* sub : {"", "deliverables", "sources", "notes", "inbox"}) {
    const stdfs::path folder = *sub ? project / sub : project;
    each_entry(folder, [&](const fs::WalkEntry& e) {
      if (e.is_dir || hidden(e.path.filename().native()) || !fs::is_file(e.path)) return;
      out.push_back(e.path);
    });
  }
  return out;
}

// --- Project health ------------------------------------------------------------------

Issue issue(std::string_view code, std::string_view label, std::string_view severity, bool fixable) {
  return Issue{std::string(code), std::string(label), std::string(severity), fixable};
}

namespace {

struct Tally {
  int passed = 0;
  int total = 0;
  std::vector<Issue> issues;

  void check(bool ok, Issue if_not) {
    ++total;
    if (ok) ++passed;
    else issues.push_back(std::move(if_not));
  }
};

bool structural_name(std::string_view name) {
  static const std::array<std::string_view, 7> kNames = {"_project.md", "TASKS.md",  "STATUS.md", "CLAUDE.md",
                                                         "AGENTS.md",   "README.md", "index.md"};
  for (auto n : kNames)
    if (name == n) return true;
  return false;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

void check_description(const stdfs::path& project, Tally& t) {
  auto content = read_text(project / "_project.md");
  if (!content) return;
  auto fm = parse_frontmatter(*content);
  if (!fm) return;
  auto status = fm->get("status");
  auto title = fm->get("title");
  const bool status_ok = status && ProjectStatus::parse(*status);
  const bool title_ok = title && !title->empty();
  ++t.total;
  if (!status_ok) t.issues.push_back(issue("invalid_project_status", "_project.md: zły/brak status", "error", false));
  if (!title_ok) t.issues.push_back(issue("missing_title", "_project.md: brak title", "error", false));
  if (status_ok && title_ok) ++t.passed;
}

void check_status_file(const stdfs::path& project, Tally& t) {
  auto content = read_text(project / "STATUS.md");
  if (!content) return;
  const std::string lower = text::to_lower(*content);
  const bool all = contains_any(lower, {"chang", "zmieni"}) && contains_any(lower, {"attention", "need", "uwag"}) &&
                   contains_any(lower, {"next", "step", "krok"});
  t.check(all, issue("status_sections", "STATUS.md: missing 3 sections", "error", true));
}

void check_board(const stdfs::path& project, Tally& t) {
  auto content = read_text(project / "TASKS.md");
  if (!content) return;
  bool column = false;
  std::string_view rest = *content;
  while (!column) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Leading white space only: an indented column heading still counts.
    std::string_view trimmed = text::trim(line);
    if (!trimmed.empty()) line = line.substr(static_cast<size_t>(trimmed.data() - line.data()));
    else line = {};
    column = line.size() > 2 && line.starts_with("## ");
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  t.check(column, issue("tasks_columns", "TASKS.md: brak kolumn", "error", false));
}

void loose_files(const stdfs::path& project, Tally& t) {
  each_entry(project, [&](const fs::WalkEntry& e) {
    if (e.is_dir || !fs::is_file(e.path)) return;
    const std::string name = fs::lossy(e.path.filename());
    if (!markdown_name(name) || hidden(name) || structural_name(name)) return;
    t.issues.push_back(issue("unexpected_file", "Luźny plik: " + name, "info", false));
  });
}

}  // namespace

ProjectHealth validate_project(const stdfs::path& project) {
  Tally t;
  struct Entry {
    const char* rel;
    const char* code;
    const char* label;
  };
  static const std::array<Entry, 6> kEntries = {{
      {"_project.md", "missing_project", "Brak _project.md"},
      {"TASKS.md", "missing_tasks", "Brak TASKS.md"},
      {"STATUS.md", "missing_status", "Brak STATUS.md"},
      {"CLAUDE.md", "missing_claude", "Brak CLAUDE.md (config Claude)"},
      {"AGENTS.md", "missing_agents", "Brak AGENTS.md (config Codex)"},
      {".claude/skills/quorvance-method/SKILL.md", "missing_skill", "Brak skilla metody"},
  }};
  for (const auto& e : kEntries) t.check(fs::exists(project / e.rel), issue(e.code, e.label, "error", true));
  for (const char* dir : {"deliverables", "sources", "notes"})
    t.check(fs::is_dir(project / dir),
            issue(std::string("missing_dir_") + dir, std::string("Brak folderu ") + dir + "/", "error", true));

  check_description(project, t);
  check_status_file(project, t);
  check_board(project, t);
  loose_files(project, t);

  ProjectHealth h;
  h.complete = true;
  for (const auto& i : t.issues)
    if (i.severity == "error") h.complete = false;
  h.score = t.passed * 100 / t.total;
  h.missing = std::move(t.issues);
  return h;
}

ordered_json to_json(const Issue& i) {
  ordered_json j = ordered_json::object();
  j["code"] = i.code;
  j["label"] = i.label;
  j["severity"] = i.severity;
  j["fixable"] = i.fixable;
  return j;
}

ordered_json to_json(const ProjectHealth& h) {
  ordered_json j = ordered_json::object();
  j["complete"] = h.complete;
  j["score"] = h.score;
  j["missing"] = jsonx::array_of(h.missing);
  return j;
}

}  // namespace qvx::convention
