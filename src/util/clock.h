// Injectable time: periodic threads take a Clock so tests can run hours of
// ticks in milliseconds and stop promptly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace qvx {

// The local calendar date of Unix seconds as YYYY-MM-DD; empty when the
// time cannot be represented.
std::string local_date(uint64_t unix_secs);

// Unix seconds as the records store them: a time before 1970 reads 0.
inline uint64_t unsigned_secs(int64_t unix_secs) { return unix_secs > 0 ? static_cast<uint64_t>(unix_secs) : 0; }

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix seconds.
  virtual int64_t now_unix() = 0;
  // Unix seconds as the records store them: a clock before 1970 reads 0.
  uint64_t now_secs() { return unsigned_secs(now_unix()); }
  // Monotonic milliseconds.
  virtual int64_t now_ms() = 0;
  // Sleeps up to `ms`; returns false when woken early by stop().
  virtual bool sleep_ms(int64_t ms) = 0;
  virtual void stop() = 0;
};

// The system clock's Unix seconds (0 before 1970), for records stamped where
// no Clock is handed down.
uint64_t system_now_secs();

class SystemClock : public Clock {
 public:
  int64_t now_unix() override;
  int64_t now_ms() override;
  bool sleep_ms(int64_t ms) override;
  void stop() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// A clock whose time moves only when a sleeper sleeps or advance() is called.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t start_unix = 1'700'000'000) : unix_ms_(start_unix * 1000) {}
  int64_t now_unix() override;
  int64_t now_ms() override;
  bool sleep_ms(int64_t ms) override;
  void stop() override;
  void advance_ms(int64_t ms);

 private:
  std::mutex mu_;
  int64_t unix_ms_;
  bool stopped_ = false;
};

}  // namespace qvx
