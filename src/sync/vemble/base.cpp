/*
 * Keeps a project's sync base in SQLite and hands it to callers as an open connection, whole-table
 * maps or single-row writes. Opening makes the folder, carries an old database over, refuses
 * evicted files and then applies the schema, and each of these steps relies on the one before. For
 * an upload, note_pending comes before the apply_outcome that records the agreed hash and clears
 * the note. The reset works on the files themselves, without a connection.
 */
#include "sync/vemble/base.h"

#include <sqlite3.h>

#include <system_error>

#include "platform/file_flags.h"
#include "util/clock.h"
#include "util/log.h"
#include "workspace/dbpath.h"

namespace qvx::sync::vemble {

namespace stdfs = std::filesystem;

namespace {

// Treated as one set, because a -wal or -shm left from a deleted database must not end up beside a
// new one.
constexpr const char* kFiles[] = {"vemble.db", "vemble.db-wal", "vemble.db-shm"};

// Runs on every opening, so each statement has to be harmless on a database that already has its
// tables. The journal mode comes first because SQLite cannot switch to WAL inside a transaction.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS remote ("
    "rel_path TEXT PRIMARY KEY, remote_hash TEXT NOT NULL, synced_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS pending ("
    "rel_path TEXT PRIMARY KEY, pending_hash TEXT NOT NULL, noted_at INTEGER NOT NULL);";

stdfs::path old_dir(const stdfs::path& project) { return project / ".quorvance"; }

// Looks at the entry itself without following links, so a dangling symbolic link counts as
// present. A path that cannot be resolved counts as absent.
bool present(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

int64_t now_secs() { return static_cast<int64_t>(system_now_secs()); }

// The one-time move from .quorvance/vemble.db. A failed copy keeps the old
// files, so the next opening tries again.
Status migrate_old_base(const stdfs::path& project, const stdfs::path& target, const DatalessTest& is_dataless) {
  const stdfs::path old = old_dir(project) / "vemble.db";
  // An existing target wins and the old files are then left alone, which is what makes the move
  // happen once.
  if (present(target) || !present(old)) return {};
  if (is_dataless(old)) {
    log::line("vemble", "old base is dataless, re-deriving fresh: " + old.string());
  } else {
    std::error_code ec;
    stdfs::copy_file(old, target, stdfs::copy_options::none, ec);
    if (ec) {
      stdfs::remove(target, ec);
      return err(errno_text(ec));
    }
  }
  std::error_code ignored;
  // Reached after a good copy and also for a dataless base, whose files are dropped uncopied. A
  // failed removal is ignored, since once the target exists the check at the top returns early.
  for (const char* name : kFiles) stdfs::remove(old_dir(project) / name, ignored);
  return {};
}

}  // namespace

// The JSON keeps insertion order, so the order of these assignments is the order of the keys in
// the output.
ordered_json SyncReport::to_json() const {
  ordered_json j;
  j["uploaded"] = uploaded;
  j["downloaded"] = downloaded;
  j["deleted"] = deleted;
  j["conflicts"] = conflicts;
  j["errors"] = errors;
  return j;
}

stdfs::path vemble_db_path(const stdfs::path& project) { return dbpath::project_db_dir(project) / "vemble.db"; }

Result<std::unique_ptr<qvx_index::Db>> open_vemble_db(const stdfs::path& project, const DatalessTest& dataless) {
  const DatalessTest is_dataless = dataless ? dataless : DatalessTest(platform::is_dataless);
  const stdfs::path target = vemble_db_path(project);
  std::error_code ec;
  stdfs::create_directories(target.parent_path(), ec);
  if (ec) return err(errno_text(ec));
  // Must come before Db::open: opening creates the target, and the migration does nothing once a
  // target is present.
  QVX_TRY(migrate_old_base(project, target, is_dataless));
  for (const char* name : kFiles) {
    const stdfs::path p = target.parent_path() / name;
    if (present(p) && is_dataless(p)) return err("vemble db unavailable (dataless: " + p.string() + ")");
  }
  qvx_index::Db::Options opts;
  opts.wal = false;  // the schema batch sets it
  opts.busy_timeout_ms = 5000;
  auto db = qvx_index::Db::open(target, opts);
  if (!db) return db.take_error();
  // Set before the schema batch, so that a failure there already carries SQLite's finer error
  // code.
  sqlite3_extended_result_codes((*db)->raw(), 1);
  QVX_TRY((*db)->exec(kSchema));
  return db;
}

namespace {

// Runs `sql` with the path as ?1.
Status run_for_path(qvx_index::Db& db, const char* sql, const std::string& rel_path) {
  auto st = db.prepare(sql);
  if (!st) return st.take_error();
  return st->bind(1, rel_path).run();
}

// Expects the path in column 0 and the hash in column 1. A failure while stepping returns the
// error, not a partly filled map.
Result<std::map<std::string, std::string>> read_pairs(qvx_index::Db& db, const char* sql) {
  auto st = db.prepare(sql);
  if (!st) return st.take_error();
  std::map<std::string, std::string> out;
  QVX_TRY(st->each([&] { out[st->text(0)] = st->text(1); }));
  return out;
}

}  // namespace

Result<std::map<std::string, std::string>> remote_all(qvx_index::Db& db) {
  return read_pairs(db, "SELECT rel_path, remote_hash FROM remote");
}

Result<std::map<std::string, std::string>> pending_all(qvx_index::Db& db) {
  return read_pairs(db, "SELECT rel_path, pending_hash FROM pending");
}

// Keeps one row per path: noting a.md with hash h1 and later with h2 leaves a single row holding
// h2 and the later time.
Status note_pending(qvx_index::Db& db, const std::string& rel_path, const std::string& hash) {
  auto st = db.prepare(
      "INSERT INTO pending (rel_path, pending_hash, noted_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(rel_path) DO UPDATE SET pending_hash=?2, noted_at=?3");
  if (!st) return st.take_error();
  return st->bind(1, rel_path).bind(2, hash).bind(3, now_secs()).run();
}

// An outcome with neither upsert nor remove changes only the counts. A refused upload, for
// example, arrives with conflicts = 1 alone, so its pending row stays.
Status apply_outcome(qvx_index::Db& db, SyncReport& report, const ExecOutcome& outcome) {
  constexpr const char* kEndPending = "DELETE FROM pending WHERE rel_path=?1";
  if (outcome.upsert) {
    auto st = db.prepare(
        "INSERT INTO remote (rel_path, remote_hash, synced_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(rel_path) DO UPDATE SET remote_hash=?2, synced_at=?3");
    if (!st) return st.take_error();
    QVX_TRY(st->bind(1, outcome.upsert->first).bind(2, outcome.upsert->second).bind(3, now_secs()).run());
    // Second on purpose: a stop between the two statements leaves a stale note beside a current
    // base row, not a path with neither.
    QVX_TRY(run_for_path(db, kEndPending, outcome.upsert->first));
  }
  if (outcome.remove) {
    QVX_TRY(run_for_path(db, "DELETE FROM remote WHERE rel_path=?1", *outcome.remove));
    QVX_TRY(run_for_path(db, kEndPending, *outcome.remove));
  }
  report.uploaded += outcome.uploaded;
  report.downloaded += outcome.downloaded;
  report.deleted += outcome.deleted;
  report.conflicts += outcome.conflicts;
  return {};
}

Status reset_base(const stdfs::path& project) {
  // Strict here because an old vemble.db left behind would be copied back by the next opening once
  // the new file is gone, undoing the reset.
  for (const char* name : kFiles) {
    const stdfs::path p = old_dir(project) / name;
    if (!present(p)) continue;
    std::error_code ec;
    stdfs::remove(p, ec);
    if (ec) return err("reset_base " + std::string(name) + ": " + errno_text(ec));
  }
  const stdfs::path dir = dbpath::project_db_dir(project);
  std::error_code ignored;
  for (const char* name : kFiles) stdfs::remove(dir / name, ignored);
  return {};
}

}  // namespace qvx::sync::vemble
