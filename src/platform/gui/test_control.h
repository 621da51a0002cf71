// Test builds only: a line protocol on standard input that lets the shell's
// smoke test drive the running program (run script in a page view, close a
// window, emit an event, take a snapshot, choose a tray entry, open the login window
// and clear the portal's session, move the pointer, read a window's place). Switched on
// by QVX_TEST_CONTROL=1 in a build made with QVX_BUILD_TESTS; a program
// build compiles it to nothing.
#pragma once

#include "app_state.h"
#include "platform/gui/gtk_shell.h"

namespace qvx::platform::gui {

void start_test_control(AppState& app, GtkShell& shell);

// Moves the pointer to (x, y) on the screen, then presses (button 1) or
// releases (-1) the primary button, or neither (0), as real input through
// the X server's test extension. Main thread; false off X.
bool fake_pointer(int x, int y, int button);

}  // namespace qvx::platform::gui
