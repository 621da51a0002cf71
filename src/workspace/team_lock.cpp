#include "workspace/team_lock.h"

#include "app_state.h"

namespace qvx::team_lock {

namespace stdfs = std::filesystem;

namespace {

stdfs::path team_lock_key(const stdfs::path& project) {
  std::error_code ec;
  stdfs::path c = stdfs::canonical(project, ec);
  if (!ec) return c;
  c = project.lexically_normal();
  // "a/b/" and "a/b" name the same folder.
  if (c.has_relative_path() && c.filename().empty()) c = c.parent_path();
  return c;
}

}  // namespace

std::shared_ptr<std::mutex> lock_for(AppState& app, const stdfs::path& project) {
  std::string key = team_lock_key(project).native();
  Locks& all = app.state<Locks>();
  std::lock_guard<std::mutex> guard(all.mu);
  auto& slot = all.locks[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace qvx::team_lock
