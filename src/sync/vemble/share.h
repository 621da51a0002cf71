// How a project folder's binding to a portal project begins and ends:
// sharing a folder (the portal project is created, then the folder bound),
// listing the team's portal projects, adopting one into a new folder (its
// first download), and retiring a folder's team copy (the portal project
// retired, then the folder unbound).
//
// The portal token is read at each call and sent only to the server that
// issued it; a token of another server counts as nobody signed in
// ("not_signed_in"). Every request carries the bearer and the team header
// of client::QuorvanceClient::with_team; portal failures keep the client's texts.
//
// Locking: retire_project holds the folder's lock (team_lock::lock_for) around
// the retirement, as delete_project does, so a running pass of that folder
// finishes first. Sharing, listing and adoption take no lock: no pass works
// on a folder without a cloud_id, and an adopted folder is new.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app_state.h"
#include "command_args.h"
#include "config.h"
#include "platform/folders.h"
#include "sync/client/client.h"
#include "util/http.h"
#include "util/result.h"

namespace qvx::sync::vemble {

// The stored portal token when `server` issued it; none when nobody is
// signed in or the token belongs to another server. The keyring's error
// text when it cannot be read.
Result<std::optional<std::string>> stored_token_for(const platform::Folders& f, const std::string& server);

// Retires the team copy of `project` and unbinds the folder. The request
// acts for the project's own team_id, not the selected team. A 404 counts
// as done only when the team's project list shows the project as a
// tombstone (status "moved"): "team_copy_unconfirmed" when it does not,
// "team_copy_check_failed: {error}" when the list fails; then, as after
// any other failure, nothing local changes. Errors before any request:
// "project_not_published" (no cloud_id), "project_without_team".
// `token` must have been issued by config.dashboard_url; the caller holds
// the folder's lock and has run the duplicate-binding check.
Status retire_cloud_copy(const AppConfig& config, const std::string& token, const std::filesystem::path& project,
                         const http::Options& options = client::default_options());

// Command vemble_share {project}: the portal project's id (a number). A
// folder already bound answers its cloud_id without any request. Errors
// "not_signed_in", "outside_workspace", "project_folder_missing",
// "no_organization", "bad_project_path", "name-taken"; once the portal
// project exists, a failure to reset the base or to write _project.md
// leaves it unbound.
Result<ordered_json> cmd_vemble_share(AppState& app, const CommandArgs& args);

// Command vemble_list_remote {}: the selected team's portal projects,
// tombstones among them, each in RemoteProject's key order.
Result<ordered_json> cmd_vemble_list_remote(AppState& app, const CommandArgs& args);

// Command vemble_adopt {cloudId, name}: a new folder {workspace}/{name
// cleaned} filled by bootstrap_project; the report, then "files-changed".
// Errors "not_signed_in", "no_workspace", "bad_project_name",
// "folder_exists: {name}", and those of the download ("NotFound",
// "project_moved", ...), after which the new folder is removed again
// when nothing but its .quorvance folder is in it.
Result<ordered_json> cmd_vemble_adopt(AppState& app, const CommandArgs& args);

// Command retire_project {project}: null. Errors "not_signed_in",
// "outside_workspace", "project_folder_missing", the duplicate-binding
// refusal, and those of retire_cloud_copy.
Result<ordered_json> cmd_retire_project(AppState& app, const CommandArgs& args);

}  // namespace qvx::sync::vemble
