// The portal calls of team projects: the synchronisation manifest, the file
// confirmations and deletions, the presigned transfers, and the creation,
// listing and retirement of portal projects.
#include <string>

#include "sync/client/client.h"
#include "sync/vemble/paths.h"

namespace qvx::sync::client {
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
  return QuorvanceClient::check_status(rep.status);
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

}  // namespace

http::Request QuorvanceClient::team_request(const std::string& method, const std::string& path,
                                            const ordered_json& body) const {
  http::Request r = portal_request(method, kVemblespaceApi + path);
  r.raw_body(body.dump(), "application/json");
  return r;
}

Result<ManifestResp> QuorvanceClient::vemble_manifest(const ManifestReq& req) const {
  http::Reply rep = http_.send(team_request("POST", "sync/manifest", to_json(req)));
  QVX_TRY(answer_status(rep, true));
  if (rep.body_error) return err(*rep.body_error);
  auto m = read_manifest_resp(rep.body);
  if (!m.ok()) return err("error decoding response body: " + m.error());
  return m;
}

Status QuorvanceClient::put_blob(const std::string& url, const std::string& bytes) const {
  if (!valid_presigned_url(url)) return err("refused transfer URL");
  http::Request r;
  r.method = "PUT";
  r.url = url;  // exactly as signed: no query of ours, no credentials
  r.raw_body(bytes, "application/octet-stream");
  http::Reply rep = transfer_.send(r);
  if (!rep.answered()) return transfer_error(rep.failure_message, url);
  Status st = check_status(rep.status);
  if (!st.ok()) return st;
  if (rep.body_error) return transfer_error(*rep.body_error, url);
  return {};
}

Result<http::Downloaded> QuorvanceClient::get_blob(const std::string& url, const std::filesystem::path& target,
                                                   const std::string& expected_hash) const {
  // Without a usable hash nothing can be checked, so nothing is fetched.
  if (!vemble::is_content_hash(expected_hash)) return err("invalid serverHash in the portal's answer");
  auto got = download_blob(url, target, {.blake3 = expected_hash});
  if (!got.ok()) return transfer_error(got.error(), url);
  return got;
}

Result<FileVerdict> QuorvanceClient::vemble_confirm_file(int64_t project_id, const ConfirmReq& req) const {
  const std::string path = "sync/projects/" + std::to_string(project_id) + "/files";
  http::Reply rep = http_.send(team_request("POST", path, to_json(req)));
  if (rep.answered() && rep.status == 409) return conflict_verdict(rep);
  QVX_TRY(answer_status(rep));
  if (rep.body_error) return err(*rep.body_error);
  auto ok = read_confirm_ok(rep.body);
  if (!ok.ok()) return err("error decoding response body: " + ok.error());
  return FileVerdict{false, ok->new_hash};
}

Result<FileVerdict> QuorvanceClient::vemble_delete_file(int64_t project_id, const DeleteReq& req) const {
  const std::string path = "sync/projects/" + std::to_string(project_id) + "/files";
  http::Reply rep = http_.send(team_request("DELETE", path, to_json(req)));
  if (rep.answered() && rep.status == 409) return conflict_verdict(rep);
  QVX_TRY(answer_status(rep));
  return FileVerdict{};
}

Result<CreatedProject> QuorvanceClient::create_remote_project(const std::string& name) const {
  ordered_json body;
  body["name"] = name;
  body["visibility"] = "team";
  http::Reply rep = http_.send(team_request("POST", "projects", body));
  if (rep.answered() && rep.status == 409) return err("name-taken");
  QVX_TRY(answer_status(rep));
  if (rep.body_error) return err(*rep.body_error);
  auto created = read_create_project(rep.body);
  if (!created.ok()) return err("error decoding response body: " + created.error());
  return created->project;
}

Status QuorvanceClient::retire_remote_project(int64_t project_id) const {
  ordered_json body;
  body["projectId"] = project_id;
  http::Reply rep = http_.send(team_request("POST", "projects/retire", body));
  if (rep.answered() && rep.status == 403) return err("Forbidden");
  return answer_status(rep, true);
}

}  // namespace qvx::sync::client
