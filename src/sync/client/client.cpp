/*
 * Builds authenticated requests to the portal, sends them and reduces each outcome to a value or
 * an error string. signed_in pairs the stored token with the configured server, portal_client
 * makes a client from that pair, and desktop_api runs one call through it. Within the client,
 * desktop_json relies on desktop_send, which adds the credentials and passes failures to
 * send_error (no answer) or desktop_error (bad status). checked_body with check_status is the
 * plainer path that ignores the error body. Blobs are fetched without the bearer, and downloads
 * use a second HTTP client with its own limits.
 */
#include "sync/client/client.h"

#include <map>
#include <mutex>

#include "auth/keychain.h"
#include "auth/backend.h"
#include "config.h"
#include "util/http.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::sync::client {
namespace {

// Accepts ASCII letters, digits and underscores: "quota_full" passes, "no access" fails for its
// space, and an empty string passes. The 0x80 test shuts out bytes that isalnum may accept in some
// locales, and the unsigned char avoids the undefined behaviour of a negative argument.
bool is_code(const std::string& s) {
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_') || c >= 0x80) return false;
  return true;
}

}  // namespace

const std::string& desktop_user_agent() {
  static const std::string ua = "Mozilla/5.0 QuorvanceShell/2.0 Quorvance/0.1";
  return ua;
}

http::Options default_options() {
  http::Options o;
  o.user_agent = desktop_user_agent();
  o.total_timeout = std::chrono::seconds(30);
  o.connect_timeout = std::chrono::seconds(10);
  return o;
}

http::Options default_options(AppState& app) {
  const ClientOptions& set = app.state<sync::client::ClientOptions>();
  // Options that are set replace the defaults as a whole, not field by field.
  return set.http ? *set.http : default_options();
}

http::Options ask_options(AppState& app) {
  if (const auto& set = app.state<sync::client::ClientOptions>().http) return *set;
  http::Options o = default_options();
  o.total_timeout = std::chrono::seconds(120);
  o.connect_timeout = std::chrono::seconds(10);
  return o;
}

http::Options transfer_options(const http::Options& base) {
  http::Options o = base;
  // A total limit of 30 seconds gives a stall window of 30 seconds. One of 500 ms is cut to 0 by
  // duration_cast and then raised to 1, so the window is never zero.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(o.total_timeout);
  o.low_speed_bytes = 1024;
  o.low_speed_time = secs.count() > 0 ? secs : std::chrono::seconds(1);
  o.total_timeout = base.transfer_timeout;
  return o;
}

Result<QuorvanceClient> QuorvanceClient::create(std::string base, std::string token, std::optional<int64_t> team_id,
                                                http::Options options) {
  return QuorvanceClient(http::server_base(base), std::move(token), team_id, std::move(options));
}

void QuorvanceClient::with_team(http::Request& r) const {
  if (team_id_) r.headers.emplace_back("X-Team-Id", std::to_string(*team_id_));
}

Status QuorvanceClient::check_status(long status) {
  if (status >= 200 && status <= 299) return {};
  if (status == 429) return err("RateLimited");
  if (status == 401) return err("Unauthorized");
  const char* phrase = http::reason_phrase(status);
  // An empty phrase is replaced, so there is always some text after the number.
  return err("API error: " + std::to_string(status) + " " + (*phrase ? phrase : "<unknown status code>"));
}

bool QuorvanceClient::text_is_blank(const std::string& s) { return text::trim(s).empty(); }

Error QuorvanceClient::unreadable(const std::string& why) {
  log::line("desktop", "unreadable answer: " + why);
  return err("unknown");
}

bool valid_presigned_url(const std::string& url) { return http::allowed_url(url); }

std::string send_error(const http::Reply& r) {
  if (r.failure == http::Failure::connect || r.failure == http::Failure::build) return "offline";
  log::line("desktop", "no answer: " + r.failure_message);
  return "unknown";
}

std::string desktop_error(long status, std::string_view body) {
  std::optional<json> doc;
  // The body only refines the result: if it does not parse or is no object, the status decides
  // alone, and a 403 gives "Forbidden:".
  if (auto j = jsonx::parse(body); j.ok()) doc = std::move(*j);
  std::optional<std::string> raw;
  if (doc && doc->is_object()) {
    auto it = doc->find("error");
    if (it != doc->end() && it->is_string()) raw = it->get<std::string>();
  }
  // Text that is not a plain code is left out, so callers that compare these strings never meet a
  // free sentence. raw is kept apart because the 404 case needs to know that some text was there.
  const std::string code = raw && is_code(*raw) ? *raw : "";
  switch (status) {
    case 400: return "Invalid:" + code;
    case 401: return "Unauthorized";
    case 403: return "Forbidden:" + code;
    case 404:
      // Tests raw and not code: a 404 whose error text is no plain code still counts as an answer
      // from an existing route and gives "NotFound:".
      if (!raw || raw->empty()) return "RouteMissing";
      return "NotFound:" + code;
    case 405: return "RouteMissing";
    case 409: {
      // The remaining fields travel behind the code: error "stale" with version 4 gives
      // Conflict:stale {"version":4}, while error "stale" alone gives just "Conflict:stale".
      if (doc && doc->is_object() && !code.empty()) {
        json rest = json::object();  // byte-ordered keys
        for (auto it = doc->begin(); it != doc->end(); ++it)
          if (it.key() != "error") rest[it.key()] = it.value();
        if (!rest.empty()) return "Conflict:" + code + " " + jsonx::compact(rest);
      }
      return "Conflict:" + code;
    }
    case 429: return "RateLimited";
    case 503:
      // A non-empty code implies that doc is an object, so the find below needs no further check.
      // A missing or non-string "until" leaves the part after the colon empty; a 503 with another
      // code ends as "API error: 503".
      if (code == "assistant_unavailable") {
        std::string until;
        if (auto it = doc->find("until"); it != doc->end() && it->is_string()) until = it->get<std::string>();
        return "AssistantUnavailable:" + until;
      }
      break;
    default: break;
  }
  return "API error: " + std::to_string(status);
}

Result<std::string> QuorvanceClient::desktop_send(http::Request r) const {
  r.bearer = token_;
  r.headers.insert(r.headers.begin(), {"accept", "application/json"});
  with_team(r);
  http::Reply rep = http_.send(r);
  if (!rep.answered()) return err(send_error(rep));
  // Repaired once here, so that desktop_error and the callers both work on valid UTF-8.
  std::string body = text::repair_utf8(rep.body);
  // When the body was lost, an empty one is passed on, so a truncated text is never read for a
  // code and the status decides alone.
  if (rep.status < 200 || rep.status > 299) return err(desktop_error(rep.status, rep.body_error ? "" : body));
  // The server had already answered with a 2xx, so a write may have taken effect although the
  // caller gets "unknown".
  if (rep.body_error) {
    log::line("desktop", "answer lost after " + std::to_string(rep.status) + ": " + *rep.body_error);
    return err("unknown");
  }
  return body;
}

std::string QuorvanceClient::desktop_url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return base_ + "/api/v1/desktop/" + std::string(path);
}

Result<json> QuorvanceClient::desktop_json(const std::string& method, std::string_view path, const http::Pairs& query,
                                           const std::optional<json>& body) const {
  http::Request r;
  r.method = method;
  r.url = desktop_url(path);
  r.query = query;
  if (body) r.json_body(*body);
  auto text = desktop_send(std::move(r));
  if (!text.ok()) return text.take_error();
  // A 2xx answer without a body (204 after a write) is null, not a failure.
  if (text::trim(*text).empty()) return json(nullptr);
  auto j = jsonx::parse(*text);
  if (!j.ok()) return unreadable(j.error());
  return j;
}

http::Request QuorvanceClient::portal_request(const std::string& method, const std::string& path) const {
  http::Request r;
  r.method = method;
  // The path is appended as it stands, so it must begin with "/": the base has lost its trailing
  // slashes.
  r.url = base_ + path;
  r.bearer = token_;
  with_team(r);
  return r;
}

http::Request QuorvanceClient::bearer_request(const std::string& path) const {
  http::Request r = http::Request::get(base_ + path);
  r.bearer = token_;
  return r;
}

Result<std::string> QuorvanceClient::checked_body(const http::Request& r) const {
  http::Reply rep = http_.send(r);
  if (!rep.answered()) return err(rep.failure_message);
  QVX_TRY(check_status(rep.status));
  if (rep.body_error) return err(*rep.body_error);
  // A member of a local is not moved implicitly on return; without std::move the whole body would
  // be copied.
  return std::move(rep.body);
}

Result<std::string> QuorvanceClient::get_blob(const std::string& url) const {
  // Presigned addresses come from the server: https only, and never with
  // our credentials.
  if (!valid_presigned_url(url)) return err("refused transfer URL");
  // Goes out over http_, so the total limit of the ordinary calls applies, unlike in
  // download_blob.
  return checked_body(http::Request::get(url));
}

Result<http::Downloaded> QuorvanceClient::download_blob(const std::string& url, const std::filesystem::path& target,
                                                        const http::DownloadCheck& check) const {
  if (!valid_presigned_url(url)) return err("refused transfer URL");
  auto got = transfer_.download(http::Request::get(url), target, check);
  if (auto* ok = std::get_if<http::Downloaded>(&got)) return *ok;
  const auto& e = std::get<http::DownloadError>(got);
  // An HTTP status takes precedence over the client's message. One from 200 to 299 passes
  // check_status, so such an error falls through to e.message.
  if (e.status) {
    Status st = check_status(e.status);
    if (!st.ok()) return st.take_error();
  }
  return err(e.message);
}

Result<QuorvanceClient> SignedIn::client(std::optional<int64_t> team, http::Options options) const {
  // The token is copied, so one SignedIn can make clients for several teams.
  return QuorvanceClient::create(config.dashboard_url, token, team, std::move(options));
}

Result<SignedIn> signed_in(AppState& app, const char* when_signed_out) {
  auto token = auth::get_token();
  if (!token.ok()) return token.take_error();
  if (!token->has_value()) return err(when_signed_out);
  AppConfig c = AppConfig::load(app.folders());
  // The address checked here is the one moved into SignedIn below, so the client is built for the
  // same server the token was matched with.
  if (!auth::token_issued_by(app.folders(), c.dashboard_url)) return err(when_signed_out);
  return SignedIn{std::move(c), std::move(**token)};
}

Result<QuorvanceClient> portal_client(AppState& app, std::optional<int64_t> team_override) {
  auto who = signed_in(app, "Unauthorized");
  if (!who.ok()) return who.take_error();
  // An absent override means the selected team, so a caller cannot use it to ask for no team. When
  // neither is set, no X-Team-Id goes out.
  return who->client(team_override ? team_override : who->config.selected_team_id, default_options(app));
}

Result<json> desktop_api(AppState& app, const std::string& method, std::string_view path, const http::Pairs& query,
                         const std::optional<json>& body) {
  // Sign-in and configuration are read again for each call, so a changed server or team counts
  // from the next call on.
  auto client = portal_client(app, std::nullopt);
  if (!client.ok()) return client.take_error();
  return client->desktop_json(method, path, query, body);
}

}  // namespace qvx::sync::client
