// The commands that read a team project's counterpart on the portal: its
// shared facts, its people, and the fact counts summed over the user's
// active shared projects for the Inbox.
//
// Nothing is stored locally: every call asks the portal afresh and passes
// the answer on unchanged (the overview adds counts up). The commands emit
// no event, write no activity entry, share no state and take no lock, so
// they may run beside each other and any other command. Errors are the
// portal client's texts, unchanged ("Unauthorized" before any request when
// there is no usable token).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "sync/client/client.h"
#include "sync/records.h"
#include "workspace/projects.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::desktop_project {

// The overview asks at most this many projects, one after another, so it
// ends within as many request time-outs.
inline constexpr size_t kOverviewProjects = 20;

// The (cloud id, team id) of each live project, in the given order, that is
// shared with the selected team: sharing "team", no moved and no no-access
// marker, a team_id equal to `selected_team` and a cloud_id. At most
// kOverviewProjects; none when no team is selected.
std::vector<std::pair<int64_t, int64_t>> active_cloud_projects(const std::vector<projects::Project>& live,
                                                               std::optional<int64_t> selected_team);

// GET "/api/v1/desktop/projects/{cloudId}/facts" with the desktop mapping;
// an empty 2xx body reads as no facts and zero counts.
Result<sync::FactsResponse> portal_facts(const sync::client::QuorvanceClient& client, int64_t cloud_id);

// Command `desktop_project_facts` {cloudId, teamId?}: GET
// "/api/v1/desktop/projects/{cloudId}/facts" for `teamId`, else the selected
// team; answers {summary, facts}.
Result<ordered_json> cmd_desktop_project_facts(AppState& app, const CommandArgs& args);

// Command `desktop_project_people` {cloudId, teamId?}: GET
// "/api/v1/desktop/projects/{cloudId}/people" the same way; answers
// {me, people, recipients, canInvite}.
Result<ordered_json> cmd_desktop_project_people(AppState& app, const CommandArgs& args);

// Command `desktop_facts_overview`: {summary, projects} over the active
// shared projects whose facts could be read, or null when there is none to
// ask, none could be read, or the portal refused the token ("Unauthorized")
// or has no such route ("RouteMissing"). Other failures leave their project
// out. Without a usable token and with a project to ask: "Unauthorized".
Result<ordered_json> cmd_desktop_facts_overview(AppState& app, const CommandArgs& args);

}  // namespace qvx::desktop_project
