#include "memory/hooks.h"

#include "agent/agent.h"
#include "friction/log.h"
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

InflightSet& inflight(AppState& app) { return app.memory_inflight(); }

void on_session_end(AppState& app, const std::string& sid, const std::string& cwd) {
  if (!agent::valid_session_id(sid)) return;
  {
    InflightSet& set = inflight(app);
    std::lock_guard<std::mutex> lock(set.mu);
    if (!set.ids.insert(sid).second) return;  // its distillation is running
  }
  auto started = app.background().spawn([&app, sid, cwd] {
    distill_session(app, sid, cwd,
                    [&app](const std::filesystem::path& workspace, const std::string& id,
                           const std::optional<std::string>& project, const std::vector<FrictionItem>& items) {
                      return friction::append_llm(app.harvest_lock(), workspace, id, project, items);
                    });
    leave_inflight(app, sid);
  });
  if (!started) {
    // Nothing runs for it, so the next end of the session may try again.
    leave_inflight(app, sid);
    log::line("memory", sid + ": nie można uruchomić destylacji: " + started.error());
  }
}

}  // namespace qvx::memory
