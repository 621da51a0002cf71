// The folder_detail command: the documents of one workspace folder and its
// direct sub-folders, for the Folder screen and the frame's context panel.
#pragma once

#include <filesystem>

#include "app_state.h"
#include "command_args.h"
#include "util/result.h"

namespace qvx::folder_detail {

// The workspace root itself (compared component by component) or a path
// confined below it: within it lexically, and not led outside by a link.
bool root_or_confined(const std::filesystem::path& root, const std::filesystem::path& path);

// Errors: "outside_workspace", "not_a_folder".
Result<ordered_json> folder_detail(AppState& app, const CommandArgs& args);

}  // namespace qvx::folder_detail
