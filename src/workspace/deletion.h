// Deleting a project: optionally retiring its team copy on the portal,
// optionally moving its folder into the workspace's .trash (never erasing
// it) and dropping its database folder, all under the project's
// team-synchronisation lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_state.h"
#include "command_args.h"
#include "config.h"
#include "util/clock.h"
#include "util/result.h"

namespace qvx::deletion {

// What deletion needs of the portal: the desktop token and the retirement
// of a project's team copy (which also removes its binding keys from
// _project.md). Tests put a fake here.
class Portal {
 public:
  virtual ~Portal() = default;
  // The desktop token; nullopt when nobody is signed in.
  virtual Result<std::optional<std::string>> get_token() = 0;
  virtual Status retire_cloud_copy(const AppConfig& config, const std::string& token,
                                   const std::filesystem::path& project) = 0;
};

// "{name}-{unix seconds}", then "{name}-{unix seconds}-{n}" for n = 1, 2, ...
// while `taken` says the candidate exists.
std::string trashed_name(const std::string& name, int64_t now_unix,
                         const std::function<bool(const std::string&)>& taken);

// Moves `project` into {root}/.trash under a fresh name and removes its
// database folder; returns the new path. Errors "outside_workspace",
// "bad_project_path", "cannot_delete_folder", "not_a_project", or the
// operating system's text (then nothing has moved).
Result<std::filesystem::path> trash_project_with_db_state(const std::filesystem::path& root,
                                                          const std::filesystem::path& project, Clock& clock);

// The delete_project command with the portal given (the team projects'
// one is sync/vemble/retire.h).
Result<ordered_json> delete_project_with(AppState& app, const CommandArgs& args, Portal& portal);

}  // namespace qvx::deletion
