// The application state: the shared objects that commands and background
// threads find, one of each per process, created in this order: the sync
// state, the agent sessions, the transcript tails, the history lock. The
// ingest job sender is set later by start-up.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "events.h"
#include "platform/folders.h"
#include "qvx_index/worker.h"
#include "util/clock.h"
#include "util/pool.h"

namespace qvx {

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

// Session curation's digest ledger lock. A holder that fails while holding it
// marks it poisoned, and later ledger writers refuse rather than build on a
// ledger that may have been left half-changed.
struct LedgerLock {
  std::mutex mu;
  bool poisoned = false;  // guarded by mu
};

// Held around every read-modify-write of a pending digest proposal file. A
// holder that fails leaves it usable: the files are replaced whole.
struct PendingLock {
  std::mutex mu;
};

// Display labels of agent sessions by session id, failures (none) included,
// kept for the life of the process.
struct SessionLabelCache {
  std::mutex mu;
  std::map<std::string, std::optional<std::string>> by_sid;
};

// Session curation's two flags: a curation pass is running (a second caller
// returns at once), and a digest agent is at work (the background status
// shows it).
struct CurationFlags {
  std::atomic<bool> ticking{false};
  std::atomic<bool> distilling{false};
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
  LedgerLock& ledger_lock() { return ledger_lock_; }
  PendingLock& pending_lock() { return pending_lock_; }
  SessionLabelCache& session_labels() { return session_labels_; }
  CurationFlags& curation_flags() { return curation_flags_; }

  // Asynchronous commands and short tasks.
  ThreadPool& async_pool() { return async_pool_; }
  // File walks, outside programs, agent runs.
  ThreadPool& blocking_pool() { return blocking_pool_; }
  // Synchronous commands: one at a time, in order.
  ThreadPool& command_thread() { return command_thread_; }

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
  LedgerLock ledger_lock_;
  PendingLock pending_lock_;
  SessionLabelCache session_labels_;
  CurationFlags curation_flags_;
  ThreadPool command_thread_{1, "qvx-cmd"};
  ThreadPool async_pool_{4, "qvx-async"};
  ThreadPool blocking_pool_{8, "qvx-block"};
};

}  // namespace qvx
