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

namespace qvx::shell {

Result<ordered_json> set_ui_locale(AppState& app, const CommandArgs& args) {
  const std::string chosen = args.text("locale") == "en" ? "en" : "pl";
  {
    std::lock_guard<std::mutex> lock(config::settings_mutex());
    AppConfig c = AppConfig::load(app.folders());
    if (c.ui_locale == chosen) return ordered_json(nullptr);  // nothing written, no event
    c.ui_locale = chosen;
    QVX_TRY(c.save(app.folders()));
  }
  // The tray follows the page's language at its next tick.
  app.events().emit("background-changed");
  return ordered_json(nullptr);
}

}  // namespace qvx::shell
