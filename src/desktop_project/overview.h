// The manager overview: the groups the signed-in user manages, the current
// report week and its deadline, the projects shared with those groups and
// the decision requests addressed to the user, in one portal answer.
//
// The program keeps nothing of it: the command is one desktop request with
// no query and no body, and its answer goes back to the page as it came
// (whether the user is a manager at all is the page's reading of `groups`).
// Errors are the portal client's texts, unchanged ("Unauthorized" before any
// request when there is no usable token, "RouteMissing" from a portal that
// lacks the interface). No state, no event, no lock.
#pragma once

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::desktop_project {

// Command `manager_overview`: GET "manager/overview"; answers
// {groups, week, deadline, projects, requestsToMe}.
Result<ordered_json> cmd_manager_overview(AppState& app, const CommandArgs& args);

}  // namespace qvx::desktop_project
