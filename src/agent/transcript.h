// Claude Code session transcripts: one JSON-lines file per session under
// ~/.claude/projects/{project folder}/{session id}.jsonl. Finding them by
// id, listing recent ones by working folder, the last lines of one, and
// live tails that send every new line to the pages as
// "agent-transcript:{view id}" events.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx {
class AppState;
class CommandArgs;
}  // namespace qvx

namespace qvx::agent {

// The running transcript tails by the id of the view that follows them
// (each entry one of transcript.cpp's tails; dropping it stops and joins
// its thread).
struct TranscriptState {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<void>> tails;  // guarded by mu
  std::once_flag stop_registered;
  // Ends the tails still running (a late one included).
  ~TranscriptState();
  // Takes every tail out under `mu` and drops them outside it, since a
  // thread being joined may take `mu` itself.
  void end_all();
};

// The application's tails (its state<TranscriptState>()). The first call
// registers their end with the application's shutdown.
TranscriptState& transcripts(AppState& app);

// Reading state of one followed file: the bytes of a partial last line and
// the offset read up to.
struct TailCursor {
  std::string pending;
  uint64_t offset = 0;
};

// A session of either agent: (id, transcript file, working folder as recorded).
struct RecentSession {
  std::string session_id;
  std::filesystem::path path;
  std::string cwd;
};

// {home}/.claude/projects; "home_missing" without a home folder.
Result<std::filesystem::path> claude_projects_root();

// The first project folder under `root` holding "{id}.jsonl". Ids that do
// not pass the session-id rule find nothing.
std::optional<std::filesystem::path> locate_transcript(const std::filesystem::path& root, const std::string& session_id);
std::optional<std::filesystem::path> transcript_path(const std::string& session_id);
bool transcript_exists(const std::string& session_id);

// The `cwd` of the first of the transcript's first 8 lines that has one.
std::optional<std::string> first_cwd(const std::filesystem::path& path);

// Whole-component prefix test: /a/b starts /a/b/c, not /a/bc.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// Sessions under `root` modified within `max_age` whose recorded working
// folder lies under one of `roots` (raw or canonical forms).
std::vector<RecentSession> recent_sessions_in(const std::filesystem::path& root,
                                              const std::vector<std::filesystem::path>& roots,
                                              std::chrono::seconds max_age);

// The most recently modified session recorded in exactly `folder`.
std::optional<std::string> last_session(const std::filesystem::path& folder);

// The JSON lines of the transcript's last 64 KiB that are not side-chain or
// meta lines. "bad_session_id", "home_missing".
Result<std::vector<std::string>> transcript_last(const std::string& session_id);

// Moves complete, non-empty lines out of `buffer`; a partial line stays.
void drain_lines(std::string& buffer, std::vector<std::string>& out);

// The complete lines appended since the cursor; a shorter file is read again
// from its start.
Result<std::vector<std::string>> read_appended(const std::filesystem::path& path, TailCursor& cursor);

// Appends every `jsonl` file below `folder`, seven folder levels deep, and
// to `folders`, when given, every folder it listed (`folder` first).
void collect_jsonl(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out, int depth,
                   std::vector<std::filesystem::path>* folders = nullptr);

// How a tail learns of new bytes. With `notifications` it sleeps until a
// followed file or folder changes, and passes every `poll_interval` only
// while something cannot be watched (no inotify instance or watch left, a
// folder not there yet); without, it passes every `poll_interval`.
struct TailOptions {
  bool notifications = true;
  std::chrono::milliseconds poll_interval{200};
};

// Starts following `session_id` for the view `view_id` (one tail per view;
// the same session again is a no-op, another session replaces the tail).
// Every complete line is sent once, in file order.
Status transcript_tail(AppState& app, TranscriptState& state, const std::string& view_id,
                       const std::string& session_id, const TailOptions& options = {});
// Ends the tail of the view, if any; returns once its thread has ended.
void transcript_stop(TranscriptState& state, const std::string& view_id);
// For the terminal side: ends the tail belonging to the terminal `id` when
// that terminal stops, so a page that never calls transcript_stop leaks no
// thread.
void stop_tails_for(AppState& app, const std::string& id);

// The transcript debug log: one line appended to qvx-transcript-debug.log in
// the app's data folder, kept under a size cap.
void dbg_log(AppState& app, const std::string& line);
inline constexpr uint64_t kDebugLogMaxBytes = 1u << 20;

// Commands.
Result<ordered_json> cmd_last_session(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_transcript_last(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_transcript_tail(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_transcript_stop(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_debug_log(AppState& app, const CommandArgs& args);

}  // namespace qvx::agent
