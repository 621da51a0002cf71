/*
 * Turns directory reads into JSON arrays and creates top-level workspace folders. Each command
 * loads the workspace root from the configuration anew; with no root set, the two listings of the
 * root give an empty array, while listing a given path or creating a folder gives an error. Sorted
 * listings pass through Entry, and the plain root listing keeps the order of the directory read.
 */
#include "workspace/listing.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "config.h"
#include "convention/convention.h"
#include "workspace/scaffold.h"
#include "convention/binding.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::listing {

namespace stdfs = std::filesystem;

namespace {


bool hidden(const stdfs::path& p) {
  const std::string n = p.filename().native();
  return !n.empty() && n.front() == '.';
}

// The lower-cased key stays beside the value, so it decides the order while the output shows the
// name in its own case.
struct Entry {
  std::string sort_key;
  json value;
};

// Stable sort by the lower-cased name, byte by byte.
void sort_by_key(std::vector<Entry>& entries) {
  // "Notes.md" and "notes.md" have equal keys and keep the order in which they were read. Digits
  // compare as characters, so "a10.md" comes before "a2.md".
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.sort_key < b.sort_key; });
}

json dir_entry(const char* kind, const stdfs::path& p) {
  json e = json::object();
  e["kind"] = kind;
  e["name"] = fs::lossy(p.filename());
  e["path"] = fs::lossy(p);
  return e;
}

ordered_json to_result(const std::vector<Entry>& entries) {
  ordered_json out = ordered_json::array();
  for (const auto& e : entries) out.push_back(ordered_json(e.value));
  return out;
}

json folder_entry(const stdfs::path& dir) {
  const stdfs::path project_md = dir / "_project.md";
  const bool is_project = fs::exists(project_md);
  std::optional<convention::Frontmatter> fm;
  if (is_project) {
    auto text = fs::read_file(project_md);
    // A project file that is unreadable or not UTF-8 leaves the frontmatter empty: the folder
    // still counts as a project, with null for each field taken from it.
    if (text && text::is_valid_utf8(*text)) fm = convention::parse_frontmatter(*text);
  }
  auto scalar = [&](std::string_view key) { return fm ? fm->get(key) : std::nullopt; };
  std::optional<int64_t> cloud_id = is_project ? convention::read_project_cloud_id(dir) : std::nullopt;

  json e = json::object();
  e["brief"] = jsonx::or_null<json>(scalar("description"));
  e["cloud_id"] = jsonx::or_null<json>(cloud_id);
  // This walks the folder's whole tree, so listing the workspace costs one walk for each folder
  // shown.
  e["fileCount"] = count_md(dir);
  e["isProject"] = is_project;
  e["name"] = fs::lossy(dir.filename());
  e["path"] = fs::lossy(dir);
  e["sharing"] = jsonx::or_null<json>(scalar("sharing"));
  e["status"] = jsonx::or_null<json>(scalar("status"));
  e["title"] = jsonx::or_null<json>(scalar("title"));
  return e;
}

bool top_level_folder(const fs::DirEntry& e) {
  const std::string n = e.name();
  if (n.empty() || n.front() == '.') return false;
  // Exact, case-sensitive names, left out only here: list_dir still shows such folders, and
  // count_md still counts documents in a nested "decisions" or "scratchpad".
  if (n == "_archive" || n == "decisions" || n == "scratchpad" || n == "node_modules") return false;
  return e.is_folder();
}

}  // namespace

// Case-sensitive, so "A.MD" does not match. A bare ".md" does, but the callers here drop dot names
// first.
bool markdown_name(std::string_view name) { return name.size() >= 3 && name.ends_with(".md"); }

uint32_t count_md(const stdfs::path& folder) {
  uint32_t total = 0;
  fs::walk(folder, fs::WalkOptions{}, [&](const fs::WalkEntry& e) {
    const std::string n = e.path.filename().native();
    if (!n.empty() && n.front() == '.') return fs::WalkAction::Skip;
    if (e.is_dir) {
      if (n == "_archive" || n == "node_modules") return fs::WalkAction::Skip;
      return fs::WalkAction::Visit;
    }
    // Stops at the largest value instead of wrapping to 0.
    if (markdown_name(n) && total < UINT32_MAX) ++total;
    return fs::WalkAction::Visit;
  });
  return total;
}

Result<ordered_json> workspace_folders(AppState& app, const CommandArgs&) {
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  if (root.empty() || !fs::is_dir(root)) return ordered_json::array();
  // Failing to open the folder is the caller's error, in the system's words.
  auto listed = fs::read_dir(root);
  if (!listed) return listed.take_error();
  std::vector<Entry> entries;
  for (const auto& e : *listed) {
    if (!top_level_folder(e)) continue;
    entries.push_back({text::to_lower(fs::lossy(e.path.filename())), folder_entry(e.path)});
  }
  sort_by_key(entries);
  return to_result(entries);
}

Result<ordered_json> list_dir(AppState& app, const CommandArgs& args) {
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  const stdfs::path path = args.text("path");
  const bool is_root = !root.empty() && fs::same_path(root, path);
  // Comes before the folder check below, so a path outside the root is refused without telling
  // whether it exists.
  if (!is_root && (root.empty() || !fs::path_within(root, path))) return err("outside_workspace");
  // A link inside the workspace must not show what lies outside it. A root
  // that is gone leaves nothing to list, whatever the path.
  if (!is_root && fs::is_dir(root) && !fs::confined(root, path)) return err("outside_workspace");
  if (!fs::is_dir(path)) return err("not_a_folder");

  auto listed = fs::read_dir(path);
  if (!listed) return listed.take_error();
  std::vector<Entry> files, dirs;
  for (const auto& e : *listed) {
    const stdfs::path& p = e.path;
    if (hidden(p)) continue;
    std::string key = text::to_lower(fs::lossy(p.filename()));
    if (e.is_folder()) dirs.push_back({std::move(key), dir_entry("dir", p)});
    else if (markdown_name(p.filename().native())) files.push_back({std::move(key), dir_entry("file", p)});
  }
  sort_by_key(files);
  sort_by_key(dirs);
  // Files come first, then folders, each group sorted on its own: "b.md" stands before a folder
  // "a".
  for (auto& d : dirs) files.push_back(std::move(d));
  return to_result(files);
}

Result<ordered_json> list_workspace_md(AppState& app, const CommandArgs&) {
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  std::error_code ec;
  // The link itself is examined, not its target, so a root that is a dangling link goes on to the
  // read and reports its failure instead of an empty list.
  if (root.empty() || !stdfs::exists(stdfs::symlink_status(root, ec))) return ordered_json::array();
  auto listed = fs::read_dir(root);
  if (!listed) return listed.take_error();
  ordered_json out = ordered_json::array();
  for (const auto& e : *listed) {
    const stdfs::path& p = e.path;
    if (hidden(p)) continue;
    // No reserved names are filtered here, so "decisions" or "_archive" appears although
    // workspace_folders leaves it out.
    if (e.is_file() && markdown_name(p.filename().native())) out.push_back(ordered_json(dir_entry("file", p)));
    else if (e.is_folder()) out.push_back(ordered_json(dir_entry("dir", p)));
  }
  return out;
}

Result<ordered_json> create_folder(AppState& app, const CommandArgs& args) {
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  // The creation below also makes missing parents, so without this check a workspace that is gone
  // would come back as an empty one.
  if (root.empty() || !fs::is_dir(root)) return err("no_workspace");
  auto name = scaffold::sanitize_name(args.text("name"));
  if (!name) return err("empty_folder_name");
  // A folder of a reserved name would be created and then never listed.
  if (scaffold::reserved_project_name(*name)) return err("bad_project_name");
  const stdfs::path dir = root / *name;
  std::error_code ec;
  // A folder that already exists is no error: the call succeeds and returns its path. A regular
  // file of that name gives the system's error.
  stdfs::create_directories(dir, ec);
  if (ec) return err(errno_text(ec));
  return ordered_json(fs::lossy(dir));
}

}  // namespace qvx::listing
