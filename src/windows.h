// The application's windows on its desktop (AppState::desktop): the main
// window with its two web views, the settings window, and the portal's
// sign-in window. Without a window shell (the test host, before start-up)
// every request is an error or does nothing.
#pragma once

#include <optional>
#include <string>

#include "app_state.h"
#include "util/result.h"

namespace qvx::platform {

Status create_multi_webview_window(AppState& app);
Status create_settings_window(AppState& app);
// The portal's sign-in page, for the sign-in code, which watches it.
Status create_login_window(AppState& app);
std::string login_user_agent();
// Signs the login window's web content out: the cookies and session data of
// the configured portal's origin, nothing of the pages' own storage.
Status clear_portal_session(AppState& app);

// Brings `main` forward, creating it when it is gone; errors are dropped.
void show_main(AppState& app);

}  // namespace qvx::platform
