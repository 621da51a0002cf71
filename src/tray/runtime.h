// The tray's state, held by the AppState: the registered states, the
// refresh caches and the refresher. Internal to the tray files; the
// AppState holds it, and the refresher registers its stop there.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "tray/tray.h"

namespace qvx::tray {

struct DayCountCache {
  std::filesystem::path workspace;
  int64_t computed_at = 0;
  uint64_t today = 0;
  uint64_t overdue = 0;
};

struct Runtime {

  std::mutex mu;  // the registration flags and the refresher's thread
  bool status_items = false;  // TrayStatusItems
  bool menu_items = false;    // TrayMenuItems
  bool pending_registered = false;  // PendingView
  bool hears_sign_in = false;       // the sign-in listener is registered

  std::mutex pending_mu;
  std::optional<std::string> pending_view;

  std::mutex day_mu;
  std::optional<DayCountCache> day_cache;

  std::mutex text_mu;
  std::optional<TrayText> last_text;

  std::mutex sources_mu;
  TraySources sources;

  RefreshSchedule schedule;
  std::vector<int> subscriptions;
  std::thread refresher;
};

// Ends the refresher's subscriptions and waits for its thread, which ends
// once the app's clock is stopped.
void stop_refresher(AppState& app);

}  // namespace qvx::tray
