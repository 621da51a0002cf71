// The start-up work after the window shell is up: the setup hook's order
// (tray, model folder, main window, ingest worker, watcher, then a thread
// for the per-project assets and rebuilds followed by the instruction-file
// refresh, the periodic threads, the portal probe), and the pieces of it
// that need no window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "qvx_index/worker.h"
#include "workspace/watcher.h"
#include "util/result.h"

namespace qvx::startup {

inline constexpr const char* kModelFolder = "models/potion-multilingual-128M";

// For every top-level folder of the workspace holding _project.md (hidden
// and archived ones included): write its knowledge skill and agent
// permission files when missing or outdated, and queue a Rebuild job.
// Returns the number of projects visited. Once the app's clock is stopped
// it visits no further project.
size_t prepare_projects(AppState& app);

// Rewrites outdated managed instruction files and emits "configs-updated"
// with their number when it rewrote at least one.
void update_configs(AppState& app);

// prepare_projects, then update_configs (unless the clock was stopped in
// between), on one thread: the refresh sees the assets the preparation
// placed, as it did when both ran in turn.
std::thread spawn_project_setup(AppState& app);

// Points QVX_MODEL_DIR at the embedding model among the resources, or says
// that the index works keyword-only.
void set_model_dir(const std::optional<std::filesystem::path>& resources);

// The watcher's sink into the ingest worker: a changed file becomes an
// Upsert job, a removed one a Delete, a touched project a Map; with no
// worker the change is logged and dropped.
watcher::SourceSink ingest_sink(AppState& app);

// Hands every agent session end to the session analysis: the journal
// distillation (terminals only) and the friction harvest. The setup hook
// does this before anything can start a session.
void listen_to_session_ends(AppState& app);

// The threads the setup hook started; stopping ends them (the app's clock
// is stopped, so every periodic sleep returns at once and the project
// set-up visits no further project) and joins them.
class Background {
 public:
  explicit Background(AppState& app) : app_(app) {}
  ~Background() { stop(); }
  void stop();
  void add(std::thread t) { threads_.push_back(std::move(t)); }
  void add_setup(std::thread t) { setup_ = std::move(t); }
  // Waits for the project set-up thread to end by itself.
  void finish_setup();

 private:
  AppState& app_;
  std::thread setup_;
  std::vector<std::thread> threads_;
};

// What the hook starts; the defaults are the real ones, tests put
// stand-ins here.
struct Hooks {
  std::function<qvx_index::JobSender(AppState&)> start_ingest_worker;
  std::function<void(AppState&)> spawn_watcher;
  std::function<void(AppState&)> probe_portal;
  // Each step's name as it starts ("tray", "main", ...), for tests.
  std::function<void(const std::string&)> trace;
  static Hooks real();
};

// Runs the setup hook on the app's desktop (AppState::desktop). An error when
// the tray or the main window cannot be made: the program does not run
// without them.
Result<std::unique_ptr<Background>> run_setup_hook(AppState& app, const Hooks& hooks);

}  // namespace qvx::startup
