/*
 * Each command checks its arguments, sends one request through desktop_api and passes the result
 * to unread, which hands on the error or the converted JSON. Listing does one thing more: it may
 * report its result to the manager's record of open work before returning it.
 */
#include "desktop_project/decisions.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sync/client/manager.h"
#include "sync/client/client.h"
#include "util/http.h"

namespace qvx::desktop_project {
namespace {

const char kInvalid[] = "invalid_input";
const char kPath[] = "decision-requests";

// Takes the result by value so that the JSON can be moved out instead of copied.
Result<ordered_json> unread(Result<json> answer) {
  if (!answer.ok()) return answer.take_error();
  return ordered_json(std::move(*answer));
}

}  // namespace

Result<ordered_json> cmd_create_decision_request(AppState& app, const CommandArgs& args) {
  const json& body = args.raw("body");
  if (!manager::check_decision_request(body).ok()) return err(kInvalid);
  return unread(sync::client::desktop_api(app, "POST", kPath, http::Pairs{}, body));
}

Result<ordered_json> cmd_decision_requests(AppState& app, const CommandArgs& args) {
  const std::string which = args.text("which");
  const auto project = args.opt_i64("projectId");
  const auto status = args.opt_text("status");
  const auto limit = args.opt_u64("limit");

  // "project" is refused without a projectId; the other two accept one, and it is then checked and
  // sent as well.
  if (which != "to_me" && which != "from_me" && !(which == "project" && project)) return err(kInvalid);
  http::Pairs query{{"box", which}};
  if (project) {
    auto segment = manager::id_segment(*project);
    if (!segment.ok()) return segment.take_error();
    query.emplace_back("projectId", *segment);
  }
  // Any other status is dropped, not refused: the list is then unfiltered.
  if (status && (*status == "recent" || *status == "open")) query.emplace_back("status", *status);
  // A limit of 0 becomes 1 and 500 becomes 100; without the argument no limit is sent.
  if (limit) query.emplace_back("limit", std::to_string(std::clamp<uint64_t>(*limit, 1, 100)));

  // Held in a local because note_portal_work must see the result, errors included, before the
  // return moves it away.
  auto answer = sync::client::desktop_api(app, "GET", kPath, query, std::nullopt);
  // Only the whole list of what still waits for me is the inbox's count; a
  // failure counts as none open.
  if (which == "to_me" && status == "open" && !project) manager::note_portal_work(app, answer);
  return unread(std::move(answer));
}

Result<ordered_json> cmd_act_on_decision_request(AppState& app, const CommandArgs& args) {
  auto segment = manager::id_segment(args.i64("id"));
  if (!segment.ok()) return segment.take_error();
  const json& body = args.raw("body");
  if (!manager::check_decision_action(body).ok()) return err(kInvalid);
  return unread(sync::client::desktop_api(app, "PATCH", std::string(kPath) + "/" + *segment, http::Pairs{}, body));
}

}  // namespace qvx::desktop_project
