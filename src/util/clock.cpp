/*
 * Supplies real and simulated time, and turns Unix seconds into a local date. The real clock
 * sleeps on a condition variable so that another thread can end the wait; the fake one moves a
 * millisecond counter instead of blocking. In both, a stop is final: later sleeps return false at
 * once.
 */
#include "util/clock.h"

#include <ctime>
#include <limits>
#include <thread>

namespace qvx {

std::string local_date(uint64_t unix_secs) {
  // A larger value could turn negative in the cast and give a wrong date.
  if (unix_secs > static_cast<uint64_t>(std::numeric_limits<std::time_t>::max())) return "";
  const std::time_t t = static_cast<std::time_t>(unix_secs);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return "";
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}

namespace {

int64_t system_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

uint64_t system_now_secs() { return unsigned_secs(system_unix()); }

int64_t SystemClock::now_unix() { return system_unix(); }

int64_t SystemClock::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SystemClock::sleep_ms(int64_t ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate sends a spurious wake-up back to waiting for the remaining time.
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
}

void SystemClock::stop() {
  {
    // Without the lock, a sleeper that has just read false could miss the notification and sleep
    // its full time.
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

int64_t FakeClock::now_unix() {
  std::lock_guard<std::mutex> lock(mu_);
  // Whole seconds only: 1,999 ms reads as 1.
  return unix_ms_ / 1000;
}

int64_t FakeClock::now_ms() {
  std::lock_guard<std::mutex> lock(mu_);
  return unix_ms_;
}

bool FakeClock::sleep_ms(int64_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return false;
  unix_ms_ += ms;
  return true;
}

void FakeClock::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
}

void FakeClock::advance_ms(int64_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  unix_ms_ += ms;
}

}  // namespace qvx
