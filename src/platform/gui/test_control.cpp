#include "platform/gui/test_control.h"

#ifdef QVX_SHELL_TEST_CONTROL

#include <cairo.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "auth/login_window.h"
#include "platform/gui/gtk_desktop.h"
#include "platform/gui/main_thread.h"
#include "windows.h"
#include "tray/tray.h"
#include "util/json.h"

namespace qvx::platform::gui {

namespace {

// Answers go to standard output, one line each: "<seq> ok <json>" or
// "<seq> err <text>". The program's log stays on standard error.
void answer(const std::string& seq, bool ok, const std::string& text) {
  std::string line = seq + (ok ? " ok " : " err ") + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

struct Pending {
  std::string seq;
  std::string path;  // snapshot target
};

void script_done_cb(GObject* view, GAsyncResult* res, gpointer p) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
  GError* e = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &e);
  if (!v) {
    answer(pending->seq, false, e ? e->message : "script failed");
    if (e) g_error_free(e);
    return;
  }
  char* j = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
  answer(pending->seq, true, j ? j : "null");
  g_free(j);
  g_object_unref(v);
}

void snapshot_done_cb(GObject* view, GAsyncResult* res, gpointer p) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
  GError* e = nullptr;
  cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &e);
  if (!s) {
    answer(pending->seq, false, e ? e->message : "no snapshot");
    if (e) g_error_free(e);
    return;
  }
  const bool ok = cairo_surface_write_to_png(s, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  answer(pending->seq, ok, ok ? "null" : "\"cannot write the snapshot\"");
}

void handle(AppState& app, GtkShell& shell, const std::string& line) {
  std::istringstream in(line);
  std::string seq, op, label;
  in >> seq >> op;
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (op == "emit") {
    // emit <name> <json>
    const size_t sp = rest.find(' ');
    const std::string name = rest.substr(0, sp);
    auto payload = sp == std::string::npos ? Result<json>(json(nullptr)) : jsonx::parse(rest.substr(sp + 1));
    if (!payload) return answer(seq, false, payload.error());
    app.events().emit(name, payload.value());
    return answer(seq, true, "null");
  }
  if (op == "menu") {
    tray::on_menu_event(app, rest);
    return answer(seq, true, "null");
  }
  if (op == "tray") {
    // tray: the ten texts the refresher rewrites, the title beside the icon
    // (null when cleared) and the tooltip, as the indicator holds them.
    auto* tray = dynamic_cast<SystemTray*>(app.desktop().tray.get());
    if (!tray) return answer(seq, false, "no tray");
    post([tray, seq] {
      const SystemTray::Shown s = tray->shown();
      json items = json::object();
      for (const char* id : {"st_scan", "st_curation", "st_analysis", "st_projects", "st_pending", "open_today",
                             "open_inbox", "open_app", "scan_now", "quit"}) {
        auto it = s.items.find(id);
        items[id] = it == s.items.end() ? json(nullptr) : json(it->second);
      }
      json out = {{"items", items},
                  {"title", s.title.empty() ? json(nullptr) : json(s.title)},
                  {"tooltip", s.tooltip},
                  {"via", s.status_notifier ? "status-notifier" : "indicator"}};
      answer(seq, true, out.dump());
    });
    return;
  }
  if (op == "cookies") {
    auto c = shell.cookies(rest);
    if (!c) return answer(seq, false, c.error());
    json list = json::array();
    for (const Cookie& k : c.value()) list.push_back({{"name", k.name}, {"value", k.value}, {"domain", k.domain}});
    return answer(seq, true, list.dump());
  }
  if (op == "pointer") {
    // pointer <x> <y> [press|release]: the pointer moved to a place on the
    // screen, then the primary button pressed or released, as the X server's
    // test extension makes real input of it.
    int x = 0, y = 0;
    char what[16] = "";
    const int n = std::sscanf(rest.c_str(), "%d %d %15s", &x, &y, what);
    const std::string action = n == 3 ? what : "";
    if (n < 2 || (!action.empty() && action != "press" && action != "release"))
      return answer(seq, false, "pointer <x> <y> [press|release]");
    post([seq, x, y, action] {
      const int button = action == "press" ? 1 : action == "release" ? -1 : 0;
      fake_pointer(x, y, button) ? answer(seq, true, "null") : answer(seq, false, "not an X display");
    });
    return;
  }
  // The window shell's own sign-in pieces, without the sign-in code around
  // them (that is driven through the page's commands).
  if (op == "login" || op == "clear-portal") {
    Status s = op == "login" ? auth::create_login_window(app) : auth::clear_portal_session(app);
    return s ? answer(seq, true, "null") : answer(seq, false, s.error());
  }
  const size_t sp = rest.find(' ');
  label = rest.substr(0, sp);
  const std::string arg = sp == std::string::npos ? "" : rest.substr(sp + 1);
  post([&shell, seq, op, label, arg] {
    if (op == "visible") {
      GtkWidget* w = shell.widget(label);
      return answer(seq, true, w && gtk_widget_get_visible(w) ? "true" : "false");
    }
    if (op == "close") {
      GtkWidget* w = shell.window(label);
      if (!w) return answer(seq, false, "no window " + label);
      gtk_window_close(GTK_WINDOW(w));
      return answer(seq, true, "null");
    }
    if (op == "position") {
      // position <window>: where the window is on the screen, as the X
      // server has it.
      GtkWidget* w = shell.window(label);
      GdkWindow* gw = w ? gtk_widget_get_window(w) : nullptr;
      if (!gw) return answer(seq, false, "no window " + label);
      int x = 0, y = 0;
      gdk_window_get_origin(gw, &x, &y);
      return answer(seq, true, json::array({x, y}).dump());
    }
    if (op == "resize") {
      GtkWidget* w = shell.window(label);
      int width = 0, height = 0;
      if (!w || std::sscanf(arg.c_str(), "%d %d", &width, &height) != 2) return answer(seq, false, "resize <window> <w> <h>");
      gtk_window_resize(GTK_WINDOW(w), width, height);
      return answer(seq, true, "null");
    }
    WebKitWebView* v = shell.view(label);
    if (!v) return answer(seq, false, "no web view " + label);
    if (op == "call") {
      webkit_web_view_call_async_javascript_function(v, arg.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                     script_done_cb, new Pending{seq, ""});
    } else if (op == "snapshot") {
      webkit_web_view_get_snapshot(v, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                   snapshot_done_cb, new Pending{seq, arg});
    } else {
      answer(seq, false, "unknown operation " + op);
    }
  });
}

}  // namespace

void start_test_control(AppState& app, GtkShell& shell) {
  const char* on = std::getenv("QVX_TEST_CONTROL");
  if (!on || std::string(on) != "1") return;
  std::thread([&app, &shell] {
    std::string line;
    while (std::getline(std::cin, line))
      if (!line.empty()) handle(app, shell, line);
    // The test went away: so does the program, also when a stuck main loop
    // never gets to the quit.
    post([&app] { tray::on_menu_event(app, "quit"); });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::fprintf(stderr, "[test-control] quit did not finish in 10 s; exiting\n");
    std::fflush(stderr);
    _exit(3);
  }).detach();
}

}  // namespace qvx::platform::gui

#else

namespace qvx::platform::gui {
void start_test_control(AppState&, GtkShell&) {}
}  // namespace qvx::platform::gui

#endif
