// Signing in to the portal and out again. The user signs in on the portal's
// own page in the `login` window; the program never sees the password. It
// watches that window instead, and once the page has left the sign-in pages
// it trades the portal's session cookies for a desktop bearer token, which
// stays in the back end (keychain.h) and is never handed to a page.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "platform/desktop.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::auth {

// The newest sign-in watcher of the application (its state<LoginWatchers>();
// a count that only grows, so an id is never handed out twice); an older
// watcher ends at its next poll.
struct LoginWatchers {
  std::mutex mu;
  uint64_t newest = 0;
};

// Whether a page address is one of the portal's sign-in pages (login,
// callbacks, invitations, "?auth=..."), on which the user is not done yet.
bool is_auth_page(const std::string& url);

// The computer's name as the system shows it, else $HOSTNAME, else
// "Quorvance Desktop". Never empty.
std::string device_label();
// The longest run of whole characters from the start of `label` that fits
// in `max_units` UTF-16 code units.
std::string clip_label(const std::string& label, size_t max_units = 120);
// {"appVersion": "0.1.0", "deviceLabel": trimmed, clipped label}.
ordered_json device_body(const std::string& label);

// The Cookie header for `host`: the cookies whose domain (leading dots
// removed) is the host or a parent of it, as "name=value" joined by "; ".
// Empty when none matches.
std::string cookie_header_for_host(const std::vector<platform::Cookie>& cookies, const std::string& host);

// "{portal}/api/v1/auth/desktop-token" for the configured portal.
std::string desktop_token_url(const std::string& dashboard_url);

// Signs the old account out, opens a fresh login window and starts watching
// it. The window shell's error when the window cannot be made.
Status open_login(AppState& app);

// Polls the login window once a second, at most 300 times, on the blocking
// pool; the app's clock paces it, so a stopped clock ends it early. A newer
// start ends an older watcher at its next poll.
void start_login_detection(AppState& app);

// Trades the cookies of the dashboard's (else the login window's) web
// content for a desktop token and stores it. The token is not returned.
Status acquire_desktop_token(AppState& app);

// Tray items on, "auth-success", login window closed, main window shown.
void finish_login_success(AppState& app);

// Both drop the account: revocation, token, identity and the agents'
// tool-server configuration. `logout` also leaves the main window for a
// fresh login window.
Status disconnect(AppState& app);
Status logout(AppState& app);

// Commands.
Result<ordered_json> cmd_open_login(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_acquire_desktop_token(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_disconnect(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_logout(AppState& app, const CommandArgs& args);

}  // namespace qvx::auth
