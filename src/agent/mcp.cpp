/*
 * Keeps the agents' server configuration file and the set of tabs attached to it. Writing,
 * removing and the token-drop listener all go through config_path and so act on the same file. The
 * tab set lives in agent::Shared and is touched here only under `attached_mu`, so calls may come
 * from different threads.
 */
#include "agent/mcp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <system_error>

#include "agent/shared.h"
#include "app_state.h"
#include "auth/keychain.h"
#include "util/fs.h"
#include "util/http.h"
#include "util/json.h"

namespace qvx::agent {

namespace stdfs = std::filesystem;

stdfs::path config_path(const stdfs::path& config_dir) { return config_dir / "mcp" / "quorvance.json"; }

Result<stdfs::path> write_config(const stdfs::path& config_dir, const std::string& portal_url,
                                 const std::string& token) {
  const stdfs::path dir = config_dir / "mcp";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return err(errno_text(ec));
  // The file carries a bearer token: keep its folder owner-only as well.
  ::chmod(dir.c_str(), 0700);

  const std::string url = http::server_base(portal_url) + "/mcp";
  json entry = {{"headers", {{"Authorization", "Bearer " + token}}}, {"type", "http"}, {"url", url}};
  json doc = {{"mcpServers", {{"quorvance", entry}}}};

  const stdfs::path target = config_path(config_dir);
  // A failed write returns from here, so the caller gets a path only after the file was written.
  QVX_TRY(fs::write_atomic(target, jsonx::compact(doc), fs::kPrivate));
  return target;
}

void remove_config(const stdfs::path& config_dir) {
  std::error_code ec;
  stdfs::remove(config_path(config_dir), ec);
}

void listen_to_token_drops(AppState& app) {
  auth::add_token_drop_listener(app, [](AppState& a) -> Status {
    const stdfs::path& config_dir = a.folders().config;
    // Without a configuration folder the path would be relative and the removal would act on the
    // current directory.
    if (config_dir.empty()) return {};
    std::error_code ec;
    stdfs::remove(config_path(config_dir), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return err(errno_text(ec));
    return {};
  });
}

// Marking a tab twice or clearing an unknown one leaves the set as it was.
void mark_attached(AppState& app, const std::string& tab_id, bool on) {
  Shared& shared = app.state<agent::Shared>();
  std::lock_guard lock(shared.attached_mu);
  if (on) shared.attached.insert(tab_id);
  else shared.attached.erase(tab_id);
}

bool is_attached(AppState& app, const std::string& tab_id) {
  Shared& shared = app.state<agent::Shared>();
  std::lock_guard lock(shared.attached_mu);
  return shared.attached.count(tab_id) > 0;
}

}  // namespace qvx::agent
