// The application state: the shared objects that commands and background
// threads find, one of each per process. The desktop is set later by
// start-up.
//
// Everything process-wide lives here, so a fresh AppState is a fresh world:
// the components' own records (the tray's registrations, the judging
// service's state, ...) are declared by their components and held in typed
// slots (state<T>()), created on first use and gone with the AppState. This
// header knows none of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "events.h"
#include "platform/desktop.h"
#include "platform/folders.h"
#include "util/clock.h"
#include "util/pool.h"
#include "util/poison_lock.h"
#include "util/result.h"

namespace qvx {

// Taken around every read-modify-write of the settings file
// (config::update, and the writers that load and save by themselves), so
// two writers in this process never drop each other's change. Shared, so a
// server probe that outlives its command still holds a live lock.
struct SettingsLock {
  std::mutex mu;
};

// Detached threads that use the AppState (the session-end hooks): each one
// is counted from before it starts until its last use of the application,
// so the AppState is never destroyed under one, and tests can wait for
// them. Once the application shuts down, no new one is let in.
class BackgroundTasks {
 public:
  // Runs `body` on a new detached thread, counted until it returns. Errors:
  // "shutting_down" once closed, "thread_failed: …" when no thread could
  // be started; `body` is then not run.
  Status spawn(std::function<void()> body);
  // Lets no further task in.
  void close();
  // Waits until no task is running.
  void wait_idle();

 private:
  bool enter();
  void leave();

  std::mutex mu_;
  std::condition_variable idle_;
  size_t running_ = 0;
  bool closed_ = false;
};

class AppState {
 public:
  explicit AppState(platform::Folders folders, std::shared_ptr<Clock> clock = nullptr);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const platform::Folders& folders() const { return folders_; }
  EventBus& events() { return events_; }
  Clock& clock() { return *clock_; }

  SettingsLock& settings_lock() { return *settings_lock_; }
  std::shared_ptr<SettingsLock> shared_settings_lock() { return settings_lock_; }
  BackgroundTasks& background() { return background_; }

  // The record of type `T`, which its component declares and this state
  // holds: created (value-initialised) by the first call, from any thread,
  // and destroyed with the AppState, newest first, after every thread that
  // uses the state has ended (shutdown). One per type and AppState.
  template <class T>
  T& state() {
    return *static_cast<T*>(slot(typeid(T), [] {
      return Slot{new T(), [](void* p) { delete static_cast<T*>(p); }};
    }));
  }

  // The desktop around the back end: windows, tray, dialogs, opener. Its
  // members are null until start-up (or a test) sets it, and in the test
  // host the ones it does not stand in for stay null.
  platform::Desktop desktop();
  void set_desktop(platform::Desktop desktop);

  // Asynchronous commands and short tasks.
  ThreadPool& async_pool() { return async_pool_; }
  // File walks, outside programs, agent runs.
  ThreadPool& blocking_pool() { return blocking_pool_; }
  // Synchronous commands: one at a time, in order.
  ThreadPool& command_thread() { return command_thread_; }

  // Registers the stop of something that runs on a thread of its own and
  // uses this state (a worker, a watcher, a timer). The stop must return
  // only once that thread no longer touches the state. A stop registered
  // after shutdown runs at once, on the caller's thread.
  void on_shutdown(std::function<void()> stop);

  // Ends every thread that uses this state, in one place and whatever order
  // the members are declared in: lets no new background task start, stops
  // the clock (every periodic sleep returns), runs the registered stops
  // newest first (the agent terminals and transcript tails among them),
  // then ends the pools. Idempotent; the destructor calls it before any
  // member or slot is destroyed and then waits for the running background
  // tasks.
  void shutdown();

 private:
  struct Slot {
    void* record;
    void (*destroy)(void*);
  };
  void* slot(std::type_index type, Slot (*make)());
  void destroy_slots();

  platform::Folders folders_;
  std::shared_ptr<Clock> clock_;
  EventBus events_;
  std::shared_ptr<SettingsLock> settings_lock_ = std::make_shared<SettingsLock>();
  BackgroundTasks background_;
  std::mutex desktop_mu_;
  platform::Desktop desktop_;
  std::mutex slots_mu_;
  std::unordered_map<std::type_index, void*> slots_;  // guarded by slots_mu_
  std::vector<Slot> slot_order_;                      // creation order; guarded by slots_mu_
  std::mutex stops_mu_;
  bool shut_down_ = false;                    // guarded by stops_mu_
  std::vector<std::function<void()>> stops_;  // guarded by stops_mu_
  ThreadPool command_thread_{1, "qvx-cmd"};
  ThreadPool async_pool_{4, "qvx-async"};
  ThreadPool blocking_pool_{8, "qvx-block"};
};

}  // namespace qvx
