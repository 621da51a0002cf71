// One running program per configuration folder. The first start holds a
// lock in the folder and listens on a local socket; a second start finds
// the lock taken, asks the first one to bring its window forward and exits,
// so two watchers and two writers never work on the same files.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "util/result.h"

namespace qvx::platform {

class SingleInstance {
 public:
  // The lock for `config_dir` (created when missing): the held lock, or a
  // null pointer when another process holds it. An error when the lock
  // file or the socket cannot be made.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& config_dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Answers later starts from a thread of its own: `on_raise` runs there
  // once per start that asked. Requests that came before are answered too.
  void serve(std::function<void()> on_raise);

 private:
  SingleInstance(int lock_fd, int listen_fd, int wake_fd[2]);
  void loop();
  int lock_fd_;
  int listen_fd_;
  int wake_[2];
  std::function<void()> on_raise_;
  std::thread thread_;
};

// Asks the instance holding `config_dir` to raise its window; waits up to
// `wait_ms` for it to start listening. True when it answered.
bool hand_over(const std::filesystem::path& config_dir, int wait_ms = 5000);

}  // namespace qvx::platform
