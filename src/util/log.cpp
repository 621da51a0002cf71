#include "util/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace qvx::log {

void line(std::string_view tag, std::string_view text) {
  std::string out;
  out.reserve(tag.size() + text.size() + 4);
  out += '[';
  out += tag;
  out += "] ";
  out += text;
  out += '\n';
  // One write per line so lines from different threads never interleave.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace qvx::log
