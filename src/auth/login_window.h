// The portal's sign-in window, asked of the desktop's window shell
// (AppState::desktop): the sign-in code opens it, watches it and clears the
// portal's session in it. Without a window shell (the test host, before
// start-up) each request is an error.
#pragma once

#include <string>

#include "util/result.h"

namespace qvx {
class AppState;
}

namespace qvx::auth {

// `login`: the configured portal's sign-in page in the window language.
Status create_login_window(AppState& app);
std::string login_user_agent();
// Signs the login window's web content out: the cookies and session data of
// the configured portal's origin, nothing of the pages' own storage.
Status clear_portal_session(AppState& app);

}  // namespace qvx::auth
