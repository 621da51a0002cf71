#include "workspace/linked_roots.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "config.h"
#include "workspace/projects.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace qvx::linked_roots {

namespace stdfs = std::filesystem;

namespace {

// Components of a path as text, so that "/a//b/" and "/a/b" compare equal:
// empty and "." parts are dropped, a leading "/" is kept as its own part so
// an absolute path never matches a relative one.
std::vector<std::string> parts(const stdfs::path& p) {
  const std::string& s = p.native();
  std::vector<std::string> out;
  if (!s.empty() && s[0] == '/') out.push_back("/");
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    i = j + 1;
  }
  return out;
}

// `outer` is `inner` or one of its ancestors.
bool prefix_of(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
  if (outer.empty() || outer.size() > inner.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i)
    if (outer[i] != inner[i]) return false;
  return true;
}

enum class FileKind { missing, not_registry, registry };

struct FileState {
  FileKind kind = FileKind::missing;
  std::vector<LinkedRoot> roots;
  std::vector<ordered_json> unreadable;  // entries kept as they stand
};

std::optional<LinkedRoot> read_entry(const ordered_json& e) {
  if (!e.is_object()) return std::nullopt;
  auto p = e.find("path");
  auto n = e.find("project");
  if (p == e.end() || n == e.end() || !p->is_string() || !n->is_string()) return std::nullopt;
  // An empty path would contain every folder; an empty name is no project.
  if (p->get_ref<const std::string&>().empty() || n->get_ref<const std::string&>().empty()) return std::nullopt;
  return LinkedRoot{stdfs::path(p->get<std::string>()), n->get<std::string>()};
}

FileState read_registry(const stdfs::path& root) {
  FileState st;
  stdfs::path file = registry_path(root);
  std::error_code ec;
  if (!stdfs::exists(stdfs::symlink_status(file, ec))) return st;
  st.kind = FileKind::not_registry;
  auto text = fs::read_file(file);
  if (!text) return st;
  auto doc = jsonx::parse_ordered(*text);
  if (!doc || !doc->is_object()) return st;
  auto v = doc->find("version");
  auto r = doc->find("roots");
  if (v == doc->end() || r == doc->end() || !r->is_array()) return st;
  if (!jsonx::as_u64(*v, UINT32_MAX)) return st;
  st.kind = FileKind::registry;
  for (const auto& e : *r) {
    if (auto root_entry = read_entry(e)) st.roots.push_back(std::move(*root_entry));
    else st.unreadable.push_back(e);
  }
  return st;
}

}  // namespace

bool same_path(const stdfs::path& a, const stdfs::path& b) { return parts(a) == parts(b); }

bool contains(const stdfs::path& outer, const stdfs::path& inner) { return prefix_of(parts(outer), parts(inner)); }

stdfs::path registry_path(const stdfs::path& root) { return root / ".quorvance" / "linked-roots.json"; }

std::vector<LinkedRoot> load_roots(const stdfs::path& root) {
  return read_registry(root).roots;
}

Status save_roots(const stdfs::path& root, const std::vector<LinkedRoot>& roots) {
  stdfs::path file = registry_path(root);
  FileState current = read_registry(root);
  if (current.kind == FileKind::not_registry) {
    stdfs::path aside = file;
    aside += ".bad-" + std::to_string(std::time(nullptr));
    if (::rename(file.c_str(), aside.c_str()) == 0)
      log::line("linked-roots", "kept the unreadable registry as " + fs::lossy(aside));
  }

  ordered_json list = ordered_json::array();
  for (const auto& r : roots) list.push_back(ordered_json{{"path", fs::lossy(r.path)}, {"project", r.project}});
  for (const auto& e : current.unreadable) list.push_back(e);
  ordered_json doc = ordered_json::object();
  doc["version"] = 1;
  doc["roots"] = std::move(list);
  return fs::write_atomic(file, jsonx::pretty(doc), fs::kMakeParents);
}

Status add_root(AppState& app, const stdfs::path& root, const stdfs::path& path, const std::string& project) {
  // A relative path would be resolved against this process's working
  // folder, which the user never chose.
  if (!path.is_absolute()) return err("path_missing");
  std::error_code ec;
  stdfs::path canon = stdfs::canonical(path, ec);
  // The registry holds text: a folder whose name is not UTF-8 could only be
  // stored misspelt and would then never match.
  if (ec || !text::is_valid_utf8(canon.native())) return err("path_missing");
  if (!fs::is_dir(canon)) return err("not_a_folder");
  if (contains(fs::canonical(root), canon)) return err("repo_inside_workspace");

  // Only one plain project name (an archived project is one too): the name
  // is joined to the root below, so "../x" or "a/b" must never get that far.
  auto folder = project_folder(root, project);
  if (!folder || projects::reserved_name(project))
    return err("Projekt „" + project + "\" nie istnieje w workspace");

  std::lock_guard<std::mutex> lock(app.state<LinkedRootsLock>().mu);
  std::vector<LinkedRoot> roots = load_roots(root);
  std::erase_if(roots, [&](const LinkedRoot& r) { return r.project == project && same_path(r.path, canon); });
  roots.push_back(LinkedRoot{canon, project});
  return save_roots(root, roots);
}

Status remove_root(AppState& app, const stdfs::path& root, const stdfs::path& path,
                   const std::optional<std::string>& project) {
  std::lock_guard<std::mutex> lock(app.state<LinkedRootsLock>().mu);
  std::vector<LinkedRoot> roots = load_roots(root);
  std::erase_if(roots, [&](const LinkedRoot& r) {
    return same_path(r.path, path) && (!project || r.project == *project);
  });
  return save_roots(root, roots);
}

std::vector<std::string> projects_for_cwd(const stdfs::path& root, const std::vector<LinkedRoot>& roots,
                                          const stdfs::path& cwd) {
  std::vector<std::string> croot = root.empty() ? std::vector<std::string>{} : parts(fs::canonical(root));
  std::vector<std::string> ccwd = parts(fs::canonical(cwd));
  if (prefix_of(croot, ccwd)) return {};

  // Every candidate lies on the working folder's line of ancestors, so the
  // deepest one has the most components; counting components (not bytes)
  // keeps "/r/" and "/r" the same folder.
  size_t best = 0;
  for (const auto& r : roots) {
    auto rp = parts(r.path);
    if (prefix_of(rp, ccwd)) best = std::max(best, rp.size());
  }
  std::vector<std::string> out;
  if (best == 0) return out;
  for (const auto& r : roots) {
    auto rp = parts(r.path);
    if (rp.size() == best && prefix_of(rp, ccwd)) out.push_back(r.project);
  }
  return out;
}

Result<ordered_json> list_linked_roots(AppState& app, const CommandArgs&) {
  stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  ordered_json out = ordered_json::array();
  if (root.empty()) return out;
  for (const auto& r : load_roots(root))
    out.push_back(ordered_json{{"path", fs::lossy(r.path)}, {"project", r.project}});
  return out;
}

Result<ordered_json> add_linked_root(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  QVX_TRY(add_root(app, *root, args.text("path"), args.text("project")));
  return ordered_json(nullptr);
}

Result<ordered_json> remove_linked_root(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  QVX_TRY(remove_root(app, *root, args.text("path"), args.opt_text("project")));
  return ordered_json(nullptr);
}

}  // namespace qvx::linked_roots
