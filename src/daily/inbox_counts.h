// The Inbox counts: how many things wait for the user's decision. Read
// afresh on every call from the note files in the workspace's "_inbox", the
// pending journal proposals, the pending digest proposals and the curator
// returns; nothing is cached and nothing is written. A source that cannot be
// read counts 0, so the counts never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::inbox {

// What the workspace's own files say; the portal's counts are added by
// each caller.
struct LocalCounts {
  uint64_t notes = 0;
  uint64_t journal = 0;
  uint64_t digest_work = 0;  // open suggestions + open digest journals + open curator returns
  uint64_t facts_open = 0;   // open facts of proposals at most 14 days old
};

// The answer of `inbox_counts`: seven keys in this order. `work` leaves out
// `facts_open`, so session facts alone never show the Inbox dot.
struct InboxCounts {
  uint64_t notes = 0;
  uint64_t journal = 0;
  uint64_t digest_work = 0;
  uint64_t facts_open = 0;
  uint64_t pm_reports = 0;
  uint64_t decisions = 0;
  uint64_t work = 0;
  ordered_json to_json() const;
};

// The notes the Inbox lists: files directly in _inbox named "?*.md" (longer
// than 2 bytes, no leading ".") whose content reads as UTF-8 text. 0 when the
// folder is missing or cannot be read.
uint64_t note_count(const std::filesystem::path& workspace);

// `my_names` normalised, as auth::me_full_names gives them (for the curator
// returns); `now` in Unix seconds (before 1970 every proposal counts for
// facts).
LocalCounts inbox_counts_for(const std::filesystem::path& workspace, const std::vector<std::string>& my_names,
                             int64_t now);

// The local counts plus (pm_reports, decisions) and their `work` sum.
InboxCounts combine(const LocalCounts& local, std::pair<uint64_t, uint64_t> portal);

Result<ordered_json> cmd_inbox_counts(AppState& app, const CommandArgs& args);

}  // namespace qvx::inbox
