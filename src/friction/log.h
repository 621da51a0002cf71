// The friction log and the friction ledger of a workspace, both under
// <workspace>/.quorvance/friction/.
//
// log.jsonl: one FrictionEntry per line, compact JSON with its ten keys in
// the order of the record (an absent optional value written as null), then
// "\n". The log only grows: entries are appended, never rewritten.
//
// ledger.json: session id -> {"offset", "updated", "surface"} in that order,
// two-space indented, no final line break, "{}" when empty. `offset` is how
// many transcript bytes have been harvested (always the end of a complete
// line). A missing, unreadable or malformed ledger reads as empty, so the
// next save replaces it with what is harvested from then on.
//
// Locking: every append and every read-modify-write of the ledger holds the
// application's HarvestLock through a PoisonHold. Readers of the log take no
// lock. File errors are the system's error text, unprefixed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/friction_item.h"
#include "util/json.h"
#include "util/poison_lock.h"
#include "util/result.h"

namespace qvx::friction {

// The friction log's and friction ledger's lock, one per application (its
// state<friction::HarvestLock>()): every append to the log and every
// read-modify-write of the ledger holds it. A holder that fails while
// holding it marks it poisoned for the life of the process, and later
// takers refuse rather than append beside a ledger left behind.
struct HarvestLock : PoisonLock {};

// One observation. Fields in the order of the JSON keys.
struct FrictionEntry {
  uint64_t ts = 0;               // Unix seconds when the entry was made
  std::string date;              // local "%Y-%m-%d" of the same moment
  std::string sid;
  std::string surface;           // "project", "document" or "external"
  std::optional<std::string> project;  // relative to the workspace, "/"-joined
  std::string source;            // "signal" or "llm"
  std::string category;          // permissions, access, tooling, context, ux, other
  std::optional<std::string> tool;
  std::string description;
  std::optional<std::string> evidence;  // one line, at most 300 characters + "…"
};

// One friction item of a distillation reply.
using FrictionItem = memory::FrictionItem;

struct LedgerEntry {
  uint64_t offset = 0;
  uint64_t updated = 0;
  std::string surface;  // empty when unknown
};

using Ledger = std::map<std::string, LedgerEntry>;

std::filesystem::path log_path(const std::filesystem::path& workspace);
std::filesystem::path ledger_path(const std::filesystem::path& workspace);

// Stamps `ts` and `date` with this moment.
FrictionEntry make_entry(const std::string& sid, const std::string& surface, const std::optional<std::string>& project,
                         const std::string& source, std::string category, std::optional<std::string> tool,
                         std::string description, std::optional<std::string> evidence);

ordered_json to_json(const FrictionEntry& e);
// The entry's log line: compact JSON, non-ASCII as UTF-8, then "\n".
std::string log_line(const FrictionEntry& e);

// What a holder of the harvest lock (a PoisonHold) refuses with once an
// earlier holder failed: "harvest lock poisoned".
inline constexpr std::string_view kHarvestLock = "harvest lock";

// Appends the entries to log.jsonl in one write, creating the folder and
// the file (0666 before the umask) as needed. The caller holds the harvest
// lock. Entries an interrupted write got out stay in the log.
Status append_entries_locked(const std::filesystem::path& workspace, const std::vector<FrictionEntry>& entries);

// The distillation's items as "llm" entries of surface "project": blank
// descriptions dropped, an unknown category (case-sensitive) becomes
// "other", the description capped to one line of 500 characters + "…".
// Nothing to append: 0, no lock taken, no file touched. Emits no event.
Result<size_t> append_llm(HarvestLock& lock, const std::filesystem::path& workspace, const std::string& sid,
                          const std::optional<std::string>& project, const std::vector<FrictionItem>& items);

// Takes no lock; a caller that writes the ledger back holds it.
Ledger load_ledger(const std::filesystem::path& workspace);
// Replaces ledger.json whole; a failure leaves the previous file in place.
Status save_ledger(const std::filesystem::path& workspace, const Ledger& ledger);

// The project of a working folder: the nearest enclosing folder holding
// _project.md below the workspace, relative and "/"-joined; without one,
// the first folder below the workspace. None for the workspace itself and
// for anything outside it. Both paths are compared in canonical form when
// the canonical working folder lies in the canonical workspace.
std::optional<std::string> project_of(const std::filesystem::path& workspace, const std::filesystem::path& cwd);

}  // namespace qvx::friction
