// One synchronisation pass of a team project, and the first download of a
// project adopted from the portal. Both run under the project's lock
// (vemble_lock_for) when the folder already exists; an adoption's folder
// is new, so nobody else knows it yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "commands.h"
#include "sync/client.h"
#include "sync/vemble_base.h"
#include "util/result.h"

namespace qvx::sync::vemble {

// Brings `project` and its portal copy into step. A project that is not
// eligible (archived, private, another team or none, no cloud_id) answers
// an empty report without any request.
Result<SyncReport> sync_project(const client::VembleClient& client, const std::filesystem::path& project,
                                std::optional<int64_t> selected_team);

// Downloads every file of portal project `cloud_id` into the new, empty
// folder `project` and records each in a fresh base.
Result<SyncReport> bootstrap_project(const client::VembleClient& client, const std::filesystem::path& project,
                                     int64_t cloud_id);

// Command vemble_sync {project}.
Result<ordered_json> cmd_vemble_sync(AppState& app, const CommandArgs& args);

}  // namespace qvx::sync::vemble
