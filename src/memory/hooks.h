// The memory side of a session's end: the journal distillation of what the
// session added since its last one, on a detached thread of its own, so the
// terminal that ended is never held up by the agent call.
#pragma once

#include <string>

#include "app_state.h"
#include "memory/distill.h"

namespace qvx::memory {

// The session ids whose journal distillation is running:
// a session that ends again meanwhile starts no second one.
struct InflightSet {
  std::mutex mu;
  std::set<std::string> ids;  // guarded by mu
};


// The session ids whose distillation is running. An id enters when the
// hook accepts a session end and leaves when that distillation returns, so
// a session that ends again later (resumed) is distilled again from where
// the previous run left its ledger.
InflightSet& inflight(AppState& app);

// Starts the distillation of session `sid` (working folder `cwd`) unless
// one for the same id is running. An id that fails agent::valid_session_id
// is ignored without a word. Returns at once and reports nothing. The
// friction items of the agent's reply go to `append_friction` (start-up
// hands it the friction log's).
void on_session_end(AppState& app, const std::string& sid, const std::string& cwd, FrictionAppend append_friction);

}  // namespace qvx::memory
