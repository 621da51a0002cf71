// Waiting for files and folders to change, for a thread that follows files
// as they grow: it names what it reads, and sleeps until one of them
// changes or another thread stops it. Linux inotify, plus an eventfd that
// stop() makes readable for good.
//
// Failure behaviour: open() fails when the kernel gives no inotify instance
// or no eventfd (per-user limits). watch_only() says when some path could
// not be watched (missing, out of watches, a file system that sends no
// notifications); the caller must then look again on its own schedule,
// since no event may come for that path.
//
// Threads: one thread calls watch_only() and wait(); stop() is safe from
// any thread at any time, also before or during a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "util/result.h"

namespace qvx {

class ChangeWait {
 public:
  // What a watch reports. On a folder, `written` is about its entries' bytes.
  enum Events : uint32_t {
    written = 1u << 0,        // bytes appended, overwritten or truncated
    entries_added = 1u << 1,  // an entry created in or moved into a folder
  };
  struct Watch {
    std::filesystem::path path;
    uint32_t events = 0;
  };
  enum class Watched {
    same,        // every path watched, all of them already before
    added,       // some watch is new: changes made before it was set were not reported
    incomplete,  // some path could not be watched
  };

  static Result<std::unique_ptr<ChangeWait>> open();
  ~ChangeWait();
  ChangeWait(const ChangeWait&) = delete;
  ChangeWait& operator=(const ChangeWait&) = delete;

  // Makes `watches` the whole watched set: what is new is added, what is no
  // longer listed is dropped. `incomplete` wins over `added`.
  Watched watch_only(const std::vector<Watch>& watches);

  // Blocks until a watched change, stop(), or `timeout` (none: no limit).
  // Pending notifications are consumed. False once stopped.
  bool wait(std::optional<std::chrono::milliseconds> timeout);

  // Ends the current wait and makes every later one return at once.
  void stop();

 private:
  ChangeWait(int inotify_fd, int wake_fd) : inotify_fd_(inotify_fd), wake_fd_(wake_fd) {}
  int inotify_fd_;
  int wake_fd_;
  std::map<int, uint32_t> watched_;  // watch descriptor -> inotify mask
};

}  // namespace qvx
