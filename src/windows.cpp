#include "windows.h"

#include "auth/backend.h"
#include "config.h"
#include "i18n.h"
#include "util/http.h"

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

std::string login_user_agent() {
  return "Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 (KHTML, like Gecko) QuorvanceShell/2.0 Quorvance/0.1";
}

Status create_login_window(AppState& app) {
  auto shell = app.desktop().shell;
  if (!shell) return err("no window shell");
  AppConfig c = AppConfig::load(app.folders());
  const std::string url = auth::login_url(c.dashboard_url, c.backend_profile);
  if (http::origin_of(url).empty()) return err("invalid portal address: " + c.dashboard_url);
  return shell->create_login(url, i18n::tr(c.ui_locale.value_or("pl"), "tray.windowLogin"), login_user_agent());
}

Status clear_portal_session(AppState& app) {
  auto shell = app.desktop().shell;
  if (!shell) return err("no window shell");
  const std::string origin = http::origin_of(AppConfig::load(app.folders()).dashboard_url);
  if (origin.empty()) return err("invalid portal address");
  return shell->clear_origin_data(origin);
}

void show_main(AppState& app) {
  auto shell = app.desktop().shell;
  if (!shell) return;
  if (!shell->exists("main")) {
    (void)shell->create_main();
    return;
  }
  (void)shell->unminimize("main");
  (void)shell->show("main");
  (void)shell->focus("main");
}

}  // namespace qvx::platform
