// The start-up work that needs no window: the watcher, the per-project
// knowledge assets and rebuild jobs, and the one-shot refresh of the agent
// instruction files. The desktop start-up calls these in its setup hook.
#pragma once

#include <thread>

#include "app_state.h"

namespace qvx::startup {

// For every top-level folder of the workspace holding _project.md (hidden
// and archived ones included): write its knowledge skill and agent
// permission files when missing or outdated, and queue a Rebuild job.
// Returns the number of projects visited.
size_t prepare_projects(AppState& app);

// Rewrites outdated managed instruction files on a thread of its own and
// emits "configs-updated" with their number when it rewrote at least one.
std::thread spawn_config_update(AppState& app);

// The back end's background work in start-up order: the watcher, the
// projects, the instruction-file refresh (joined before returning).
void start_background(AppState& app);

}  // namespace qvx::startup
