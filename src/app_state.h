// The application state: the shared objects that commands and background
// threads find, one of each per process, created in this order: the sync
// state, the agent sessions, the transcript tails, the history lock. The
// ingest job sender and the desktop are set later by start-up.
//
// Everything process-wide lives here, so a fresh AppState is a fresh world:
// the components' own records (the tray's registrations, the judging
// service's state, ...) are declared by their components and held below,
// created with the AppState and gone with it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "events.h"
#include "platform/desktop.h"
#include "platform/folders.h"
#include "qvx_index/worker.h"
#include "util/clock.h"
#include "util/pool.h"

namespace qvx {

namespace tray {
struct Runtime;
}

// Knowledge synchronisation state. Held on a pool thread for a whole pass
// (the "asynchronous mutex"), so other passes wait rather than overlap.
struct SyncState {
  std::mutex mu;
  bool is_syncing = false;
  std::optional<std::string> last_error;
  std::optional<std::string> last_sync;  // RFC 3339
};

// Running agent terminals and transcript tails by the id the page chose.
// Their session records arrive with the coding-agent module.
struct AgentState {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<void>> sessions;
};

struct TranscriptState {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<void>> tails;
};

// Taken around each stored version and by the journal writers, so a version
// is never listed or restored half-written.
struct HistoryLock {
  std::mutex mu;
};

// Taken while the account changes (its token given up with its identity)
// and while a fetched identity is stored, so an identity fetched for a token
// that went meanwhile is never written after the sign-out.
struct AccountLock {
  std::mutex mu;
};

struct IngestSender {
  std::mutex mu;
  std::function<bool(qvx_index::IngestJob)> send;  // empty until start-up sets it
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

  SyncState& sync() { return sync_; }
  AgentState& agents() { return agents_; }
  TranscriptState& transcripts() { return transcripts_; }
  HistoryLock& history_lock() { return history_lock_; }
  AccountLock& account_lock() { return account_lock_; }
  IngestSender& ingest() { return ingest_; }

  // The desktop around the back end: windows, tray, dialogs, opener. Its
  // members are null until start-up (or a test) sets it, and in the test
  // host the ones it does not stand in for stay null.
  platform::Desktop desktop();
  void set_desktop(platform::Desktop desktop);

  // The tray's registrations, texts and refresher (tray/runtime.h).
  tray::Runtime& tray() { return *tray_; }

  // Asynchronous commands and short tasks.
  ThreadPool& async_pool() { return async_pool_; }
  // File walks, outside programs, agent runs.
  ThreadPool& blocking_pool() { return blocking_pool_; }
  // Synchronous commands: one at a time, in order.
  ThreadPool& command_thread() { return command_thread_; }

  // Stops the clock, the tray's refresher and the pools; idempotent.
  void shutdown();

 private:
  platform::Folders folders_;
  std::shared_ptr<Clock> clock_;
  EventBus events_;
  SyncState sync_;
  AgentState agents_;
  TranscriptState transcripts_;
  HistoryLock history_lock_;
  AccountLock account_lock_;
  IngestSender ingest_;
  std::mutex desktop_mu_;
  platform::Desktop desktop_;
  std::unique_ptr<tray::Runtime> tray_;
  ThreadPool command_thread_{1, "qvx-cmd"};
  ThreadPool async_pool_{4, "qvx-async"};
  ThreadPool blocking_pool_{8, "qvx-block"};
};

}  // namespace qvx
