// Writing project and file statuses: `status` in a project's _project.md,
// and `status` plus `modified` in a document's front matter, with file
// status changes recorded in the activity log so History can revert them.
// The vocabularies themselves live in convention.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "command_args.h"
#include "util/result.h"

namespace qvx::statuses {

// The file's `status` scalar as the front-matter reader cleans it; none
// when the file cannot be read or has no block or no such key.
std::optional<std::string> fm_status(const std::filesystem::path& file);

// `path` is a project folder or its _project.md. Errors: "invalid project
// status" (only the five written values), "no_workspace",
// "outside_workspace", read and write error texts. No activity entry.
Status set_project_status(AppState& app, const std::filesystem::path& path, std::string_view status);

// Sets `status` and today's `modified` in a Markdown file of the workspace.
// Errors: "invalid file status", "no_workspace", "outside_workspace",
// "status_md_only", "bad_file_path", read and write error texts.
Status write_file_status(AppState& app, const std::filesystem::path& file, std::string_view status);

// Commands "set_project_status" and "set_file_status". The latter is also
// the undo of its own "file_status" entries.
Result<ordered_json> cmd_set_project_status(AppState& app, const CommandArgs& args);
Result<ordered_json> set_file_status(AppState& app, const CommandArgs& args);

}  // namespace qvx::statuses
