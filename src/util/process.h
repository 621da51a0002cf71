// The one runner of outside programs: an argument vector (never a shell
// string), an environment, a working folder, stdin text, drained
// stdout/stderr, a time-out that kills the whole process group, reaping.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace qvx::process {

struct Spec {
  std::vector<std::string> argv;  // argv[0] is the program: a path, or a name looked up in PATH
  // Full environment of the child; when unset the child inherits ours.
  std::optional<std::map<std::string, std::string>> env{};
  std::string cwd{};         // empty: inherit
  std::string stdin_text{};  // written, then stdin is closed
  int timeout_ms = 0;      // 0: none
  size_t max_output = 64u << 20;  // bytes kept per stream; the rest is drained and dropped
};

struct Output {
  int exit_code = -1;     // when exited normally
  int signal = 0;         // when killed by a signal
  bool timed_out = false;
  std::string out;
  std::string err;
  bool success() const { return !timed_out && signal == 0 && exit_code == 0; }
};

// Errors when the program could not be started ("spawn failed: …",
// including a program that does not exist) and when its exit status could
// not be had ("wait failed: …"), which is never taken for a success. A
// time-out is not an error: the output says timed_out.
Result<Output> run(const Spec& spec);

// The environment of this process as a map.
std::map<std::string, std::string> current_env();

}  // namespace qvx::process
