// Where the workspace is and how its paths split into projects. Stateless:
// the settings file is read afresh at every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app_state.h"
#include "command_args.h"
#include "util/result.h"

namespace qvx {

// The configured workspace folder when it names an existing folder, else
// the error "no_workspace".
Result<std::filesystem::path> workspace_root(const platform::Folders& f);

// A project path normalised to its folder: ".../X/_project.md" gives ".../X".
std::filesystem::path project_dir(const std::filesystem::path& p);

// The path below the root joined with "/", or "outside_workspace".
Result<std::string> project_name(const std::filesystem::path& root, const std::filesystem::path& p);

// (top-level folder, path below it with "/") for a path under the root.
std::optional<std::pair<std::filesystem::path, std::string>> project_root_for(const std::filesystem::path& root,
                                                                               const std::filesystem::path& p);

// The project folder named `name` under the root, accepted only when the
// name is one plain path component naming an existing folder that holds
// _project.md ("unknown_project" otherwise). Other subsystems pass project
// names from their own records through this.
Result<std::filesystem::path> project_folder(const std::filesystem::path& root, const std::string& name);

namespace workspace {

Result<ordered_json> get_workspace(AppState& app, const CommandArgs& args);
Result<ordered_json> set_workspace(AppState& app, const CommandArgs& args);

}  // namespace workspace
}  // namespace qvx
