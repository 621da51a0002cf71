// The pages' door to the project bootstrap (bootstrap_run.h).
//
// `bootstrap_project` {path, hint?} runs one bootstrap on the blocking pool
// and answers its summary {"sessions", "fragments", "chosen", "batches",
// "facts", "tasks", "failed"} or its error text; only one runs in the
// process at a time ("bootstrap_running", no event). While it runs, each
// progress report is stored and sent as "bootstrap-progress" {"project",
// "stage", "done", "total"}; at its end "bootstrap-done" carries {"project",
// "summary"} or {"project", "error"}. A hint written into _project.md sends
// "files-changed"; a run that ends without error sends "curation-changed".
//
// `bootstrap_status` {path} answers the running bootstrap's progress when
// it is this project's, else null. The progress is set to this project's
// "reading" record as the run starts, so another project never sees it.
//
// Both take the project's folder or its _project.md, which must lie inside
// the workspace ("no_workspace", "outside_workspace").
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::curation {

// How far the running project bootstrap is.
struct BootstrapProgress {
  std::string project;
  std::string stage;  // "reading", "summarising" or "finishing"
  uint64_t done = 0;
  uint64_t total = 0;
};

// The project bootstrap, one per application (its state<BootstrapState>()):
// at most one runs in the process, and the latest progress of the running
// one, for a page that opens while it runs. `running` is set and cleared
// under `mu` together with the progress, so a reader holding `mu` never
// sees the one without the other.
struct BootstrapState {
  std::mutex mu;
  std::atomic<bool> running{false};
  std::optional<BootstrapProgress> progress;  // guarded by mu
};

Result<ordered_json> cmd_bootstrap_project(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_bootstrap_status(AppState& app, const CommandArgs& args);

}  // namespace qvx::curation
