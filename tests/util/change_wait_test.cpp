#include "util/change_wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using W = ChangeWait;

// A folder holding one file, and a fresh waiter.
class ChangeWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(file) << "a\n";
    auto opened = W::open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    cw = std::move(*opened);
  }
  testing::TempDir d;
  const stdfs::path file = d.path() / "t.jsonl";
  std::unique_ptr<W> cw;
};

TEST_F(ChangeWaits, WatchedSetTellsNewMissingAndReplacedPaths) {
  W& w = *cw;
  struct Step {
    const char* what;
    std::vector<W::Watch> watches;
    W::Watched want;
  };
  const std::vector<Step> steps = {
      {"first watches", {{d.path(), W::entries_added}, {file, W::written}}, W::Watched::added},
      {"the same again", {{d.path(), W::entries_added}, {file, W::written}}, W::Watched::same},
      {"a path that is not there", {{d.path(), W::entries_added}, {d.path() / "none", W::written}},
       W::Watched::incomplete},
      {"the file dropped before is new again", {{d.path(), W::entries_added}, {file, W::written}}, W::Watched::added},
  };
  for (const auto& s : steps) EXPECT_EQ(w.watch_only(s.watches), s.want) << s.what;

  // A file replaced under its name is another file: its watch is new.
  std::ofstream(d.path() / "t.tmp") << "b\n";
  stdfs::rename(d.path() / "t.tmp", file);
  EXPECT_EQ(w.watch_only({{d.path(), W::entries_added}, {file, W::written}}), W::Watched::added);
}

TEST_F(ChangeWaits, WakesOnAWatchedChangeAndStaysStopped) {
  W& w = *cw;
  ASSERT_EQ(w.watch_only({{file, W::written}, {d.path(), W::entries_added}}), W::Watched::added);

  // Each change is queued before the wait, so an unlimited wait returns
  // only if the change was reported.
  std::ofstream(file, std::ios::app) << "b\n";
  EXPECT_TRUE(w.wait(std::nullopt));
  std::ofstream(d.path() / "new.jsonl") << "c\n";
  EXPECT_TRUE(w.wait(std::nullopt));

  w.stop();
  EXPECT_FALSE(w.wait(std::nullopt));
  EXPECT_FALSE(w.wait(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace qvx
