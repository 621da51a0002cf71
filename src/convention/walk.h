// The workspace walk behind the dashboard's overview and lint list, the
// small path rules every part of the workspace model shares (archived
// projects, the enclosing project of a path, what counts as a document, a
// project's usual files), and the structural health check of one project.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace qvx::convention {

// --- Workspace report -------------------------------------------------------

// One Markdown document and its front matter fields as written.
struct FileEntry {
  std::string path;
  std::string name;
  std::optional<std::string> status;     // not normalised
  std::optional<std::string> file_type;  // the scalar `type`
  std::optional<std::string> title;
  std::vector<std::string> tags;  // the list `tags`; a scalar gives none
};

// One project description; `path` is the _project.md file itself.
struct ProjectEntry {
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> status;
};

struct LintFinding {
  std::string path;
  std::string severity;  // "info" or "warning"
  std::string code;
  std::string message;  // Polish; the command gives it in the chosen language
};

struct WorkspaceReport {
  std::vector<FileEntry> files;
  std::vector<ProjectEntry> projects;
  std::vector<LintFinding> lint;
};

LintFinding finding(std::string_view path, std::string_view severity, std::string_view code,
                    std::string_view message);

// Appends every readable Markdown file below `folder` to the report, depth
// first in the file system's order. Hidden entries, "_archive",
// "node_modules" and archived projects are left out; links to folders are
// followed, link cycles end. A file's findings precede its entry.
void walk(const std::filesystem::path& folder, WorkspaceReport& report);

ordered_json to_json(const FileEntry& f);
ordered_json to_json(const ProjectEntry& p);
ordered_json to_json(const LintFinding& l);
ordered_json to_json(const WorkspaceReport& r);

// --- Shared path rules ------------------------------------------------------

// The folder's _project.md has a scalar `status` that is exactly "archived"
// once trimmed (case-sensitive).
bool is_archived_project(const std::filesystem::path& folder);

// The nearest folder at or above `path` that holds _project.md, never
// climbing above `root`. Without one it returns the starting folder (the
// path itself when it is a folder, else its parent), so callers check for
// _project.md in the result themselves.
std::filesystem::path find_project_root(const std::filesystem::path& path, const std::filesystem::path& root);

// The extension after the last ".", in any letter case, is one of md, txt,
// csv, pdf, doc(x), xls(x), ppt(x), png, jpg, jpeg.
bool is_doc(std::string_view name);

// The non-hidden files directly in the project folder, then in its
// "deliverables", "sources", "notes" and "inbox" folders, each in the file
// system's order. Sub-folders are not entered.
std::vector<std::filesystem::path> project_files(const std::filesystem::path& project);

// --- Project health ---------------------------------------------------------

struct Issue {
  std::string code;
  std::string label;
  std::string severity;  // "error" or "info"
  bool fixable = false;  // the repair command can create it
};

struct ProjectHealth {
  bool complete = false;  // no issue of severity "error"
  int score = 0;          // passed checks in percent, rounded down
  std::vector<Issue> missing;
};

Issue issue(std::string_view code, std::string_view label, std::string_view severity, bool fixable);

// Checks the method structure of one project folder: the six entries, the
// three content folders, and (when readable) the description's status and
// title, the status file's three sections and the board's columns. Loose
// top-level Markdown files are reported as info. Never fails.
ProjectHealth validate_project(const std::filesystem::path& project);

ordered_json to_json(const Issue& i);
ordered_json to_json(const ProjectHealth& h);

}  // namespace qvx::convention
