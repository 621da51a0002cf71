#include "curation/bootstrap_command.h"

#include <utility>

#include "agent/agent.h"
#include "agent/run.h"
#include "agent/codex.h"
#include "agent/transcript.h"
#include "curation/bootstrap_run.h"
#include "curation/digest.h"
#include "event_names.h"
#include "util/fs.h"
#include "workspace/paths.h"

namespace qvx::curation {

namespace stdfs = std::filesystem;

namespace {

struct Target {
  stdfs::path workspace;
  stdfs::path folder;
  std::string name;
};

Result<Target> resolve(AppState& app, const CommandArgs& args) {
  auto ws = workspace_root(app.folders());
  if (!ws) return ws.take_error();
  const stdfs::path folder = project_dir(args.text("path"));
  auto name = project_name(*ws, folder);
  if (!name) return name.take_error();
  // The hint is written into the folder: a link inside the workspace that
  // leads out of it must not take that write elsewhere.
  if (!fs::confined(*ws, folder)) return err("outside_workspace");
  return Target{std::move(*ws), folder, std::move(*name)};
}

ordered_json to_json(const BootstrapProgress& p) {
  ordered_json j;
  j["project"] = p.project;
  j["stage"] = p.stage;
  j["done"] = p.done;
  j["total"] = p.total;
  return j;
}

Result<std::string> call_agent(AppState& app, const stdfs::path& cwd, const std::string& prompt) {
  const auto bin = agent::agent_program(app);
  if (!bin) return err("claude_not_found");
  return agent::run_claude_readonly(*bin, fs::lossy(cwd), prompt);
}

Result<Summary> bootstrap_body(AppState& app, const Target& t, const std::string& hint) {
  auto wrote = write_brief(t.folder, hint);
  if (!wrote) return wrote.take_error();
  if (*wrote) app.events().emit(event_names::kFilesChanged);

  auto claude = agent::claude_projects_root();
  if (!claude) return claude.take_error();
  const auto list = sources(t.workspace, t.name, *claude, agent::sessions_root(), kBootstrapDays);
  if (list.empty()) return err("no_sessions");

  BootstrapCalls calls;
  calls.agent = [&app](const stdfs::path& cwd, const std::string& prompt) { return call_agent(app, cwd, prompt); };
  calls.cwd = agent::agent_working_folder(app, kAgentFolder);
  calls.progress = [&app, &t](const std::string& stage, uint64_t done, uint64_t total) {
    const BootstrapProgress p{t.name, stage, done, total};
    {
      std::lock_guard<std::mutex> lock(app.state<BootstrapState>().mu);
      app.state<BootstrapState>().progress = p;
    }
    app.events().emit(event_names::kBootstrapProgress, json(to_json(p)));
  };
  auto summary = run_bootstrap(app, t.workspace, t.name, list, hint, calls);
  if (!summary) return summary.take_error();
  app.events().emit(event_names::kCurationChanged);
  return summary;
}

}  // namespace

Result<ordered_json> cmd_bootstrap_project(AppState& app, const CommandArgs& args) {
  auto target = resolve(app, args);
  if (!target) return target.take_error();
  const Target t = std::move(*target);
  const std::string hint = args.opt_text("hint").value_or("");

  BootstrapState& state = app.state<BootstrapState>();
  {
    std::lock_guard<std::mutex> lock(state.mu);
    if (state.running.exchange(true)) return err("bootstrap_running");
    state.progress = BootstrapProgress{t.name, "reading", 0, 0};
  }
  Result<ordered_json> result = [&] {
    // Cleared on every way out, an exception from the pool's side included,
    // or no bootstrap could start again until a restart.
    struct Ending {
      BootstrapState& state;
      ~Ending() {
        std::lock_guard<std::mutex> lock(state.mu);
        state.progress.reset();
        state.running.store(false);
      }
    } ending{state};
    return on_blocking_pool(app, "bootstrap_project", [&]() -> Result<ordered_json> {
      auto summary = bootstrap_body(app, t, hint);
      if (!summary) return summary.take_error();
      return to_json(*summary);
    });
  }();

  json done = {{"project", t.name}};
  if (result)
    done["summary"] = json(*result);
  else
    done["error"] = result.error();
  app.events().emit(event_names::kBootstrapDone, std::move(done));
  return result;
}

Result<ordered_json> cmd_bootstrap_status(AppState& app, const CommandArgs& args) {
  auto target = resolve(app, args);
  if (!target) return target.take_error();
  BootstrapState& state = app.state<BootstrapState>();
  std::lock_guard<std::mutex> lock(state.mu);
  if (!state.running.load()) return ordered_json(nullptr);
  if (!state.progress) return to_json(BootstrapProgress{target->name, "reading", 0, 0});
  if (state.progress->project != target->name) return ordered_json(nullptr);
  return to_json(*state.progress);
}

}  // namespace qvx::curation
