/*
 * Opens the sign-in window and clears the portal's session through the desktop's window shell.
 * Both calls load the configuration afresh, so they follow the portal address as it is set at that
 * moment, and both refuse an address that yields no origin before asking the shell for anything.
 */
#include "auth/login_window.h"

#include "app_state.h"
#include "auth/backend.h"
#include "config.h"
#include "i18n.h"
#include "util/http.h"

namespace qvx::auth {

std::string login_user_agent() {
  return "Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 (KHTML, like Gecko) QuorvanceShell/2.0 Quorvance/0.1";
}

Status create_login_window(AppState& app) {
  auto shell = app.desktop().shell;
  if (!shell) return err("no window shell");
  AppConfig c = AppConfig::load(app.folders());
  const std::string url = login_url(c.dashboard_url, c.backend_profile);
  if (http::origin_of(url).empty()) return err("invalid portal address: " + c.dashboard_url);
  // The title falls back to "pl" when no window language is set.
  return shell->create_login(url, i18n::tr(c.ui_locale.value_or("pl"), "tray.windowLogin"), login_user_agent());
}

Status clear_portal_session(AppState& app) {
  auto shell = app.desktop().shell;
  if (!shell) return err("no window shell");
  const std::string origin = http::origin_of(AppConfig::load(app.folders()).dashboard_url);
  if (origin.empty()) return err("invalid portal address");
  return shell->clear_origin_data(origin);
}

}  // namespace qvx::auth
