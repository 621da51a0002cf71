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
  return set.http ? *set.http : default_options();
}

http::Options transfer_options(const http::Options& base) {
  http::Options o = base;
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
  return err("API error: " + std::to_string(status) + " " + (*phrase ? phrase : "<unknown status code>"));
}

bool QuorvanceClient::text_is_blank(const std::string& s) { return text::trim(s).empty(); }

Error QuorvanceClient::unreadable(const std::string& why) {
  log::line("desktop", "unreadable answer: " + why);
  return err("unknown");
}

std::string send_error(const http::Reply& r) {
  if (r.failure == http::Failure::connect || r.failure == http::Failure::build) return "offline";
  log::line("desktop", "no answer: " + r.failure_message);
  return "unknown";
}

std::string desktop_error(long status, std::string_view body) {
  std::optional<json> doc;
  if (auto j = jsonx::parse(body); j.ok()) doc = std::move(*j);
  std::optional<std::string> raw;
  if (doc && doc->is_object()) {
    auto it = doc->find("error");
    if (it != doc->end() && it->is_string()) raw = it->get<std::string>();
  }
  const std::string code = raw && is_code(*raw) ? *raw : "";
  switch (status) {
    case 400: return "Invalid:" + code;
    case 401: return "Unauthorized";
    case 403: return "Forbidden:" + code;
    case 404:
      if (!raw || raw->empty()) return "RouteMissing";
      return "NotFound:" + code;
    case 405: return "RouteMissing";
    case 409: {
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
  std::string body = text::repair_utf8(rep.body);
  if (rep.status < 200 || rep.status > 299) return err(desktop_error(rep.status, rep.body_error ? "" : body));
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

Result<FactsResponse> QuorvanceClient::desktop_project_facts(int64_t cloud_id) const {
  http::Request r;
  r.url = desktop_url("projects/" + std::to_string(cloud_id) + "/facts");
  return desktop_record<FactsResponse>(std::move(r), read_facts);
}

Result<knowledge_pages::PagesResponse> QuorvanceClient::desktop_pages(uint32_t collection_id) const {
  http::Request r;
  r.url = desktop_url("collections/" + std::to_string(collection_id) + "/pages");
  return desktop_record<knowledge_pages::PagesResponse>(std::move(r), knowledge_pages::read_pages_response);
}

http::Request QuorvanceClient::portal_request(const std::string& method, const std::string& path) const {
  http::Request r;
  r.method = method;
  r.url = base_ + path;
  r.bearer = token_;
  with_team(r);
  return r;
}

Result<std::string> QuorvanceClient::checked_body(const http::Request& r) const {
  http::Reply rep = http_.send(r);
  if (!rep.answered()) return err(rep.failure_message);
  QVX_TRY(check_status(rep.status));
  if (rep.body_error) return err(*rep.body_error);
  return std::move(rep.body);
}

Result<ManifestResponse> QuorvanceClient::get_manifest() const {
  auto body = checked_body(portal_request("GET", "/api/v1/sync/manifest"));
  if (!body.ok()) return body.take_error();
  auto m = read_manifest(*body);
  if (!m.ok()) return err("error decoding response body: " + m.error());
  return m;
}

Result<std::vector<RemoteProject>> QuorvanceClient::list_remote_projects() const {
  auto body = checked_body(portal_request("GET", "/api/v1/vemblespace/projects"));
  if (!body.ok()) return body.take_error();
  auto p = read_remote_projects(*body);
  if (!p.ok()) return err("error decoding response body: " + p.error());
  return std::move(p->projects);
}

Result<std::string> QuorvanceClient::get_blob(const std::string& url) const {
  // Presigned addresses come from the server: https only, and never with
  // our credentials.
  if (!valid_presigned_url(url)) return err("refused transfer URL");
  return checked_body(http::Request::get(url));
}

Result<http::Downloaded> QuorvanceClient::download_blob(const std::string& url, const std::filesystem::path& target,
                                                        const http::DownloadCheck& check) const {
  if (!valid_presigned_url(url)) return err("refused transfer URL");
  auto got = transfer_.download(http::Request::get(url), target, check);
  if (auto* ok = std::get_if<http::Downloaded>(&got)) return *ok;
  const auto& e = std::get<http::DownloadError>(got);
  if (e.status) {
    Status st = check_status(e.status);
    if (!st.ok()) return st.take_error();
  }
  return err(e.message);
}

Result<QuorvanceClient> portal_client(AppState& app, std::optional<int64_t> team_override) {
  auto token = auth::get_token();
  if (!token.ok()) return token.take_error();
  if (!token->has_value()) return err("Unauthorized");
  AppConfig c = AppConfig::load(app.folders());
  if (!auth::token_issued_by(app.folders(), c.dashboard_url)) return err("Unauthorized");
  return QuorvanceClient::create(c.dashboard_url, **token, team_override ? team_override : c.selected_team_id,
                                 default_options(app));
}

Result<json> desktop_api(AppState& app, const std::string& method, std::string_view path, const http::Pairs& query,
                         const std::optional<json>& body) {
  auto client = portal_client(app, std::nullopt);
  if (!client.ok()) return client.take_error();
  return client->desktop_json(method, path, query, body);
}

}  // namespace qvx::sync::client

// ---- collection download ----------------------------------------------------

namespace qvx::sync::client {

namespace {
constexpr uint32_t kCardsPerPage = 500;
}  // namespace

http::Request QuorvanceClient::bearer_request(const std::string& path) const {
  http::Request r = http::Request::get(base_ + path);
  r.bearer = token_;
  return r;
}

Result<CardsResponse> QuorvanceClient::get_cards(uint32_t collection_id, uint32_t page) const {
  http::Request r = bearer_request("/api/v1/sync/collections/" + std::to_string(collection_id) + "/cards");
  r.query = {{"page", std::to_string(page)}, {"limit", std::to_string(kCardsPerPage)}};
  auto body = checked_body(r);
  if (!body.ok()) return body.take_error();
  auto cards = read_cards(*body);
  if (!cards.ok()) return err("error decoding response body: " + cards.error());
  return cards;
}

Result<std::vector<Card>> QuorvanceClient::get_all_cards(uint32_t collection_id) const {
  std::vector<Card> all;
  uint64_t max_pages = 0;
  uint32_t announced = 0;
  for (uint32_t page = 1;; ++page) {
    auto got = get_cards(collection_id, page);
    if (!got.ok()) return got.take_error();
    const bool more = got->pagination.has_next_page;
    const bool empty = got->cards.empty();
    if (page == 1) {
      announced = got->pagination.total_count;
      max_pages = (uint64_t{announced} + kCardsPerPage - 1) / kCardsPerPage + 1;
    }
    for (auto& c : got->cards) all.push_back(std::move(c));
    if (!more) break;
    // The server says there is more; believe it only while it keeps
    // sending cards and stays near the count it announced.
    if (empty) {
      log::line("sync", "  Page " + std::to_string(page) + " had no cards but announced more; stopping");
      break;
    }
    if (page >= max_pages) {
      log::line("sync", "  Stopping after " + std::to_string(page) + " pages: the server announced " +
                            std::to_string(announced) + " cards but kept announcing more");
      break;
    }
  }
  return all;
}

Result<std::vector<SourceFile>> QuorvanceClient::get_sources(uint32_t collection_id) const {
  auto body = checked_body(bearer_request("/api/v1/sync/collections/" + std::to_string(collection_id) + "/sources"));
  if (!body.ok()) return body.take_error();
  auto doc = jsonx::parse(*body);
  if (!doc.ok()) return err("error decoding response body: " + doc.error());
  json list = nullptr;
  if (doc->is_object())
    if (auto it = doc->find("sources"); it != doc->end()) list = *it;
  auto sources = read_source_files(list);
  if (!sources.ok()) log::line("sync", "  Sources deserialization error: " + sources.error());
  return sources;
}

}  // namespace qvx::sync::client
