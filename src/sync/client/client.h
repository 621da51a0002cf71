// The portal client: one handle per command or synchronisation pass that
// carries the portal's base URL, the desktop bearer token and the team the
// requests act for, and turns every failure into one short error string
// from a fixed set ("offline", "unknown", "Unauthorized", "RateLimited",
// "RouteMissing", "Invalid:{code}", "Forbidden:{code}", "NotFound:{code}",
// "Conflict:{code}[ {fields}]", "AssistantUnavailable:{until}",
// "API error: {status}"). Callers compare some of them exactly.
//
// Calls under "/api/v1/desktop/" use the desktop mapping, which reads the
// error code from the JSON body; everything else uses `check_status`, which
// looks at the status alone. The endpoints and their records live with
// the components that call them; this handle knows none of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state.h"
#include "config.h"
#include "util/http.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::sync::client {

// "Mozilla/5.0 {window shell}/2.0 Quorvance/0.1".
const std::string& desktop_user_agent();

// 30-second total and 10-second connection limits, the desktop user agent.
http::Options default_options();

// The portal client's limits for one application, held by its AppState:
// the defaults unless a test shortened them before its calls.
struct ClientOptions {
  std::optional<http::Options> http;
};
// The application's limits: its ClientOptions, else the defaults.
http::Options default_options(AppState& app);

// For file transfers: the connection limit and user agent of `base`, a
// stall limit as long as the total one (under 1 KiB a second for that long
// aborts), and as total limit `base.transfer_timeout` (none unless set).
http::Options transfer_options(const http::Options& base);

// The limits of one question: 120 seconds for the whole exchange, 10 to
// connect, the desktop user agent; a test's shortened limits when it set
// them for the application.
http::Options ask_options(AppState& app);

class QuorvanceClient {
 public:
  // Trailing "/" characters are removed from the base; nothing else is
  // checked here (the HTTP client refuses what it may not reach).
  static Result<QuorvanceClient> create(std::string base, std::string token, std::optional<int64_t> team_id,
                                        http::Options options = default_options());

  const std::string& base() const { return base_; }
  const std::optional<int64_t>& team_id() const { return team_id_; }

  // Adds "X-Team-Id" when a team is set.
  void with_team(http::Request& r) const;

  // Success for 2xx; else "RateLimited", "Unauthorized" or
  // "API error: {status} {reason}".
  static Status check_status(long status);

  // The desktop mapping: bearer, accept JSON, team header; the answer body
  // of a 2xx answer, or the error string.
  Result<std::string> desktop_send(http::Request r) const;
  // The desktop call under "/api/v1/desktop/{path}" (leading "/" removed);
  // an empty 2xx body is JSON null.
  Result<json> desktop_json(const std::string& method, std::string_view path, const http::Pairs& query,
                            const std::optional<json>& body) const;
  // A desktop call decoded into a record; an unreadable answer is "unknown".
  template <typename T>
  Result<T> desktop_record(http::Request r, Result<T> (*read)(std::string_view)) const {
    auto body = desktop_send(std::move(r));
    if (!body.ok()) return body.take_error();
    // An empty 2xx body reads as the record's empty form.
    auto v = read(text_is_blank(*body) ? std::string_view("{}") : std::string_view(*body));
    if (!v.ok()) return unreadable(v.error());
    return v;
  }

  // GET of a presigned URL exactly as received: no bearer, no team header,
  // held in memory and unchecked.
  Result<std::string> get_blob(const std::string& url) const;
  // The same GET streamed into `target` through a temporary sibling that is
  // checked (size, SHA-256 or BLAKE3 as `check` asks) before it is renamed
  // over `target`; on any failure `target` is left as it was. A large file
  // is not held to the 30-second limit of the other calls: the connection
  // gets its 10 seconds and the transfer then fails only when it stalls.
  // Errors: the HTTP client's description, or `check_status`'s string.
  Result<http::Downloaded> download_blob(const std::string& url, const std::filesystem::path& target,
                                         const http::DownloadCheck& check) const;

  // A request to B + path with the bearer and the team header; used by the
  // components that build their own portal routes.
  http::Request portal_request(const std::string& method, const std::string& path) const;
  // A GET of B + path with the bearer alone: no team and no accept header.
  http::Request bearer_request(const std::string& path) const;
  // B + "/api/v1/desktop/" + path, every leading "/" of the path removed.
  std::string desktop_url(std::string_view path) const;
  http::Reply send(const http::Request& r) const { return http_.send(r); }
  // Sent on the transfer connections (presigned uploads), which keep
  // `transfer_options` of this client's limits.
  http::Reply send_transfer(const http::Request& r) const { return transfer_.send(r); }
  // Transport failure (the HTTP client's text), `check_status`, a lost
  // body, else the body.
  Result<std::string> checked_body(const http::Request& r) const;

  // Logs "[desktop] unreadable answer: {why}" and gives "unknown".
  static Error unreadable(const std::string& why);
  static bool text_is_blank(const std::string& s);

 private:
  QuorvanceClient(std::string base, std::string token, std::optional<int64_t> team, http::Options o)
      : base_(std::move(base)),
        token_(std::move(token)),
        team_id_(team),
        http_(std::move(o)),
        transfer_(transfer_options(http_.options())) {}

  std::string base_;
  std::string token_;
  std::optional<int64_t> team_id_;
  http::Client http_;
  // The presigned uploads and streamed downloads: `transfer_options` of
  // http_'s, built once so its connections are kept from file to file.
  http::Client transfer_;
};

// A presigned transfer address: https only (the loopback test entry too in
// test builds).
bool valid_presigned_url(const std::string& url);

// "offline" for a connection failure or a request that cannot be built;
// otherwise logs "[desktop] no answer: {}" and gives "unknown".
std::string send_error(const http::Reply& r);

// The desktop mapping of an unsuccessful status and its body.
std::string desktop_error(long status, std::string_view body);

// The signed-in user's way to the configured portal: the stored token,
// held only when the configured server issued it (another server's token
// is never sent), and the configuration read with it. A command takes it
// before its other checks, so that a signed-out user hears that first, and
// builds the client once it knows the team.
struct SignedIn {
  AppConfig config;
  std::string token;
  // The client of `config.dashboard_url` for `team` with `options`.
  Result<QuorvanceClient> client(std::optional<int64_t> team, http::Options options) const;
};

// `when_signed_out` when no token is stored or another server issued it;
// the keyring's error text when it cannot be read. Callers keep the code
// their pages know: "Unauthorized" (desktop and knowledge calls) or
// "not_signed_in" (team projects).
Result<SignedIn> signed_in(AppState& app, const char* when_signed_out);

// The client for the signed-in user ("Unauthorized" otherwise), the
// configured portal and the team override, else the selected team, with
// the application's limits.
Result<QuorvanceClient> portal_client(AppState& app, std::optional<int64_t> team_override);

Result<json> desktop_api(AppState& app, const std::string& method, std::string_view path,
                         const http::Pairs& query, const std::optional<json>& body);

}  // namespace qvx::sync::client
