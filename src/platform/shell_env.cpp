#include "platform/shell_env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "util/process.h"
#include "util/text.h"

namespace qvx::platform {

namespace {

bool plain_tool_name(const std::string& n) {
  if (n.empty() || n.size() > 128) return false;
  for (char c : n) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_' || c == '+';
    if (!ok) return false;
  }
  return n != "." && n != "..";
}

bool executable_file(const std::string& p) {
  struct stat st {};
  return !p.empty() && p[0] == '/' && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::string login_shell() {
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && pw->pw_shell[0] == '/') {
    if (executable_file(pw->pw_shell)) return pw->pw_shell;
  }
  return "/bin/sh";
}

std::optional<std::map<std::string, std::string>> login_shell_env() {
  process::Spec spec;
  spec.argv = {login_shell(), "-lc", "env"};
  spec.timeout_ms = 10'000;
  auto r = process::run(spec);
  if (!r || !r->success()) return std::nullopt;
  std::map<std::string, std::string> env;
  size_t start = 0;
  const std::string& out = r->out;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    auto eq = line.find('=');
    // Continuation lines of multi-line values have no "NAME=" start.
    if (eq == std::string::npos || eq == 0) continue;
    env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

std::optional<std::string> find_tool(const std::string& name) {
  if (!plain_tool_name(name)) return std::nullopt;
  process::Spec spec;
  // The name is passed as a positional parameter, never spliced into the script.
  spec.argv = {login_shell(), "-lc", "command -v -- \"$1\"", "sh", name};
  spec.timeout_ms = 10'000;
  auto r = process::run(spec);
  if (!r || !r->success()) return std::nullopt;
  std::string p = r->out;
  while (!p.empty() && (p.back() == '\n' || p.back() == '\r' || p.back() == ' ')) p.pop_back();
  if (auto nl = p.rfind('\n'); nl != std::string::npos) p = p.substr(nl + 1);  // profile chatter
  if (!executable_file(p)) return std::nullopt;
  return p;
}

std::optional<std::string> find_program(const std::string& name) {
  if (auto p = find_tool(name)) return p;
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  for (;;) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // Only absolute entries: a relative one would depend on our working folder.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
      if (executable_file(candidate)) return text::repair_utf8(candidate);
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace qvx::platform
