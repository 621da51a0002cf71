/*
 * Answers one command: the path argument is checked against the configured workspace root first
 * and for being a folder second, and is scanned only after both. A path that is not within the
 * root by its components therefore gets the same error whether or not it exists.
 */
#include "workspace/folder_detail.h"

#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "convention/folder.h"
#include "util/fs.h"

namespace qvx::folder_detail {

namespace stdfs = std::filesystem;

bool root_or_confined(const stdfs::path& root, const stdfs::path& path) {
  if (root.empty()) return false;
  if (fs::same_path(root, path)) return true;
  if (!fs::path_within(root, path)) return false;
  // A root that is gone leaves nothing to read below it; the caller's
  // existence check answers then.
  return !fs::is_dir(root) || fs::confined(root, path);
}

Result<ordered_json> folder_detail(AppState& app, const CommandArgs& args) {
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  const stdfs::path path = args.text("path");
  if (!root_or_confined(root, path)) return err("outside_workspace");
  if (!fs::is_dir(path)) return err("not_a_folder");
  try {
    return convention::to_json(convention::scan_folder(path));
  } catch (const std::exception& e) {
    // A failed scan or conversion reaches the caller as the exception's own text, not as a fixed
    // code.
    return err(e.what());
  }
}

}  // namespace qvx::folder_detail
