// What one folder holds, seen from the dashboard: the documents of a folder
// and of its direct sub-folders with their front-matter facts, the loose
// Markdown files beside them, the deliverables of a project that no task
// points at, and the three sections of a project's STATUS.md. Everything
// here only reads and never fails: what cannot be read is left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convention/convention.h"
#include "util/json.h"

namespace qvx::convention {

// One document of a scanned folder.
struct FolderFile {
  std::string name;
  std::string path;   // the scanned folder joined with the names
  std::string group;  // empty directly in the folder, else the sub-folder's name
  std::optional<std::string> status;  // as parsed, not normalised
  std::optional<std::string> author;
  std::vector<std::string> tags;
  int64_t mtime = 0;  // whole seconds since the epoch; 0 when unknown
};

// A Markdown file directly in the folder that is not one of the project's
// structural files.
struct Orphan {
  std::string name;
  std::string path;
};

struct FolderScan {
  std::string name;
  int64_t file_count = 0;  // files.size()
  std::vector<FolderFile> files;
  std::vector<Orphan> orphans;
  std::map<std::string, int64_t> status_counts;  // byte-ordered keys
};

// The three sections of a STATUS.md, items in file order.
struct StatusSections {
  std::vector<std::string> changed;
  std::vector<std::string> attention;
  std::vector<std::string> next;
};

// "_project.md", "TASKS.md", "STATUS.md", "CLAUDE.md", "AGENTS.md",
// "README.md", "index.md": never loose, never orphaned.
bool is_structural_name(std::string_view name);

// A path's last named component as UTF-8 (bad bytes replaced): trailing
// separators and "." parts are passed over; empty for "/" or a final "..".
std::string last_component(const std::filesystem::path& p);

// The folder's documents and those of its direct sub-folders (one level
// down only), each folder's entries in byte order of their names. Hidden
// entries, "_archive" and "node_modules" are left out.
FolderScan scan_folder(const std::filesystem::path& folder);

// One document's card; only Markdown names are opened for front matter.
FolderFile read_card(const std::filesystem::path& path, std::string group);

// Counts a Markdown card under its status, or "untracked" without one.
// Other documents (PDF, images) are listed but not counted.
void bump_count(std::map<std::string, int64_t>& counts, const FolderFile& file);

// The documents of `project`/deliverables and of the project folder itself
// that no task of `board` links to, in listing order. A non-Markdown
// document with a Markdown file of the same stem in the project's usual
// folders (a PDF rendered from a note) is never an orphan.
std::vector<std::string> orphan_deliverables(const std::filesystem::path& project, const Tasks& board);

// Headings (level two) choose the section by keyword, English or Polish;
// the lines under them lose their bullets and numbering.
StatusSections parse_status_sections(std::string_view text);

ordered_json to_json(const FolderFile& f);
ordered_json to_json(const Orphan& o);
ordered_json to_json(const FolderScan& s);
ordered_json to_json(const StatusSections& s);

}  // namespace qvx::convention
