// The base of a team project's three-way synchronisation: for every
// project-relative path, the server's content hash at the last agreement
// between the folder and the portal. One SQLite database per project,
// vemble.db in the project's database folder (dbpath::project_db_dir),
// outside the synchronised folder, with its WAL companions beside it:
//
//   remote(rel_path TEXT PRIMARY KEY, remote_hash TEXT NOT NULL,
//          synced_at INTEGER NOT NULL)   -- Unix seconds, 0 before 1970
//   pending(rel_path TEXT PRIMARY KEY, pending_hash TEXT NOT NULL,
//           noted_at INTEGER NOT NULL)
//
// `pending` holds the hash of an upload whose confirmation was sent but
// whose answer has not been recorded yet: a pass killed there, a portal
// that stored the file and answered 500, an answer cut off or stalled. A
// later pass that finds the portal holding exactly that hash takes it as
// the base instead of calling the author's next edit a conflict with
// itself. Writing a path's base row (or deleting it) ends its pending
// row. The table is created beside `remote` on every opening, so a base
// written before it existed keeps working, and a program that does not
// know it ignores it.
//
// Each pass or adoption opens its own connection under the project lock
// (team_lock::lock_for); nothing else opens the file. Every statement runs in
// its own implicit transaction, so the rows a pass wrote before a failure
// stay written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/sqlite.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::sync::vemble {

// What one executed action writes to the base and adds to the report.
struct ExecOutcome {
  std::optional<std::pair<std::string, std::string>> upsert;  // (rel_path, remote_hash)
  std::optional<std::string> remove;                          // rel_path
  uint64_t uploaded = 0;
  uint64_t downloaded = 0;
  uint64_t deleted = 0;
  uint64_t conflicts = 0;
};

// The result of a pass or an adoption. `errors` holds "{path}: {error}",
// one per path whose action or base update failed.
struct SyncReport {
  uint64_t uploaded = 0;
  uint64_t downloaded = 0;
  uint64_t deleted = 0;
  uint64_t conflicts = 0;
  std::vector<std::string> errors;

  ordered_json to_json() const;  // uploaded, downloaded, deleted, conflicts, errors
};

// Whether a file is a cloud-evicted placeholder (platform::is_dataless;
// tests pass their own).
using DatalessTest = std::function<bool(const std::filesystem::path&)>;

std::filesystem::path vemble_db_path(const std::filesystem::path& project);

// Opens the project's base, creating its folder and table when missing.
// A base left at the old place, {project}/.quorvance/vemble.db, moves over
// once (only the main file is copied; its -wal and -shm are dropped) while
// the new file does not exist yet; a dataless old base is not copied, so
// the new one starts empty and the next pass re-derives it. A dataless
// file at the new place fails with "vemble db unavailable (dataless: {path})".
Result<std::unique_ptr<qvx_index::Db>> open_vemble_db(const std::filesystem::path& project,
                                                      const DatalessTest& is_dataless = nullptr);

// The whole table: rel_path to remote_hash.
Result<std::map<std::string, std::string>> remote_all(qvx_index::Db& db);

// Notes `hash` as the upload of `rel_path` about to be confirmed.
Status note_pending(qvx_index::Db& db, const std::string& rel_path, const std::string& hash);
// The whole pending table: rel_path to pending_hash.
Result<std::map<std::string, std::string>> pending_all(qvx_index::Db& db);

// Writes the outcome's upsert (stamped now), then its removal, each
// ending the path's pending row, then adds its counts to `report`. The first failing statement returns its error at
// once: what follows it, counts included, is skipped.
Status apply_outcome(qvx_index::Db& db, SyncReport& report, const ExecOutcome& outcome);

// Deletes the base files at both places: the old place first, where a file
// that cannot be removed fails with "reset_base {name}: {error}" before the
// new place is touched; then the new place, ignoring every error.
Status reset_base(const std::filesystem::path& project);

}  // namespace qvx::sync::vemble
