// Linked roots: folders outside the workspace (usually code repositories)
// bound to workspace projects, so an agent session working in such a folder
// is attributed to its projects. The registry is
// {workspace}/.quorvance/linked-roots.json.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/result.h"

namespace qvx::linked_roots {

// Taken across the load, edit and save of the linked-folders registry, so
// two changes in this process never drop each other's edit; one per
// application (its state<LinkedRootsLock>()).
struct LinkedRootsLock {
  std::mutex mu;
};

struct LinkedRoot {
  std::filesystem::path path;  // canonical when added through add_root
  std::string project;         // a top-level project folder's name
  bool operator==(const LinkedRoot&) const = default;
};

std::filesystem::path registry_path(const std::filesystem::path& root);

// The registry's bindings in stored order. Never fails: a missing or
// unreadable file, or one without `version` or `roots`, gives none; an entry
// that is not a {path, project} pair of texts is skipped, the rest kept.
std::vector<LinkedRoot> load_roots(const std::filesystem::path& root);

// Writes {version: 1, roots} atomically. Entries of the current file that
// could not be read are carried over after `roots`, so a hand-edited slip
// never costs the other bindings; a file that is not a registry at all is
// kept aside as linked-roots.json.bad-{unix seconds} before it is replaced.
Status save_roots(const std::filesystem::path& root, const std::vector<LinkedRoot>& roots);

// Binds a folder outside the workspace to a live project: errors
// "path_missing", "not_a_folder", "repo_inside_workspace" and
// "Projekt „{project}\" nie istnieje w workspace". Re-adding a pair moves it
// to the end.
Status add_root(AppState& app, const std::filesystem::path& root, const std::filesystem::path& path,
                const std::string& project);

// Drops the entries for `path` (compared as given, component by component)
// and, when `project` is given, only that project's; saves even when nothing
// matched.
Status remove_root(AppState& app, const std::filesystem::path& root, const std::filesystem::path& path,
                   const std::optional<std::string>& project);

// The projects a working folder belongs to through the registry: those of
// the deepest linked folder at or above it. Empty for a folder inside the
// workspace, whose own rules attribute it.
std::vector<std::string> projects_for_cwd(const std::filesystem::path& root, const std::vector<LinkedRoot>& roots,
                                          const std::filesystem::path& cwd);

// Same folder, or `inner` below `outer`, judged component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool contains(const std::filesystem::path& outer, const std::filesystem::path& inner);

Result<ordered_json> list_linked_roots(AppState& app, const CommandArgs& args);
Result<ordered_json> add_linked_root(AppState& app, const CommandArgs& args);
Result<ordered_json> remove_linked_root(AppState& app, const CommandArgs& args);

}  // namespace qvx::linked_roots
