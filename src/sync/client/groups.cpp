// The portal calls behind the organisation's access groups and the grants
// of a shared project. The answers are the page's to read, so nothing here
// decodes them: a list passes on as the portal wrote it.
#include <initializer_list>
#include <string>

#include "sync/client/client.h"

namespace qvx::sync::client {
namespace {

// A status the call names itself, checked before `check_status`.
struct OwnStatus {
  long status;
  const char* error;
};

// The order decides the error text: a reply that never arrived has no status to judge, then the
// call's own list wins, and `check_status` sees what is left. With {{409, "name-taken"}} a 409
// gives "name-taken", while a 500 goes on to `check_status`. The body is not looked at here.
Status answer_status(const http::Reply& rep, std::initializer_list<OwnStatus> own) {
  if (!rep.answered()) return err(rep.failure_message);
  for (const OwnStatus& o : own)
    if (rep.status == o.status) return err(o.error);
  return QuorvanceClient::check_status(rep.status);
}

// The body is parsed only once the status has passed, so an error page is not mistaken for an
// answer. `body_error` is tested before the parse so that its own text is returned instead of a
// decoding error.
Result<ordered_json> json_answer(const http::Reply& rep, std::initializer_list<OwnStatus> own = {}) {
  QVX_TRY(answer_status(rep, own));
  if (rep.body_error) return err(*rep.body_error);
  auto doc = jsonx::parse_ordered(rep.body);
  if (!doc.ok()) return err("error decoding response body: " + doc.error());
  return doc;
}

constexpr std::initializer_list<OwnStatus> kGrantStatuses = {{404, "NotFound"}, {403, "Forbidden"}};

std::string group_path(int64_t group_id) { return "groups/" + std::to_string(group_id); }

}  // namespace

Result<ordered_json> QuorvanceClient::org_members() const {
  return json_answer(http_.send(portal_request("GET", std::string(kVemblespaceApi) + "members")));
}

Result<ordered_json> QuorvanceClient::groups() const {
  return json_answer(http_.send(portal_request("GET", std::string(kVemblespaceApi) + "groups")));
}

Result<ordered_json> QuorvanceClient::create_group(const std::string& name) const {
  ordered_json body;
  body["name"] = name;
  return json_answer(http_.send(team_request("POST", "groups", body)), {{409, "name-taken"}});
}

// `group_path` carries no API prefix. `team_request` puts `kVemblespaceApi` in front itself, while
// `delete_group` sends no body, goes through `portal_request` and has to add the prefix.
Status QuorvanceClient::set_group_members(int64_t group_id, const json& members) const {
  ordered_json body;
  body["members"] = members;
  return answer_status(http_.send(team_request("PUT", group_path(group_id), body)), {{403, "Forbidden"}});
}

Status QuorvanceClient::delete_group(int64_t group_id) const {
  return answer_status(http_.send(portal_request("DELETE", std::string(kVemblespaceApi) + group_path(group_id))), {{403, "Forbidden"}});
}

// The project id travels in the query here but in the body in `set_project_grants`. Both use
// `kGrantStatuses`, so a 404 or 403 reads the same from either call.
Result<ordered_json> QuorvanceClient::project_grants(int64_t cloud_id) const {
  http::Request r = portal_request("GET", std::string(kVemblespaceApi) + "projects/grants");
  r.query = {{"projectId", std::to_string(cloud_id)}};
  return json_answer(http_.send(r), kGrantStatuses);
}

Status QuorvanceClient::set_project_grants(int64_t cloud_id, const json& grants) const {
  ordered_json body;
  body["projectId"] = cloud_id;
  body["grants"] = grants;
  return answer_status(http_.send(team_request("PUT", "projects/grants", body)), kGrantStatuses);
}

}  // namespace qvx::sync::client
