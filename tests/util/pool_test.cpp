#include "util/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace qvx {

TEST(ThreadPool, ThrowingTaskIsLoggedAndTheWorkerGoesOn) {
  ThreadPool pool(1, "test");
  std::atomic<int> ran{0};
  ::testing::internal::CaptureStderr();
  pool.submit([] { throw std::runtime_error("disk full"); });
  pool.submit([] { throw 42; });
  pool.submit([&] { ++ran; });
  pool.drain();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, 1);
  EXPECT_NE(log.find("[pool] task failed: disk full\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[pool] task failed with an unknown exception\n"), std::string::npos) << log;
}

}  // namespace qvx
