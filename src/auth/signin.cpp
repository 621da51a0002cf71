#include "auth/signin.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "auth/keychain.h"
#include "auth/backend.h"
#include "config.h"
#include "event_names.h"
#include "auth/identity.h"
#include "auth/login_window.h"
#include "platform/device.h"
#include "sync/client/client.h"
#include "util/http.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::auth {

namespace {

std::string cut_at_hash(const std::string& s) { return s.substr(0, s.find('#')); }

}  // namespace

bool is_auth_page(const std::string& url) {
  std::string rest = url;
  if (const size_t sep = url.find("://"); sep != std::string::npos) {
    rest = url.substr(sep + 3);
    const size_t slash = rest.find('/');
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  }
  const size_t q = rest.find('?');
  const std::string path = "/" + cut_at_hash(rest.substr(0, q));
  if (q != std::string::npos) {
    const std::string query = cut_at_hash(rest.substr(q + 1));
    size_t at = 0;
    while (true) {
      const size_t amp = query.find('&', at);
      const std::string piece = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      if (piece == "auth" || piece.starts_with("auth=")) return true;
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
  }
  return path.find("/auth/") != std::string::npos || path.find("/signin") != std::string::npos ||
         path == "/login" || path.starts_with("/login/") || path.starts_with("/invite/");
}

std::string device_label() {
  std::string name(text::trim(platform::device_name()));
  if (!name.empty()) return name;
  if (const char* h = std::getenv("HOSTNAME"); h && !text::trim(h).empty()) return h;
  return "Quorvance Desktop";
}

std::string clip_label(const std::string& label, size_t max_units) {
  const std::string s = text::repair_utf8(label);
  size_t units = 0, i = 0;
  while (i < s.size()) {
    const size_t len = text::sequence_length(static_cast<unsigned char>(s[i]));
    const size_t need = len == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
    if (units + need > max_units) break;
    units += need;
    i += len;
  }
  return s.substr(0, i);
}

ordered_json device_body(const std::string& label) {
  std::string clipped = clip_label(std::string(text::trim(label)));
  if (clipped.empty()) clipped = "Quorvance Desktop";
  ordered_json body = ordered_json::object();
  body["appVersion"] = "0.1.0";
  body["deviceLabel"] = clipped;
  return body;
}

namespace {

constexpr int kPollLimit = 300;

void detect_log(const std::string& text) { log::line("login-detect", text); }

// The newest watcher of each application (a count that only grows, so an
// id is never handed out twice). Every watcher polls the one window
// labelled `login`, so an older one only duplicates the newest: two of them
// could both trade the same session and leave a second, forgotten token
// valid on the server. A newer start ends the older one at its next poll.
uint64_t new_watcher(AppState& app) {
  LoginWatchers& w = app.state<LoginWatchers>();
  std::lock_guard lock(w.mu);
  return ++w.newest;
}
bool is_newest(AppState& app, uint64_t id) {
  LoginWatchers& w = app.state<LoginWatchers>();
  std::lock_guard lock(w.mu);
  return w.newest == id;
}

std::shared_ptr<platform::WindowShell> shell_of(AppState& app) { return app.desktop().shell; }

// One exchange of the session cookies for a desktop token. Its own client
// each time, with the portal client's limits, so an answer that never comes
// cannot hold a sign-in forever.
http::Reply request_token(AppState& app, const std::string& url, const std::string& cookie_header) {
  http::Client client(sync::client::default_options(app));
  http::Request r;
  r.method = "POST";
  r.url = url;
  if (!cookie_header.empty()) r.header("Cookie", cookie_header);
  r.raw_body(device_body(device_label()).dump(), "application/json");
  return client.send(r);
}

std::string status_line(long status) {
  std::string s = std::to_string(status);
  const char* phrase = http::reason_phrase(status);
  if (phrase && *phrase) s += std::string(" ") + phrase;
  return s;
}

// The "token" member of a token answer, or why there is none.
Result<std::string> token_of(const std::string& body) {
  auto j = jsonx::parse(body);
  if (!j.ok()) return j.take_error();
  if (!j->is_object() || !j->contains("token") || !(*j)["token"].is_string()) return err("No token in response");
  return (*j)["token"].get<std::string>();
}

// Stores the token and which server issued it; identity and sync send the
// token only to that server.
Status keep_token(AppState& app, const std::string& token, const std::string& dashboard_url) {
  QVX_TRY(store_token(token));
  if (!record_token_issuer(app.folders(), dashboard_url).ok()) clear_token_issuer(app.folders());
  return {};
}

// Gives the account up: the token (revoked on the server, with the agents'
// tool-server configuration), then the identity and the tray items.
Status drop_account(AppState& app) {
  {
    std::lock_guard account(app.state<auth::AccountLock>().mu);
    QVX_TRY(delete_token(app));
    clear_identity(app);
  }
  tell_sign_in(app, false);
  return {};
}

void run_detection(AppState& app, uint64_t id) {
  detect_log("Starting login polling...");
  int polls = 0;
  while (true) {
    if (polls >= kPollLimit) {
      detect_log("Polling timed out");
      return;
    }
    const int index = polls++;
    // A stopped clock is the program going away.
    if (!app.clock().sleep_ms(1000)) return;
    if (!is_newest(app, id)) {
      detect_log("A newer sign-in took over");
      return;
    }

    auto stored = get_token();
    if (stored.ok() && stored->has_value()) {
      detect_log("Token found, emitting auth-success");
      finish_login_success(app);
      return;
    }
    auto shell = shell_of(app);
    if (!shell) continue;
    auto url = shell->url("login");
    if (!url.ok()) {
      detect_log("Error getting URL: " + url.error());
      continue;
    }
    // Without its query and fragment: sign-in pages can carry one-time codes.
    if (index % 5 == 0) detect_log("URL: " + url->substr(0, url->find_first_of("?#")));
    if (is_auth_page(*url)) continue;

    detect_log("User navigated to dashboard, acquiring token...");
    const std::string base = AppConfig::load(app.folders()).dashboard_url;
    const std::string token_url = desktop_token_url(base);
    auto cookies = shell->cookies(token_url);
    if (!cookies.ok()) {
      detect_log("Error getting cookies: " + cookies.error());
      continue;
    }
    const std::string host = backend_host(base);
    const std::string header = cookie_header_for_host(*cookies, host);
    detect_log("Cookies: " + std::to_string(cookies->size()) + " total, header for " + host +
               ": empty=" + (header.empty() ? "true" : "false"));
    if (header.empty()) continue;

    http::Reply reply = request_token(app, token_url, header);
    if (!reply.answered()) {
      detect_log("Token endpoint error: " + reply.failure_message);
      continue;
    }
    detect_log("Token endpoint: " + status_line(reply.status));
    if (!reply.success() || reply.body_error) continue;
    auto token = token_of(reply.body);
    if (!token.ok()) continue;
    // A token that cannot be kept is given back, so it does not stay valid
    // on the server, and another is asked for at the next poll.
    if (Status kept = keep_token(app, *token, base); !kept.ok()) {
      detect_log("Token store failed: " + kept.error());
      revoke_in_background(app, base, *token);
      continue;
    }
    detect_log("Token stored! Emitting auth-success");
    finish_login_success(app);
    return;
  }
}

}  // namespace

std::string cookie_header_for_host(const std::vector<platform::Cookie>& cookies, const std::string& host) {
  std::string header;
  for (const platform::Cookie& c : cookies) {
    std::string_view domain = c.domain;
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (domain.empty()) continue;
    const bool parent = host.size() > domain.size() && host.ends_with(domain) &&
                        host[host.size() - domain.size() - 1] == '.';
    if (host != domain && !parent) continue;
    if (!header.empty()) header += "; ";
    header += c.name + "=" + c.value;
  }
  return header;
}

std::string desktop_token_url(const std::string& dashboard_url) {
  return http::server_base(dashboard_url) + "/api/v1/auth/desktop-token";
}

Status open_login(AppState& app) {
  // The old account goes first; none of these failures stops a new sign-in.
  {
    std::lock_guard account(app.state<auth::AccountLock>().mu);
    (void)delete_token(app);
    clear_identity(app);
  }
  auto shell = shell_of(app);
  // Only the portal's cookies and session data: the pages' own storage
  // (pinned tabs, drafts, preferences) is not the account's.
  (void)clear_portal_session(app);
  if (shell && shell->exists("login")) (void)shell->destroy("login");

  QVX_TRY(create_login_window(app));
  if (shell) {
    (void)shell->show("login");
    (void)shell->focus("login");
  }
  start_login_detection(app);
  return {};
}

void start_login_detection(AppState& app) {
  const uint64_t id = new_watcher(app);
  app.blocking_pool().submit([&app, id] { run_detection(app, id); });
}

Status acquire_desktop_token(AppState& app) {
  const std::string base = AppConfig::load(app.folders()).dashboard_url;
  const std::string token_url = desktop_token_url(base);
  auto shell = shell_of(app);
  if (!shell || (!shell->exists("dashboard") && !shell->exists("login"))) return err("No usable webview found");
  auto cookies = shell->cookies(token_url);
  if (!cookies.ok()) return cookies.take_error();
  http::Reply reply = request_token(app, token_url, cookie_header_for_host(*cookies, backend_host(base)));
  if (!reply.answered()) return err(reply.failure_message);
  if (!reply.success()) return err("Failed to acquire token: " + status_line(reply.status));
  if (reply.body_error) return err(*reply.body_error);
  auto token = token_of(reply.body);
  if (!token.ok()) return token.take_error();
  Status kept = keep_token(app, *token, base);
  if (!kept.ok()) revoke_in_background(app, base, *token);  // never left valid and forgotten
  return kept;
}

void finish_login_success(AppState& app) {
  tell_sign_in(app, true);
  app.events().emit(event_names::kAuthSuccess);
  if (auto shell = shell_of(app)) {
    if (shell->exists("login")) (void)shell->destroy("login");
    platform::show_main(*shell);
  }
}

Status disconnect(AppState& app) {
  QVX_TRY(drop_account(app));
  app.events().emit(event_names::kAuthChanged, json(nullptr));
  return {};
}

Status logout(AppState& app) {
  log::line("logout", "Starting logout...");
  QVX_TRY(drop_account(app));
  log::line("logout", "Token deleted, tray items disabled");
  auto shell = shell_of(app);
  // The portal's session goes whether or not the dashboard is open, or the
  // new login window would sign the old account straight back in.
  if (clear_portal_session(app).ok()) log::line("logout", "Portal session cleared");
  if (shell && shell->exists("main")) {
    (void)shell->destroy("main");
    log::line("logout", "Main window destroyed");
  }
  // A login window left from an earlier sign-in would stand in the way.
  if (shell && shell->exists("login")) (void)shell->destroy("login");
  QVX_TRY(create_login_window(app));
  if (shell) {
    (void)shell->show("login");
    (void)shell->focus("login");
  }
  log::line("logout", "Login window created");
  start_login_detection(app);
  if (shell && shell->exists("settings")) {
    (void)shell->destroy("settings");
    log::line("logout", "Settings window destroyed");
  }
  return {};
}

Result<ordered_json> cmd_open_login(AppState& app, const CommandArgs&) {
  QVX_TRY(open_login(app));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_acquire_desktop_token(AppState& app, const CommandArgs&) {
  QVX_TRY(acquire_desktop_token(app));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_disconnect(AppState& app, const CommandArgs&) {
  QVX_TRY(disconnect(app));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_logout(AppState& app, const CommandArgs&) {
  QVX_TRY(logout(app));
  return ordered_json(nullptr);
}

}  // namespace qvx::auth
