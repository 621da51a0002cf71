// The reading side of the friction log: its entries for the Observations
// screen, newest first, and a summary record of the whole log.
//
// The entries are read from the log's end at each call; the summary keeps
// its counts in the AppState (LogSummary) and reads only the lines appended
// since its last call. Neither takes the harvest lock: a line being
// appended at that moment is incomplete, fails to parse and is skipped like
// any other line that is not an entry (the summary counts it once it is
// complete). A missing or unreadable log reads as empty, so these never
// fail.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "friction/log.h"
#include "util/file_cache.h"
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

// The counts a summary is made of, entry by entry.
struct SummaryCounts {
  std::map<std::string, uint64_t, std::less<>> by_category, by_surface, by_tool;
  std::deque<FrictionEntry> recent;  // the last kSummaryRecent, in log order
  uint64_t total = 0;

  void add(FrictionEntry e);
  // add() in two halves: the counts of an entry, and its place among the
  // recent ones (which only the last entries of a read need).
  void count(std::string_view category, std::string_view surface, std::optional<std::string_view> tool);
  void remember(FrictionEntry e);
  // {"byCategory", "bySurface", "recent", "topTools", "total"} in that
  // (byte) order: counts per category and per surface (keys in byte
  // order), the last 20 entries in log order, [tool, count] pairs by count
  // then tool name.
  ordered_json to_json() const;
};

// The summary of these entries, as SummaryCounts::to_json.
ordered_json summarize(const std::vector<FrictionEntry>& entries);

// What friction_summary keeps between calls, one per AppState: the log it
// read, how far (always the end of a complete line), and the counts of the
// entries up to there. A log replaced, cut or rewritten (see AppendMark),
// deleted, or another workspace's log is counted afresh.
struct LogSummary {
  std::mutex mu;
  std::filesystem::path log;  // guarded by mu, as are the ones below
  AppendMark mark;
  SummaryCounts counts;
  std::optional<ordered_json> answer;  // counts.to_json(), while the counts stay as they are
  std::string buffer;  // the bytes read by the last call; its room is kept while it is small
  // The workspace root of the settings file with this identity.
  std::optional<std::pair<FileIdentity, std::filesystem::path>> settings;
};

// The summary of the workspace's log as it is now, counting only what was
// appended since the last call.
ordered_json summarize_log(LogSummary& kept, const std::filesystem::path& workspace);

Result<ordered_json> friction_entries(AppState& app, const CommandArgs& args);
Result<ordered_json> friction_summary(AppState& app, const CommandArgs& args);

}  // namespace qvx::friction
