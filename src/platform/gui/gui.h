// The window shell of the desktop program: GTK 3 windows holding WebKitGTK
// web views, the compiled-in pages served from the "qvx" URI scheme, the
// bridge (a script message handler with reply), events delivered to every
// page view, the tray icon, the GTK folder picker and open-file
// dialog, the GIO opener, and file drops on the main window. Linked into
// the program only; tests use platform/fakes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app_state.h"
#include "platform/desktop.h"
#include "util/result.h"

namespace qvx {
class Dispatcher;
}

namespace qvx::platform::gui {

// Pages are served from this origin: "qvx://app/dashboard.html".
inline constexpr const char* kPageOrigin = "qvx://app";

// What the shell is started with: the product, and each compiled-in HTML
// page's content-security policy, worked out before the loop starts.
struct Context {
  std::string product = "Quorvance";
  std::string version = "0.1.0";
  std::map<std::string, std::string, std::less<>> policies;  // page path → policy
};

Result<std::shared_ptr<const Context>> build_context();

// Runs the shell on the calling (main) thread until quit. `on_ready` runs
// once on the main thread as the loop starts, with the desktop; its error
// ends the program with status 101. Returns the exit status.
int run(AppState& app, Dispatcher& dispatcher, std::shared_ptr<const Context> ctx,
        std::function<Status(const Desktop&)> on_ready);

}  // namespace qvx::platform::gui
