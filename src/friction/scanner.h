// The session scanner: a background thread that looks at the agent sessions
// recently recorded on this computer for the workspace, including those run
// outside the program. Each Claude Code session is harvested for friction
// (surface "external"); each Claude Code or Codex session with lines a
// curated project's digest has not read yet goes into that project's digest
// pool, which the curation thread digests later. The scanner is the only
// feeder of the digest pools.
//
// <workspace>/.quorvance/friction/last-scan holds the Unix seconds at the end
// of the last completed pass, decimal digits only, no line break. It is
// missing until a pass completes; a pass that ends early (both switches off,
// no workspace folder, no home folder) leaves it as it was.
//
// One pass at a time: the application's scan flag (its state<FrictionScan>()) is set
// for the whole pass, and a pass that finds it set returns at once. Harvests
// take the harvest lock themselves. Nothing of a pass reaches the user: a
// failed harvest is one log line, a failed pool or last-scan write is
// ignored. Each pass loads the settings afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "workspace/linked_roots.h"

namespace qvx::friction {

// The session scanner's flag: true while a scan pass runs, so that at most
// one pass runs at a time.
struct FrictionScan {
  std::atomic<bool> scanning{false};
};


inline constexpr int64_t kScanFirstSecs = 120;
// Counted from the end of a pass, so a long pass never makes the next one
// follow at once.
inline constexpr int64_t kScanPauseSecs = 1800;
inline constexpr std::chrono::seconds kClaudeLookBack{1'209'600};  // 14 days
// Codex sessions listed, and the freshness a transcript needs to be pooled.
inline constexpr std::chrono::seconds kPoolFreshness{172'800};  // 2 days

std::filesystem::path last_scan_path(const std::filesystem::path& workspace);

// The time stored in last-scan: the text trimmed of white space, an optional
// single "+", then decimal digits that fit 64 bits. Anything else, a missing
// or unreadable file, gives 0.
uint64_t read_last_scan(const std::filesystem::path& workspace);

// The projects a session working in `cwd` belongs to: the linked roots'
// projects for a folder bound outside the workspace, else the project of the
// folder inside it, else none.
std::vector<std::string> sessions_projects(const std::filesystem::path& workspace,
                                           const std::vector<linked_roots::LinkedRoot>& roots,
                                           const std::filesystem::path& cwd);

// Pools the session for each of `projects` that has curation on, when the
// transcript was modified within the last two days (a time in the future or
// unreadable metadata is not fresh) and the project's digest ledger is
// behind the transcript's size. Pool write failures are ignored.
void pool_for(const std::filesystem::path& workspace, const std::vector<std::string>& projects,
              const std::string& sid, const std::filesystem::path& transcript);

// One pass; returns at once when another pass is running.
void scan_pass(AppState& app);

// Asks for an immediate pass followed by one curation tick and
// "background-changed", on a thread of its own counted by the app's
// background tasks (so the tick's digests may ask the judging service).
// False (nothing started) while a pass is running or the app is shutting
// down. Two quick requests may both be answered true: the later one's pass
// then does nothing, its tick and event still happen.
bool scan_now(AppState& app);

// The periodic thread: the first pass 120 s after the start, then each 1800
// s after the previous one ended, sleeping on the app's clock, so stopping
// the clock ends it.
std::thread spawn_scanner(AppState& app);

// Commands.
Result<ordered_json> cmd_scan_sessions_now(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_friction_last_scan(AppState& app, const CommandArgs& args);

}  // namespace qvx::friction
