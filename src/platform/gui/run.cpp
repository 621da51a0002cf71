#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "pages.h"
#include "platform/autostart.h"
#include "platform/gui/gtk_desktop.h"
#include "platform/gui/gtk_shell.h"
#include "platform/gui/gui.h"
#include "platform/gui/test_control.h"
#include "platform/folders.h"
#include "util/log.h"

namespace qvx::platform::gui {

namespace stdfs = std::filesystem;

Result<std::shared_ptr<const Context>> build_context() {
  auto ctx = std::make_shared<Context>();
  size_t html = 0;
  for (const pages::Page& p : pages::all_pages()) {
    if (!p.path.ends_with(".html")) continue;
    ++html;
    ctx->policies.emplace(std::string(p.path), pages::content_security_policy(p.bytes));
  }
  if (!pages::find_page("dashboard.html") || !pages::find_page("editor.html"))
    return err("the compiled-in pages lack dashboard.html or editor.html (" + std::to_string(html) + " pages)");
  return std::shared_ptr<const Context>(ctx);
}

namespace {

struct Ready {
  std::function<Status(const Desktop&)> on_ready;
  Desktop desktop;
};

gboolean quit_on_signal(gpointer shell) {
  log::line("app", "stopping");
  static_cast<GtkShell*>(shell)->quit(0);
  return G_SOURCE_CONTINUE;
}

std::string icon_dir() { return (stdfs::path(g_get_user_cache_dir()) / "quorvance" / "icons").string(); }

// The program launch at login starts: the installed one only. A build
// tree's program is rebuilt, moved or removed while its entry would stay.
stdfs::path login_program() {
  if (!platform::own_program_files().installed) return {};
  std::error_code ec;
  return stdfs::read_symlink("/proc/self/exe", ec);
}

}  // namespace

int run(AppState& app, Dispatcher& dispatcher, std::shared_ptr<const Context> ctx,
        std::function<Status(const Desktop&)> on_ready) {
  if (!gtk_init_check(nullptr, nullptr)) {
    log::line("app", "error while running Quorvance: cannot open the display");
    return 101;
  }
  // GTK has set the process locale from the user's session; its texts and
  // collation stay, but numbers are read and written with a point in every
  // file and result. The code does not rely on this (it formats numbers
  // without the locale); it is a second guard for libraries that do.
  std::setlocale(LC_NUMERIC, "C");
  g_set_prgname("quorvance");
  g_set_application_name(ctx->product.c_str());
  auto opener = std::make_shared<GioOpener>();
  auto shell = std::make_shared<GtkShell>(app, dispatcher, ctx, opener);
  auto dialogs = std::make_shared<GtkDialogs>();
  shell->set_dialogs(dialogs);
  Desktop desktop{shell, std::make_shared<SystemTray>(icon_dir()), dialogs, opener,
                  std::make_shared<XdgAutostart>(app.folders(), login_program())};
  g_unix_signal_add(SIGINT, quit_on_signal, shell.get());
  g_unix_signal_add(SIGTERM, quit_on_signal, shell.get());

  // The setup hook runs once the loop serves, before anything else.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Ready*>(p);
        if (auto s = r->on_ready(r->desktop); !s) {
          log::line("app", "error while running Quorvance: " + s.error());
          std::_Exit(101);
        }
        return G_SOURCE_REMOVE;
      },
      new Ready{std::move(on_ready), desktop}, [](gpointer p) { delete static_cast<Ready*>(p); });

  start_test_control(app, *shell);
  gtk_main();
  return shell->exit_status();
}

}  // namespace qvx::platform::gui
