// How a project folder is bound to a project on the portal server: the
// binding keys in its _project.md and the marker files the synchronisation
// leaves in its .quorvance folder. Every reader takes the project folder and
// never fails: what cannot be read counts as absent. The writers change one
// key or one marker and answer the file system's error text unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "command_args.h"
#include "util/result.h"

namespace qvx::sync::vemble {

// Front-matter keys of _project.md.
std::optional<int64_t> read_project_cloud_id(const std::filesystem::path& project);
std::optional<int64_t> read_project_team_id(const std::filesystem::path& project);
// Exactly "team" or "private"; any other value is absent.
std::optional<std::string> read_project_sharing(const std::filesystem::path& project);
// `status` trimmed is exactly "archived".
bool read_project_archived(const std::filesystem::path& project);

// Marker files in {project}/.quorvance. `moved` and `no-access` count by
// their presence alone (any kind of entry); `owner` holds a user id.
std::filesystem::path marker_path(const std::filesystem::path& project, std::string_view marker);
bool read_project_moved(const std::filesystem::path& project);
std::optional<int64_t> read_project_owner(const std::filesystem::path& project);
bool read_project_no_access(const std::filesystem::path& project);

// Another top-level folder of `workspace` bound to `cloud_id`: the first in
// listing order, as listed. Hidden folders and "node_modules" never match,
// and `project` itself is never its own duplicate, whatever form of its
// path (a link, a relative path) either side uses.
std::optional<std::filesystem::path> find_duplicate_binding(const std::filesystem::path& workspace,
                                                            const std::filesystem::path& project,
                                                            int64_t cloud_id);

// The refusal to retire the team copy of a folder while `other` is bound to
// the same `cloud_id`: the retirement would leave that copy bound to a
// project that no longer exists.
std::string retire_duplicate_error(int64_t cloud_id, const std::filesystem::path& other);

// ---- writers ---------------------------------------------------------------

// `text` (a _project.md) with sharing "team", then team_id and cloud_id in
// decimal, each set in place or added.
std::string project_md_with_cloud_binding(std::string_view text, int64_t team_id, int64_t cloud_id);

// Drops cloud_id, sharing and team_id from the folder's _project.md: the
// folder is no longer bound to any portal project. A _project.md that is a
// symbolic link is written at its target, which must lie in `workspace`
// ("outside_workspace" otherwise); the link stays.
Status unbind_cloud_binding(const std::filesystem::path& workspace, const std::filesystem::path& project);

// The markers, written whole into {project}/.quorvance (created when
// missing): "moved", "no-access", and the owner's id in decimal with no
// line end ("-5" for minus five).
Status mark_project_moved(const std::filesystem::path& project);
Status mark_project_no_access(const std::filesystem::path& project);
Status mark_project_owner(const std::filesystem::path& project, int64_t owner_user_id);
// Removes `no-access`; a missing file or a failed removal is no error.
void clear_project_no_access(const std::filesystem::path& project);

// Command set_project_sharing {path, value}: value exactly "private" or
// "team" ("invalid sharing value" otherwise, nothing read); the project
// must lie in the workspace or be it ("outside_workspace"). "team" selects
// a team first and records it as team_id when one is known; "private"
// keeps team_id and cloud_id, so switching back resumes the same binding.
Result<ordered_json> cmd_set_project_sharing(AppState& app, const CommandArgs& args);
// Command set_vemble_sync_enabled {enabled}: stores the setting only; the
// dashboard's loop is what reads it.
Result<ordered_json> cmd_set_vemble_sync_enabled(AppState& app, const CommandArgs& args);

// A decimal id: white space around it, an optional sign, digits only,
// within the signed 64-bit range.
std::optional<int64_t> parse_id(std::string_view text);

}  // namespace qvx::sync::vemble
