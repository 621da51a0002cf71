/*
 * Builds the tray menu, creates the icon and carries out what the user clicks. `setup_tray` sets
 * the registration flags in the shared Runtime, and until then `show_view` stores no view and
 * `update_tray_auth_state` changes nothing. A menu click arrives at `on_menu_event` by item id, so
 * the ids in `menu_model` and there must agree. For a dashboard view the click goes on to
 * `show_view`, which stores the name and emits an event; `take_pending_view` then hands the stored
 * name out once.
 */
#include "tray/tray.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <utility>

#include "auth/identity.h"
#include "auth/keychain.h"
#include "config.h"
#include "event_names.h"
#include "friction/scanner.h"
#include "i18n.h"
#include "windows.h"
#include "sync/scheduler.h"
#include "tray/runtime.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::tray {

namespace stdfs = std::filesystem;

namespace {

// Loads the config on each call, so a changed language counts from the next call. The fallback is
// the same as in `refresh_tray`.
std::string locale_of(AppState& app) { return AppConfig::load(app.folders()).ui_locale.value_or("pl"); }

}  // namespace

// ---- menu ----

platform::TrayMenu menu_model(const std::string& locale, bool signed_in) {
  struct Row {
    const char* id;
    const char* key;
    int enabled;  // 1 yes, 0 no, -1 when signed in
  };
  // The `st_` rows are disabled because they only display text; `refresh_tray` later replaces
  // their first labels. Signed out, "sync_now" starts disabled while "quit" stays enabled.
  static const Row kRows[] = {
      {"sync_now", "tray.syncNow", -1},         {"open_folder", "tray.openFolder", -1},
      {"open_obsidian", "tray.openObsidian", -1}, {"settings", "tray.cloudSettings", -1},
      {"quit", "tray.quit", 1},                 {"st_scan", "tray.scanFirst", 0},
      {"st_curation", "tray.curationPending", 0}, {"st_analysis", "tray.analysisPending", 0},
      {"st_projects", "tray.projectsPending", 0}, {"st_pending", "tray.nothingPending", 0},
      {"open_app", "tray.openApp", 1},          {"open_today", "tray.openToday", 1},
      {"open_inbox", "tray.openInbox", 1},      {"scan_now", "tray.scanNow", 1},
  };
  platform::TrayMenu m;
  for (const Row& r : kRows)
    m.items.push_back({r.id, i18n::tr(locale, r.key), r.enabled < 0 ? signed_in : r.enabled == 1});
  // "sync_now", "open_folder", "open_obsidian" and "settings" are created above but not listed
  // here, so they exist without being shown.
  m.entries = {"st_scan", "st_curation", "st_analysis", "st_projects", "st_pending", "",
               "open_app", "open_today", "open_inbox", "scan_now", "", "quit"};
  return m;
}

// Reads only the header, not the image data. 33 bytes are the 8-byte signature plus the IHDR
// chunk: 4 length, 4 type, 13 data and 4 checksum. The size test comes first so that every index
// below is in range.
bool icon_is_valid(std::string_view png) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.size() < 33 || png.substr(0, 8) != kSignature || png.substr(12, 4) != "IHDR") return false;
  // PNG stores numbers with the highest byte first: 00 00 00 2C gives 44. The uint8_t cast keeps
  // bytes from 0x80 up from turning negative where char is signed.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  // Byte 24 is the bit depth and byte 25 the colour type, where 6 means RGB with alpha.
  const bool rgba8 = uint8_t(png[24]) == 8 && uint8_t(png[25]) == 6;
  return be32(16) == 44 && be32(20) == 44 && rgba8;
}

Status setup_tray(AppState& app) {
  Runtime* rt = &app.state<tray::Runtime>();
  const std::shared_ptr<platform::Tray> tray = app.desktop().tray;
  if (!tray) return err("no tray on this desktop");
  auto token = auth::get_token();
  // A failed token read counts as signed out.
  const bool signed_in = token.ok() && token.value().has_value();
  const std::string locale = locale_of(app);
  platform::TrayMenu menu = menu_model(locale, signed_in);
  bool listen;
  {
    std::lock_guard<std::mutex> lock(rt->mu);
    rt->status_items = true;
    rt->pending_registered = true;
    rt->menu_items = true;
    // True only on the first call, so repeated set-ups do not add a second listener.
    listen = !std::exchange(rt->hears_sign_in, true);
  }
  // The sign-in dependent items follow every sign-in and sign-out.
  if (listen) auth::add_sign_in_listener(app, [](AppState& a, bool in) { update_tray_auth_state(a, in); });
  // The glyph is part of the program: a broken one is a broken build.
  if (!icon_is_valid(icon_png())) {
    log::line("app", "failed to load tray icon");
    std::abort();
  }
  platform::Tray::Handlers h;
  // The handlers keep this bare pointer, so the AppState must outlive them.
  AppState* a = &app;
  h.on_menu = [a](const std::string& id) { on_menu_event(*a, id); };
  h.on_icon = [a](const platform::TrayIconEvent& e) { on_icon_event(*a, e); };
  return tray->create(kIconId, icon_png(), menu, i18n::tr(locale, "tray.tooltipIdle"), std::move(h));
}

std::string obsidian_link(const std::string& vault) { return "obsidian://open?vault=" + text::percent_encode(vault); }

namespace {

// The first folder of the sync folder, in listing order, that holds
// ".obsidian".
std::optional<std::string> find_vault(const stdfs::path& sync_dir) {
  for (const auto& e : fs::list_dir(sync_dir))
    if (e.is_folder() && fs::exists(e.path / ".obsidian")) return e.name();
  return std::nullopt;
}

}  // namespace

// An id without a branch, such as the `st_` ones, does nothing.
void on_menu_event(AppState& app, const std::string& id) {
  const platform::Desktop d = app.desktop();
  if (id == "quit") {
    if (d.shell) {
      d.shell->quit(0);
    } else {
      // `std::exit` does not unwind the stack, so the shutdown has to come first.
      app.shutdown();
      std::exit(0);
    }
  } else if (id == "open_app") {
    platform::show_main(app);
  } else if (id == "open_today") {
    show_view(app, "today");
  } else if (id == "open_inbox") {
    show_view(app, "inbox");
  } else if (id == "scan_now") {
    // A pass already running makes the request moot; nothing to tell.
    (void)friction::scan_now(app);
  } else if (id == "sync_now") {
    // The pass tells its own outcome through events; the tray does not wait.
    sync::scheduler::start_in_background(app);
  } else if (id == "settings") {
    // An open settings window is reused rather than created twice.
    if (d.shell && d.shell->exists("settings")) {
      (void)d.shell->show("settings");
      (void)d.shell->focus("settings");
    } else {
      (void)platform::create_settings_window(app);
    }
  } else if (id == "open_folder") {
    if (d.opener) (void)d.opener->open_path(AppConfig::load(app.folders()).sync_dir);
  } else if (id == "open_obsidian") {
    auto vault = find_vault(AppConfig::load(app.folders()).sync_dir);
    if (vault && d.opener) (void)d.opener->open_url(obsidian_link(*vault));
  }
}

void on_icon_event(AppState& app, const platform::TrayIconEvent& e) {
  using E = platform::TrayIconEvent;
  // Acting only on the release gives one call per click, not one for the press as well.
  if (e.kind == E::Kind::Click && e.button == E::Button::Left && e.released) platform::show_main(app);
}

// ---- the hand-over to the dashboard page ----

void show_view(AppState& app, const std::string& view) {
  Runtime& rt = app.state<tray::Runtime>();
  bool registered;
  {
    std::lock_guard<std::mutex> lock(rt.mu);
    registered = rt.pending_registered;
  }
  if (registered) {
    std::lock_guard<std::mutex> lock(rt.pending_mu);
    // Stored before the event goes out, so a receiver that calls `take_pending_view` finds it. A
    // newer view replaces one not yet taken.
    rt.pending_view = view;
  }
  platform::show_main(app);
  app.events().emit(event_names::kOpenView, json(view));
}

std::optional<std::string> take_pending_view(AppState& app) {
  Runtime& rt = app.state<tray::Runtime>();
  {
    std::lock_guard<std::mutex> lock(rt.mu);
    if (!rt.pending_registered) return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(rt.pending_mu);
  std::optional<std::string> v = std::move(rt.pending_view);
  // Moving from an optional leaves it engaged with a moved-from string; without the reset the next
  // call would return that instead of nullopt.
  rt.pending_view.reset();
  return v;
}

void update_tray_auth_state(AppState& app, bool signed_in) {
  Runtime& rt = app.state<tray::Runtime>();
  const std::shared_ptr<platform::Tray> tray = app.desktop().tray;
  if (!tray) return;
  {
    std::lock_guard<std::mutex> lock(rt.mu);
    if (!rt.menu_items) return;
  }
  // The same four ids have -1 in `menu_model`; a new sign-in dependent item belongs in both
  // places.
  for (const char* id : {"sync_now", "settings", "open_folder", "open_obsidian"})
    (void)tray->set_item_enabled(id, signed_in);
}

}  // namespace qvx::tray
