// The tray icon: the menu and its handlers, the hand-over of a view from the
// tray to the dashboard page, and the tray texts' refresh. The windows the
// menu opens are made by platform/windows.h.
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
