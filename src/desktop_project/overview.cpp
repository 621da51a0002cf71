/*
 * Fetches the manager overview in one desktop request and returns either the client's error or the
 * answer converted to ordered_json.
 */
#include "desktop_project/overview.h"

#include <optional>
#include <utility>

#include "sync/client/client.h"
#include "util/http.h"

namespace qvx::desktop_project {

Result<ordered_json> cmd_manager_overview(AppState& app, const CommandArgs&) {
  auto answer = sync::client::desktop_api(app, "GET", "manager/overview", http::Pairs{}, std::nullopt);
  if (!answer.ok()) return answer.take_error();
  return ordered_json(std::move(*answer));
}

}  // namespace qvx::desktop_project
