// A process-wide lock that remembers a failed holder. Whoever leaves the
// guarded scope by an exception may have left the guarded files half
// changed, so the lock is marked poisoned for the life of the process and
// later takers refuse ("{name} poisoned") rather than build on them.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.h"

namespace qvx {

struct PoisonLock {
  std::mutex mu;
  bool poisoned = false;  // guarded by mu
};

// Poisons `lock` when its scope is left by an exception. The caller holds
// lock.mu for the whole scope; declare it after the hold, so it runs while
// the lock is still held.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(PoisonLock& lock) : lock_(lock), unwinding_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > unwinding_) lock_.poisoned = true;
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  PoisonLock& lock_;
  int unwinding_;
};

// "{name} poisoned": the one text a refused taker returns.
inline Error poisoned_error(std::string_view name) { return err(std::string(name) + " poisoned"); }

// Holds the lock for its scope; leaving the scope by an exception poisons it.
class PoisonHold {
 public:
  explicit PoisonHold(PoisonLock& lock) : lock_(lock), held_(lock.mu), breaks_(lock) {}
  PoisonHold(const PoisonHold&) = delete;
  PoisonHold& operator=(const PoisonHold&) = delete;

  bool poisoned() const { return lock_.poisoned; }
  // "{name} poisoned" once a holder failed while holding the lock.
  Status check(std::string_view name) const {
    if (poisoned()) return poisoned_error(name);
    return {};
  }

 private:
  PoisonLock& lock_;
  std::lock_guard<std::mutex> held_;
  PoisonOnUnwind breaks_;  // after held_: runs while the lock is still held
};

}  // namespace qvx
