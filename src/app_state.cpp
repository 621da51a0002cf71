#include "app_state.h"

#include "agent/shared.h"
#include "auth/backend.h"
#include "auth/keychain.h"
#include "manager.h"
#include "sync/client.h"
#include "sync/vemble_lock.h"
#include "tasks.h"
#include "tray/runtime.h"
#include "ulvo/internal.h"

namespace qvx {

AppState::AppState(platform::Folders folders, std::shared_ptr<Clock> clock)
    : folders_(std::move(folders)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      board_lock_(std::make_unique<tasks::BoardLock>()),
      portal_work_(std::make_unique<manager::PortalWorkState>()),
      judging_(std::make_unique<ulvo::Judging>()),
      backend_(std::make_unique<auth::BackendOptions>()),
      revoker_(std::make_unique<auth::Revoker>()),
      agent_shared_(std::make_unique<agent::Shared>()),
      portal_client_options_(std::make_unique<sync::client::ClientOptions>()),
      vemble_locks_(std::make_unique<sync::vemble::VembleLocks>()),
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
