// The application's windows on its desktop (AppState::desktop): the main
// window with its two web views and the settings window (the portal's
// sign-in window is the sign-in code's: auth/login_window.h). Without a
// window shell (the test host, before start-up) every request is an error
// or does nothing.
#pragma once

#include <optional>
#include <string>

#include "app_state.h"
#include "util/result.h"

namespace qvx::platform {

Status create_multi_webview_window(AppState& app);
Status create_settings_window(AppState& app);

// Brings `main` forward, creating it when it is gone (platform::show_main of
// the desktop's shell); nothing without a shell.
void show_main(AppState& app);

}  // namespace qvx::platform
