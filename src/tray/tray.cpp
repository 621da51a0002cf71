#include "tray/tray.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include "auth/keychain.h"
#include "auth/backend.h"
#include "config.h"
#include "event_names.h"
#include "i18n.h"
#include "tray/runtime.h"
#include "util/fs.h"
#include "util/log.h"

namespace qvx::tray {

namespace stdfs = std::filesystem;

// ---- the desktop ----

namespace {

std::mutex& registry_mu() {
  static std::mutex mu;
  return mu;
}

std::map<AppState*, std::shared_ptr<Runtime>>& registry() {
  static std::map<AppState*, std::shared_ptr<Runtime>> r;
  return r;
}

std::string locale_of(AppState& app) { return AppConfig::load(app.folders()).ui_locale.value_or("pl"); }

}  // namespace

std::shared_ptr<Runtime> runtime(AppState& app) {
  std::lock_guard<std::mutex> lock(registry_mu());
  auto it = registry().find(&app);
  return it == registry().end() ? nullptr : it->second;
}

std::unique_ptr<Attachment> attach(AppState& app, platform::Desktop desktop) {
  auto rt = std::make_shared<Runtime>();
  rt->desktop = std::move(desktop);
  rt->sources.day_counts = [](const stdfs::path&) { return std::pair<int64_t, int64_t>{0, 0}; };
  rt->sources.tray_text = [](const TrayStatus&, int64_t, const std::string& locale) {
    return no_workspace_text(locale);
  };
  std::lock_guard<std::mutex> lock(registry_mu());
  registry()[&app] = rt;
  return std::make_unique<Attachment>(app, std::move(rt));
}

Attachment::~Attachment() {
  std::shared_ptr<Runtime> rt = std::move(rt_);
  {
    // A later attachment of the same app is not this one's to remove.
    std::lock_guard<std::mutex> lock(registry_mu());
    auto it = registry().find(&app_);
    if (it != registry().end() && it->second == rt) registry().erase(it);
  }
  for (int id : rt->subscriptions) app_.events().unsubscribe(id);
  if (rt->refresher.joinable()) {
    app_.clock().stop();
    rt->refresher.join();
  }
}

platform::Desktop desktop(AppState& app) {
  auto rt = runtime(app);
  return rt ? rt->desktop : platform::Desktop{};
}

// ---- menu ----

platform::TrayMenu menu_model(const std::string& locale, bool signed_in) {
  struct Row {
    const char* id;
    const char* key;
    int enabled;  // 1 yes, 0 no, -1 when signed in
  };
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
  m.entries = {"st_scan", "st_curation", "st_analysis", "st_projects", "st_pending", "",
               "open_app", "open_today", "open_inbox", "scan_now", "", "quit"};
  return m;
}

bool icon_is_valid(std::string_view png) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.size() < 33 || png.substr(0, 8) != kSignature || png.substr(12, 4) != "IHDR") return false;
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  const bool rgba8 = uint8_t(png[24]) == 8 && uint8_t(png[25]) == 6;
  return be32(16) == 44 && be32(20) == 44 && rgba8;
}

Status setup_tray(AppState& app) {
  auto rt = runtime(app);
  if (!rt || !rt->desktop.tray) return err("no tray on this desktop");
  auto token = auth::get_token();
  const bool signed_in = token.ok() && token.value().has_value();
  const std::string locale = locale_of(app);
  platform::TrayMenu menu = menu_model(locale, signed_in);
  {
    std::lock_guard<std::mutex> lock(rt->mu);
    rt->status_items = true;
    rt->pending_registered = true;
    rt->menu_items = true;
  }
  // The glyph is part of the program: a broken one is a broken build.
  if (!icon_is_valid(icon_png())) {
    log::line("app", "failed to load tray icon");
    std::abort();
  }
  platform::Tray::Handlers h;
  AppState* a = &app;
  h.on_menu = [a](const std::string& id) { on_menu_event(*a, id); };
  h.on_icon = [a](const platform::TrayIconEvent& e) { on_icon_event(*a, e); };
  return rt->desktop.tray->create(kIconId, icon_png(), menu, i18n::tr(locale, "tray.tooltipIdle"), std::move(h));
}

std::string obsidian_link(const std::string& vault) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "obsidian://open?vault=";
  for (unsigned char c : vault) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

// The first folder of the sync folder, in listing order, that holds
// ".obsidian".
std::optional<std::string> find_vault(const stdfs::path& sync_dir) {
  for (const auto& e : fs::list_dir(sync_dir))
    if (e.is_folder() && fs::exists(e.path / ".obsidian")) return e.name();
  return std::nullopt;
}

}  // namespace

void on_menu_event(AppState& app, const std::string& id) {
  const platform::Desktop d = desktop(app);
  if (id == "quit") {
    if (d.shell) {
      d.shell->quit(0);
    } else {
      app.shutdown();
      std::exit(0);
    }
  } else if (id == "open_app") {
    show_main(app);
  } else if (id == "open_today") {
    show_view(app, "today");
  } else if (id == "open_inbox") {
    show_view(app, "inbox");
  } else if (id == "scan_now") {
    // The session review arrives with its own module.
    log::line("friction", "review requested; session review is not part of this build yet");
  } else if (id == "sync_now") {
    log::line("sync", "sync requested; knowledge synchronisation is not part of this build yet");
  } else if (id == "settings") {
    if (d.shell && d.shell->exists("settings")) {
      (void)d.shell->show("settings");
      (void)d.shell->focus("settings");
    } else {
      (void)create_settings_window(app);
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
  if (e.kind == E::Kind::Click && e.button == E::Button::Left && e.released) show_main(app);
}

// ---- windows ----

Status create_multi_webview_window(AppState& app) {
  auto shell = desktop(app).shell;
  if (!shell) return err("no window shell");
  return shell->create_main();
}

Status create_settings_window(AppState& app) {
  auto shell = desktop(app).shell;
  if (!shell) return err("no window shell");
  return shell->create_settings(i18n::tr(locale_of(app), "tray.windowSettings"));
}

std::string login_user_agent() {
  return "Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 (KHTML, like Gecko) QuorvanceShell/2.0 Quorvance/0.1";
}

std::optional<std::string> url_origin(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  std::string scheme = url.substr(0, sep);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https" && scheme != "http") return std::nullopt;
  const size_t host_at = sep + 3;
  const size_t end = url.find_first_of("/?#", host_at);
  std::string authority = url.substr(host_at, end == std::string::npos ? std::string::npos : end - host_at);
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme + "://" + authority;
}

Status create_login_window(AppState& app) {
  auto shell = desktop(app).shell;
  if (!shell) return err("no window shell");
  AppConfig c = AppConfig::load(app.folders());
  const std::string url = auth::login_url(c.dashboard_url, c.backend_profile);
  if (!url_origin(url)) return err("invalid portal address: " + c.dashboard_url);
  return shell->create_login(url, i18n::tr(c.ui_locale.value_or("pl"), "tray.windowLogin"), login_user_agent());
}

Status clear_portal_session(AppState& app) {
  auto shell = desktop(app).shell;
  if (!shell) return err("no window shell");
  auto origin = url_origin(AppConfig::load(app.folders()).dashboard_url);
  if (!origin) return err("invalid portal address");
  return shell->clear_origin_data(*origin);
}

void show_main(AppState& app) {
  auto shell = desktop(app).shell;
  if (!shell) return;
  if (!shell->exists("main")) {
    (void)shell->create_main();
    return;
  }
  (void)shell->unminimize("main");
  (void)shell->show("main");
  (void)shell->focus("main");
}

void show_view(AppState& app, const std::string& view) {
  if (auto rt = runtime(app)) {
    bool registered;
    {
      std::lock_guard<std::mutex> lock(rt->mu);
      registered = rt->pending_registered;
    }
    if (registered) {
      std::lock_guard<std::mutex> lock(rt->pending_mu);
      rt->pending_view = view;
    }
  }
  show_main(app);
  app.events().emit(event_names::kOpenView, json(view));
}

std::optional<std::string> take_pending_view(AppState& app) {
  auto rt = runtime(app);
  if (!rt) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(rt->mu);
    if (!rt->pending_registered) return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(rt->pending_mu);
  std::optional<std::string> v = std::move(rt->pending_view);
  rt->pending_view.reset();
  return v;
}

void update_tray_auth_state(AppState& app, bool signed_in) {
  auto rt = runtime(app);
  if (!rt || !rt->desktop.tray) return;
  {
    std::lock_guard<std::mutex> lock(rt->mu);
    if (!rt->menu_items) return;
  }
  for (const char* id : {"sync_now", "settings", "open_folder", "open_obsidian"})
    (void)rt->desktop.tray->set_item_enabled(id, signed_in);
}

}  // namespace qvx::tray
