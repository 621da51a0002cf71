// Decision requests: one member of a shared project asks one person for a
// decision (a subject, an optional context and amount); the addressee
// accepts or answers it and may undo that for a while, the requester may
// withdraw it while it is open.
//
// The portal keeps the requests, decides who may be asked, the transitions
// and the undo window; each command here is one desktop request whose
// answer goes back to the page as it came. What is checked here is what
// would otherwise reach the portal malformed: the bodies, the ids that
// become path or query values and the list's `which`, all refused with
// "invalid_input" before any request. Other errors are the portal client's
// texts, unchanged ("Unauthorized" before any request without a usable
// token).
//
// The one piece of shared state touched is the record of open portal work:
// the list of open requests addressed to me across all projects is the
// count the tray and the inbox show.
#pragma once

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::desktop_project {

// Command `create_decision_request` {body}: POST "decision-requests" with
// the body as given, once `manager::check_decision_request` passes it;
// answers the request as it now stands.
Result<ordered_json> cmd_create_decision_request(AppState& app, const CommandArgs& args);

// Command `decision_requests` {which, projectId?, status?, limit?}: GET
// "decision-requests" with "box", "projectId", "status" ("recent" or "open",
// any other left out), "limit" (brought into 1..100), in that order;
// answers {requests, truncated}.
Result<ordered_json> cmd_decision_requests(AppState& app, const CommandArgs& args);

// Command `act_on_decision_request` {id, body}: PATCH
// "decision-requests/{id}" with the body as given, once
// `manager::check_decision_action` passes it; answers the request as it now
// stands.
Result<ordered_json> cmd_act_on_decision_request(AppState& app, const CommandArgs& args);

}  // namespace qvx::desktop_project
