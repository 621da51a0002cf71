#include "curation/tick.h"

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <thread>

#include "config.h"
#include "curation/agent_lines.h"
#include "curation/proposals.h"
#include "curation/records.h"
#include "curation/state.h"
#include "event_names.h"
#include "support/env.h"
#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using namespace curation;
using testing::Harness;

using testing::agent_says;
using testing::user_line;
const std::string& kFakes = testing::kOneshotFakes;

// Local times below are Europe/Warsaw (CET in December, CEST from the last
// Sunday of March).
class WarsawTime : public ::testing::Test {
 protected:
  void SetUp() override {
    tz_.emplace();
    tz_->set("TZ", "Europe/Warsaw");
    ::tzset();
  }
  void TearDown() override {
    tz_.reset();
    ::tzset();
  }
  std::optional<testing::ScopedEnv> tz_;
};

constexpr uint64_t k1759 = 1797440340;     // 2026-12-16 17:59:00
constexpr uint64_t k175959 = 1797440399;   // 2026-12-16 17:59:59
constexpr uint64_t k1800 = 1797440400;     // 2026-12-16 18:00:00
constexpr uint64_t k1700 = 1797436800;     // 2026-12-16 17:00:00
constexpr uint64_t kTomorrow1800 = 1797526800;
constexpr uint64_t kTwoDaysAgo1830 = 1797269400;  // 2026-12-14 18:30
constexpr uint64_t kYesterday1830 = 1797355800;   // 2026-12-15 18:30

TEST_F(WarsawTime, DueRules) {
  struct Case {
    uint64_t last, now, hours;
    bool due;
  };
  const Case cases[] = {
      {0, 50'000, 3, true},
      {100'000, 110'799, 3, false},
      {100'000, 110'800, 3, true},
      {200'000, 110'800, 3, false},  // a last time in the future counts as now
      {kTwoDaysAgo1830, k1759, 24, true},
      {kYesterday1830, k1759, 24, false},
      {kYesterday1830, k1800, 24, true},
      {0, k175959, 24, false},
      {0, k1800, 24, true},
      {k1800, k1800 + 60, 24, false},
      {k1759, 0, 24, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(digest_due(c.last, c.now, c.hours), c.due) << c.last << " " << c.now << " " << c.hours;
}

TEST_F(WarsawTime, NextDigestTime) {
  EXPECT_EQ(next_digest_secs(k1700, 24, 0), k1800);
  EXPECT_EQ(next_digest_secs(k1800, 24, 0), kTomorrow1800);
  // Across the spring change of the clocks: 18:00 CEST is 16:00 UTC.
  EXPECT_EQ(next_digest_secs(1774720800 /* 2026-03-28 19:00 CET */, 24, 0), 1774800000u);
  EXPECT_EQ(next_digest_secs(0, 24, 0), 0u);
  EXPECT_EQ(next_digest_secs(100'000, 3, 1'000), 100'000u);
  EXPECT_EQ(next_digest_secs(100'000, 3, 99'000), 109'800u);
  EXPECT_EQ(next_digest_secs(5'000, 3, 0), 10'800u);
}

TEST(CurationFailures, BackOffAndMessages) {
  const std::pair<uint32_t, uint64_t> waits[] = {{0, 3600},   {1, 3600},   {2, 7200},   {3, 14'400},
                                                 {4, 28'800}, {5, 57'600}, {6, 86'400}, {40, 86'400}};
  for (auto [count, wait] : waits) EXPECT_EQ(failure_wait_secs(count), wait) << count;
  EXPECT_TRUE(backing_off(DigestFailure{1000, 3, "x"}, 1000 + 3 * 3600));
  EXPECT_FALSE(backing_off(DigestFailure{1000, 3, "x"}, 1000 + 4 * 3600));
  EXPECT_TRUE(backing_off(DigestFailure{9000, 1, "x"}, 1000));  // a failure time in the future

  FailureMap m;
  record_failure(m, "acme", "  \r\n   boom  \r\nsecond", 5);
  EXPECT_EQ(m["acme"].error, "boom");
  EXPECT_EQ(m["acme"].count, 1u);
  record_failure(m, "acme", " \n\t ", 6);
  EXPECT_EQ(m["acme"].error, "unknown_error");
  EXPECT_EQ(m["acme"].count, 2u);
  EXPECT_EQ(m["acme"].at, 6u);
  // 160 characters stay whole, 161 are cut (characters, not bytes: "ż" is two).
  std::string exact;
  for (int i = 0; i < 160; ++i) exact += "ż";
  record_failure(m, "b", exact, 1);
  EXPECT_EQ(m["b"].error, exact);
  record_failure(m, "c", exact + "ż", 1);
  EXPECT_EQ(m["c"].error, exact + "…");
}

// A workspace with curated projects, the fake agent and a clock the test moves.
class CurationPass : public WarsawTime {
 protected:
  void SetUp() override {
    WarsawTime::SetUp();
    clock_ = std::make_shared<FakeClock>(static_cast<int64_t>(k1800 + 3600));
    h_ = std::make_unique<Harness>(clock_);
    ws_ = h_->make_workspace();
    env_.set("PATH", kFakes + ":/usr/bin:/bin");
    env_.set("FAKE_CLAUDE_RECORD", (h_->root() / "rec").string());
    env_.unset("FAKE_CLAUDE_EXIT");
    Harness::write(h_->root() / "reply.txt",
                   agent_says({{"journal", "j"}, {"status_suggestions", json::array()}, {"facts", json::array()}}));
    env_.set("FAKE_CLAUDE_STDOUT", (h_->root() / "reply.txt").string());
    ASSERT_TRUE(h_->update_config([](AppConfig& c) {
                  c.digest_interval_hours = 3;
                  c.background_analysis = BackgroundAnalysis::off;
                }).ok());
  }
  void TearDown() override {
    h_.reset();
    WarsawTime::TearDown();
  }
  void project(const std::string& name, bool curated, bool pooled) {
    const auto dir = h_->make_project(ws_, name);
    Harness::write(dir / "_project.md", std::string("---\nstatus: active\n") + (curated ? "curation: on\n" : "") + "---\n");
    if (!pooled) return;
    const auto t = h_->root() / (name + ".jsonl");
    Harness::write(t, user_line("pierwsza " + std::string(300, 'a')) + user_line("druga " + std::string(300, 'b')));
    ASSERT_TRUE(pool_upsert(ws_, name, "sid-" + name, t).ok());
  }
  uint64_t now() { return static_cast<uint64_t>(clock_->now_unix()); }
  size_t agent_calls() {
    size_t n = 0;
    std::error_code ec;
    for (stdfs::directory_iterator it(h_->root() / "rec" / "calls", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }

  std::shared_ptr<FakeClock> clock_;
  std::unique_ptr<Harness> h_;
  testing::ScopedEnv env_;
  stdfs::path ws_;
};

TEST_F(CurationPass, DigestsDueCuratedProjectsAndStampsTheRest) {
  project("acme", true, true);
  project("off", false, true);    // its pool is left alone
  project("quiet", true, false);  // nothing pooled: stamped
  tick(h_->app());

  EXPECT_EQ(agent_calls(), 1u);
  EXPECT_TRUE(stdfs::exists(pending_dir(ws_) / (digest_proposal_id("acme", now()) + ".json")));
  EXPECT_FALSE(stdfs::exists(pool_path(ws_, "acme")));
  EXPECT_TRUE(stdfs::exists(pool_path(ws_, "off")));
  const auto last = read_last_digest(ws_);
  EXPECT_EQ(last, (TimeMap{{"acme", now()}, {"quiet", now()}}));
  EXPECT_EQ(read_nothing(ws_), (TimeMap{{"quiet", now()}}));
  EXPECT_EQ(h_->events_named(event_names::kCurationChanged).size(), 1u);

  // The session goes on; it is not digested again within three hours, and
  // it is after them.
  const auto t = h_->root() / "acme.jsonl";
  Harness::write(t, Harness::read(t) + user_line("trzecia " + std::string(300, 'c')) +
                        user_line("czwarta " + std::string(300, 'd')));
  ASSERT_TRUE(pool_upsert(ws_, "acme", "sid-acme", t).ok());
  tick(h_->app());
  EXPECT_EQ(agent_calls(), 1u);
  clock_->advance_ms(3 * 3600 * 1000);
  tick(h_->app());
  EXPECT_EQ(agent_calls(), 2u);
  // The same UTC day: the second digest merged into the first proposal.
  const auto merged = load_all(ws_);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].proposal.reply.journal, "j\n\nj");
}

TEST_F(CurationPass, FailuresBackOffAndAnAgentFailureStopsTheWalk) {
  project("acme", true, true);
  project("beta", true, true);
  project("quiet", true, false);
  env_.set("FAKE_CLAUDE_EXIT", "1");
  tick(h_->app());
  // The first agent failure ends the walk: one call, both keys recorded.
  EXPECT_EQ(agent_calls(), 1u);
  auto failures = read_failures(ws_);
  ASSERT_EQ(failures.count("*agent"), 1u);
  EXPECT_EQ(failures["*agent"].count, 1u);
  EXPECT_GE(h_->events_named(event_names::kBackgroundChanged).size(), 3u);
  // The stamping still ran.
  EXPECT_EQ(read_last_digest(ws_).count("quiet"), 1u);

  // Half an hour later the agent-wide back-off still holds every pool.
  clock_->advance_ms(1800 * 1000);
  tick(h_->app());
  EXPECT_EQ(agent_calls(), 1u);

  // An hour after the failure, with a working agent, both are digested and
  // the failures are gone.
  clock_->advance_ms(1800 * 1000);
  env_.set("FAKE_CLAUDE_EXIT", "0");
  tick(h_->app());
  EXPECT_EQ(agent_calls(), 3u);
  EXPECT_TRUE(read_failures(ws_).empty());
}

TEST_F(CurationPass, MalformedRepliesBlameTheProjectOnly) {
  project("acme", true, true);
  project("beta", true, true);
  Harness::write(h_->root() / "reply.txt", agent_says("not json"));
  tick(h_->app());
  EXPECT_EQ(agent_calls(), 2u);
  const auto failures = read_failures(ws_);
  EXPECT_EQ(failures.count("*agent"), 0u);
  EXPECT_EQ(failures.at("acme").error, "agent_reply_malformed");
  EXPECT_EQ(failures.at("beta").error, "agent_reply_malformed");
  EXPECT_TRUE(read_last_digest(ws_).empty());
}

TEST_F(CurationPass, SwitchedOffOrAlreadyRunningDoesNothing) {
  project("acme", true, true);
  ASSERT_TRUE(h_->update_config([](AppConfig& c) { c.curation_digest = false; }).ok());
  tick(h_->app());
  EXPECT_EQ(agent_calls(), 0u);
  EXPECT_FALSE(stdfs::exists(memory_dir(ws_) / "digest-last.json"));
  EXPECT_TRUE(h_->events().empty());

  ASSERT_TRUE(h_->update_config([](AppConfig& c) { c.curation_digest = true; }).ok());
  h_->app().state<curation::CurationFlags>().ticking = true;  // another pass is running
  tick(h_->app());
  EXPECT_EQ(agent_calls(), 0u);
  h_->app().state<curation::CurationFlags>().ticking = false;
  tick(h_->app());
  EXPECT_EQ(agent_calls(), 1u);
  EXPECT_FALSE(h_->app().state<curation::CurationFlags>().ticking);
}

TEST_F(CurationPass, TheThreadPassesAfterThreeMinutesAndEndsWhenTheClockStops) {
  project("acme", true, true);
  // Daily: once digested, the next pass that digests is a fake day away.
  ASSERT_TRUE(h_->update_config([](AppConfig& c) { c.digest_interval_hours = 24; }).ok());
  const uint64_t start = now();
  std::thread t = spawn_curation(h_->app());
  // The fake clock moves only as the thread sleeps: the first pass comes
  // 180 s after the start.
  while (agent_calls() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  clock_->stop();
  t.join();
  EXPECT_EQ(read_last_digest(ws_).at("acme"), start + 180);
}

}  // namespace
}  // namespace qvx
