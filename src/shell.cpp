#include "shell.h"

#include "config.h"

namespace qvx::shell {

Result<ordered_json> get_config(AppState& app, const CommandArgs&) {
  return AppConfig::load(app.folders()).to_json();
}

Result<ordered_json> save_config(AppState& app, const CommandArgs& args) {
  auto rec = AppConfig::from_json(args.raw("config"), app.folders());
  if (!rec) return err("invalid args `config` for command `save_config`: " + rec.error());
  // The page's record replaces the file whole, but a workspace folder that
  // is missing, "/" or the home folder would confine nothing.
  QVX_TRY(config::check_workspace_root(rec->workspace_root, app.folders()));
  std::lock_guard<std::mutex> lock(config::settings_mutex());
  QVX_TRY(rec->save(app.folders()));
  return ordered_json(nullptr);
}

}  // namespace qvx::shell
