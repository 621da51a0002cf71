/*
 * Both commands run the same short path: the cloud id becomes a path segment, one portal request
 * is made, and its answer or error is returned. The report command also shows the outcome to the
 * manager's counts on the way out.
 */
#include "desktop_project/report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sync/client/manager.h"
#include "sync/client/client.h"
#include "util/http.h"

namespace qvx::desktop_project {

Result<ordered_json> cmd_project_report(AppState& app, const CommandArgs& args) {
  const int64_t cloud_id = args.i64("cloudId");
  auto segment = manager::id_segment(cloud_id);
  if (!segment.ok()) return segment.take_error();
  auto answer = sync::client::desktop_api(app, "GET", "projects/" + *segment + "/report", http::Pairs{}, std::nullopt);
  // A failed request counts too: it takes the project out of the waiting
  // reports.
  manager::note_portal_work(app, cloud_id, answer);
  if (!answer.ok()) return answer.take_error();
  // The answer is moved out only after the call above has looked at it; the other order would hand
  // over an emptied value.
  return ordered_json(std::move(*answer));
}

Result<ordered_json> cmd_assessment_action(AppState& app, const CommandArgs& args) {
  auto segment = manager::id_segment(args.i64("cloudId"));
  if (!segment.ok()) return segment.take_error();
  const json& body = args.raw("body");
  QVX_TRY(manager::check_assessment(body));
  auto answer = sync::client::desktop_api(app, "POST", "projects/" + *segment + "/assessment", http::Pairs{}, body);
  if (!answer.ok()) return answer.take_error();
  return ordered_json(std::move(*answer));
}

}  // namespace qvx::desktop_project
