#include "app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "agent/transcript.h"
#include "qvx_index/worker.h"
#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The state is destroyed without anyone calling shutdown first, with
// threads of several kinds still running: tails that log to the agents'
// debug log on their way out (a record the state makes after the tails'), and
// an ingest worker whose sender is still held outside the state. Under
// AddressSanitizer a thread that outlived a member is a report.
TEST(AppStateEnd, EveryThreadEndsBeforeAnyMemberGoes) {
  testing::Harness h;  // the temporary HOME and XDG folders
  const stdfs::path projects = h.home() / ".claude" / "projects" / "p";
  stdfs::create_directories(projects);
  const std::vector<std::string> sids = {"11111111-2222-3333-4444-555555555555",
                                         "aaaaaaaa-2222-3333-4444-555555555555",
                                         "bbbbbbbb-2222-3333-4444-555555555555"};
  for (const auto& sid : sids) std::ofstream(projects / (sid + ".jsonl")) << "{\"a\":1}\n";

  auto app = std::make_unique<AppState>(platform::Folders::from_environment());
  const stdfs::path log = app->folders().data / "qvx-transcript-debug.log";
  for (size_t i = 0; i < sids.size(); ++i) {
    // One tail waits for changes, the others poll.
    agent::TailOptions options{i == 0, 20ms};
    ASSERT_TRUE(
        agent::transcript_tail(*app, agent::transcripts(*app), "view" + std::to_string(i), sids[i], options).ok());
  }
  auto sender = qvx_index::start_ingest_worker(*app);
  for (int i = 0; i < 500 && count_of(read_all(log), "tail start") < sids.size(); ++i)
    std::this_thread::sleep_for(10ms);

  app.reset();

  EXPECT_EQ(count_of(read_all(log), "tail stop"), sids.size());
  // The worker has ended: the sender still held here sends nothing more.
  qvx_index::IngestJob job;
  job.project = h.home();
  EXPECT_FALSE(sender(job));
}

TEST(AppStateEnd, StopsRunNewestFirstOnceAndLateOnesAtOnce) {
  testing::Harness h;
  std::vector<int> order;
  {
    AppState app(platform::Folders::from_environment());
    app.on_shutdown([&] { order.push_back(1); });
    app.on_shutdown([&] { order.push_back(2); });
    app.shutdown();
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    app.on_shutdown([&] { order.push_back(3); });
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
  }  // the destructor's shutdown runs nothing twice
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
}

// A component's record: one per type and state, the same for every caller
// whichever thread made it first, alive for the registered stops, and
// destroyed after them, newest first.
TEST(AppStateSlots, OnePerTypeAliveForTheStopsAndGoneNewestFirst) {
  testing::Harness h;
  std::vector<std::string> order;
  struct First {
    std::vector<std::string>* log = nullptr;
    ~First() {
      if (log) log->push_back("first");
    }
  };
  struct Second {
    std::vector<std::string>* log = nullptr;
    ~Second() {
      if (log) log->push_back("second");
    }
  };
  {
    AppState app(platform::Folders::from_environment());
    std::mutex mu;
    std::set<First*> seen;
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i)
      racers.emplace_back([&] {
        First* f = &app.state<First>();
        std::lock_guard<std::mutex> lock(mu);
        seen.insert(f);
      });
    for (auto& t : racers) t.join();
    EXPECT_EQ(seen.size(), 1u);
    app.state<First>().log = &order;
    app.state<Second>().log = &order;
    EXPECT_NE(static_cast<void*>(&app.state<First>()), static_cast<void*>(&app.state<Second>()));
    app.on_shutdown([&] { order.push_back(app.state<First>().log == &order ? "stop" : "stop without its record"); });
  }
  EXPECT_EQ(order, (std::vector<std::string>{"stop", "second", "first"}));
}

}  // namespace
}  // namespace qvx
