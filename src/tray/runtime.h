// The tray's state for one attached application: the desktop, the
// registered states and the refresh caches. Internal to the tray files.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "tray/tray.h"

namespace qvx::tray {

struct DayCountCache {
  std::filesystem::path workspace;
  int64_t computed_at = 0;
  int64_t today = 0;
  int64_t overdue = 0;
};

struct Runtime {
  platform::Desktop desktop;

  std::mutex mu;  // the registration flags and the refresher's thread
  bool status_items = false;  // TrayStatusItems
  bool menu_items = false;    // TrayMenuItems
  bool pending_registered = false;  // PendingView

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

// The runtime of an attached application, or null.
std::shared_ptr<Runtime> runtime(AppState& app);

}  // namespace qvx::tray
