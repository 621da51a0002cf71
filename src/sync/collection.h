// The download of one knowledge collection into its folder of the knowledge
// tree (sync/knowledge_tree.h): every card page, one card file per card,
// `_index.md`, the removal of card files whose card is gone, the sources,
// and `.sync-state.json` last, so a download that fails anywhere leaves the
// previous state and the next pass tries again.
//
// Blocking: it waits on the portal at every page. The sync pass runs it on
// a pool thread, one collection at a time, and retries a failure itself;
// this takes no lock and keeps nothing between calls. Progress goes to
// standard error as "[sync]   …" lines; the token never does.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "sync/client/client.h"
#include "sync/records.h"
#include "util/result.h"

namespace qvx::sync {

// What the pass reports as "sync-collection-done" {name, cardsSynced,
// cardsDeleted}.
struct CollectionSynced {
  std::string name;          // the collection's name as the manifest gave it
  size_t cards_synced = 0;   // cards received; 0 when skipped as unchanged
  size_t cards_deleted = 0;  // orphan card files removed
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Downloads `collection` into its folder under `team_dir` (which need not
// exist yet). Skipped, with (name, 0, 0), when `needs_sync` says the
// server's change mark is the one of the last download. Errors: the folder
// rule's, the file system's, or the portal client's text ("Unauthorized",
// "RateLimited", "API error: …", the HTTP client's own). The sources are
// best effort: their failure is logged and counts 0. When the server sends
// no cards while card files exist locally, nothing is removed and
// `_index.md` is left as it was (a server-side fault must not wipe the
// collection). `now` gives the sync time recorded in `_index.md` and the
// state file.
Result<CollectionSynced> sync_collection(const client::QuorvanceClient& client,
                                         const CollectionInfo& collection,
                                         const std::filesystem::path& team_dir,
                                         const WallClock& now = std::chrono::system_clock::now);

// RFC 3339 in UTC with the offset written "+00:00" and the fraction of a
// second in 3, 6 or 9 digits as needed, none when zero:
// "2026-01-02T03:04:05.120+00:00". Also the pass's `lastSync`.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

}  // namespace qvx::sync
