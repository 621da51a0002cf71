// What curation's parts share for the life of the application, each one
// per application (its state<T>()): the pending proposals' lock, the
// session labels, and the two running flags.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qvx::curation {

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

}  // namespace qvx::curation
