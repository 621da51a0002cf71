#include "platform/desktop.h"

namespace qvx::platform {

void show_main(WindowShell& shell) {
  if (!shell.exists("main")) {
    (void)shell.create_main();
    return;
  }
  (void)shell.unminimize("main");
  (void)shell.show("main");
  (void)shell.focus("main");
}

}  // namespace qvx::platform
