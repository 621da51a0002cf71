// The tray icon and the windows: the menu and its handlers, the main window
// with its two web views, the settings and login windows, the hand-over of
// a view from the tray to the dashboard page, and the tray texts' refresh.
//
// The desktop (platform/desktop.h) is attached to the application once; until
// then, and in the test host, every window request finds nothing and the
// registered states below do not exist.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "platform/desktop.h"

namespace qvx::tray {

inline constexpr const char* kIconId = "quorvance-main";

// ---- the desktop ----

// Holds the desktop attached to one AppState; detaching stops the refresher
// and the app's clock (the end of the program, or of a test).
struct Runtime;

class Attachment {
 public:
  Attachment(AppState& app, std::shared_ptr<Runtime> rt) : app_(app), rt_(std::move(rt)) {}
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  AppState& app_;
  std::shared_ptr<Runtime> rt_;
};

[[nodiscard]] std::unique_ptr<Attachment> attach(AppState& app, platform::Desktop desktop);
// The attached desktop; members are null when nothing is attached.
platform::Desktop desktop(AppState& app);

// ---- menu (set-up, handlers) ----

// The fourteen items in creation order and the twelve entries of the menu.
platform::TrayMenu menu_model(const std::string& locale, bool signed_in);

// Creates the icon and menu and registers TrayStatusItems, PendingView and
// TrayMenuItems. An error when the tray refuses.
Status setup_tray(AppState& app);
void on_menu_event(AppState& app, const std::string& item_id);
void on_icon_event(AppState& app, const platform::TrayIconEvent& e);

// The built-in glyph (PNG) and its check: 44 × 44 RGBA.
std::string_view icon_png();
bool icon_is_valid(std::string_view png);

// "obsidian://open?vault=" with the vault name percent-encoded.
std::string obsidian_link(const std::string& vault);

// ---- windows ----

Status create_multi_webview_window(AppState& app);
Status create_settings_window(AppState& app);
// The portal's sign-in page, for the sign-in code, which watches it.
Status create_login_window(AppState& app);
std::string login_user_agent();
// Signs the login window's web content out: the cookies and session data of
// the configured portal's origin, nothing of the pages' own storage.
Status clear_portal_session(AppState& app);
// The origin ("https://host[:port]") of an address, or nullopt.
std::optional<std::string> url_origin(const std::string& url);

// Brings `main` forward, creating it when it is gone; errors are dropped.
void show_main(AppState& app);
// Asks the dashboard page to open `view` ("today", "inbox").
void show_view(AppState& app, const std::string& view);
// Empties PendingView and returns what it held.
std::optional<std::string> take_pending_view(AppState& app);
// Switches the sign-in dependent items (not part of the visible menu).
void update_tray_auth_state(AppState& app, bool signed_in);

// ---- texts ----

struct TrayText {
  // st_scan, st_curation, st_analysis, st_projects, st_pending
  std::array<std::string, 5> status;
  std::string tooltip;
  // open_today, open_inbox, open_app, scan_now, quit
  std::array<std::string, 5> labels;
  std::optional<std::string> title;
  bool operator==(const TrayText&) const = default;
};

// What the background-status texts are computed from.
struct TrayStatus {
  std::filesystem::path workspace;
  bool digest_enabled = false;
  bool scan_enabled = false;
  int64_t work = 0;
  int64_t open_facts = 0;
  int64_t today = 0;
  int64_t overdue = 0;
  std::string analysis_mode;  // "off", "ulvo", "agent"
  bool judging_usable = false;
};

TrayText no_workspace_text(const std::string& locale);

// The counting and text functions of the background status. Until that
// module exists they count nothing and give the no-workspace texts.
struct TraySources {
  std::function<std::pair<int64_t, int64_t>(const std::filesystem::path& workspace)> day_counts;
  std::function<TrayText(const TrayStatus& status, int64_t now, const std::string& locale)> tray_text;
};
void set_tray_sources(AppState& app, TraySources sources);

// Recomputes the texts and pushes them when they changed.
void refresh_tray(AppState& app);

// When to refresh: ticks every 2 s; a status event is shown at the next
// tick, file changes at most every 10 s, and without events every 60 s.
class RefreshSchedule {
 public:
  void mark_dirty() { dirty_.store(true); }
  void mark_files_dirty() { files_dirty_.store(true); }
  // One tick's check: true when the tray should refresh now.
  bool due();
  void slept(int seconds) { elapsed_ += seconds; }

 private:
  std::atomic<bool> dirty_{true};
  std::atomic<bool> files_dirty_{false};
  int elapsed_ = 0;
};

// Subscribes the schedule to the events and starts the refresher thread.
void spawn_tray_refresher(AppState& app);

}  // namespace qvx::tray
