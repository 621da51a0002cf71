/*
 * Brings the application up in a fixed order and takes its background threads down again.
 * run_setup_hook registers the session listeners, makes the tray and the main window, fills the
 * shared IngestSender, starts the watcher, and only then the set-up and periodic threads. The
 * set-up thread and the watcher's sink both hand jobs to that one sender and hold its mutex while
 * testing and calling it. The app's clock is the common stop signal: Background stops it first and
 * joins afterwards, so the AppState must outlive the Background.
 */
#include "startup.h"

#include <stdlib.h>

#include "agent/mcp.h"
#include "agent/shared.h"
#include "auth/backend.h"
#include "config.h"
#include "curation/tick.h"
#include "event_names.h"
#include "friction/hooks.h"
#include "friction/scanner.h"
#include "memory/hooks.h"
#include "workspace/scaffold.h"
#include "windows.h"
#include "tray/tray.h"
#include "util/fs.h"
#include "util/log.h"
#include "workspace/watcher.h"

namespace qvx::startup {

namespace stdfs = std::filesystem;

size_t prepare_projects(AppState& app) {
  AppConfig c = AppConfig::load(app.folders());
  const stdfs::path root = c.workspace_root;
  if (root.empty() || !fs::is_dir(root)) return 0;
  size_t visited = 0;
  for (const auto& e : fs::list_dir(root)) {
    const stdfs::path& dir = e.path;
    if (!e.is_folder() || !fs::exists(dir / "_project.md")) continue;
    // A zero-length sleep serves as a question here: false means the clock has been stopped. It is
    // asked once per project, so a stop waits for no more than the project in hand.
    if (!app.clock().sleep_ms(0)) break;  // stopping: the next start prepares it
    // Counted before the assets are written and the job is handed over, so three project folders
    // give 3 even when no worker takes the jobs.
    ++visited;
    (void)scaffold::ensure_knowledge_assets(dir);
    qvx_index::IngestJob job;
    job.kind = qvx_index::IngestJob::Kind::Rebuild;
    job.workspace = root;
    job.project = dir;
    auto& ingest = app.state<qvx_index::IngestSender>();
    // Locked per project and not around the whole loop, so that the watcher's sink can queue its
    // own jobs in between.
    std::lock_guard<std::mutex> lock(ingest.mu);
    if (ingest.send) {
      (void)ingest.send(std::move(job));
    } else {
      log::line("ingest", "no ingest worker, job not queued: " + qvx_index::describe(job));
    }
  }
  return visited;
}

void update_configs(AppState& app) {
  AppConfig c = AppConfig::load(app.folders());
  auto rewritten = scaffold::update_agent_configs(c.workspace_root);
  // Nothing is emitted when the call gives no result or an empty list; two rewritten files send
  // the number 2.
  if (rewritten && !rewritten->empty()) app.events().emit(event_names::kConfigsUpdated, json(rewritten->size()));
}

std::thread spawn_project_setup(AppState& app) {
  // The thread keeps a reference to app and must be joined before the AppState goes;
  // run_setup_hook gives it to Background for that.
  return std::thread([&app] {
    prepare_projects(app);
    if (app.clock().sleep_ms(0)) update_configs(app);
  });
}

void set_model_dir(const std::optional<stdfs::path>& resources) {
  if (!resources) return;
  const stdfs::path dir = *resources / kModelFolder;
  if (fs::is_dir(dir)) {
    ::setenv("QVX_MODEL_DIR", dir.c_str(), 1);
    log::line("app", "QVX_MODEL_DIR = " + fs::lossy(dir));
  } else {
    log::line("app", "model dir absent (" + fs::lossy(dir) + ") → keyword-only RAG");
  }
}

void Background::finish_setup() {
  // Joins without stopping the clock, so the set-up runs to its end. Afterwards setup_ is no
  // longer joinable, and a later stop() does not join it twice.
  if (setup_.joinable()) setup_.join();
}

void Background::stop() {
  // With no threads held the clock is left running. This also makes the destructor's call do
  // nothing after an explicit stop().
  if (threads_.empty() && !setup_.joinable()) return;
  // Must come before the joins: the periodic threads end only once their sleep reports the stop.
  app_.clock().stop();
  finish_setup();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

watcher::SourceSink ingest_sink(AppState& app) {
  return [&app](watcher::SourceChange c) {
    using Kind = watcher::SourceChange::Kind;
    qvx_index::IngestJob job;
    // A kind other than Changed and Removed falls through to Map, including one added to
    // SourceChange later.
    job.kind = c.kind == Kind::Changed   ? qvx_index::IngestJob::Kind::Upsert
               : c.kind == Kind::Removed ? qvx_index::IngestJob::Kind::Delete
                                         : qvx_index::IngestJob::Kind::Map;
    job.workspace = std::move(c.workspace);
    job.project = std::move(c.project);
    job.file = std::move(c.file);
    auto& ingest = app.state<qvx_index::IngestSender>();
    std::lock_guard<std::mutex> lock(ingest.mu);
    if (ingest.send) {
      ingest.send(std::move(job));  // a closed channel drops the job; nothing to do about it
      return;
    }
    log::line("ingest", "no ingest worker, job not queued: " + qvx_index::describe(job));
  };
}

void listen_to_session_ends(AppState& app) {
  // The file chat's answer is no session of the project's journal: only
  // a terminal's session is distilled.
  agent::add_session_end_listener(app, [](AppState& a, const agent::SessionEnd& end) {
    if (end.surface == "project") memory::on_session_end(a, end.session_id, end.cwd, friction::llm_appender(a));
  });
  agent::add_session_end_listener(app, [](AppState& a, const agent::SessionEnd& end) {
    friction::on_session_end(a, end.session_id, end.cwd, end.surface);
  });
}

Hooks Hooks::real() {
  // trace stays empty here, which run_setup_hook accepts.
  Hooks h;
  h.start_ingest_worker = [](AppState& app) { return qvx_index::start_ingest_worker(app); };
  h.spawn_watcher = [](AppState& app) { watcher::spawn_watcher(app, ingest_sink(app)); };
  // Learns the server's kind; an unanswered probe keeps the stored one.
  h.probe_portal = [](AppState& app) { (void)auth::backend_status(app); };
  return h;
}

namespace {

// Threads the hook cannot run without.
std::thread must_spawn(std::function<std::thread()> make) {
  // std::thread's constructor throws std::system_error when the system cannot create a thread.
  // Taking a callable and not a finished thread keeps that throw inside the try.
  try {
    return make();
  } catch (const std::system_error&) {
    log::line("app", "failed to spawn thread");
    std::abort();
  }
}

}  // namespace

Result<std::unique_ptr<Background>> run_setup_hook(AppState& app, const Hooks& hooks) {
  auto trace = [&](const char* step) {
    if (hooks.trace) hooks.trace(step);
  };
  listen_to_session_ends(app);
  agent::listen_to_token_drops(app);
  trace("tray");
  QVX_TRY(tray::setup_tray(app));
  // setenv must not run while other threads read the environment, so this comes before the ingest
  // worker and the threads spawned below.
  set_model_dir(app.folders().resources);
  log::line("app", "Local-first start → multi-webview shell (dashboard.html)");
  trace("main");
  QVX_TRY(platform::create_multi_webview_window(app));

  trace("ingest");
  {
    auto& ingest = app.state<qvx_index::IngestSender>();
    std::lock_guard<std::mutex> lock(ingest.mu);
    // A sender already in place is kept. The hook runs under the lock, so a start_ingest_worker
    // that locks ingest.mu itself would deadlock.
    if (!ingest.send && hooks.start_ingest_worker) ingest.send = hooks.start_ingest_worker(app);
  }
  trace("watcher");
  if (hooks.spawn_watcher) hooks.spawn_watcher(app);
  // The projects' assets and rebuild jobs take a while on a large
  // workspace; off the main loop they no longer hold up the pages' first
  // load. The worker and the watcher are up already, so every job has its
  // receiver, and each project's assets are in place before its rebuild.
  auto bg = std::make_unique<Background>(app);
  trace("rebuilds");
  bg->add_setup(must_spawn([&] { return spawn_project_setup(app); }));
  trace("friction");
  bg->add(must_spawn([&] { return friction::spawn_scanner(app); }));
  trace("curation");
  bg->add(must_spawn([&] { return curation::spawn_curation(app); }));
  trace("refresher");
  tray::spawn_tray_refresher(app);
  trace("probe");
  if (hooks.probe_portal) {
    // Copied because hooks is only a reference to the caller's object, and the pool may run the
    // task after this function has returned.
    auto probe = hooks.probe_portal;
    app.async_pool().submit([&app, probe] { probe(app); });
  }
  return bg;
}

}  // namespace qvx::startup
