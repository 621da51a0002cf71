// Environment variables set for one test and restored afterwards.
#pragma once

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace qvx::testing {

// Not copyable, since a second copy would restore the same variables again.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }
  void set(const std::string& k, const std::string& v) {
    save(k);
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  void unset(const std::string& k) {
    save(k);
    ::unsetenv(k.c_str());
  }

 private:
  void save(const std::string& k) {
    // The first value saved wins: after setting X to "1" and then "2", the destructor still brings
    // back what X held before both. An empty optional records that the variable was unset.
    if (saved_.count(k)) return;
    const char* cur = ::getenv(k.c_str());
    saved_[k] = cur ? std::optional<std::string>(cur) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qvx::testing
