// The digest's working state: small JSON files in the workspace's memory
// folder, <workspace>/.quorvance/memory (the journal distillation keeps its
// own files there too; nothing here touches them).
//
//   digest-pool/{project}.json  [{"sid","transcript"}, ...]  sessions waiting for the digest
//   digest-ledger.json          {"{project}\u0000{sid}": offset}  transcript bytes digested
//   digest-last.json            {project: secs}  last due digest
//   digest-failures.json        {project or "*agent": {"at","count","error"}}
//   digest-nothing.json         {project: secs}  a due digest found nothing
//   pending-digest/{id}.json    one DigestProposal (records.h), pretty
//
// The state files are compact JSON. Reading never fails: a missing file, one
// that cannot be read, or one with a single bad record counts as empty.
// Every write replaces the whole file through write_json_atomic, so a reader
// always sees an old or a new file whole.
//
// Locks: `ledger_advance` holds the ledger lock from reading to the end of
// its write, so two advances never lose each other's keys; readers take no
// lock. Every read-modify-write of a pending proposal holds the pending lock.
// Pool files have no lock: the session scanner (pool_upsert) and the digest
// run both rewrite them, and an entry lost to that race is offered again by
// the scanner's next pass, since its ledger offset is still behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "curation/shared_state.h"
#include "curation/records.h"
#include "util/poison_lock.h"
#include "util/result.h"

namespace qvx::curation {

// --- Places (pure: nothing is touched) --------------------------------------

std::filesystem::path memory_dir(const std::filesystem::path& workspace);
std::filesystem::path pool_path(const std::filesystem::path& workspace, const std::string& project);
std::filesystem::path ledger_path(const std::filesystem::path& workspace);
std::filesystem::path last_digest_path(const std::filesystem::path& workspace);
std::filesystem::path failures_path(const std::filesystem::path& workspace);
std::filesystem::path nothing_path(const std::filesystem::path& workspace);
std::filesystem::path pending_dir(const std::filesystem::path& workspace);

// --- Pool -------------------------------------------------------------------

struct PoolEntry {
  std::string sid;
  std::string transcript;  // path of the session's JSON-lines transcript
};

// In file order.
std::vector<PoolEntry> pool_read(const std::filesystem::path& workspace, const std::string& project);
// Appends (sid, transcript) unless an entry already has this sid (its path
// then stays), and writes the list back in every case. A path that is not
// valid UTF-8 cannot be written: the JSON writer's error, nothing written.
Status pool_upsert(const std::filesystem::path& workspace, const std::string& project, const std::string& sid,
                   const std::filesystem::path& transcript);
// Replaces the pool with `entries` (the digest run keeps the ones it did not
// digest).
Status pool_write(const std::filesystem::path& workspace, const std::string& project,
                  const std::vector<PoolEntry>& entries);
// Deletes the pool file; a missing one is no error.
Status pool_clear(const std::filesystem::path& workspace, const std::string& project);

// --- Ledger -----------------------------------------------------------------

// The project, U+0000, the session id. A bare session id is the older key:
// read as a fall-back, never written.
std::string ledger_key(const std::string& project, const std::string& sid);

// Bytes of the transcript digested so far: the (project, sid) key, else the
// bare sid, else 0 (so any non-empty transcript is pooled). Takes no lock.
uint64_t ledger_offset(const std::filesystem::path& workspace, const std::string& project, const std::string& sid);

// The whole ledger, for a caller that looks up many sessions in one go (the
// scanner), and the same lookup in it. Takes no lock.
using LedgerOffsets = std::map<std::string, uint64_t>;
LedgerOffsets read_ledger(const std::filesystem::path& workspace);
uint64_t ledger_offset(const LedgerOffsets& ledger, const std::string& project, const std::string& sid);

// The digest ledger's lock, one per application (its
// state<curation::LedgerLock>()). A holder that fails while holding it marks
// it poisoned, and later ledger writers refuse rather than build on a ledger
// that may have been left half-changed.
struct LedgerLock : PoisonLock {};

// Sets the (project, sid) key to `offset`, lower or higher than before,
// leaving a bare-sid key alone, under `lock`. Fails with "ledger lock
// poisoned", writing nothing, once a holder failed while holding it.
Status ledger_advance(LedgerLock& lock, const std::filesystem::path& workspace, const std::string& project,
                      const std::string& sid, uint64_t offset);

// --- Last-digest, failure and nothing-found records --------------------------

struct DigestFailure {
  uint64_t at = 0;
  uint32_t count = 0;  // consecutive failures, at least 1
  std::string error;   // one line, at most 160 characters (then "…")
};

using TimeMap = std::map<std::string, uint64_t>;
using FailureMap = std::map<std::string, DigestFailure>;

TimeMap read_last_digest(const std::filesystem::path& workspace);
FailureMap read_failures(const std::filesystem::path& workspace);
TimeMap read_nothing(const std::filesystem::path& workspace);

Status write_last_digest(const std::filesystem::path& workspace, const TimeMap& last);
Status write_failures(const std::filesystem::path& workspace, const FailureMap& failures);
Status write_nothing(const std::filesystem::path& workspace, const TimeMap& nothing);

// In memory only: produced removes the project (true when it was there);
// otherwise the project is set to now (always true).
bool mark_nothing(TimeMap& nothing, const std::string& project, bool produced, uint64_t now);

// --- Pending proposals --------------------------------------------------------

// Reading and saving proposals: proposals.h.

// Holds the pending-proposal lock for one read-modify-write.
[[nodiscard]] std::unique_lock<std::mutex> pending_lock(PendingLock& lock);

// --- Shared -----------------------------------------------------------------

// Creates the missing parent folders, then replaces `path` with `bytes`
// through the toolkit's atomic writer (a unique temporary sibling, so two
// writers of one file never share a temporary). The error is the system's.
Status write_json_atomic(const std::filesystem::path& path, std::string_view bytes);

// The front matter of `project`/_project.md has the scalar `curation` whose
// trimmed value is exactly "on". A missing file, block or key, a list value,
// "On", "yes" or "true" read as off.
bool read_project_curation(const std::filesystem::path& project);

// The local date and time of Unix seconds `secs` in the process's time zone;
// none for 0 and outside the representable range.
std::optional<std::chrono::local_seconds> local_naive(uint64_t secs);

}  // namespace qvx::curation
