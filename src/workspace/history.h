// The version history of workspace documents, kept inside the workspace in
// .quorvance/history/: one folder per file (named by a hash of the file's
// path relative to the workspace root) holding entries.json and one version
// file per stored version. A version is stored only when the content differs
// from the newest stored one; at most 30 versions are kept per file.
//
// Writers of the history (the watcher's snapshots, restores, the journal
// writers) hold the application's HistoryLock around each call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/poison_lock.h"
#include "util/result.h"

namespace qvx::history {

// Taken around each stored version and by the journal writers, so a version
// is never listed or restored half-written; one per application (its
// state<history::HistoryLock>()). A journal writer that fails while holding
// it marks it broken: journal.md may be half-changed, and accepting a
// proposal into it then refuses ("HistoryLock poisoned") while undoing,
// which only puts known text back, still runs.
struct HistoryLock : PoisonLock {};

inline constexpr size_t kMaxVersions = 30;

struct HistoryEntry {
  std::string id;      // the version file's name
  uint64_t ts = 0;     // storing time, Unix seconds
  std::string source;  // "created", "edited" or "restored"
  std::optional<std::string> author;
  uint64_t size = 0;
  std::string hash;  // content hash, 16 hex digits
};

struct Manifest {
  std::string resource;  // the relative path the history belongs to
  std::vector<HistoryEntry> entries;  // newest first
};

// 64-bit FNV-1a as 16 lower-case hex digits: the folder key of a path and
// the change detector of a content.
std::string fnv1a_hex(std::string_view bytes);

// The file's path relative to the root, "/"-separated, invalid UTF-8
// replaced; the whole path when it does not lie under the root.
std::string rel_of(const std::filesystem::path& root, const std::filesystem::path& path);
std::filesystem::path history_dir(const std::filesystem::path& root, std::string_view rel);

// Never fails: a missing, unreadable, invalid or foreign entries.json gives
// a fresh, empty manifest for `rel`.
Manifest load_manifest(const std::filesystem::path& dir, std::string_view rel);

// Stores `content` as the newest version. `name` is the file's own name
// (for the version file's extension and the author rule).
Status append_entry(const std::filesystem::path& dir, Manifest& manifest, std::string_view name,
                    std::string_view content, std::string_view hash, std::string_view source,
                    int64_t now_unix);

// True when a version was stored, false when the path is no regular file or
// its content equals the newest stored version.
Result<bool> snapshot(const std::filesystem::path& root, const std::filesystem::path& path, int64_t now_unix);
Result<bool> snapshot(const std::filesystem::path& root, const std::filesystem::path& path);

std::vector<HistoryEntry> list(const std::filesystem::path& root, const std::filesystem::path& path);

// Errors: "Invalid version id", the read error, "binary_version".
Result<std::string> read_version(const std::filesystem::path& root, const std::filesystem::path& path,
                                 std::string_view id);

// Stores the file's current content as a version first, then replaces the
// file with the chosen version atomically and records it as "restored"
// (unless it already is the newest version).
Status restore(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view id,
               int64_t now_unix);

bool valid_id(std::string_view id);

ordered_json to_json(const HistoryEntry& e);

// Commands of the File and Review screens.
Result<ordered_json> file_history(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_read_version(AppState& app, const CommandArgs& args);
Result<ordered_json> restore_version(AppState& app, const CommandArgs& args);

}  // namespace qvx::history
