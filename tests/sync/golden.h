// Golden files of the knowledge tree under tests/sync/golden/: the bytes a
// writer must produce. QVX_UPDATE_GOLDEN=1 rewrites them from the current
// output (then review the diff).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/tree.h"
#include "util/fs.h"

namespace qvx::testing {

inline ::testing::AssertionResult matches_golden(const std::string& name, const std::string& actual) {
  const std::filesystem::path file = std::filesystem::path(qvx::testing::source_dir()) / "tests/sync/golden" / name;
  if (const char* update = std::getenv("QVX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    auto w = fs::write_atomic(file, actual);
    if (!w) return ::testing::AssertionFailure() << "cannot write " << file << ": " << w.error();
  }
  auto want = fs::read_file(file);
  if (!want) return ::testing::AssertionFailure() << "cannot read " << file << ": " << want.error();
  if (*want == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " differs; got:\n" << actual << "\n-- want:\n" << *want;
}

}  // namespace qvx::testing
