// The user's decisions on a digest proposal's status suggestions: a task
// that looks done, a task to add, a new project status, a new file status.
// Accepting applies the change and records in `Applied` exactly what it
// changed, so that undoing reverts that and nothing else; rejecting
// applies nothing. Both record the decision under the suggestion's decimal
// position and leave an activity entry whose undo is
// "undo_digest_suggestion" {"id", "index"}.
//
// The change is applied before the pending lock is taken (task boards and
// front matter have their own guarded writers); when the proposal cannot
// then be found or stored, the change is rolled back, so a suggestion is
// never applied without the record its undo needs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::curation {

// The status an undo writes back, given the status accepting found
// (`previous`), the one the file holds now and the one accepting wrote:
// none when the user already set it back; "no_previous_status" when
// accepting found none; "status_changed" when the file now holds neither.
Result<std::optional<std::string>> status_undo(const std::optional<std::string>& previous,
                                               const std::optional<std::string>& present,
                                               std::string_view applied);

// The file a "file_status" suggestion names: an absolute path as it is; a
// relative one under the project folder when something is there, else
// under the workspace. As text (invalid UTF-8 replaced).
std::string resolve_suggestion_file(const std::filesystem::path& workspace, const std::string& project,
                                    const std::string& path);

// {"id", "index", "accept"}. Errors: "no_workspace", "suggestion_decided",
// "proposal_gone", "suggestion_gone", "nieznana sugestia: {kind}" (only
// when accepting), the task and status operations' errors, write errors.
Result<ordered_json> cmd_decide_digest_suggestion(AppState& app, const CommandArgs& args);

// {"id", "index"}. Reverts an accepted suggestion from its `Applied`, then
// clears the decision; a rejected or undecided one is only cleared.
// Errors: "no_workspace", "proposal_gone", "suggestion_gone",
// "undo_where_seen" (accepted without an `Applied`), "task_changed",
// "no_previous_status", "status_changed", "nieznana sugestia: {kind}", the
// task and status operations' errors, write errors.
Result<ordered_json> cmd_undo_digest_suggestion(AppState& app, const CommandArgs& args);

}  // namespace qvx::curation
