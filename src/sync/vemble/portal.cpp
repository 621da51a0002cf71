// The portal calls of team projects: the synchronisation manifest, the file
// confirmations and deletions, the presigned transfers, the creation,
// listing and retirement of portal projects, and the organisation's access
// groups and the grants of a shared project. Group and grant answers are
// the page's to read, so nothing here decodes them: a list passes on as the
// portal wrote it.
#include "sync/vemble/portal.h"

#include <initializer_list>
#include <string>

#include "sync/vemble/paths.h"

namespace qvx::sync::vemble {
namespace {

// A presigned address is a credential until it expires: take it out of any
// text libcurl or the download writer produced, whole and by its query (the
// signature), so an error text can be shown and logged safely.
std::string without_address(std::string text, const std::string& url) {
  auto scrub = [&](const std::string& secret) {
    if (secret.empty()) return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), "<transfer address>");
  };
  scrub(url);
  if (auto q = url.find('?'); q != std::string::npos) scrub(url.substr(q + 1));
  return text;
}

Error transfer_error(const std::string& text, const std::string& url) { return err(without_address(text, url)); }

// Transport failure, then the status: "NotFound" for 404 where the caller
// tells a missing project apart, else `check_status`.
Status answer_status(const http::Reply& rep, bool not_found = false) {
  if (!rep.answered()) return err(rep.failure_message);
  if (rep.status == 404 && not_found) return err("NotFound");
  return client::QuorvanceClient::check_status(rep.status);
}

// A 409 to a confirmation or deletion: an empty body names no hash.
Result<FileVerdict> conflict_verdict(const http::Reply& rep) {
  if (rep.body_error) return err(*rep.body_error);
  if (rep.body.find_first_not_of(" \t\r\n") == std::string::npos) return FileVerdict{true, std::nullopt};
  auto body = read_conflict(rep.body);
  if (!body.ok()) return err("error decoding response body: " + body.error());
  // The reader took only a hash of the one allowed form.
  return FileVerdict{true, body->server_hash};
}

// A status the call names itself, checked before `check_status`.
struct OwnStatus {
  long status;
  const char* error;
};

Status own_answer_status(const http::Reply& rep, std::initializer_list<OwnStatus> own) {
  if (!rep.answered()) return err(rep.failure_message);
  for (const OwnStatus& o : own)
    if (rep.status == o.status) return err(o.error);
  return client::QuorvanceClient::check_status(rep.status);
}

Result<ordered_json> json_answer(const http::Reply& rep, std::initializer_list<OwnStatus> own = {}) {
  QVX_TRY(own_answer_status(rep, own));
  if (rep.body_error) return err(*rep.body_error);
  auto doc = jsonx::parse_ordered(rep.body);
  if (!doc.ok()) return err("error decoding response body: " + doc.error());
  return doc;
}

constexpr std::initializer_list<OwnStatus> kGrantStatuses = {{404, "NotFound"}, {403, "Forbidden"}};

std::string group_path(int64_t group_id) { return "groups/" + std::to_string(group_id); }

}  // namespace

Result<TeamPortal> TeamPortal::create(std::string base, std::string token, std::optional<int64_t> team_id,
                                      http::Options options) {
  auto portal = client::QuorvanceClient::create(std::move(base), std::move(token), team_id, std::move(options));
  if (!portal.ok()) return portal.take_error();
  return TeamPortal(std::move(*portal));
}

http::Request TeamPortal::team_request(const std::string& method, const std::string& path) const {
  return portal_.portal_request(method, kVemblespaceApi + path);
}

http::Request TeamPortal::team_request(const std::string& method, const std::string& path,
                                       const ordered_json& body) const {
  http::Request r = team_request(method, path);
  r.raw_body(body.dump(), "application/json");
  return r;
}

Result<std::vector<RemoteProject>> TeamPortal::list_remote_projects() const {
  auto body = portal_.checked_body(team_request("GET", "projects"));
  if (!body.ok()) return body.take_error();
  auto p = read_remote_projects(*body);
  if (!p.ok()) return err("error decoding response body: " + p.error());
  return std::move(p->projects);
}

Result<ManifestResp> TeamPortal::vemble_manifest(const ManifestReq& req) const {
  http::Reply rep = portal_.send(team_request("POST", "sync/manifest", to_json(req)));
  QVX_TRY(answer_status(rep, true));
  if (rep.body_error) return err(*rep.body_error);
  auto m = read_manifest_resp(rep.body);
  if (!m.ok()) return err("error decoding response body: " + m.error());
  return m;
}

Status TeamPortal::put_blob(const std::string& url, const std::string& bytes) const {
  if (!client::valid_presigned_url(url)) return err("refused transfer URL");
  http::Request r;
  r.method = "PUT";
  r.url = url;  // exactly as signed: no query of ours, no credentials
  r.raw_body(bytes, "application/octet-stream");
  http::Reply rep = portal_.send_transfer(r);
  if (!rep.answered()) return transfer_error(rep.failure_message, url);
  Status st = client::QuorvanceClient::check_status(rep.status);
  if (!st.ok()) return st;
  if (rep.body_error) return transfer_error(*rep.body_error, url);
  return {};
}

Result<http::Downloaded> TeamPortal::get_blob(const std::string& url, const std::filesystem::path& target,
                                              const std::string& expected_hash) const {
  // Without a usable hash nothing can be checked, so nothing is fetched.
  if (!is_content_hash(expected_hash)) return err("invalid serverHash in the portal's answer");
  auto got = portal_.download_blob(url, target, {.blake3 = expected_hash});
  if (!got.ok()) return transfer_error(got.error(), url);
  return got;
}

Result<FileVerdict> TeamPortal::vemble_confirm_file(int64_t project_id, const ConfirmReq& req) const {
  const std::string path = "sync/projects/" + std::to_string(project_id) + "/files";
  http::Reply rep = portal_.send(team_request("POST", path, to_json(req)));
  if (rep.answered() && rep.status == 409) return conflict_verdict(rep);
  QVX_TRY(answer_status(rep));
  if (rep.body_error) return err(*rep.body_error);
  auto ok = read_confirm_ok(rep.body);
  if (!ok.ok()) return err("error decoding response body: " + ok.error());
  return FileVerdict{false, ok->new_hash};
}

Result<FileVerdict> TeamPortal::vemble_delete_file(int64_t project_id, const DeleteReq& req) const {
  const std::string path = "sync/projects/" + std::to_string(project_id) + "/files";
  http::Reply rep = portal_.send(team_request("DELETE", path, to_json(req)));
  if (rep.answered() && rep.status == 409) return conflict_verdict(rep);
  QVX_TRY(answer_status(rep));
  return FileVerdict{};
}

Result<CreatedProject> TeamPortal::create_remote_project(const std::string& name) const {
  ordered_json body;
  body["name"] = name;
  body["visibility"] = "team";
  http::Reply rep = portal_.send(team_request("POST", "projects", body));
  if (rep.answered() && rep.status == 409) return err("name-taken");
  QVX_TRY(answer_status(rep));
  if (rep.body_error) return err(*rep.body_error);
  auto created = read_create_project(rep.body);
  if (!created.ok()) return err("error decoding response body: " + created.error());
  return created->project;
}

Status TeamPortal::retire_remote_project(int64_t project_id) const {
  ordered_json body;
  body["projectId"] = project_id;
  http::Reply rep = portal_.send(team_request("POST", "projects/retire", body));
  if (rep.answered() && rep.status == 403) return err("Forbidden");
  return answer_status(rep, true);
}

Result<ordered_json> TeamPortal::org_members() const {
  return json_answer(portal_.send(team_request("GET", "members")));
}

Result<ordered_json> TeamPortal::groups() const {
  return json_answer(portal_.send(team_request("GET", "groups")));
}

Result<ordered_json> TeamPortal::create_group(const std::string& name) const {
  ordered_json body;
  body["name"] = name;
  return json_answer(portal_.send(team_request("POST", "groups", body)), {{409, "name-taken"}});
}

Status TeamPortal::set_group_members(int64_t group_id, const json& members) const {
  ordered_json body;
  body["members"] = members;
  return own_answer_status(portal_.send(team_request("PUT", group_path(group_id), body)), {{403, "Forbidden"}});
}

Status TeamPortal::delete_group(int64_t group_id) const {
  return own_answer_status(portal_.send(team_request("DELETE", group_path(group_id))), {{403, "Forbidden"}});
}

Result<ordered_json> TeamPortal::project_grants(int64_t cloud_id) const {
  http::Request r = team_request("GET", "projects/grants");
  r.query = {{"projectId", std::to_string(cloud_id)}};
  return json_answer(portal_.send(r), kGrantStatuses);
}

Status TeamPortal::set_project_grants(int64_t cloud_id, const json& grants) const {
  ordered_json body;
  body["projectId"] = cloud_id;
  body["grants"] = grants;
  return own_answer_status(portal_.send(team_request("PUT", "projects/grants", body)), kGrantStatuses);
}

}  // namespace qvx::sync::vemble
