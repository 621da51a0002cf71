#include "app_state.h"

namespace qvx {

AppState::AppState(platform::Folders folders, std::shared_ptr<Clock> clock)
    : folders_(std::move(folders)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

AppState::~AppState() { shutdown(); }

void AppState::shutdown() {
  clock_->stop();
  command_thread_.shutdown();
  async_pool_.shutdown();
  blocking_pool_.shutdown();
}

}  // namespace qvx
