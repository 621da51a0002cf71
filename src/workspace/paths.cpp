/*
 * Resolves the workspace folder from the settings and relates paths to the projects inside it. The
 * splitting helpers take the root as an argument, so a caller obtains it first and hands it on.
 * Names are worked out from the path text, while folder checks ask the disk. set_workspace is the
 * one writer: it checks the new root, stores it and only then announces the change.
 */
#include "workspace/paths.h"

#include "config.h"
#include "event_names.h"
#include "util/fs.h"

namespace qvx {

namespace stdfs = std::filesystem;

Result<stdfs::path> workspace_root(const platform::Folders& f) {
  AppConfig c = AppConfig::load(f);
  if (c.workspace_root.empty() || !fs::is_dir(c.workspace_root)) return err("no_workspace");
  return c.workspace_root;
}

stdfs::path project_dir(const stdfs::path& p) {
  if (p.filename() == "_project.md" && p.has_parent_path()) return p.parent_path();
  return p;
}

Result<std::string> project_name(const stdfs::path& root, const stdfs::path& p) {
  if (!fs::path_within(root, p)) return err("outside_workspace");
  // Skip as many leading components as the root has (path_within checked
  // they match, empty and "." parts aside).
  stdfs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
  std::string out;
  for (const auto& c : rel) {
    // The root itself yields an empty name, not an error: its relative path is ".", which is
    // dropped here.
    if (c.empty() || c == ".") continue;
    if (!out.empty()) out += "/";
    out += fs::lossy(c);
  }
  return out;
}

std::optional<std::pair<stdfs::path, std::string>> project_root_for(const stdfs::path& root, const stdfs::path& p) {
  auto r = root.begin(), pi = p.begin();
  for (; r != root.end(); ++r, ++pi) {
    if (r->empty()) {  // trailing separator of the root
      // Cancels the loop's ++pi, because the empty last component of a root such as "/w/" has no
      // counterpart in p.
      --pi;
      continue;
    }
    if (pi == p.end() || *r != *pi) return std::nullopt;
  }
  if (pi == p.end()) return std::nullopt;
  stdfs::path top = root / *pi;
  if (!fs::is_dir(top)) return std::nullopt;
  ++pi;
  std::string rel;
  for (; pi != p.end(); ++pi) {
    if (pi->empty()) continue;
    if (!rel.empty()) rel += "/";
    rel += fs::lossy(*pi);
  }
  for (auto& ch : rel)
    if (ch == '\\') ch = '/';
  // The top folder itself has nothing below it and gives none; "/w/A/notes/x.md" under "/w" gives
  // ("/w/A", "notes/x.md").
  if (rel.empty()) return std::nullopt;
  return std::make_pair(top, rel);
}

Result<stdfs::path> project_folder(const stdfs::path& root, const std::string& name) {
  // A "/" is refused before the join because an absolute right-hand side would replace the root
  // altogether, and ".." would climb out of it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return err("unknown_project");
  stdfs::path dir = root / name;
  if (!fs::is_dir(dir) || !fs::is_file(dir / "_project.md")) return err("unknown_project");
  return dir;
}

namespace workspace {

Result<ordered_json> get_workspace(AppState& app, const CommandArgs&) {
  AppConfig c = AppConfig::load(app.folders());
  // Only a folder is a workspace; a file of that name is not.
  if (c.workspace_root.empty() || !fs::is_dir(c.workspace_root)) return ordered_json(nullptr);
  return ordered_json(fs::lossy(c.workspace_root));
}

Result<ordered_json> set_workspace(AppState& app, const CommandArgs& args) {
  stdfs::path p = args.text("path");
  QVX_TRY(config::check_workspace_root(p, app.folders()));
  QVX_TRY(config::update(app.settings_lock().mu, app.folders(), [&](AppConfig& c) { c.workspace_root = p; }));
  app.events().emit(event_names::kWorkspaceChanged, json(args.text("path")));
  return ordered_json(nullptr);
}

}  // namespace workspace
}  // namespace qvx
