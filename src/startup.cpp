#include "startup.h"

#include <dirent.h>

#include "config.h"
#include "scaffold.h"
#include "util/fs.h"
#include "util/log.h"
#include "watcher.h"

namespace qvx::startup {

namespace stdfs = std::filesystem;

size_t prepare_projects(AppState& app) {
  AppConfig c = AppConfig::load(app.folders());
  const stdfs::path root = c.workspace_root;
  if (root.empty() || !fs::is_dir(root)) return 0;
  DIR* d = ::opendir(root.c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  size_t visited = 0;
  for (const auto& n : names) {
    stdfs::path dir = root / n;
    if (!fs::is_dir(dir) || !fs::exists(dir / "_project.md")) continue;
    ++visited;
    (void)scaffold::ensure_knowledge_assets(dir);
    qvx_ingest::IngestJob job;
    job.kind = qvx_ingest::IngestJob::Kind::Rebuild;
    job.workspace = root;
    job.project = dir;
    std::lock_guard<std::mutex> lock(app.ingest().mu);
    if (app.ingest().send) {
      (void)app.ingest().send(std::move(job));
    } else {
      log::line("ingest", "no ingest worker, job not queued: " + qvx_ingest::describe(job));
    }
  }
  return visited;
}

std::thread spawn_config_update(AppState& app) {
  return std::thread([&app] {
    AppConfig c = AppConfig::load(app.folders());
    auto rewritten = scaffold::update_agent_configs(c.workspace_root);
    if (rewritten && !rewritten->empty()) app.events().emit("configs-updated", json(rewritten->size()));
  });
}

void start_background(AppState& app) {
  {
    // The worker first, so the watcher's first jobs and the start-up
    // rebuilds find a sender.
    std::lock_guard<std::mutex> lock(app.ingest().mu);
    if (!app.ingest().send) app.ingest().send = qvx_ingest::start_ingest_worker(app);
  }
  watcher::spawn_watcher(app);
  prepare_projects(app);
  spawn_config_update(app).join();
}

}  // namespace qvx::startup
