// What the workspace tests share: the names and keys of a listing's JSON,
// and files written with a fixed modification time.
#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"
#include "util/json.h"

namespace qvx::testing {

inline constexpr int64_t kMtime = 1700000000;

inline void set_mtime(const std::filesystem::path& p, int64_t secs) {
  struct timeval tv[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0) << p;
}

inline void write_dated(const std::filesystem::path& p, const std::string& content) {
  Harness::write(p, content);
  set_mtime(p, kMtime);
}

inline std::vector<std::string> names_of(const ordered_json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["name"].get<std::string>());
  return out;
}

inline std::vector<std::string> keys_of(const ordered_json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace qvx::testing
