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
// looks at the status alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state.h"
#include "knowledge_pages/records.h"
#include "sync/records.h"
#include "sync/vemble/records.h"
#include "util/http.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::sync::client {

// Where the team calls live on the portal.
inline constexpr char kVemblespaceApi[] = "/api/v1/vemblespace/";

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

// What the portal said to a file confirmation or deletion: done, or a
// conflict (409). `hash` is the new content's hash after a confirmation and
// the portal's current hash in a conflict when it named one; it is always 64
// lower-case hex digits, since it names files on disk.
struct FileVerdict {
  bool conflict = false;
  std::optional<std::string> hash;
};

// The portal operations of a team-project pass (team.cpp), so a test
// can put a scripted portal behind the pass.
//
// Presigned transfer addresses are credentials: they are refused unless
// https (or the loopback test entry), are sent exactly as received without
// the bearer or the team header, and never appear in an error text or a log
// line; callers name the file instead.
class VembleClient {
 public:
  virtual ~VembleClient() = default;
  // POST B + "/api/v1/vemblespace/sync/manifest": "NotFound" for 404, else
  // `check_status`, the HTTP client's text for a transport failure or an
  // unreadable answer.
  virtual Result<ManifestResp> vemble_manifest(const ManifestReq& req) const = 0;
  // PUT of the bytes to a presigned upload address.
  virtual Status put_blob(const std::string& url, const std::string& bytes) const = 0;
  // GET of a presigned download address streamed into `target` through a
  // dot-named temporary sibling; the bytes' BLAKE3 must equal
  // `expected_hash` before the rename, else `target` is left as it was.
  virtual Result<http::Downloaded> get_blob(const std::string& url, const std::filesystem::path& target,
                                            const std::string& expected_hash) const = 0;
  // POST / DELETE B + "/api/v1/vemblespace/sync/projects/{id}/files":
  // 409 is a conflict; other statuses as `vemble_manifest` (404 included,
  // which is `check_status`'s "API error: 404 Not Found" here).
  virtual Result<FileVerdict> vemble_confirm_file(int64_t project_id, const ConfirmReq& req) const = 0;
  virtual Result<FileVerdict> vemble_delete_file(int64_t project_id, const DeleteReq& req) const = 0;
};

// Earlier (question, answer) pairs of a conversation, oldest first.
using ChatHistory = std::vector<std::pair<std::string, std::string>>;

// The limits of one question: 120 seconds for the whole exchange, 10 to
// connect, the desktop user agent; a test's shortened limits when it set
// them for the application.
http::Options ask_options(AppState& app);

class QuorvanceClient : public VembleClient {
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
  // An empty 2xx body reads as no facts and zero counts.
  Result<FactsResponse> desktop_project_facts(int64_t cloud_id) const;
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

  Result<ManifestResponse> get_manifest() const;

  // Portal pages of one collection (knowledge_pages/): GET under
  // "/api/v1/desktop/collections/{id}/pages". Two errors mean something to
  // the caller: "NotFound:collection_not_found" (hidden from this user) and
  // "RouteMissing" (this server publishes no pages).
  Result<knowledge_pages::PagesResponse> desktop_pages(uint32_t collection_id) const;

  // GET B + "/api/v1/vemblespace/projects": the selected team's projects,
  // tombstones (status "moved") among them.
  Result<std::vector<RemoteProject>> list_remote_projects() const;

  // ---- team projects (team.cpp) ----
  Result<ManifestResp> vemble_manifest(const ManifestReq& req) const override;
  Status put_blob(const std::string& url, const std::string& bytes) const override;
  Result<http::Downloaded> get_blob(const std::string& url, const std::filesystem::path& target,
                                    const std::string& expected_hash) const override;
  Result<FileVerdict> vemble_confirm_file(int64_t project_id, const ConfirmReq& req) const override;
  Result<FileVerdict> vemble_delete_file(int64_t project_id, const DeleteReq& req) const override;
  // POST B + "/api/v1/vemblespace/projects" {name, visibility "team"} for
  // this client's team: "name-taken" for 409, else `check_status`.
  Result<CreatedProject> create_remote_project(const std::string& name) const;
  // POST B + "/api/v1/vemblespace/projects/retire" {projectId}; build the
  // client with the project's own team. "NotFound" for 404 (the caller then
  // looks for the tombstone), "Forbidden" for 403, else `check_status`.
  Status retire_remote_project(int64_t project_id) const;

  // ---- groups, members and project grants (groups.cpp) ----
  // One request each under B + "/api/v1/vemblespace/", acting for this
  // client's team. A transport failure is the HTTP client's text; the
  // statuses named below come before `check_status`. The lists and the
  // new group are the portal's JSON unread, in its own key order ("error
  // decoding response body: ..." when it is not JSON); the other changes
  // answer nothing and leave the body unread. Integers go in decimal.
  // GET "members": the organisation's people.
  Result<ordered_json> org_members() const;
  // GET "groups": the organisation's access groups.
  Result<ordered_json> groups() const;
  // POST "groups" {name}: "name-taken" for 409.
  Result<ordered_json> create_group(const std::string& name) const;
  // PUT "groups/{id}" {members} (the value as given): "Forbidden" for 403.
  Status set_group_members(int64_t group_id, const json& members) const;
  // DELETE "groups/{id}": "Forbidden" for 403.
  Status delete_group(int64_t group_id) const;
  // GET "projects/grants?projectId={id}": "NotFound" for 404, "Forbidden"
  // for 403.
  Result<ordered_json> project_grants(int64_t cloud_id) const;
  // PUT "projects/grants" {projectId, grants} (the value as given): as
  // project_grants.
  Status set_project_grants(int64_t cloud_id, const json& grants) const;

  // ---- collection download: bearer only, no team and no accept header ----
  // One page of `limit=500` cards (pages count from 1).
  Result<CardsResponse> get_cards(uint32_t collection_id, uint32_t page) const;
  // Every page in order, until one says `hasNextPage` false. A server that
  // never does is cut short (logged): at a page without cards, and after
  // ceil(totalCount / 500) + 1 pages, `totalCount` taken from the first
  // page. Any failed page fails the whole list.
  Result<std::vector<Card>> get_all_cards(uint32_t collection_id) const;
  // The `sources` list of the collection (an absent member reads as null,
  // which is not a list and fails, logged as a deserialization error).
  Result<std::vector<SourceFile>> get_sources(uint32_t collection_id) const;
  // GET of a presigned URL exactly as received: no bearer, no team header,
  // held in memory and unchecked; team-project files use the streamed
  // `get_blob` above.
  Result<std::string> get_blob(const std::string& url) const;
  // The same GET streamed into `target` through a temporary sibling that is
  // checked (size, SHA-256 or BLAKE3 as `check` asks) before it is renamed
  // over `target`; on any failure `target` is left as it was. A large file
  // is not held to the 30-second limit of the other calls: the connection
  // gets its 10 seconds and the transfer then fails only when it stalls.
  // Errors: the HTTP client's description, or `check_status`'s string.
  Result<http::Downloaded> download_blob(const std::string& url, const std::filesystem::path& target,
                                         const http::DownloadCheck& check) const;

  // --- Questions to a collection and answer feedback (ask.cpp) ---
  // A question may keep the server busy far longer than other calls, so
  // build the client for one question with `ask_options`; these calls use
  // this client's own HTTP client and limits. Request bodies are written
  // with their keys in alphabetical order.
  //
  // POST B + "/api/v1/desktop/collections/{id}/ask" {chat_history, mode
  // "full", question}: the desktop mapping ("offline", "RouteMissing" for a
  // server without the route, "AssistantUnavailable:{until}", ...); a body
  // that is lost or does not read is "unknown".
  Result<DesktopAskResponse> desktop_ask(uint32_t collection_id, const std::string& question,
                                         const ChatHistory& history) const;
  // The older route, POST B + "/api/v1/collections/{id}/ask" with the same
  // body and `stream` false, bearer only (no accept, no team): the HTTP
  // client's own text when nothing is sent or the body does not read,
  // "NotFound" for 404, else `check_status`.
  Result<AskResponse> ask(uint32_t collection_id, const std::string& question, const ChatHistory& history) const;
  // PATCH B + "/api/messages/{id}/feedback" {feedbackId, feedbackType}
  // with the desktop mapping; the answer is dropped.
  Status message_feedback(int64_t message_id, std::optional<int64_t> feedback_id,
                          const std::string& feedback_type) const;
  // POST B + "/api/v1/collections/{id}/feedback" with the desktop mapping:
  // the answer's JSON (null for an empty body).
  Result<json> collection_feedback(uint32_t collection_id, const json& body) const;

  // A request to B + path with the bearer and the team header; used by the
  // components that build their own portal routes.
  http::Request portal_request(const std::string& method, const std::string& path) const;
  http::Reply send(const http::Request& r) const { return http_.send(r); }

 private:
  QuorvanceClient(std::string base, std::string token, std::optional<int64_t> team, http::Options o)
      : base_(std::move(base)),
        token_(std::move(token)),
        team_id_(team),
        http_(std::move(o)),
        transfer_(transfer_options(http_.options())) {}
  static Error unreadable(const std::string& why);
  // B + "/api/v1/desktop/" + path, every leading "/" of the path removed.
  std::string desktop_url(std::string_view path) const;
  static bool text_is_blank(const std::string& s);
  // B + path with the bearer alone.
  http::Request bearer_request(const std::string& path) const;
  // Transport failure, status check, then the body.
  Result<std::string> checked_body(const http::Request& r) const;
  // A portal request with a JSON body written in the record's key order.
  http::Request team_request(const std::string& method, const std::string& path, const ordered_json& body) const;

  std::string base_;
  std::string token_;
  std::optional<int64_t> team_id_;
  http::Client http_;
  // The presigned uploads and streamed downloads: `transfer_options` of
  // http_'s, built once so its connections are kept from file to file.
  http::Client transfer_;
};

// "offline" for a connection failure or a request that cannot be built;
// otherwise logs "[desktop] no answer: {}" and gives "unknown".
std::string send_error(const http::Reply& r);

// The desktop mapping of an unsuccessful status and its body.
std::string desktop_error(long status, std::string_view body);

// The client for the signed-in user: token (none: "Unauthorized"; a token
// issued by another server than the configured one is never sent), the
// configured portal and the team override, else the selected team.
Result<QuorvanceClient> portal_client(AppState& app, std::optional<int64_t> team_override);

Result<json> desktop_api(AppState& app, const std::string& method, std::string_view path,
                         const http::Pairs& query, const std::optional<json>& body);

}  // namespace qvx::sync::client
