#include "agent/mcp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "agent/shared.h"
#include "app_state.h"
#include "util/fs.h"
#include "util/json.h"

namespace qvx::agent {

namespace stdfs = std::filesystem;

stdfs::path config_path(const stdfs::path& config_dir) { return config_dir / "mcp" / "quorvance.json"; }

Result<stdfs::path> write_config(const stdfs::path& config_dir, const std::string& portal_url,
                                 const std::string& token) {
  const stdfs::path dir = config_dir / "mcp";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return err(ec.message());
  // The file carries a bearer token: keep its folder owner-only as well.
  ::chmod(dir.c_str(), 0700);

  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const stdfs::path tmp = dir / (".quorvance." + std::to_string(::getpid()) + "." + std::to_string(nanos) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(std::strerror(errno));

  std::string url = portal_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  json entry = {{"headers", {{"Authorization", "Bearer " + token}}}, {"type", "http"}, {"url", url + "/mcp"}};
  json doc = {{"mcpServers", {{"quorvance", entry}}}};

  Status st = fs::write_all(fd, jsonx::compact(doc));
  if (st.ok() && ::fsync(fd) != 0) st = err(std::strerror(errno));
  if (::close(fd) != 0 && st.ok()) st = err(std::strerror(errno));
  const stdfs::path target = dir / "quorvance.json";
  if (st.ok() && ::rename(tmp.c_str(), target.c_str()) != 0) st = err(std::strerror(errno));
  if (!st.ok()) {
    ::unlink(tmp.c_str());
    return st.take_error();
  }
  return target;
}

void remove_config(const stdfs::path& config_dir) {
  std::error_code ec;
  stdfs::remove(config_path(config_dir), ec);
}

void mark_attached(AppState& app, const std::string& tab_id, bool on) {
  Shared& shared = app.agent_shared();
  std::lock_guard lock(shared.attached_mu);
  if (on) shared.attached.insert(tab_id);
  else shared.attached.erase(tab_id);
}

bool is_attached(AppState& app, const std::string& tab_id) {
  Shared& shared = app.agent_shared();
  std::lock_guard lock(shared.attached_mu);
  return shared.attached.count(tab_id) > 0;
}

}  // namespace qvx::agent
