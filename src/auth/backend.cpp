/*
 * Finds out which generation of server answers at the configured address, and moves the
 * application from one server to another. backend_status probes the address, classify judges the
 * answer, and a kind that was learned is saved in the settings under the settings lock.
 * set_backend_url gives up the old token before it saves the new address and then resets what
 * belonged to the old server. A small file beside the settings records which server issued the
 * token, and token_issued_by checks an address against it.
 */
#include "auth/backend.h"

#include <mutex>

#include "auth/keychain.h"
#include "config.h"
#include "event_names.h"
#include "auth/identity.h"
#include "util/fs.h"
#include "util/http.h"
#include "util/text.h"

namespace qvx::auth {
namespace {

std::filesystem::path issuer_path(const platform::Folders& f) { return f.config / "token-server"; }


}  // namespace

ordered_json BackendProfile::to_json() const {
  ordered_json j;
  j["kind"] = kind;
  j["version"] = jsonx::or_null(version);
  j["environment"] = jsonx::or_null(environment);
  j["status"] = jsonx::or_null(status);
  return j;
}

BackendProfile classify(long status, const std::string& body) {
  BackendProfile p{"unknown", {}, {}, {}};
  auto doc = jsonx::parse(body);
  // 503 is let in because a server that reports failing checks is still recognisable by its
  // report.
  if (doc.ok() && doc->is_object() && (status == 200 || status == 503)) {
    auto checks = doc->find("checks");
    if (checks != doc->end() && checks->is_object()) {
      p.kind = "portal";
      auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = doc->find(key);
        if (it != doc->end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
      };
      p.version = text("version");
      p.environment = text("environment");
      p.status = text("status");
      return p;
    }
  }
  // A missing route decides by status alone, whatever the body. Otherwise the body must parse: 200
  // with the JSON `[]` is "legacy", while 200 with an HTML page or 502 with JSON stays "unknown".
  if (status == 404 || status == 405 || status == 410) p.kind = "legacy";
  else if (status < 500 && doc.ok()) p.kind = "legacy";
  return p;
}

BackendProfile probe(const std::string& base, std::optional<std::chrono::milliseconds> timeout) {
  http::Options o;
  o.connect_timeout = std::chrono::milliseconds(0);
  o.total_timeout = timeout ? *timeout : std::chrono::seconds(6);
  http::Client client(o);
  http::Request r = http::Request::get(http::server_base(base) + "/api/status");
  r.header("accept", "application/json");
  http::Reply rep = client.send(r);
  if (!rep.answered()) return BackendProfile{"unknown", {}, {}, {}};
  // A body with a read error is passed on as empty, so a fragment is never judged; a 404 still
  // counts as "legacy".
  return classify(rep.status, rep.body_error ? std::string() : text::repair_utf8(rep.body));
}

Result<BackendProfile> backend_status(AppState& app) { return backend_status(probe_context(app)); }

ProbeContext probe_context(AppState& app) {
  return ProbeContext{app.folders(), app.shared_settings_lock(), app.state<auth::BackendOptions>().probe_timeout};
}

Result<BackendProfile> backend_status(const ProbeContext& ctx) {
  const platform::Folders& f = ctx.folders;
  // Read without the settings lock, which is not held during the network call, so a slow server
  // does not block other writers of the settings.
  const std::string seen = AppConfig::load(f).dashboard_url;
  BackendProfile p = probe(seen, ctx.timeout);
  // Returns before anything is saved, so a kind learned earlier survives a failed probe.
  if (p.kind == "unknown") return p;
  std::lock_guard lock(ctx.settings_lock->mu);
  // Loaded afresh under the lock, so saving keeps the changes others made during the probe.
  AppConfig c = AppConfig::load(f);
  // A switch during the probe: this answer describes a server that is no
  // longer configured.
  if (c.dashboard_url != seen) return p;
  if (c.backend_profile == p.kind) return p;
  c.backend_profile = p.kind;
  QVX_TRY(c.save(f));
  return p;
}

std::string login_url(const std::string& base, const std::optional<std::string>& kind) {
  const std::string b = http::server_base(base);
  // Every other kind, and no kind at all, gets the older address form.
  if (kind && *kind == "portal") return b + "/login";
  return b + "/?auth=login";
}

std::string backend_host(const std::string& url) { return http::host_of(url); }

Status set_backend_url(AppState& app, const std::string& raw) {
  const std::string url = http::server_base(raw);
  // The address must be accepted and also come back unchanged; one that the check would turn into
  // a different address is refused.
  if (url.empty() || !config::allowed_portal_address(url) || *config::allowed_portal_address(url) != url)
    return err("unknown_server");
  const AppConfig current = AppConfig::load(app.folders());
  // Both sides go through server_base, so a mere difference in spelling that it evens out does not
  // sign the user out.
  if (http::server_base(current.dashboard_url) == url) return {};

  // Sign out of the old server first, while its address is still the saved
  // one: the revocation goes there, and if giving the token up fails the
  // token is never left stored next to a new server address.
  const TokenRemover& remove = app.state<auth::BackendOptions>().token_remover;
  QVX_TRY(remove ? remove(app) : delete_token(app));
  // Whatever still holds a copy of the old token (a custom remover may
  // have left it) goes before the new server is saved.
  QVX_TRY(tell_token_dropped(app));
  clear_token_issuer(app.folders());

  QVX_TRY(config::update(app.settings_lock().mu, app.folders(), [&](AppConfig& c) {
    c.dashboard_url = url;
    // Team, collections and learned kind mean nothing on another server. They are reset in the
    // same update as the address, so they are not saved next to the new one.
    c.selected_team_id.reset();
    c.enabled_collection_ids.clear();
    c.backend_profile.reset();
  }));
  auth::clear_identity(app);
  tell_sign_in(app, false);  // the new server knows nobody yet
  app.events().emit(event_names::kAuthChanged);
  return {};
}

Status record_token_issuer(const platform::Folders& f, const std::string& base) {
  if (f.config.empty()) return err("Could not find config directory");
  std::error_code ec;
  std::filesystem::create_directories(f.config, ec);
  return fs::write_atomic(issuer_path(f), http::server_base(base), fs::kPrivate);
}

void clear_token_issuer(const platform::Folders& f) {
  // Without this check the path would be a bare relative name, and a file in the working directory
  // could be removed.
  if (f.config.empty()) return;
  std::error_code ec;
  std::filesystem::remove(issuer_path(f), ec);
}

bool token_issued_by(const platform::Folders& f, const std::string& base) {
  if (f.config.empty()) return true;
  auto text = fs::read_file(issuer_path(f));
  // Only an absent file counts as "no record". One that exists but cannot be read gives false, so
  // the token is held back.
  if (!text.ok()) return !fs::exists(issuer_path(f));
  return std::string(text::trim(*text)) == http::server_base(base);
}

Result<ordered_json> cmd_backend_status(AppState& app, const CommandArgs&) {
  auto p = backend_status(app);
  if (!p.ok()) return p.take_error();
  return p->to_json();
}

Result<ordered_json> cmd_is_url_configurable(AppState&, const CommandArgs&) { return ordered_json(false); }

Result<ordered_json> cmd_set_backend_url(AppState& app, const CommandArgs& args) {
  QVX_TRY(set_backend_url(app, args.text("url")));
  return ordered_json(nullptr);
}

}  // namespace qvx::auth
