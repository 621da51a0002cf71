#include "workspace/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "config.h"
#include "util/fs.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace qvx::files {

namespace stdfs = std::filesystem;

namespace {

// Inside `root`, links resolved. A root not created yet (the sync folder
// before its first sync) holds no links: its deepest existing ancestor
// confines in its place, while the lexical test stays the root's own.
bool within(const stdfs::path& root, const stdfs::path& p) {
  if (root.empty() || !fs::path_within(root, p)) return false;
  stdfs::path base = root;
  std::error_code ec;
  while (!stdfs::exists(stdfs::symlink_status(base, ec)) && base.has_relative_path()) base = base.parent_path();
  return fs::confined(base, p);
}

// The root that accepts `p`: the workspace or the knowledge sync folder.
std::optional<stdfs::path> accepting_root(const AppConfig& c, const stdfs::path& p) {
  if (within(c.workspace_root, p)) return c.workspace_root;
  if (within(c.sync_dir, p)) return c.sync_dir;
  return std::nullopt;
}

bool accepted(const AppConfig& c, const stdfs::path& p) { return accepting_root(c, p).has_value(); }

Result<ordered_json> read_text(const stdfs::path& p) {
  // A pipe or a device would block the command thread or never end.
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return err("not a regular file");
  auto bytes = fs::read_file(p);
  if (!bytes) return bytes.take_error();
  if (!text::is_valid_utf8(*bytes)) return err(kInvalidUtf8);
  return ordered_json(std::move(*bytes));
}

}  // namespace

Result<ordered_json> read_local_file(AppState& app, const CommandArgs& args) {
  const stdfs::path p = args.text("path");
  if (!accepted(AppConfig::load(app.folders()), p)) return err("outside_workspace");
  return read_text(p);
}

Result<ordered_json> write_local_file(AppState& app, const CommandArgs& args) {
  const stdfs::path p = args.text("path");
  auto root = accepting_root(AppConfig::load(app.folders()), p);
  if (!root) return err("outside_workspace");
  // "/ws/a/" and "/ws/a/." name a folder, not a file to write; refuse them
  // before any parent is created.
  const std::string name = p.filename().native();
  if (name.empty() || name == "." || !text::is_valid_utf8(name)) return err("bad_file_path");
  if (p.has_parent_path()) {
    std::error_code ec;
    stdfs::create_directories(p.parent_path(), ec);
    if (ec) return err(errno_text(ec));
  }
  auto target = fs::write_target(*root, p);
  if (!target) return target.take_error();
  QVX_TRY(fs::write_atomic(*target, args.text("content")));
  return ordered_json(nullptr);
}

Result<ordered_json> delete_local_file(AppState& app, const CommandArgs& args) {
  const stdfs::path p = args.text("path");
  if (!accepted(AppConfig::load(app.folders()), p)) return err("outside_workspace");
  if (!fs::exists(p)) return ordered_json(nullptr);  // already gone, broken links included
  // unlink never removes a folder; a link goes, never what it points at.
  if (::unlink(p.c_str()) != 0) return err(errno_text(errno));
  return ordered_json(nullptr);
}

Result<ordered_json> read_html_file(AppState& app, const CommandArgs& args) {
  const stdfs::path p = args.text("path");
  const std::string lower = text::to_lower(fs::lossy(p));
  if (!lower.ends_with(".html") && !lower.ends_with(".htm")) return err("Only .html files allowed");
  if (!accepted(AppConfig::load(app.folders()), p)) return err("outside_workspace");
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxHtmlBytes) return err("html_too_big");
  return read_text(p);
}

Result<ordered_json> paths_exist(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  ordered_json out = ordered_json::array();
  for (const auto& item : args.list_text("paths")) {
    const stdfs::path p = item;
    out.push_back(fs::confined(*root, p) && fs::exists(p));
  }
  return out;
}

}  // namespace qvx::files
