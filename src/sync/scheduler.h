// The knowledge sync pass: fetches the portal's manifest, writes one folder
// and `.config` per team with an enabled collection, downloads every
// enabled collection (sync/collection.h) with one retry after 30 seconds,
// refreshes its portal pages on a server of kind "portal", and reports
// through the application's SyncState, events and "[sync] …" lines.
//
// Nothing runs a pass on a timer: `trigger_sync` runs one and waits for it,
// the tray's sync item starts one in the background. The `isSyncing` flag,
// tested and set under the SyncState lock, keeps a second pass from running
// beside the first. The lock is held only for the field updates (and by the
// team-project commands across their portal exchange), never across a
// portal call, a file write or the wait before a retry; every taker of it
// here runs on the blocking pool, so a wait for it never occupies a worker
// of the asynchronous pool beyond the command that asked.
//
// The token is never logged or sent in an event.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "config.h"
#include "sync/records.h"
#include "util/result.h"

namespace qvx::sync::scheduler {

// The knowledge sync's state, one per application (its state<SyncState>()).
// The sync pass holds `mu` only for its field updates and `get_sync_status`
// while it reads. Every taker waits for it on the blocking pool, never on a
// worker of the asynchronous pool, so a long holder cannot starve the
// commands. Two passes never overlap: the second finds `is_syncing` set and
// ends.
struct SyncState {
  std::mutex mu;
  bool is_syncing = false;
  std::optional<std::string> last_error;
  std::optional<std::string> last_sync;  // RFC 3339
};

// How long a failed collection waits, on the application clock, before its
// one retry.
inline constexpr int64_t kRetryWaitMs = 30'000;

// Runs one pass. Returns nothing: every outcome is told through `state`,
// the events "sync-started", "sync-collection-done", "sync-error",
// "auth-expired", "sync-complete" and the log.
void run_sync(AppState& app, SyncState& state);

// Whether at least one collection of `team` has its id in `enabled`.
bool team_has_enabled_collections(const TeamWithCollections& team, const std::vector<uint32_t>& enabled);

// The pages step for one enabled collection of team `team_id`: only while
// `backend_profile` is exactly "portal", at most once in 900 seconds per
// collection (knowledge_pages/pages.h).
void sync_pages(AppState& app, const AppConfig& settings, const std::string& token, uint32_t collection_id,
                int64_t team_id);

// Starts a pass on the blocking pool and returns at once (the tray).
void start_in_background(AppState& app);

// Commands.
// `trigger_sync`: runs a pass and answers null once it has ended, whatever
// its outcome.
Result<ordered_json> cmd_trigger_sync(AppState& app, const CommandArgs& args);
// `get_sync_status`: {isSyncing, lastSync, lastError}, null for an absent text.
Result<ordered_json> cmd_get_sync_status(AppState& app, const CommandArgs& args);
// `fetch_manifest`: the manifest as JSON ("lastModified" null when absent);
// "not_signed_in" without a token.
Result<ordered_json> cmd_fetch_manifest(AppState& app, const CommandArgs& args);

}  // namespace qvx::sync::scheduler
