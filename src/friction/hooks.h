// The friction side of a session's end: the rule-based harvest of the
// session's transcript into the friction log, on a detached thread of its
// own. Two ends of one session may harvest side by side; the harvest lock
// puts them one after the other, and the second starts where the first
// stopped.
#pragma once

#include <string>

#include "app_state.h"
#include "memory/distill.h"

namespace qvx::friction {

// Harvests session `sid` (working folder `cwd`) under `surface` ("project"
// for an agent terminal, "document" for the file chat). An id that fails
// agent::valid_session_id is ignored. Returns at once and reports nothing.
//
// The thread does nothing when the setting `friction_log` is off, the
// workspace is not an existing folder, or `cwd` is neither the workspace
// nor inside it.
void on_session_end(AppState& app, const std::string& sid, const std::string& cwd, const std::string& surface);

// The journal distillation's way into the friction log: its items appended
// as "llm" entries (append_llm) under the app's harvest lock.
memory::FrictionAppend llm_appender(AppState& app);

}  // namespace qvx::friction
