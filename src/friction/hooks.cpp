/*
 * Starts the harvest of a finished session in the background and gives the journal distillation
 * its way to append to the same log. on_session_end checks the id and spawns the work;
 * harvest_session then checks the settings and folders, finds the transcript, harvests it and
 * announces the result. Both routes use the one HarvestLock in the app's state.
 */
#include "friction/hooks.h"

#include "agent/agent.h"
#include "agent/transcript.h"
#include "config.h"
#include "friction/harvest.h"
#include "friction/log.h"
#include "util/fs.h"
#include "util/log.h"

namespace qvx::friction {

namespace stdfs = std::filesystem;

namespace {

void harvest_session(AppState& app, const std::string& sid, const std::string& cwd, const std::string& surface) {
  const AppConfig cfg = AppConfig::load(app.folders());
  if (!cfg.friction_log) return;
  const stdfs::path& workspace = cfg.workspace_root;
  if (workspace.empty() || !fs::is_dir(workspace)) return;
  const stdfs::path folder(cwd);
  if (!fs::same_path(folder, workspace) && !fs::path_within(workspace, folder)) return;

  const std::optional<stdfs::path> transcript = agent::transcript_path(sid);
  if (!transcript) {
    log::line("friction", sid + ": brak transkryptu — pomijam");
    return;
  }
  const auto harvested =
      harvest_transcript(app.state<HarvestLock>(), workspace, sid, *transcript, surface, project_of(workspace, folder));
  announce_harvest(app.events(), sid, surface, harvested);
}

}  // namespace

void on_session_end(AppState& app, const std::string& sid, const std::string& cwd, const std::string& surface) {
  if (!agent::valid_session_id(sid)) return;
  // The strings are copied because the caller's may be gone before the work runs; `app` is a
  // reference and must outlive it.
  auto started = app.background().spawn([&app, sid, cwd, surface] { harvest_session(app, sid, cwd, surface); });
  if (!started) log::line("friction", sid + ": nie można uruchomić harvestu: " + started.error());
}

memory::FrictionAppend llm_appender(AppState& app) {
  // The returned function also refers to `app` and must not outlive it.
  return [&app](const stdfs::path& workspace, const std::string& sid, const std::optional<std::string>& project,
                const std::vector<FrictionItem>& items) {
    return append_llm(app.state<HarvestLock>(), workspace, sid, project, items);
  };
}

}  // namespace qvx::friction
