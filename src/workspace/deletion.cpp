#include "workspace/deletion.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>

#include "event_names.h"
#include "convention/binding.h"
#include "workspace/team_lock.h"
#include "util/fs.h"
#include "util/log.h"
#include "workspace/dbpath.h"
#include "workspace/paths.h"

namespace qvx::deletion {

namespace stdfs = std::filesystem;

namespace {

std::string os_error(int e) { return errno_text(e); }

// "ws/Alpha/" names the folder Alpha: its last component must not be the
// empty one after a trailing separator.
stdfs::path without_trailing_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return stdfs::path(p);
}

bool entry_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

// Renames without ever replacing what is already at `to` (a plain rename
// would replace an empty folder there). Falls back to a plain rename on a
// file system that cannot promise that.
int rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (entry_exists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string trashed_name(const std::string& name, int64_t now_unix,
                         const std::function<bool(const std::string&)>& taken) {
  std::string base = name + "-" + std::to_string(now_unix < 0 ? 0 : now_unix);
  if (!taken(base)) return base;
  std::string candidate = base;
  for (uint32_t n = 1; n != 0; ++n) {
    candidate = base + "-" + std::to_string(n);
    if (!taken(candidate)) break;
  }
  return candidate;
}

Result<stdfs::path> trash_project_with_db_state(const stdfs::path& root, const stdfs::path& project_in,
                                                Clock& clock) {
  stdfs::path project = without_trailing_slash(project_in.native());
  // The database folder is keyed by the canonical path, which is gone once
  // the folder has moved.
  stdfs::path db = dbpath::project_db_dir(project);

  if (!fs::confined(root, project)) return err("outside_workspace");
  stdfs::path leaf = project.filename();
  if (leaf.empty() || leaf == "..") return err("bad_project_path");
  std::string name = fs::lossy(leaf);
  if (name[0] == '.' || name == "_inbox") return err("cannot_delete_folder");
  if (!fs::exists(project / "_project.md")) return err("not_a_project");

  stdfs::path trash = root / ".trash";
  std::error_code ec;
  stdfs::create_directories(trash, ec);
  if (ec) return err(errno_text(ec));

  // A project folder that is itself a link to another project folder is
  // moved as the link; the database belongs to the folder it points at,
  // which is still live, so it stays.
  bool is_link = stdfs::is_symlink(project, ec);
  int64_t now = clock.now_unix();
  auto taken = [&](const std::string& candidate) { return entry_exists(trash / candidate); };
  stdfs::path target;
  int e = EEXIST;
  // Another deletion may take the chosen name between the test and the
  // rename; then the next free name is chosen.
  for (int attempt = 0; attempt < 64 && e == EEXIST; ++attempt) {
    target = trash / trashed_name(fs::lossy(leaf), now, taken);
    e = rename_no_replace(project, target);
    if (e == ENOTEMPTY) e = EEXIST;
  }
  if (e != 0) return err(os_error(e));

  if (!is_link) stdfs::remove_all(db, ec);  // it may never have existed
  return target;
}

Result<ordered_json> delete_project_with(AppState& app, const CommandArgs& args, Portal& portal) {
  AppConfig cfg = AppConfig::load(app.folders());
  const stdfs::path& root = cfg.workspace_root;
  stdfs::path folder = project_dir(without_trailing_slash(args.text("project")));
  if (root.empty() || !fs::confined(root, folder)) return err("outside_workspace");
  bool retire = args.boolean("retire");
  bool delete_local = args.boolean("deleteLocal");

  // Held across the portal request too: a synchronisation or retirement of
  // this project waits for the deletion, and the deletion for them.
  std::shared_ptr<std::mutex> lock = team_lock::lock_for(app, folder);
  std::lock_guard<std::mutex> held(*lock);

  if (!fs::is_dir(folder)) return err("project_folder_missing");

  if (retire) {
    if (auto id = convention::read_project_cloud_id(folder)) {
      if (auto other = convention::find_duplicate_binding(root, folder, *id))
        return err(convention::retire_duplicate_error(*id, *other));
    }
    auto token = portal.get_token();
    if (!token) return token.take_error();
    if (!*token) return err("not_signed_in");
    // The trash must be usable before the team copy is retired, so a
    // retirement is never followed by a folder that cannot be moved away
    // for want of a trash folder.
    if (delete_local) {
      std::error_code ec;
      stdfs::create_directories(root / ".trash", ec);
      if (ec) return err("trash_failed: " + errno_text(ec));
    }
    QVX_TRY(portal.retire_cloud_copy(cfg, **token, folder));
  }

  if (delete_local) {
    auto moved = trash_project_with_db_state(root, folder, app.clock());
    if (!moved) {
      app.events().emit(event_names::kFilesChanged);
      if (retire) return err("trash_after_delete_failed: " + moved.error());
      return moved.take_error();
    }
    log::line("delete", "moved " + fs::lossy(folder) + " to " + fs::lossy(*moved));
  }

  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::deletion
