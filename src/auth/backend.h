// The portal server profile: which generation of server answers at the
// configured address ("portal" or "legacy"), the sign-in address that
// follows from it, and the switch between the known servers.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app_state.h"
#include "command_args.h"
#include "platform/folders.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::auth {

struct BackendProfile {
  std::string kind;  // "portal", "legacy" or "unknown"
  std::optional<std::string> version;
  std::optional<std::string> environment;
  std::optional<std::string> status;

  ordered_json to_json() const;  // all four keys, absent ones null
};

// "portal": a "checks" object with status 200 or 503. "legacy" only on a
// positive sign of the older server: an answer below 500 that is JSON
// without a status report, or a missing route (404, 405, 410). Everything
// else (5xx, a page that is not JSON) says nothing about the server's
// generation and is "unknown", so a passing fault never relabels it.
BackendProfile classify(long status, const std::string& body);

// GET {base}/api/status within `timeout` (6 s when none); never fails (no
// answer is "unknown").
BackendProfile probe(const std::string& base, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Probes the configured server and stores a learned kind, unless the
// configured address changed while the probe was under way.
Result<BackendProfile> backend_status(AppState& app);

// What a probe needs of the application, copied, so a probe that outlives
// the command (and the application handle) that started it touches nothing
// that is gone: the folders, the settings lock (shared) and the time-out.
struct ProbeContext {
  platform::Folders folders;
  std::shared_ptr<SettingsLock> settings_lock;
  std::optional<std::chrono::milliseconds> timeout;
};
ProbeContext probe_context(AppState& app);
Result<BackendProfile> backend_status(const ProbeContext& ctx);


std::string login_url(const std::string& base, const std::optional<std::string>& kind);
std::string backend_host(const std::string& url);

// Switches to another known server. The old server's token and the agents'
// tool-server configuration go first (their revocation reaches the old
// server); if that fails nothing is switched. A switch that took place ends
// with the sign-in listeners told "signed out" (the tray switches its
// sign-in items off) and the event "auth-changed" (no payload), from which
// the pages reload their sign-in state.
Status set_backend_url(AppState& app, const std::string& url);

// Which server issued the stored token. A token is sent only to that
// server; with no record (a token stored before records existed) the
// configured server is trusted. The sign-in code records the issuer when
// it stores a token.
Status record_token_issuer(const platform::Folders& f, const std::string& base);
void clear_token_issuer(const platform::Folders& f);
bool token_issued_by(const platform::Folders& f, const std::string& base);

// The module's seams, held by the AppState; tests set them before their
// calls: the probe's time-out, and the step that gives the token up (by
// default the keychain's delete_token).
using TokenRemover = std::function<Status(AppState&)>;
struct BackendOptions {
  std::optional<std::chrono::milliseconds> probe_timeout;
  TokenRemover token_remover;
};

Result<ordered_json> cmd_backend_status(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_is_url_configurable(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_set_backend_url(AppState& app, const CommandArgs& args);

}  // namespace qvx::auth
