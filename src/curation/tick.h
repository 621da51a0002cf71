// The curation thread: a pass shortly after start-up and then every ten
// minutes walks the projects with pooled sessions, digests the opted-in
// ones that are due and not backing off after failures, and keeps the
// last-digest, failure and nothing-found records.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "app_state.h"
#include "curation/state.h"

namespace qvx::curation {

inline constexpr int64_t kFirstPassSecs = 180;
inline constexpr int64_t kPassEverySecs = 600;
inline constexpr int64_t kDailySlotSecs = 18 * 3600;  // 18:00 local time
inline constexpr char kAgentFailureKey[] = "*agent";

// One pass. Returns at once when another pass is running; otherwise when
// this one is done. Never throws.
void tick(AppState& app);

// The thread: the first pass after 180 s, then one every 600 s, sleeping on
// the app's clock, so stopping the clock ends it.
std::thread spawn_curation(AppState& app);

// Interval 24 is the daily 18:00 slot; any other number of hours a rhythm.
bool digest_due(uint64_t last, uint64_t now, uint64_t hours);
// Unix seconds of the next due time; 0 when it cannot be told.
uint64_t next_digest_secs(uint64_t now, uint64_t hours, uint64_t last);

// The back-off after `count` failures: 1 h, doubled per further failure, at
// most a day.
uint64_t failure_wait_secs(uint32_t count);
bool backing_off(const DigestFailure& f, uint64_t now);
// Counts one more failure under `key` with the error's first non-blank
// line, clipped to 160 characters.
void record_failure(FailureMap& failures, const std::string& key, std::string_view error, uint64_t at);

}  // namespace qvx::curation
