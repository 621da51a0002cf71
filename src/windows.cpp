/*
 * Passes window requests to the desktop's shell; without one, the two creating functions return an
 * error. The settings title is translated into the configured interface language, or "pl" when
 * none is set.
 */
#include "windows.h"

#include "config.h"
#include "i18n.h"

namespace qvx::platform {

Status create_multi_webview_window(AppState& app) {
  auto shell = app.desktop().shell;
  if (!shell) return err("no window shell");
  return shell->create_main();
}

Status create_settings_window(AppState& app) {
  auto shell = app.desktop().shell;
  if (!shell) return err("no window shell");
  const std::string locale = AppConfig::load(app.folders()).ui_locale.value_or("pl");
  return shell->create_settings(i18n::tr(locale, "tray.windowSettings"));
}

void show_main(AppState& app) {
  if (auto shell = app.desktop().shell) show_main(*shell);
}

}  // namespace qvx::platform
