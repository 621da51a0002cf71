#include "app_state.h"

#include <system_error>
#include <thread>

#include "agent/shared.h"
#include "auth/backend.h"
#include "auth/keychain.h"
#include "friction/summary.h"
#include "sync/client/manager.h"
#include "margin/candidates.h"
#include "session_context/session_context.h"
#include "sync/client/client.h"
#include "sync/vemble/lock.h"
#include "workspace/tasks.h"
#include "tray/runtime.h"
#include "ulvo/internal.h"
#include "util/log.h"

namespace qvx {

AppState::AppState(platform::Folders folders, std::shared_ptr<Clock> clock)
    : folders_(std::move(folders)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      board_lock_(std::make_unique<tasks::BoardLock>()),
      session_cursors_(std::make_unique<session_context::Cursors>()),
      portal_work_(std::make_unique<manager::PortalWorkState>()),
      judging_(std::make_unique<ulvo::Judging>()),
      backend_(std::make_unique<auth::BackendOptions>()),
      revoker_(std::make_unique<auth::Revoker>()),
      agent_shared_(std::make_unique<agent::Shared>()),
      portal_client_options_(std::make_unique<sync::client::ClientOptions>()),
      vemble_locks_(std::make_unique<sync::vemble::VembleLocks>()),
      sphere_index_(std::make_unique<margin::sphere_index::Cache>()),
      friction_summary_(std::make_unique<friction::LogSummary>()),
      tray_(std::make_unique<tray::Runtime>()) {}

AppState::~AppState() {
  shutdown();
  background_.wait_idle();
}

bool BackgroundTasks::enter() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  ++running_;
  return true;
}

void BackgroundTasks::leave() {
  std::lock_guard<std::mutex> lock(mu_);
  --running_;
  // Under the lock: once the waiter sees zero, this task touches nothing.
  if (running_ == 0) idle_.notify_all();
}

Status BackgroundTasks::spawn(std::function<void()> body) {
  if (!enter()) return err("shutting_down");
  try {
    std::thread([this, body = std::move(body)] {
      // A task that throws is still counted out, or the destructor
      // would wait for it for ever.
      try {
        body();
      } catch (const std::exception& e) {
        log::line("app", std::string("background task failed: ") + e.what());
      } catch (...) {
        log::line("app", "background task failed");
      }
      leave();
    }).detach();
  } catch (const std::system_error& e) {
    leave();
    return err(std::string("thread_failed: ") + e.what());
  }
  return {};
}

void BackgroundTasks::close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
}

void BackgroundTasks::wait_idle() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

platform::Desktop AppState::desktop() {
  std::lock_guard<std::mutex> lock(desktop_mu_);
  return desktop_;
}

void AppState::set_desktop(platform::Desktop desktop) {
  std::lock_guard<std::mutex> lock(desktop_mu_);
  desktop_ = std::move(desktop);
}

void AppState::on_shutdown(std::function<void()> stop) {
  {
    std::lock_guard<std::mutex> lock(stops_mu_);
    if (!shut_down_) {
      stops_.push_back(std::move(stop));
      return;
    }
  }
  stop();
}

namespace {

// Takes the whole map out under its lock and destroys it outside: each
// entry's destructor joins its thread, which may itself take the lock.
template <class Map>
void end_all(std::mutex& mu, Map& map) {
  Map taken;
  {
    std::lock_guard<std::mutex> lock(mu);
    taken.swap(map);
  }
  taken.clear();
}

}  // namespace

void AppState::shutdown() {
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard<std::mutex> lock(stops_mu_);
    shut_down_ = true;
    stops.swap(stops_);
  }
  background_.close();
  clock_->stop();
  for (auto it = stops.rbegin(); it != stops.rend(); ++it) (*it)();
  end_all(transcripts_.mu, transcripts_.tails);
  // The refresher wakes from its sleep once the clock stops.
  tray::stop_refresher(*this);
  command_thread_.shutdown();
  async_pool_.shutdown();
  blocking_pool_.shutdown();
  // Terminals still open end here; their session ends start nothing now
  // that the background tasks are closed.
  end_all(agents_.mu, agents_.sessions);
  // The last copy of the sender waits for the job in hand.
  std::function<bool(qvx_index::IngestJob)> send;
  {
    std::lock_guard<std::mutex> lock(ingest_.mu);
    send.swap(ingest_.send);
  }
  send = nullptr;
}

}  // namespace qvx
