#include "platform/device.h"

#include <unistd.h>

#include "util/fs_read.h"
#include "util/text.h"

namespace qvx::platform {

namespace {

std::string first_line(const char* path) {
  std::string line;
  (void)fs::read_lines(path, [&](std::string& l) {
    line = std::move(l);
    return false;
  });
  return std::string(text::trim(text::repair_utf8(line)));
}

}  // namespace

std::string device_name() {
  std::string pretty;
  (void)fs::read_lines("/etc/machine-info", [&](std::string& line) {
    const std::string key = "PRETTY_HOSTNAME=";
    if (!line.starts_with(key)) return true;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    pretty = std::string(text::trim(text::repair_utf8(v)));
    return pretty.empty();
  });
  if (!pretty.empty()) return pretty;
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0]) return text::repair_utf8(buf);
  return "localhost";
}

std::string device_model() {
  std::string m = first_line("/sys/class/dmi/id/product_name");
  return m.empty() ? "Linux PC" : m;
}

}  // namespace qvx::platform
