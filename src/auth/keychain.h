// The portal bearer token: kept in the desktop keyring when one answers,
// else in an owner-only file, and revoked on the server whenever it is
// given up. Every portal caller reads it at the moment of the call. Beside
// it, in an owner-only file, the judging service's install key.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx {
class AppState;
class CommandArgs;
}  // namespace qvx

namespace qvx::auth {

// The per-user configuration folder of the app, created when missing and
// kept owner-only (0700). "Could not find config directory" without one.
Result<std::filesystem::path> app_dir();

// Stores the token unchanged (not trimmed).
Status store_token(const std::string& token);
// The trimmed token; none when nothing but white space is stored.
Result<std::optional<std::string>> get_token();

// Sends the revocation of one token: (revocation URL, token). The default
// sends DELETE with the bearer and an 8-second limit and logs the answer;
// tests put a fake here.
using RevokeFn = std::function<void(const std::string& url, const std::string& token)>;
// The application's revocation step, held by its AppState; empty is the
// default. Set while revocations may be under way, so it has its lock.
struct Revoker {
  std::mutex mu;
  RevokeFn fn;
};
void set_revoke_fn(AppState& app, RevokeFn fn);  // empty restores the default

// Told whenever the token is given up, before its revocation is sent:
// whoever keeps a copy of it elsewhere (the agents' tool-server
// configuration) removes that copy. A listener's failure is the system's
// error text; it returns at once.
using TokenDropListener = std::function<Status(AppState&)>;
struct TokenDropListeners {
  std::mutex mu;
  std::vector<TokenDropListener> listeners;  // guarded by mu
};
void add_token_drop_listener(AppState& app, TokenDropListener listener);
// Tells every listener, in the order they were added; the first failure.
Status tell_token_dropped(AppState& app);

// Tells the token-drop listeners (their failures ignored), reads the token
// and, when there is one, sends its revocation on the async pool without
// waiting.
void revoke_token_in_background(AppState& app);
// Sends the revocation of `token` to the portal at `base` the same way.
void revoke_in_background(AppState& app, std::string base, const std::string& token);

// Gives the token up: revokes it (above), then removes the stored copies.
// Every path that signs out goes through here, so a token never stays
// valid on the server after the program has forgotten it.
Status delete_token(AppState& app);

// The judging service's install key, bound to the server that issued it.
std::optional<std::string> get_install_key(const std::string& server);
Status store_install_key(const std::string& server, const std::string& key);
Status delete_install_key();

// Commands.
Result<ordered_json> cmd_store_token(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_get_token(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_delete_token(AppState& app, const CommandArgs& args);

}  // namespace qvx::auth
