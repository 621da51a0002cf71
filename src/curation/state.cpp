/*
 * Keeps the digest's bookkeeping as JSON files and converts them to and from maps and lists. Reads
 * go through read_state and a strict decoder for each record, and anything bad yields an empty
 * value. Writes build the whole document in memory, dump it strictly and end in write_json_atomic.
 * An update is therefore a read, a change in memory and a full rewrite: ledger_advance takes its
 * lock around all of that itself, while code that changes pending proposals must take pending_lock
 * first.
 */
#include "curation/state.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <limits>

#include "convention/convention.h"
#include "convention/project.h"
#include "util/wire.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace qvx::curation {

namespace {

namespace stdfs = std::filesystem;

// The document of a state file, or none under the empty-when-bad rule.
std::optional<json> read_state(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text) return std::nullopt;
  auto j = jsonx::parse(*text);
  if (!j) return std::nullopt;
  return std::move(*j);
}

// A map document read with `one` for each value; empty when the document or
// any of its values is bad.
template <typename V>
std::map<std::string, V> read_map(const stdfs::path& path, V (*one)(const json&, const std::string&)) {
  auto j = read_state(path);
  if (!j || !j->is_object()) return {};
  // A bad value makes `one` throw out of the loop, and decode turns that into a failed result. The
  // entries gathered before it are dropped too, so callers never see half a map.
  auto m = wire::decode<std::map<std::string, V>>([&] {
    std::map<std::string, V> out;
    for (auto it = j->begin(); it != j->end(); ++it) out.emplace(it.key(), one(*it, it.key()));
    return out;
  });
  return m ? std::move(*m) : std::map<std::string, V>{};
}

// Throws instead of returning an error, so it may run only inside wire::decode. `where` is the map
// key and names the offending entry in the message.
uint64_t u64_value(const json& v, const std::string& where) {
  auto r = jsonx::as_u64(v, std::numeric_limits<uint64_t>::max());
  if (!r) throw wire::Bad(where + ": " + r.error());
  return *r;
}

DigestFailure failure_value(const json& v, const std::string& where) {
  wire::Obj o(v, where);
  // The count is read with the 32-bit maximum as its limit, so the narrowing cast cannot cut off
  // bits.
  return {o.req_u("at", std::numeric_limits<uint64_t>::max()), static_cast<uint32_t>(o.req_u("count", std::numeric_limits<uint32_t>::max())),
          o.req_str("error")};
}

PoolEntry pool_entry(const json& v, const std::string& where) {
  wire::Obj o(v, where);
  return {o.req_str("sid"), o.req_str("transcript")};
}

// Compact JSON, refusing text that is not valid UTF-8 (the writer's error)
// rather than replacing it: a path must not come back as another path.
Result<std::string> compact_strict(const json& j) {
  try {
    // With its default error handler dump throws on text that is not valid UTF-8; the catch turns
    // this into an ordinary error before any file is touched.
    return j.dump();
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

Status write_state(const stdfs::path& path, const json& j) {
  auto bytes = compact_strict(j);
  if (!bytes) return bytes.take_error();
  return write_json_atomic(path, *bytes);
}

// Writes every map of names to numbers: the ledger, the last digests and the nothing-found records
// share this shape, and read_map with u64_value reads it back.
Status write_time_map(const stdfs::path& path, const TimeMap& m) {
  json j = json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return write_state(path, j);
}

}  // namespace

// --- Places -----------------------------------------------------------------

stdfs::path memory_dir(const stdfs::path& workspace) { return workspace / ".quorvance" / "memory"; }
stdfs::path pool_path(const stdfs::path& workspace, const std::string& project) {
  return memory_dir(workspace) / "digest-pool" / (project + ".json");
}
stdfs::path ledger_path(const stdfs::path& workspace) { return memory_dir(workspace) / "digest-ledger.json"; }
stdfs::path last_digest_path(const stdfs::path& workspace) { return memory_dir(workspace) / "digest-last.json"; }
stdfs::path failures_path(const stdfs::path& workspace) { return memory_dir(workspace) / "digest-failures.json"; }
stdfs::path nothing_path(const stdfs::path& workspace) { return memory_dir(workspace) / "digest-nothing.json"; }
stdfs::path pending_dir(const stdfs::path& workspace) { return memory_dir(workspace) / "pending-digest"; }

// --- Pool -------------------------------------------------------------------

std::vector<PoolEntry> pool_read(const stdfs::path& workspace, const std::string& project) {
  auto j = read_state(pool_path(workspace, project));
  if (!j || !j->is_array()) return {};
  auto entries = wire::decode<std::vector<PoolEntry>>([&] {
    std::vector<PoolEntry> out;
    // The position serves as the record's name in errors, so the third entry is reported as "[2]".
    for (size_t i = 0; i < j->size(); ++i) out.push_back(pool_entry((*j)[i], "[" + std::to_string(i) + "]"));
    return out;
  });
  return entries ? std::move(*entries) : std::vector<PoolEntry>{};
}

Status pool_write(const stdfs::path& workspace, const std::string& project, const std::vector<PoolEntry>& entries) {
  json list = json::array();
  // A json object sorts its keys, and "sid" < "transcript" is the record's order.
  for (const auto& e : entries) list.push_back(json{{"sid", e.sid}, {"transcript", e.transcript}});
  return write_state(pool_path(workspace, project), list);
}

Status pool_upsert(const stdfs::path& workspace, const std::string& project, const std::string& sid,
                   const stdfs::path& transcript) {
  auto entries = pool_read(workspace, project);
  // Only the sid is compared, so a session offered again with another transcript path adds no
  // second entry.
  bool listed = std::any_of(entries.begin(), entries.end(), [&](const PoolEntry& e) { return e.sid == sid; });
  if (!listed) entries.push_back({sid, transcript.string()});
  return pool_write(workspace, project, entries);
}

Status pool_clear(const stdfs::path& workspace, const std::string& project) {
  std::error_code ec;
  // A file that does not exist makes remove return false without setting `ec`, so clearing an
  // empty pool succeeds.
  stdfs::remove(pool_path(workspace, project), ec);
  if (ec) return err(errno_text(ec));
  return {};
}

// --- Ledger -----------------------------------------------------------------

std::string ledger_key(const std::string& project, const std::string& sid) {
  std::string key = project;
  // The null character is pushed on its own because appending the literal "\0" would add nothing.
  // It keeps the pairs apart: without it project "ab" with sid "c" and project "a" with sid "bc"
  // would both give "abc".
  key.push_back('\0');
  return key + sid;
}

LedgerOffsets read_ledger(const stdfs::path& workspace) { return read_map<uint64_t>(ledger_path(workspace), u64_value); }

// Reads and parses the whole ledger for one lookup; a loop over many sessions should call
// read_ledger once and use the overload that takes the map.
uint64_t ledger_offset(const stdfs::path& workspace, const std::string& project, const std::string& sid) {
  return ledger_offset(read_ledger(workspace), project, sid);
}

uint64_t ledger_offset(const LedgerOffsets& ledger, const std::string& project, const std::string& sid) {
  // The project's own key must be tried first. ledger_advance writes only that key, so a bare sid
  // with 500 beside a project key with 900 is outdated for this project, and the answer is 900.
  if (auto it = ledger.find(ledger_key(project, sid)); it != ledger.end()) return it->second;
  if (auto it = ledger.find(sid); it != ledger.end()) return it->second;
  return 0;
}

Status ledger_advance(LedgerLock& lock, const stdfs::path& workspace, const std::string& project,
                      const std::string& sid, uint64_t offset) {
  // Taken before the ledger is read and held until the write returns. If the read came first, two
  // advances could start from the same map and the second write would drop the first one's key.
  PoisonHold hold(lock);
  QVX_TRY(hold.check("ledger lock"));
  auto ledger = read_map<uint64_t>(ledger_path(workspace), u64_value);
  ledger[ledger_key(project, sid)] = offset;
  return write_time_map(ledger_path(workspace), ledger);
}

// --- Last-digest, failure and nothing-found records --------------------------

TimeMap read_last_digest(const stdfs::path& workspace) {
  return read_map<uint64_t>(last_digest_path(workspace), u64_value);
}

FailureMap read_failures(const stdfs::path& workspace) {
  return read_map<DigestFailure>(failures_path(workspace), failure_value);
}

TimeMap read_nothing(const stdfs::path& workspace) { return read_map<uint64_t>(nothing_path(workspace), u64_value); }

Status write_last_digest(const stdfs::path& workspace, const TimeMap& last) {
  return write_time_map(last_digest_path(workspace), last);
}

Status write_failures(const stdfs::path& workspace, const FailureMap& failures) {
  json j = json::object();
  for (const auto& [key, f] : failures) {
    // "at" < "count" < "error": the sorted object keeps the record's order.
    j[key] = json{{"at", f.at}, {"count", f.count}, {"error", f.error}};
  }
  return write_state(failures_path(workspace), j);
}

Status write_nothing(const stdfs::path& workspace, const TimeMap& nothing) {
  return write_time_map(nothing_path(workspace), nothing);
}

bool mark_nothing(TimeMap& nothing, const std::string& project, bool produced, uint64_t now) {
  // The result tells whether the map changed, so a caller can skip the write when a project that
  // produced something had no entry to remove.
  if (produced) return nothing.erase(project) > 0;
  nothing[project] = now;
  return true;
}

// --- Pending proposals --------------------------------------------------------

std::unique_lock<std::mutex> pending_lock(PendingLock& lock) { return std::unique_lock<std::mutex>(lock.mu); }

// --- Shared -----------------------------------------------------------------

Status write_json_atomic(const stdfs::path& path, std::string_view bytes) {
  return fs::write_atomic(path, bytes, fs::kMakeParents);
}

bool read_project_curation(const stdfs::path& project) {
  const auto record = convention::read_project(project);
  // A project whose record cannot be read counts as not curated, so curation has to be switched on
  // explicitly.
  return record && record->curated();
}

std::optional<std::chrono::local_seconds> local_naive(uint64_t secs) {
  // The upper limit is checked while the value is still unsigned; a larger one would not fit
  // time_t, and the cast below would give a different time.
  if (secs == 0 || secs > static_cast<uint64_t>(std::numeric_limits<std::time_t>::max())) return std::nullopt;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return std::nullopt;
  // tm_gmtoff is the zone's offset in seconds east of UTC at that very moment, daylight saving
  // included. Adding it gives wall-clock time as a plain count: 86400 in a zone one hour ahead
  // becomes 90000, which reads as 01:00 on the second day.
  return std::chrono::local_seconds(std::chrono::seconds(static_cast<int64_t>(secs) + tm.tm_gmtoff));
}

}  // namespace qvx::curation
