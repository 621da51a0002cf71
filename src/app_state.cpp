/*
 * Owns what the application's threads share and takes it down in a fixed order. The destructor
 * first calls shutdown, which closes the background tasks to newcomers, stops the clock, runs the
 * registered stops and ends the pools; then it waits for the tasks still running, and only then
 * destroys the typed records they may be using. Separate mutexes guard the slots, the stops, the
 * desktop and the task count.
 */
#include "app_state.h"

#include <system_error>
#include <thread>

#include "util/log.h"

namespace qvx {

AppState::AppState(platform::Folders folders, std::shared_ptr<Clock> clock)
    : folders_(std::move(folders)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

AppState::~AppState() {
  shutdown();
  background_.wait_idle();
  destroy_slots();
}

// slots_mu_ is held while make() runs, so the constructor of a record must not ask for another
// slot.
void* AppState::slot(std::type_index type, Slot (*make)()) {
  std::lock_guard<std::mutex> lock(slots_mu_);
  auto [it, fresh] = slots_.try_emplace(type, nullptr);
  if (fresh) {
    try {
      // Room is made before the record exists, so push_back cannot throw afterwards and leak it.
      slot_order_.reserve(slot_order_.size() + 1);
      Slot made = make();
      slot_order_.push_back(made);
      it->second = made.record;
    } catch (...) {
      slots_.erase(it);
      throw;
    }
  }
  return it->second;
}

// Newest first, so a record made while another was in use goes before it.
void AppState::destroy_slots() {
  std::vector<Slot> order;
  {
    std::lock_guard<std::mutex> lock(slots_mu_);
    order.swap(slot_order_);
    slots_.clear();
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) it->destroy(it->record);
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
  // Counted on the caller's thread; counting inside the new thread would let wait_idle see zero
  // before it had started.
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
    // Flag and list share one lock, so a stop either joins the list that shutdown takes or runs
    // below, never neither.
    if (!shut_down_) {
      stops_.push_back(std::move(stop));
      return;
    }
  }
  stop();
}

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
  command_thread_.shutdown();
  async_pool_.shutdown();
  blocking_pool_.shutdown();
}

}  // namespace qvx
