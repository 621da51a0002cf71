// Journal distillation: the part of a finished agent session not distilled
// yet (from the offset in the journal ledger to the end of its transcript)
// becomes one pending journal proposal, written by a read-only agent. The
// friction items the agent reports go to the friction log on the way, also
// for a session it skips. Every run ends in exactly one "[memory] {sid}: …"
// outcome line; nothing is returned.
//
// The ledger, `.quorvance/memory/ledger.json`, maps session ids to how far
// each transcript has been distilled. It moves only when a run ends in a
// skip or a stored proposal, so a delta that is too short, or whose run
// failed, is tried again with what the session adds later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "agent/transcript_digest.h"
#include "memory/friction_item.h"
#include "util/poison_lock.h"
#include "util/result.h"

namespace qvx::memory {

struct LedgerEntry {
  uint64_t offset = 0;   // transcript bytes distilled
  uint64_t updated = 0;  // Unix seconds of the last advance
};

std::filesystem::path ledger_path(const std::filesystem::path& workspace);

// Empty when the file is missing, unreadable or not a ledger (an entry
// without both keys included).
std::map<std::string, LedgerEntry> load_ledger(const std::filesystem::path& workspace);

// The distillation ledger's lock, one per application (its
// state<memory::LedgerLock>()). A holder that fails while holding it marks
// it poisoned, and later ledger writers refuse rather than build on a
// ledger that may have been left half-changed.
struct LedgerLock : PoisonLock {};

// Sets `sid` to `offset`, updated `now`, under `lock` (the application's
// LedgerLock); the other entries are kept. Fails with "ledger lock
// poisoned" once a holder failed while holding it; a write error leaves the
// file as it was.
Status advance_ledger(LedgerLock& lock, const std::filesystem::path& workspace, const std::string& sid,
                      uint64_t offset, uint64_t now);

struct DistillReply {
  bool skip = false;
  std::string reason;
  std::string title;
  std::vector<std::string> topics;
  std::vector<std::string> decisions;
  std::vector<std::string> artifacts;
  std::string status = "completed";
  std::string body;
  std::vector<FrictionItem> friction;
};

// The first JSON object of the reply, read strictly (a wrong type or a key
// given twice refuses it; unknown keys are ignored). A status other than
// exactly "completed" or "in-progress" becomes "completed"; a reply that is
// not a skip needs a title or a body.
Result<DistillReply> parse_distill_reply(std::string_view reply);

std::string build_distill_prompt(const std::string& project_label, const agent::Digest& digest);

// Appends a reply's friction items to the friction log: (workspace, session
// id, project, items) → entries appended.
using FrictionAppend = std::function<Result<size_t>(const std::filesystem::path&, const std::string&,
                                                    const std::optional<std::string>&,
                                                    const std::vector<FrictionItem>&)>;

// One distillation of session `sid` whose working folder was `cwd`. Runs on
// the caller's thread (the agent call blocks it up to 180 s); at most one run
// per session id at a time. Without `append_friction` the items are dropped.
void distill_session(AppState& app, const std::string& sid, const std::string& cwd,
                     const FrictionAppend& append_friction = {});

}  // namespace qvx::memory
