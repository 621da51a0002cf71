// The three settings of session curation: the background digest switch, the
// digest rhythm, and a project's opt-in (`curation: on` in its _project.md).
// Each answers null on success or an error text, and emits no
// "curation-changed": the digest settings change the background status
// ("background-changed"), the opt-in changes a file the user sees
// ("files-changed").
#pragma once

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::curation {

// {"enabled"}: sets `curation_digest`.
Result<ordered_json> cmd_set_curation_digest(AppState& app, const CommandArgs& args);
// {"hours"}: sets `digest_interval_hours` to 3 or 24; any other value is
// "bad_interval" and leaves the settings alone.
Result<ordered_json> cmd_set_digest_interval(AppState& app, const CommandArgs& args);
// {"project", "enabled"}: the project folder (or its _project.md) strictly
// inside the workspace, else "outside_workspace"; sets or removes the
// front-matter line "curation: on", leaving every other byte as it was. A
// _project.md that cannot be read answers the read error and is not created.
Result<ordered_json> cmd_set_project_curation(AppState& app, const CommandArgs& args);

}  // namespace qvx::curation
