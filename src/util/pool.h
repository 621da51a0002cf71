// Worker threads for commands: a pool for asynchronous commands, a larger
// blocking pool for file walks and outside programs, and a serial queue for
// synchronous commands (one at a time, in order).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvx {

class ThreadPool {
 public:
  // threads == 1 makes a serial queue: tasks run one at a time, in order.
  explicit ThreadPool(size_t threads, std::string name = "pool");
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> task);
  // Waits until every submitted task has finished.
  void drain();
  // Finishes queued tasks, then joins the threads.
  void shutdown();

  // Whether the calling thread is a worker of some pool. Work that would
  // block on another service checks this first.
  static bool on_pool_thread();

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace qvx
