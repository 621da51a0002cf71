// The reading side of the friction log: its entries for the Observations
// screen, newest first, and a summary record of the whole log.
//
// The log is read whole at each call and without the harvest lock: a line
// being appended at that moment is incomplete, fails to parse and is skipped
// like any other line that is not an entry. A missing or unreadable log
// reads as empty, so these never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "commands.h"
#include "friction/log.h"
#include "util/json.h"

namespace qvx::friction {

inline constexpr size_t kMaxListedEntries = 500;
inline constexpr size_t kSummaryRecent = 20;

// One log line as an entry: a JSON object (read strictly, a key given twice
// refuses it) with `ts` an unsigned integer, `date`, `sid`, `surface`,
// `source`, `category` and `description` texts, and `project`, `tool`,
// `evidence` texts, null or missing. Other keys are ignored.
std::optional<FrictionEntry> parse_entry(std::string_view line);

// The log text of the workspace; empty when there is none or it cannot be
// read.
std::string read_log(const std::filesystem::path& workspace);

// Every entry of the text, in log order; a "\r" before a "\n" is dropped.
std::vector<FrictionEntry> parse_log(std::string_view text);

// now − days × 86,400, saturating at 0 (a product past 64 bits included).
uint64_t window_cutoff(uint64_t now, uint64_t days);

// The entries at or after the window's cutoff (all of them without `days`),
// the last appended first, at most 500.
std::vector<FrictionEntry> recent_entries(std::string_view text, std::optional<uint64_t> days, uint64_t now);

// {"byCategory", "bySurface", "recent", "topTools", "total"} in that (byte)
// order: counts per category and per surface (keys in byte order), the last
// 20 entries in log order, [tool, count] pairs by count then tool name.
ordered_json summarize(const std::vector<FrictionEntry>& entries);

Result<ordered_json> friction_entries(AppState& app, const CommandArgs& args);
Result<ordered_json> friction_summary(AppState& app, const CommandArgs& args);

}  // namespace qvx::friction
