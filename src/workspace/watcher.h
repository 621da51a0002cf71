// The workspace watcher: every 1.5 s it lists the workspace's files with
// their size and modification time and compares the listing with the one
// before. Changed documents get a version in the history, changed and
// removed indexable files under a project's "sources" folder become index
// jobs, and the pages hear "files-changed". It polls rather than listening
// to file-system notifications, which miss changes on synchronised and
// network folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app_state.h"
#include "util/json.h"

namespace qvx::watcher {

inline constexpr int64_t kPeriodMs = 1500;
// A file whose size and time did not move but that was modified this
// recently is still offered to the history: times have whole seconds, so a
// second save within the same second is otherwise invisible.
inline constexpr int64_t kRecentSecs = 3;

struct FileStat {
  uint64_t size = 0;
  uint64_t mtime = 0;  // whole Unix seconds; 0 when unknown or before 1970
  bool operator==(const FileStat&) const = default;
};

// Relative path ("/"-separated, invalid UTF-8 replaced) -> size and time.
using FileMap = std::unordered_map<std::string, FileStat>;

// Adds every followed file below `dir` to `map`, keyed relative to `base`.
// Skips names beginning with "." and folders named "_archive" or
// "node_modules" at any depth; follows links to folders without looping.
void collect_map(const std::filesystem::path& base, const std::filesystem::path& dir, FileMap& map);

// What a pass found among the projects' source files, for the index: a file
// that is new or changed, a file that went, and after those each project
// whose sources moved, once.
struct SourceChange {
  enum class Kind { Changed, Removed, Project };
  Kind kind = Kind::Changed;
  std::filesystem::path workspace;
  std::filesystem::path project;
  std::filesystem::path file;  // Changed and Removed only: '/'-separated, relative to the project
};

// Takes the changes a pass finds, in the order it finds them.
using SourceSink = std::function<void(SourceChange)>;

// What one pass needs from the program, so a pass can run without one.
struct PassContext {
  SourceSink send;
  // Stores a version of a changed document (errors are the callee's).
  std::function<void(const std::filesystem::path& root, const std::filesystem::path& file)> snapshot;
  // Asked now and then during a long pass; true abandons the pass.
  std::function<bool()> stopping;
};

// The files a pass saw come, change and go, as relative paths in the order
// found, up to kMaxListedChanges in all; past that `overflow` is set and the
// lists mean nothing.
inline constexpr size_t kMaxListedChanges = 200;
struct ChangeList {
  std::vector<std::string> added;
  std::vector<std::string> changed;
  std::vector<std::string> removed;
  bool overflow = false;
};

struct PassResult {
  FileMap map;
  bool changed = false;
  ChangeList changes;
};

// The payload of "files-changed" after a pass: {"added", "changed",
// "removed"}, each a list of paths relative to the workspace. None when the
// lists overflowed, which tells a page to reload everything.
std::optional<json> changes_payload(const ChangeList& changes);

// One comparison of the workspace with `prev`. `now` is Unix seconds.
// Nothing when the pass was abandoned.
std::optional<PassResult> run_pass(const std::filesystem::path& root, const FileMap& prev, int64_t now,
                                   const PassContext& ctx);

// The watcher's state: the previous listing and whether the first pass is
// still to come. Tests drive passes through it directly.
class Watcher {
 public:
  // `sink` takes the source changes; none drops them.
  Watcher(AppState& app, SourceSink sink);

  // Loads the settings and runs one pass when the workspace root is an
  // existing folder; emits "files-changed" (with changes_payload) after a
  // pass that saw changes, except the first. False when no pass completed.
  bool run_pass();

  const FileMap& files() const { return prev_; }
  bool first_pass() const { return first_; }

 private:
  AppState& app_;
  PassContext ctx_;
  FileMap prev_;
  bool first_ = true;
};

// Starts the watcher loop (sleep 1.5 s, one pass, repeat) on the blocking
// pool and returns. It ends when the application's clock is stopped
// (AppState::shutdown), abandoning a pass in progress.
void spawn_watcher(AppState& app, SourceSink sink);

}  // namespace qvx::watcher
