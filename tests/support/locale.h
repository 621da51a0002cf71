// The process locale set for one test and restored afterwards, so a test
// can run code under the users' locale (pl_PL.UTF-8, with its decimal
// comma) whatever locale the suite itself runs in.
#pragma once

#include <clocale>
#include <string>

namespace qvx::testing {

// The users' locale, as `locale -a` knows it once scripts/setup made it.
inline constexpr const char* kPolishLocale = "pl_PL.UTF-8";

class ScopedLocale {
 public:
  // Sets LC_ALL to `name`; ok() tells whether the locale is installed.
  explicit ScopedLocale(const char* name) {
    if (const char* cur = std::setlocale(LC_ALL, nullptr)) saved_ = cur;
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }

  bool ok() const { return ok_; }

 private:
  std::string saved_ = "C";
  bool ok_ = false;
};

}  // namespace qvx::testing
