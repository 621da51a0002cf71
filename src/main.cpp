// The desktop entry point. The window shell is not part of this build yet:
// the program starts its back end, reports what it found and exits.
#include <cstdio>

#include "app_state.h"
#include "commands.h"
#include "config.h"
#include "sqlite.h"
#include "util/fs.h"
#include "util/log.h"

int main() {
  using namespace qvx;
  AppState app(platform::Folders::from_environment());
  Dispatcher dispatcher(app);
  if (auto v = sqlite::register_vec0(); !v) log::line("app", v.error());
  AppConfig c = AppConfig::load(app.folders());
  log::line("app", "settings: " + fs::lossy(AppConfig::config_path(app.folders())));
  log::line("app", "workspace: " + fs::lossy(c.workspace_root) +
                       (fs::is_dir(c.workspace_root) ? "" : " (not created yet)"));
  log::line("app", std::to_string(command_table().size()) + " commands ready");
  log::line("app", "back end only: the desktop window and tray are not built yet");
  app.shutdown();
  return 0;
}
