#include "app_state.h"

#include "tray/runtime.h"

namespace qvx {

AppState::AppState(platform::Folders folders, std::shared_ptr<Clock> clock)
    : folders_(std::move(folders)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      tray_(std::make_unique<tray::Runtime>()) {}

AppState::~AppState() { shutdown(); }

platform::Desktop AppState::desktop() {
  std::lock_guard<std::mutex> lock(desktop_mu_);
  return desktop_;
}

void AppState::set_desktop(platform::Desktop desktop) {
  std::lock_guard<std::mutex> lock(desktop_mu_);
  desktop_ = std::move(desktop);
}

void AppState::shutdown() {
  clock_->stop();
  // The refresher wakes from its sleep once the clock stops.
  tray::stop_refresher(*this);
  command_thread_.shutdown();
  async_pool_.shutdown();
  blocking_pool_.shutdown();
}

}  // namespace qvx
