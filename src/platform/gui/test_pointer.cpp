// Apart from the rest of the test control: Xlib's macros (Status, None,
// True) would clash with the program's names.
#include "platform/gui/test_control.h"

#ifdef QVX_SHELL_TEST_CONTROL

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace qvx::platform::gui {

bool fake_pointer(int x, int y, int button) {
  GdkDisplay* d = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(d)) return false;
  Display* x11 = gdk_x11_display_get_xdisplay(d);
  XTestFakeMotionEvent(x11, -1, x, y, CurrentTime);
  if (button != 0) XTestFakeButtonEvent(x11, 1, button > 0 ? True : False, CurrentTime);
  XSync(x11, False);
  return true;
}

}  // namespace qvx::platform::gui

#endif
