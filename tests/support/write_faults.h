// One fault put at one system call of the writer (util/fs_fault.h) for the
// span of a test case: the Nth call of a kind, or the Nth call of any kind,
// fails with an errno, is cut short, or kills the process.
#pragma once

#include <csignal>
#include <cstddef>
#include <optional>

#include "util/fs_fault.h"

namespace qvx::testing {

struct WriteFaultPlan {
  std::optional<fs::WriteCall> call;  // unset: every kind of call counts
  int nth = 1;                        // 1-based, among the calls counted
  int error = 0;                      // 0: nothing fails (a counting run)
  // The Nth write writes half its bytes, and the write after it fails.
  bool short_write = false;
  bool kill = false;  // SIGKILL instead of an error
};

class WriteFault {
 public:
  explicit WriteFault(WriteFaultPlan plan) {
    state() = State{plan};
    fs::set_write_fault_hook(&hook);
  }
  ~WriteFault() { fs::set_write_fault_hook(nullptr); }
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;

  // Every call the writer made while the fault was set.
  int calls() const { return state().all; }
  bool fired() const { return state().fired; }

 private:
  struct State {
    WriteFaultPlan plan;
    int all = 0, counted = 0;
    bool fired = false;
  };
  static State& state() {
    static State s;
    return s;
  }
  static int fire() {
    State& s = state();
    if (s.plan.kill) std::raise(SIGKILL);
    s.fired = true;
    return s.plan.error;
  }
  static int hook(fs::WriteCall call, size_t* len) {
    State& s = state();
    ++s.all;
    if (s.fired || (s.plan.call && *s.plan.call != call)) return 0;
    const int n = ++s.counted;
    if (s.plan.error == 0 && !s.plan.kill) return 0;
    if (s.plan.short_write) {
      if (call != fs::WriteCall::write) return 0;
      if (n == s.plan.nth && len && *len > 1) {
        *len /= 2;
        return 0;
      }
      return n > s.plan.nth ? fire() : 0;
    }
    return n == s.plan.nth ? fire() : 0;
  }
};

}  // namespace qvx::testing
