// The weekly report of a shared project and the lead's assessment of the
// week: the two commands that reach the portal for them.
//
// The portal computes the report (snapshot, week, reminder, deadline) and
// decides every state change of the assessment; the program keeps neither.
// Each command is one desktop request whose answer goes back to the page as
// it came. What is checked here comes first and refuses with
// "invalid_input" before any request: the cloud id that becomes a path
// segment (0 or less) and the assessment body (`manager::check_assessment`).
// Errors are otherwise the portal client's texts, unchanged ("Unauthorized"
// before any request when there is no usable token).
//
// Once its cloud id passes, every report request's outcome, failures
// included ("Unauthorized" without a token too), is handed to
// `manager::note_portal_work`, which keeps the open-portal-work counts and
// emits "inbox-counts-changed" when they change; its lock is the only shared
// state either command touches. An assessment action does not update them.
#pragma once

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::desktop_project {

// Command `project_report` {cloudId}: GET "projects/{cloudId}/report";
// answers the week's report {project, week, deadline, reminderAt, thisWeek,
// last, history, lead, recipients, can, snapshot, managerSnapshot,
// openRequests}.
Result<ordered_json> cmd_project_report(AppState& app, const CommandArgs& args);

// Command `assessment_action` {cloudId, body}: POST
// "projects/{cloudId}/assessment" with `body` as it came, once it passes
// `manager::check_assessment`; answers the portal's answer (its `thisWeek`
// and `last` are what the page reads).
Result<ordered_json> cmd_assessment_action(AppState& app, const CommandArgs& args);

}  // namespace qvx::desktop_project
