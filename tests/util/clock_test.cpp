/*
 * Checks that clock readings in whole seconds come out unsigned, with times before 1970 read as
 * zero, and that the free function agrees with the clock object.
 */
#include "util/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qvx {
namespace {

TEST(Clock, NowSecsReadsZeroBefore1970) {
  struct Case {
    int64_t unix;
    uint64_t secs;
  };
  const Case cases[] = {
      {-5, 0},
      {std::numeric_limits<int64_t>::min(), 0},
      {0, 0},
      {1, 1},
      {1'700'000'000, 1'700'000'000},
      {std::numeric_limits<int64_t>::max(), static_cast<uint64_t>(std::numeric_limits<int64_t>::max())},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unsigned_secs(c.unix), c.secs) << c.unix;
    // The fake clock keeps milliseconds, so only times it can hold are read through it.
    if (c.unix > std::numeric_limits<int64_t>::min() / 1000 && c.unix < std::numeric_limits<int64_t>::max() / 1000) {
      FakeClock at(c.unix);
      EXPECT_EQ(at.now_secs(), c.secs) << c.unix;
    }
  }
}

TEST(Clock, SystemNowSecsFollowsTheSystemClock) {
  SystemClock clock;
  const uint64_t before = clock.now_secs();
  const uint64_t now = system_now_secs();
  // The free function was read between two readings of the object, so the order of the calls gives
  // its bounds. Equal values pass, as the readings often fall within one second.
  EXPECT_GE(now, before);
  EXPECT_LE(now, clock.now_secs());
  EXPECT_GT(now, 1'700'000'000u);
}

}  // namespace
}  // namespace qvx
