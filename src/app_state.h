// The application state: the shared objects that commands and background
// threads find, one of each per process, created in this order: the sync
// state, the agent sessions, the transcript tails, the history lock. The
// desktop is set later by start-up.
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

// Knowledge synchronisation state (sync/scheduler.h). The knowledge sync
// pass holds `mu` only for its field updates and `get_sync_status` while it
// reads; the team-project commands hold it across their whole portal
// exchange. Every taker waits for it on the blocking pool, never on a worker
// of the asynchronous pool, so a long holder cannot starve the commands.
// Two passes never overlap: the second finds `is_syncing` set and ends.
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
// is never listed or restored half-written. A journal writer that fails while
// holding it marks it broken: journal.md may be half-changed, and accepting
// a proposal into it then refuses ("HistoryLock poisoned") while undoing,
// which only puts known text back, still runs.
struct HistoryLock : PoisonLock {};

// Taken while the account changes (its token given up with its identity)
// and while a fetched identity is stored, so an identity fetched for a token
// that went meanwhile is never written after the sign-out.
struct AccountLock {
  std::mutex mu;
};

// A ledger's lock (session curation's digest ledger, the journal
// distillation's ledger: one each). A holder that fails while holding it
// marks it poisoned, and later ledger writers refuse rather than build on a
// ledger that may have been left half-changed.
struct LedgerLock : PoisonLock {};

// The friction log's and friction ledger's lock: every append to the log
// and every read-modify-write of the ledger holds it. A holder that fails
// while holding it marks it poisoned for the life of the process, and later
// takers refuse rather than append beside a ledger left behind.
struct HarvestLock : PoisonLock {};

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

// The session scanner's flag: true while a scan pass runs, so that at most
// one pass runs at a time (friction/scanner.h).
struct FrictionScan {
  std::atomic<bool> scanning{false};
};

// How far the running project bootstrap is (curation/bootstrap_command.h).
struct BootstrapProgress {
  std::string project;
  std::string stage;  // "reading", "summarising" or "finishing"
  uint64_t done = 0;
  uint64_t total = 0;
};

// The project bootstrap: at most one runs in the process, and the latest
// progress of the running one, for a page that opens while it runs.
// `running` is set and cleared under `mu` together with the progress, so a
// reader holding `mu` never sees the one without the other.
struct BootstrapState {
  std::mutex mu;
  std::atomic<bool> running{false};
  std::optional<BootstrapProgress> progress;  // guarded by mu
};

// Taken around every read-modify-write of the settings file
// (config::update, and the writers that load and save by themselves), so
// two writers in this process never drop each other's change. Shared, so a
// server probe that outlives its command still holds a live lock.
struct SettingsLock {
  std::mutex mu;
};

// Taken around every append to the activity log, so ids and the
// read-then-append of an undo marker never interleave with another append.
struct ActivityLock {
  std::mutex mu;
};

// Taken across the load, edit and save of the linked-folders registry, so
// two changes in this process never drop each other's edit.
struct LinkedRootsLock {
  std::mutex mu;
};

// Taken by mark_knowledge_read from loading knowledge-read.json to renaming
// its new text into place, so two marks never drop each other's entry.
// Readers go without it: the file is only ever replaced whole.
struct KnowledgeNewsLock {
  std::mutex mu;
};

// The newest sign-in watcher (a count that only grows, so an id is never
// handed out twice); an older watcher ends at its next poll.
struct LoginWatchers {
  std::mutex mu;
  uint64_t newest = 0;
};

// The session ids whose journal distillation is running (memory/hooks.h):
// a session that ends again meanwhile starts no second one.
struct InflightSet {
  std::mutex mu;
  std::set<std::string> ids;  // guarded by mu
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

  SyncState& sync() { return sync_; }
  AgentState& agents() { return agents_; }
  TranscriptState& transcripts() { return transcripts_; }
  HistoryLock& history_lock() { return history_lock_; }
  AccountLock& account_lock() { return account_lock_; }
  LedgerLock& ledger_lock() { return ledger_lock_; }
  LedgerLock& memory_ledger_lock() { return memory_ledger_lock_; }  // memory/distill.h
  PendingLock& pending_lock() { return pending_lock_; }
  HarvestLock& harvest_lock() { return harvest_lock_; }
  SessionLabelCache& session_labels() { return session_labels_; }
  CurationFlags& curation_flags() { return curation_flags_; }
  FrictionScan& friction_scan() { return friction_scan_; }
  BootstrapState& bootstrap() { return bootstrap_; }
  SettingsLock& settings_lock() { return *settings_lock_; }
  std::shared_ptr<SettingsLock> shared_settings_lock() { return settings_lock_; }
  ActivityLock& activity_lock() { return activity_lock_; }
  LinkedRootsLock& linked_roots_lock() { return linked_roots_lock_; }
  LoginWatchers& login_watchers() { return login_watchers_; }
  KnowledgeNewsLock& knowledge_news_lock() { return knowledge_news_lock_; }  // knowledge_news/news.h
  InflightSet& memory_inflight() { return memory_inflight_; }  // memory/hooks.h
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
  // newest first, ends the transcript tails, the pools and the agent
  // terminals. Idempotent; the destructor calls it before any member or
  // slot is destroyed and then waits for the running background tasks.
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
  SyncState sync_;
  AgentState agents_;
  TranscriptState transcripts_;
  HistoryLock history_lock_;
  AccountLock account_lock_;
  LedgerLock ledger_lock_;
  LedgerLock memory_ledger_lock_;
  PendingLock pending_lock_;
  HarvestLock harvest_lock_;
  SessionLabelCache session_labels_;
  CurationFlags curation_flags_;
  FrictionScan friction_scan_;
  BootstrapState bootstrap_;
  std::shared_ptr<SettingsLock> settings_lock_ = std::make_shared<SettingsLock>();
  ActivityLock activity_lock_;
  LinkedRootsLock linked_roots_lock_;
  LoginWatchers login_watchers_;
  KnowledgeNewsLock knowledge_news_lock_;
  InflightSet memory_inflight_;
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
