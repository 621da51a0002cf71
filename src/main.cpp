// The desktop entry point. The window shell is not part of this build yet:
// the program runs its back end (the workspace watcher, the per-project
// knowledge assets, the instruction-file refresh) until it is interrupted.
#include <signal.h>

#include <cstdio>

#include "app_state.h"
#include "commands.h"
#include "config.h"
#include "sqlite.h"
#include "startup.h"
#include "util/fs.h"
#include "util/log.h"

int main() {
  using namespace qvx;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before any thread starts, so only the wait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  AppState app(platform::Folders::from_environment());
  Dispatcher dispatcher(app);
  if (auto v = sqlite::register_vec0(); !v) log::line("app", v.error());
  AppConfig c = AppConfig::load(app.folders());
  log::line("app", "settings: " + fs::lossy(AppConfig::config_path(app.folders())));
  log::line("app", "workspace: " + fs::lossy(c.workspace_root) +
                       (fs::is_dir(c.workspace_root) ? "" : " (not created yet)"));
  log::line("app", "back end only: the desktop window and tray are not built yet; Ctrl-C quits");
  startup::start_background(app);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  log::line("app", "stopping");
  app.shutdown();
  return 0;
}
