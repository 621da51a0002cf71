#include "util/json.h"

#include <gtest/gtest.h>

namespace qvx {
TEST(Json, RejectsDuplicateKeys) {
  EXPECT_FALSE(jsonx::parse(R"({"a":1,"a":2})").ok());
}
}  // namespace qvx
