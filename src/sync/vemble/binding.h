// How a project folder is bound to a project on the portal server: the
// binding keys in its _project.md and the marker files the synchronisation
// leaves in its .quorvance folder (read through convention/binding.h). The
// writers change one key or one marker and answer the file system's error
// text unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "command_args.h"
#include "convention/binding.h"
#include "util/result.h"

namespace qvx::sync::vemble {

// The readers and the duplicate check live with the workspace grammar; the
// synchronisation reaches them by these names too.
using convention::find_duplicate_binding;
using convention::marker_path;
using convention::parse_id;
using convention::read_project_archived;
using convention::read_project_cloud_id;
using convention::read_project_moved;
using convention::read_project_no_access;
using convention::read_project_owner;
using convention::read_project_sharing;
using convention::read_project_team_id;
using convention::retire_duplicate_error;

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

}  // namespace qvx::sync::vemble
