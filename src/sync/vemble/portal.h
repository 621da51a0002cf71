// The team-project sync's side of the portal: the port a pass talks to
// (`VembleClient`, so a test can put a scripted portal behind the pass) and
// `TeamPortal`, the real one, which also lists, creates and retires portal
// projects and reads and changes the organisation's groups and a project's
// grants. Every call goes under B + "/api/v1/vemblespace/" for the client's
// team, through the portal client's bearer and error mapping.
//
// Presigned transfer addresses are credentials: they are refused unless
// https (or the loopback test entry), are sent exactly as received without
// the bearer or the team header, and never appear in an error text or a log
// line; callers name the file instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/client/client.h"
#include "sync/vemble/records.h"
#include "util/http.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::sync::vemble {

// Where the team calls live on the portal.
inline constexpr char kVemblespaceApi[] = "/api/v1/vemblespace/";

// What the portal said to a file confirmation or deletion: done, or a
// conflict (409). `hash` is the new content's hash after a confirmation and
// the portal's current hash in a conflict when it named one; it is always 64
// lower-case hex digits, since it names files on disk.
struct FileVerdict {
  bool conflict = false;
  std::optional<std::string> hash;
};

// The portal operations of a team-project pass.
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

class TeamPortal final : public VembleClient {
 public:
  explicit TeamPortal(client::QuorvanceClient portal) : portal_(std::move(portal)) {}
  // As `client::QuorvanceClient::create`.
  static Result<TeamPortal> create(std::string base, std::string token, std::optional<int64_t> team_id,
                                   http::Options options = client::default_options());

  const client::QuorvanceClient& portal() const { return portal_; }

  Result<ManifestResp> vemble_manifest(const ManifestReq& req) const override;
  Status put_blob(const std::string& url, const std::string& bytes) const override;
  Result<http::Downloaded> get_blob(const std::string& url, const std::filesystem::path& target,
                                    const std::string& expected_hash) const override;
  Result<FileVerdict> vemble_confirm_file(int64_t project_id, const ConfirmReq& req) const override;
  Result<FileVerdict> vemble_delete_file(int64_t project_id, const DeleteReq& req) const override;

  // GET B + "/api/v1/vemblespace/projects": the selected team's projects,
  // tombstones (status "moved") among them.
  Result<std::vector<RemoteProject>> list_remote_projects() const;
  // POST B + "/api/v1/vemblespace/projects" {name, visibility "team"} for
  // this client's team: "name-taken" for 409, else `check_status`.
  Result<CreatedProject> create_remote_project(const std::string& name) const;
  // POST B + "/api/v1/vemblespace/projects/retire" {projectId}; build the
  // client with the project's own team. "NotFound" for 404 (the caller then
  // looks for the tombstone), "Forbidden" for 403, else `check_status`.
  Status retire_remote_project(int64_t project_id) const;

  // ---- groups, members and project grants ----
  // One request each, acting for this client's team. A transport failure
  // is the HTTP client's text; the statuses named below come before
  // `check_status`. The lists and the new group are the portal's JSON
  // unread, in its own key order ("error decoding response body: ..." when
  // it is not JSON); the other changes answer nothing and leave the body
  // unread. Integers go in decimal.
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

 private:
  // A portal request under the team API, with a JSON body written in the
  // record's key order.
  http::Request team_request(const std::string& method, const std::string& path, const ordered_json& body) const;
  http::Request team_request(const std::string& method, const std::string& path) const;

  client::QuorvanceClient portal_;
};

}  // namespace qvx::sync::vemble
