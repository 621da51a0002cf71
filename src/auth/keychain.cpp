/*
 * Keeps two secrets under the application's configuration folder: the bearer token, in the keyring
 * or else in a file, and an install key tied to one server. Reads try the keyring first and turn
 * to the file only when the lookup does not succeed. Giving the token up runs in a fixed order:
 * listeners drop their copies, the token is read and its revocation queued, and only then are the
 * stored copies removed. The listener list and the revocation function live in the AppState, each
 * behind its own mutex, which is released before any callback runs.
 */
#include "auth/keychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "app_state.h"
#include "command_args.h"
#include "config.h"
#include "platform/folders.h"
#include "platform/secret_store.h"
#include "util/fs.h"
#include "util/http.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire.h"

namespace qvx::auth {

namespace stdfs = std::filesystem;

namespace {

// Store, lookup and clear must all use this same key; changing it would leave a token that is
// already stored unfound.
constexpr const char* kKeyringKey = "portal-token";
constexpr const char* kKeyringLabel = "Quorvance portal token";

Result<stdfs::path> token_path() {
  auto dir = app_dir();
  if (!dir.ok()) return dir.take_error();
  return *dir / "token";
}

void default_revoke(const std::string& url, const std::string& token) {
  http::Options o;
  o.total_timeout = std::chrono::seconds(8);
  o.connect_timeout = std::chrono::milliseconds(0);
  http::Client client(o);
  http::Request r;
  r.method = "DELETE";
  r.url = url;
  r.bearer = token;
  http::Reply reply = client.send(r);
  if (!reply.answered()) {
    log::line("auth", "token revoke failed: " + reply.failure_message);
    return;
  }
  log::line("auth", "token revoke: " + std::to_string(reply.status) + " " + http::reason_phrase(reply.status));
}

}  // namespace

Result<stdfs::path> app_dir() {
  const stdfs::path dir = platform::Folders::from_environment().config;
  if (dir.empty() || !dir.is_absolute()) return err("Could not find config directory");
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return err(errno_text(ec));
  // It holds the token fall-back file and other private state.
  struct stat st{};
  // Any group or other bit triggers the tightening: 0755 & 077 is 055, so the mode becomes 0700,
  // while 0700 & 077 is 0 and is left alone.
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return dir;
}

Status store_token(const std::string& token) {
  auto path = token_path();
  if (!path.ok()) return path.take_error();
  if (platform::secret::store(kKeyringKey, kKeyringLabel, token) == platform::secret::Outcome::Done) {
    // One copy only: a fall-back file from a session without keyring goes.
    std::error_code ec;
    // The error code is not looked at: the token is already in the keyring, and a missing file is
    // the usual case.
    stdfs::remove(*path, ec);
    return {};
  }
  return fs::write_atomic(*path, token, fs::kPrivate);
}

Result<std::optional<std::string>> get_token() {
  auto path = token_path();
  if (!path.ok()) return path.take_error();
  auto found = platform::secret::lookup(kKeyringKey);
  std::string text;
  if (found.outcome == platform::secret::Outcome::Done) {
    text = std::move(found.value);
  } else {
    struct stat st{};
    // No keyring value and no file means signed out, which is an empty result and not an error; a
    // file that exists but cannot be read is an error.
    if (::stat(path->c_str(), &st) != 0) return std::optional<std::string>{};
    auto bytes = fs::read_file(*path);
    if (!bytes.ok()) return bytes.take_error();
    if (!text::is_valid_utf8(*bytes)) return err("stream did not contain valid UTF-8");
    text = std::move(*bytes);
  }
  // Storing keeps the text as given, so trimming happens here: "abc\n" comes back as "abc", and
  // "\n" alone counts as no token.
  std::string trimmed(text::trim(text));
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{trimmed};
}

void set_revoke_fn(AppState& app, RevokeFn fn) {
  Revoker& r = app.state<auth::Revoker>();
  std::lock_guard lock(r.mu);
  r.fn = std::move(fn);
}

void add_token_drop_listener(AppState& app, TokenDropListener listener) {
  auto& all = app.state<TokenDropListeners>();
  std::lock_guard lock(all.mu);
  all.listeners.push_back(std::move(listener));
}

Status tell_token_dropped(AppState& app) {
  auto& all = app.state<TokenDropListeners>();
  std::vector<TokenDropListener> listeners;
  {
    std::lock_guard lock(all.mu);
    // Calling on a copy keeps the mutex free, so a listener that adds another listener does not
    // deadlock; the new one is first told next time.
    listeners = all.listeners;
  }
  Status first;
  for (const auto& listener : listeners) {
    Status s = listener(app);
    // A failure does not stop the loop; later listeners still run, and only the earliest error is
    // kept.
    if (!s && first) first = std::move(s);
  }
  return first;
}

void revoke_token_in_background(AppState& app) {
  (void)tell_token_dropped(app);
  auto token = get_token();
  if (!token.ok() || !token->has_value()) return;
  revoke_in_background(app, AppConfig::load(app.folders()).dashboard_url, **token);
}

void revoke_in_background(AppState& app, std::string base, const std::string& token) {
  const std::string url = http::server_base(base) + "/api/v1/auth/desktop-token";
  RevokeFn fn;
  {
    Revoker& r = app.state<auth::Revoker>();
    std::lock_guard lock(r.mu);
    fn = r.fn;
  }
  if (!fn) fn = default_revoke;
  // The task captures copies, since it may run after this call has returned and the caller's
  // strings are gone.
  app.blocking_pool().submit([fn, url, token] { fn(url, token); });
}

Status delete_token(AppState& app) {
  // Must come before the removals below, because it reads the stored token to know what to revoke.
  revoke_token_in_background(app);
  auto path = token_path();
  if (!path.ok()) return path.take_error();
  platform::secret::clear(kKeyringKey);
  struct stat st{};
  // lstat looks at the entry itself, so even a dangling symbolic link is found and unlinked. No
  // entry counts as success.
  if (::lstat(path->c_str(), &st) != 0) return {};
  if (::unlink(path->c_str()) != 0) return err(errno_text(errno));
  return {};
}

Result<ordered_json> cmd_store_token(AppState&, const CommandArgs& args) {
  QVX_TRY(store_token(args.text("token")));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_get_token(AppState&, const CommandArgs&) {
  auto t = get_token();
  if (!t.ok()) return t.take_error();
  if (!t->has_value()) return ordered_json(nullptr);
  return ordered_json(**t);
}

Result<ordered_json> cmd_delete_token(AppState& app, const CommandArgs&) {
  QVX_TRY(delete_token(app));
  return ordered_json(nullptr);
}

namespace {
Result<std::filesystem::path> install_path() {
  auto dir = app_dir();
  if (!dir.ok()) return dir.take_error();
  return *dir / "ulvo-install.json";
}
}  // namespace

std::optional<std::string> get_install_key(const std::string& server) {
  auto path = install_path();
  if (!path.ok()) return std::nullopt;
  auto text = fs::read_file(*path);
  if (!text.ok()) return std::nullopt;
  auto rec = wire::decode_body<std::pair<std::string, std::string>>(*text, [](const json& j) {
    wire::Obj o(j, "");
    return std::make_pair(o.req_str("server"), o.req_str("key"));
  });
  if (!rec.ok()) return std::nullopt;
  // Both sides go through server_base, here and when storing, so a key is returned only for the
  // server it was stored with.
  if (rec->first != http::server_base(server)) return std::nullopt;
  std::string key(text::trim(rec->second));
  if (key.empty()) return std::nullopt;
  return key;
}

Status store_install_key(const std::string& server, const std::string& key) {
  auto path = install_path();
  if (!path.ok()) return path.take_error();
  ordered_json j;
  j["server"] = http::server_base(server);
  j["key"] = key;
  return fs::write_atomic(*path, jsonx::compact(j), fs::kPrivate);
}

Status delete_install_key() {
  auto path = install_path();
  if (!path.ok()) return path.take_error();
  std::error_code ec;
  // Removing a file that does not exist sets no error, so deleting twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return err(errno_text(ec));
  return {};
}

}  // namespace qvx::auth
