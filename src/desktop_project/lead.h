// The project lead ("PM") of a shared project and the report recipient of
// each group: the two small records the portal keeps around its weekly
// project reports.
//
// The program keeps neither record: each command is one desktop request
// whose answer goes back to the page as it came. Who may change what is the
// portal's decision; here only the ids that become path segments are
// checked ("invalid_input" for 0 or less, before any request). The person
// ids travel in the bodies unchecked. Errors are the portal client's texts,
// unchanged ("Unauthorized" before any request when there is no usable
// token). No state, no event, no lock.
#pragma once

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::desktop_project {

// Command `project_lead` {cloudId}: GET "projects/{cloudId}/lead";
// answers {lead: {pm}, can: {setLead}, candidates}.
Result<ordered_json> cmd_project_lead(AppState& app, const CommandArgs& args);

// Command `set_project_lead` {cloudId, pmUserId}: PUT
// "projects/{cloudId}/lead" {"pmUserId"}.
Result<ordered_json> cmd_set_project_lead(AppState& app, const CommandArgs& args);

// Command `report_recipients`: GET "groups/report-recipients"; answers
// {recipients, canManage}.
Result<ordered_json> cmd_report_recipients(AppState& app, const CommandArgs& args);

// Command `set_report_recipient` {groupId, userId?}: PUT
// "groups/{groupId}/report-recipient" {"userId"}, null (no recipient) when
// the argument is null or absent.
Result<ordered_json> cmd_set_report_recipient(AppState& app, const CommandArgs& args);

}  // namespace qvx::desktop_project
