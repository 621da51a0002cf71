#include "convention/folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "convention/links.h"
#include "convention/walk.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::convention {

namespace stdfs = std::filesystem;

namespace {

// One entry of a folder listing, its kind following links. The listing's
// own file type saves a stat for everything that is not a link.
struct Listed {
  stdfs::path path;
  bool is_file = false;
  bool is_dir = false;
};

// The entries of one folder in the order the file system lists them; a
// folder that cannot be opened has none, and a failing read ends the list.
std::vector<Listed> list_entries(const stdfs::path& dir) {
  std::vector<Listed> out;
  for (const auto& e : fs::list_dir(dir)) out.push_back({e.path, e.is_file(), e.is_folder()});
  return out;
}

// Siblings only, so comparing the names' bytes is the path order.
std::vector<Listed> sorted_entries(const stdfs::path& dir) {
  auto out = list_entries(dir);
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) {
    return a.path.filename().native() < b.path.filename().native();
  });
  return out;
}

bool hidden_name(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool markdown_name(std::string_view name) { return name.size() >= 3 && name.ends_with(".md"); }

// A file's identity for the linked set: its canonical path (absolute,
// links resolved), or the path as found when that fails. Device and inode
// are a cheap first test: two paths with one canonical form share them.
struct FileId {
  stdfs::path canonical;
  dev_t dev = 0;
  ino_t ino = 0;
};

FileId identify(const stdfs::path& p) {
  FileId id;
  std::error_code ec;
  id.canonical = stdfs::canonical(p, ec);
  if (ec) id.canonical = p;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

std::string lower_stem(const stdfs::path& p) { return text::to_lower(fs::lossy(p.stem())); }

bool md_extension(const stdfs::path& p) {
  const std::string ext = p.extension().native();
  return ext.size() == 3 && ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}


// A STATUS.md line with its bullet or numbering removed: blanks, "*", "-",
// "." and digits at the start, so "1. x", "- [ ] x" and "2025-01-02 x"
// all lose their prefix.
std::string_view strip_bullet(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '*' || c == '-' || c == '.' || (c >= '0' && c <= '9')) ++i;
    else break;
  }
  return text::trim(line.substr(i));
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.find(w) != s.npos; });
}

}  // namespace

bool is_structural_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kNames = {"_project.md", "TASKS.md",  "STATUS.md", "CLAUDE.md",
                                                             "AGENTS.md",   "README.md", "index.md"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

std::string last_component(const stdfs::path& p) {
  std::string last;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty() || s == "." || c == p.root_directory() || c == p.root_name()) continue;
    last = s;
  }
  return last == ".." ? std::string() : fs::lossy(last);
}

FolderFile read_card(const stdfs::path& path, std::string group) {
  FolderFile f;
  f.name = last_component(path);
  f.path = fs::lossy(path);
  f.group = std::move(group);

  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) f.mtime = st.st_mtim.tv_sec;

  if (markdown_name(path.filename().native())) {
    auto content = fs::read_file(path);
    if (content && text::is_valid_utf8(*content)) {
      if (auto fm = parse_frontmatter(*content)) {
        f.status = fm->get("status");
        f.author = fm->get("author");
        if (auto it = fm->lists.find("tags"); it != fm->lists.end()) f.tags = it->second;
      }
    }
  }
  return f;
}

void bump_count(std::map<std::string, int64_t>& counts, const FolderFile& file) {
  if (!markdown_name(file.name)) return;
  ++counts[file.status ? *file.status : std::string("untracked")];
}

FolderScan scan_folder(const stdfs::path& folder) {
  FolderScan scan;
  scan.name = last_component(folder);

  for (const auto& entry : sorted_entries(folder)) {
    const std::string name = fs::lossy(entry.path.filename());
    if (hidden_name(name)) continue;

    if (entry.is_dir) {
      if (name == "_archive" || name == "node_modules") continue;
      // One level down only: the sub-folder's own folders are not entered.
      for (const auto& child : sorted_entries(entry.path)) {
        const std::string child_name = fs::lossy(child.path.filename());
        if (hidden_name(child_name) || !child.is_file || !is_doc(child_name)) continue;
        FolderFile card = read_card(child.path, name);
        bump_count(scan.status_counts, card);
        scan.files.push_back(std::move(card));
      }
      continue;
    }

    if (!entry.is_file || !is_doc(name)) continue;
    FolderFile card = read_card(entry.path, "");
    bump_count(scan.status_counts, card);
    if (markdown_name(entry.path.filename().native()) && !is_structural_name(name))
      scan.orphans.push_back(Orphan{name, card.path});
    scan.files.push_back(std::move(card));
  }
  scan.file_count = static_cast<int64_t>(scan.files.size());
  return scan;
}

namespace {

// The project's usual files with the lower-cased stems and names a bare
// link target is compared with, computed once per call.
struct ProjectIndex {
  std::vector<stdfs::path> files;
  std::vector<std::string> stems;                        // lower-cased, by file
  std::map<std::string, std::vector<size_t>> by_key;     // lower stem or name -> files
};

ProjectIndex index_project(const stdfs::path& project) {
  ProjectIndex ix;
  ix.files = project_files(project);
  for (size_t i = 0; i < ix.files.size(); ++i) {
    std::string stem = lower_stem(ix.files[i]);
    std::string name = text::to_lower(fs::lossy(ix.files[i].filename()));
    ix.by_key[stem].push_back(i);
    if (name != stem) ix.by_key[name].push_back(i);
    ix.stems.push_back(std::move(stem));
  }
  return ix;
}

// What a task's link names. resolve_link lists the whole project at every
// call, and a board holds hundreds of links, so a bare name that matches
// no file or exactly one is answered from the one listing here; only a
// name several files share needs resolve_link's tie-break.
std::optional<stdfs::path> linked_file(const stdfs::path& project, const ProjectIndex& ix,
                                       std::string_view raw_target) {
  const std::string_view target = text::trim(raw_target);
  if (target.find('/') != target.npos) return resolve_link(project, target);
  auto it = ix.by_key.find(text::to_lower(target));
  if (target.empty() || it == ix.by_key.end()) return std::nullopt;
  if (it->second.size() == 1) return ix.files[it->second.front()];
  return resolve_link(project, target);
}

}  // namespace

std::vector<std::string> orphan_deliverables(const stdfs::path& project, const Tasks& board) {
  const ProjectIndex ix = index_project(project);

  std::set<std::string> targets;  // a target linked twice is resolved once
  for (const auto& column : board.columns)
    for (const auto& task : column.tasks) targets.insert(task.links.begin(), task.links.end());
  std::set<stdfs::path> linked;
  std::set<std::pair<dev_t, ino_t>> linked_inodes;
  for (const auto& target : targets) {
    if (auto found = linked_file(project, ix, target)) {
      FileId id = identify(*found);
      linked.insert(id.canonical);
      linked_inodes.insert({id.dev, id.ino});
    }
  }

  std::set<std::string> md_stems;
  for (size_t i = 0; i < ix.files.size(); ++i)
    if (md_extension(ix.files[i])) md_stems.insert(ix.stems[i]);

  std::vector<stdfs::path> candidates;
  for (const auto& e : list_entries(project / "deliverables"))
    if (e.is_file) candidates.push_back(e.path);
  for (const auto& e : list_entries(project)) {
    const std::string n = e.path.filename().native();
    if (e.is_file && !hidden_name(n) && !is_structural_name(n)) candidates.push_back(e.path);
  }

  std::vector<std::string> out;
  for (const auto& c : candidates) {
    const std::string name = fs::lossy(c.filename());
    if (hidden_name(name) || !is_doc(name)) continue;
    if (!text::to_lower(name).ends_with(".md") && md_stems.count(lower_stem(c))) continue;
    if (!linked.empty()) {
      struct stat st {};
      const bool maybe_linked = ::stat(c.c_str(), &st) != 0 || linked_inodes.count({st.st_dev, st.st_ino});
      if (maybe_linked && linked.count(identify(c).canonical)) continue;
    }
    out.push_back(fs::lossy(c));
  }
  return out;
}

StatusSections parse_status_sections(std::string_view content) {
  StatusSections s;
  std::vector<std::string>* current = nullptr;
  size_t pos = 0;
  while (pos <= content.size()) {
    size_t nl = content.find('\n', pos);
    std::string_view raw = content.substr(pos, nl == content.npos ? content.npos : nl - pos);
    pos = nl == content.npos ? content.size() + 1 : nl + 1;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view line = text::trim(raw);

    if (line.size() > 2 && line.starts_with("## ")) {
      const std::string title = text::to_lower(line.substr(3));
      if (contains_any(title, {"chang", "zmieni"})) current = &s.changed;
      else if (contains_any(title, {"attention", "need", "uwag"})) current = &s.attention;
      else if (contains_any(title, {"next", "step", "krok"})) current = &s.next;
      else current = nullptr;
      continue;
    }
    std::string_view item = strip_bullet(line);
    if (current && !item.empty()) current->emplace_back(item);
  }
  return s;
}

ordered_json to_json(const FolderFile& f) {
  ordered_json j = ordered_json::object();
  j["name"] = f.name;
  j["path"] = f.path;
  j["group"] = f.group;
  j["status"] = jsonx::or_null(f.status);
  j["author"] = jsonx::or_null(f.author);
  j["tags"] = f.tags;
  j["mtime"] = f.mtime;
  return j;
}

ordered_json to_json(const Orphan& o) {
  ordered_json j = ordered_json::object();
  j["name"] = o.name;
  j["path"] = o.path;
  return j;
}

ordered_json to_json(const FolderScan& s) {
  ordered_json files = jsonx::array_of(s.files);
  ordered_json orphans = jsonx::array_of(s.orphans);
  ordered_json counts = ordered_json::object();
  for (const auto& [status, n] : s.status_counts) counts[status] = n;  // the map is byte-ordered

  ordered_json j = ordered_json::object();
  j["name"] = s.name;
  j["fileCount"] = s.file_count;
  j["files"] = std::move(files);
  j["orphans"] = std::move(orphans);
  j["statusCounts"] = std::move(counts);
  return j;
}

ordered_json to_json(const StatusSections& s) {
  ordered_json j = ordered_json::object();
  j["changed"] = s.changed;
  j["attention"] = s.attention;
  j["next"] = s.next;
  return j;
}

}  // namespace qvx::convention
