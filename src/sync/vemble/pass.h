// One synchronisation pass of a team project, and the first download of a
// project adopted from the portal. Both run under the project's lock
// (team_lock::lock_for) when the folder already exists; an adoption's folder
// is new, so nobody else knows it yet.
//
// A pass walks and hashes the folder, sends the file list in a manifest
// request, plans one action per path against the base (plan.h) and
// executes the actions in plan order (exec.h). A failed action is
// an entry of the report's `errors` and never stops the pass; nothing is
// rolled back, so the next pass plans from the base rows already written.
// Blocking throughout (file walk, hashing, transfers): run it on the
// blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "command_args.h"
#include "sync/vemble/portal.h"
#include "sync/vemble/base.h"
#include "util/result.h"

namespace qvx::sync::vemble {

struct PassOptions {
  // The Unix seconds naming a trash folder; the system clock when empty.
  std::function<int64_t()> now_secs{};
  // Called with an action's rel_path before its base write; an error
  // stands for a failed write, so a test can cut a pass between a
  // transfer and its base update.
  std::function<Status(const std::string& rel_path)> before_base_write{};
  // Called between the steps of an action (ExecContext::at_step), so a
  // test can stop a pass there.
  std::function<Status(std::string_view step, const std::string& rel_path)> at_step{};
};

// Brings `project` and its portal copy into step. A project that is not
// eligible (archived, private, another team or none, no cloud_id) answers
// an empty report without any request.
Result<SyncReport> sync_project(const VembleClient& client, const std::filesystem::path& project,
                                std::optional<int64_t> selected_team, const PassOptions& options = {});

// Downloads every file of portal project `cloud_id` into the new, empty
// folder `project` and records each in a fresh base.
Result<SyncReport> bootstrap_project(const VembleClient& client, const std::filesystem::path& project,
                                     int64_t cloud_id);

// Command vemble_sync {project}: checks the folder, takes its lock and
// runs one pass with the signed-in user's portal client.
Result<ordered_json> cmd_vemble_sync(AppState& app, const CommandArgs& args);

}  // namespace qvx::sync::vemble
