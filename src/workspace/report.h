// The dashboard's two workspace-wide reads: the overview with its lint list,
// and the backlinks of one document. Both read the whole workspace afresh at
// every call; nothing is cached.
#pragma once

#include "app_state.h"
#include "command_args.h"
#include "util/result.h"

namespace qvx::workspace_report {

// Command "analyze_workspace": the report of the configured workspace
// folder, empty when it is not a folder.
Result<ordered_json> analyze_workspace(AppState& app, const CommandArgs& args);

// Command "project_backlinks" {path}: the documents anywhere in the
// workspace linking to `path` by its bare name. An empty list when the
// workspace is not a folder; "outside_workspace" for a path outside it.
Result<ordered_json> project_backlinks(AppState& app, const CommandArgs& args);

}  // namespace qvx::workspace_report
