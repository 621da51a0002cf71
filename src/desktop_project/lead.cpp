/*
 * Reads and sets project leads and group report recipients, all through ask, which sends the
 * request and converts the answer. Commands with an id in their path run it through id_segment
 * first and return its error without sending anything. The two setters differ in their bodies: a
 * lead must be named, while a recipient may be null.
 */
#include "desktop_project/lead.h"

#include <optional>
#include <string>
#include <utility>

#include "sync/client/manager.h"
#include "sync/client/client.h"
#include "util/http.h"

namespace qvx::desktop_project {
namespace {

// One desktop request without query parameters; the answer unread.
Result<ordered_json> ask(AppState& app, const std::string& method, const std::string& path,
                         const std::optional<json>& body) {
  // The query is always empty here; a body of nullopt means that none is sent, as the two reading
  // commands do.
  auto answer = sync::client::desktop_api(app, method, path, http::Pairs{}, body);
  if (!answer.ok()) return answer.take_error();
  return ordered_json(std::move(*answer));
}

// "projects/{cloudId}/lead", or "invalid_input" for a cloud id of 0 or less.
Result<std::string> lead_path(const CommandArgs& args) {
  auto segment = manager::id_segment(args.i64("cloudId"));
  if (!segment.ok()) return segment.take_error();
  return "projects/" + *segment + "/lead";
}

}  // namespace

Result<ordered_json> cmd_project_lead(AppState& app, const CommandArgs& args) {
  auto path = lead_path(args);
  if (!path.ok()) return path.take_error();
  return ask(app, "GET", *path, std::nullopt);
}

Result<ordered_json> cmd_set_project_lead(AppState& app, const CommandArgs& args) {
  auto path = lead_path(args);
  if (!path.ok()) return path.take_error();
  return ask(app, "PUT", *path, json{{"pmUserId", args.i64("pmUserId")}});
}

Result<ordered_json> cmd_report_recipients(AppState& app, const CommandArgs&) {
  return ask(app, "GET", "groups/report-recipients", std::nullopt);
}

Result<ordered_json> cmd_set_report_recipient(AppState& app, const CommandArgs& args) {
  auto segment = manager::id_segment(args.i64("groupId"));
  if (!segment.ok()) return segment.take_error();
  // The userId key is present even without a value: an absent argument gives {"userId": null}, not
  // an empty object.
  return ask(app, "PUT", "groups/" + *segment + "/report-recipient",
             json{{"userId", jsonx::or_null<json>(args.opt_i64("userId"))}});
}

}  // namespace qvx::desktop_project
