// Who may work on the team's shared projects, as the portal keeps it: the
// organisation's members, its access groups, and each shared project's
// grants (the whole organisation, groups, or single people). Seven
// commands, each one portal request whose answer goes to the page as the
// portal wrote it. Nothing is stored and nothing is checked here: who may
// create, change or delete groups and grants is the portal's rule.
//
// Each command reads the portal token first: none, or one issued by
// another server than the configured one, is "not_signed_in" before any
// request. It then acts for the selected team (client::QuorvanceClient::with_team)
// on the configured portal; every other failure is the client's text.
// They take no lock, emit no event and write no activity line.
#pragma once

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::sync::vemble {

// vemble_org_members {}: the portal's {members: [{id, name, email}]}.
Result<ordered_json> cmd_vemble_org_members(AppState& app, const CommandArgs& args);

// vemble_groups {}: the portal's {groups: [{id, name, members, grantCount}]}.
Result<ordered_json> cmd_vemble_groups(AppState& app, const CommandArgs& args);

// vemble_create_group {name}: the portal's answer; the name is sent as
// given (the page trims it). "name-taken" when the portal has the name.
Result<ordered_json> cmd_vemble_create_group(AppState& app, const CommandArgs& args);

// vemble_set_group_members {groupId, members}: null; `members` ([{userId,
// isManager}]) is sent as given. "Forbidden" when the portal refuses.
Result<ordered_json> cmd_vemble_set_group_members(AppState& app, const CommandArgs& args);

// vemble_delete_group {groupId}: null. "Forbidden" when the portal refuses.
Result<ordered_json> cmd_vemble_delete_group(AppState& app, const CommandArgs& args);

// vemble_project_grants {cloudId}: the portal's {grants: [...]}, each
// {kind "org"}, {kind "group", groupId} or {kind "user", userId}.
// "NotFound" for a project the portal does not know, "Forbidden".
Result<ordered_json> cmd_vemble_project_grants(AppState& app, const CommandArgs& args);

// vemble_set_project_grants {cloudId, grants}: null; `grants` is sent as
// given. "NotFound", "Forbidden" as vemble_project_grants.
Result<ordered_json> cmd_vemble_set_project_grants(AppState& app, const CommandArgs& args);

}  // namespace qvx::sync::vemble
