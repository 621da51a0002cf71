// The tray icon: the menu and its handlers, the hand-over of a view from the
// tray to the dashboard page, and the tray texts' refresh. The windows the
// menu opens are made by windows.h.
//
// The tray is the one of the application's desktop (AppState::desktop);
// until start-up sets it, and in the test host, there is no tray and the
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
#include "background/status.h"
#include "platform/desktop.h"

namespace qvx::tray {

inline constexpr const char* kIconId = "quorvance-main";

// ---- menu (set-up, handlers) ----

// The fourteen items in creation order and the twelve entries of the menu.
platform::TrayMenu menu_model(const std::string& locale, bool signed_in);

// Creates the icon and menu and registers TrayStatusItems, PendingView and
// TrayMenuItems. An error when the tray refuses.
Status setup_tray(AppState& app);
void on_menu_event(AppState& app, const std::string& item_id);
void on_icon_event(AppState& app, const platform::TrayIconEvent& e);
// Switches the sign-in dependent items (not part of the visible menu).
void update_tray_auth_state(AppState& app, bool signed_in);

// The built-in glyph (PNG) and its check: 44 × 44 RGBA.
std::string_view icon_png();
bool icon_is_valid(std::string_view png);

// "obsidian://open?vault=" with the vault name percent-encoded.
std::string obsidian_link(const std::string& vault);

// ---- the hand-over to the dashboard page ----

// Brings the main window forward and asks the dashboard page to open
// `view` ("today", "inbox").
void show_view(AppState& app, const std::string& view);
// Empties PendingView and returns what it held.
std::optional<std::string> take_pending_view(AppState& app);

// ---- texts ----

// The texts are the background status's (background/status.h): compared as a
// whole, pushed only when they change.
using TrayText = background::TrayText;

// Seams for tests: stand-ins for the day counts and the texts. Unset, the
// refresh uses daily::day_counts and background::tray_text.
struct TraySources {
  std::function<std::pair<uint64_t, uint64_t>(const std::filesystem::path& workspace)> day_counts;
  std::function<TrayText(const background::BackgroundStatus& status, int64_t now, const std::string& locale)>
      tray_text;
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
