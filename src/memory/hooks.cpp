#include "memory/hooks.h"

#include "agent/agent.h"
#include "memory/distill.h"
#include "util/log.h"

namespace qvx::memory {

namespace {

void leave_inflight(AppState& app, const std::string& sid) {
  InflightSet& set = inflight(app);
  std::lock_guard<std::mutex> lock(set.mu);
  set.ids.erase(sid);
}

}  // namespace

InflightSet& inflight(AppState& app) { return app.state<memory::InflightSet>(); }

void on_session_end(AppState& app, const std::string& sid, const std::string& cwd, FrictionAppend append_friction) {
  if (!agent::valid_session_id(sid)) return;
  {
    InflightSet& set = inflight(app);
    std::lock_guard<std::mutex> lock(set.mu);
    if (!set.ids.insert(sid).second) return;  // its distillation is running
  }
  auto started = app.background().spawn([&app, sid, cwd, append = std::move(append_friction)] {
    distill_session(app, sid, cwd, append);
    leave_inflight(app, sid);
  });
  if (!started) {
    // Nothing runs for it, so the next end of the session may try again.
    leave_inflight(app, sid);
    log::line("memory", sid + ": nie można uruchomić destylacji: " + started.error());
  }
}

}  // namespace qvx::memory
