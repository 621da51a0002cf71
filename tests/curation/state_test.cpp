/*
 * Checks the small files in which curation keeps its state between runs: the pool of sessions, the
 * ledger of offsets, the failure and time maps, and the project switch. Most tests write or plant
 * a file in a temporary folder and read it back, often with damaged content, which has to count as
 * empty as a whole. The thread tests check that rewriting a file neither loses updates nor shows
 * half of one. Ledger writes go through a lock that the caller passes in; reading an offset needs
 * none.
 */
#include "curation/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "util/json.h"

namespace qvx::curation {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// Collects the paths of temporary files left behind. An empty string means none, and on failure
// the test prints which ones remain.
std::string leftovers(const stdfs::path& dir) {
  std::string out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".tmp") out += e.path().string() + " ";
  return out;
}

TEST(CurationPool, EntriesAreListedOnceAndABadFileCountsAsEmpty) {
  TempDir t;
  const auto& ws = t.path();
  EXPECT_TRUE(pool_read(ws, "acme").empty());

  // The entry has no transcript, so the file counts as empty, and the next upsert replaces it
  // instead of failing.
  Harness::write(pool_path(ws, "acme"), R"([{"sid":"a"}])");
  EXPECT_TRUE(pool_read(ws, "acme").empty());
  ASSERT_TRUE(pool_upsert(ws, "acme", "b", "/t/b.jsonl").ok());
  EXPECT_EQ(Harness::read(pool_path(ws, "acme")), R"([{"sid":"b","transcript":"/t/b.jsonl"}])");

  ASSERT_TRUE(pool_upsert(ws, "acme", "c", "/t/c.jsonl").ok());
  ASSERT_TRUE(pool_upsert(ws, "acme", "b", "/elsewhere/b.jsonl").ok());
  auto pool = pool_read(ws, "acme");
  ASSERT_EQ(pool.size(), 2u);
  EXPECT_EQ(pool[0].sid, "b");
  // A known session keeps its place and its first transcript; the later path for b is ignored.
  EXPECT_EQ(pool[0].transcript, "/t/b.jsonl");
  EXPECT_EQ(pool[1].sid, "c");

  // Unknown keys are dropped; a duplicate key spoils the whole file.
  Harness::write(pool_path(ws, "x"), R"([{"transcript":"/t","sid":"s","n":1}])");
  ASSERT_EQ(pool_read(ws, "x").size(), 1u);
  // The first entry is sound, yet nothing is read, because the repeated sid in the second one
  // spoils the file.
  Harness::write(pool_path(ws, "x"), R"([{"sid":"s","transcript":"/t"},{"sid":"s","sid":"t","transcript":"/u"}])");
  EXPECT_TRUE(pool_read(ws, "x").empty());

  // A path that is not UTF-8 cannot be written, and the pool stays.
  auto bad = pool_upsert(ws, "acme", "d", stdfs::path(std::string("/t/\xff.jsonl")));
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("UTF-8"), std::string::npos) << bad.error();
  EXPECT_EQ(pool_read(ws, "acme").size(), 2u);

  ASSERT_TRUE(pool_clear(ws, "acme").ok());
  EXPECT_FALSE(stdfs::exists(pool_path(ws, "acme")));
  // Clearing a pool that is already gone counts as success.
  EXPECT_TRUE(pool_clear(ws, "acme").ok());
}

// Two threads rewrite one pool (the scanner and the digest run); a shared
// temporary file would let one truncate the other's and leave a corrupt pool.
TEST(CurationPool, ConcurrentRewritesNeverLeaveAPartialFile) {
  TempDir t;
  const auto& ws = t.path();
  // The file has to exist before the reader starts, or its first read could find nothing to parse
  // and count as bad.
  ASSERT_TRUE(pool_write(ws, "acme", {{"seed", "/t/seed.jsonl"}}).ok());
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done) {
      auto text = Harness::read(pool_path(ws, "acme"));
      if (!jsonx::parse(text).ok()) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    // w is copied because the loop goes on changing it while the thread runs; the rest is shared
    // by reference.
    writers.emplace_back([&, w] {
      std::vector<PoolEntry> entries;
      // The pools differ in length, from 1 entry for writer 0 to 22 for writer 7, and in the
      // letter that fills the path. A short pool written over a longer one in place would leave a
      // broken tail.
      for (int i = 0; i <= w * 3; ++i) entries.push_back({"s" + std::to_string(i), std::string(200, 'a' + w)});
      for (int i = 0; i < 40; ++i) EXPECT_TRUE(pool_write(ws, "acme", entries).ok());
    });
  }
  for (auto& th : writers) th.join();
  // The flag is set only after the writers finish, so the reader watches all the rewrites. It must
  // come before the join, which would otherwise wait forever.
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  // Which writer comes last is open, so only a non-empty pool is expected.
  EXPECT_FALSE(pool_read(ws, "acme").empty());
  EXPECT_EQ(leftovers(ws), "");
}

TEST(CurationLedger, ProjectKeysWinOverBareSessionKeys) {
  TempDir t;
  const auto& ws = t.path();
  LedgerLock lock;
  EXPECT_EQ(ledger_offset(ws, "p", "s"), 0u);

  // A key that is only a session id applies to whichever project asks, so p and q both see 7.
  Harness::write(ledger_path(ws), R"({"s":7})");
  EXPECT_EQ(ledger_offset(ws, "p", "s"), 7u);
  EXPECT_EQ(ledger_offset(ws, "q", "s"), 7u);
  ASSERT_TRUE(ledger_advance(lock, ws, "p", "s", 10).ok());
  // The new key joins project and session with a zero character, shown escaped in the file. The
  // bare key stays, since q still depends on it.
  EXPECT_EQ(Harness::read(ledger_path(ws)), std::string(R"({"p\u0000s":10,"s":7})"));
  EXPECT_EQ(ledger_offset(ws, "p", "s"), 10u);
  EXPECT_EQ(ledger_offset(ws, "q", "s"), 7u);

  // The caller decides: a lower offset replaces a higher one.
  ASSERT_TRUE(ledger_advance(lock, ws, "p", "s", 3).ok());
  EXPECT_EQ(ledger_offset(ws, "p", "s"), 3u);

  // One bad value makes the whole ledger count as empty.
  Harness::write(ledger_path(ws), R"({"p\u0000s":10,"x":-1})");
  // The entry for p and s is valid, but -1 is no offset, so the whole file is ignored and the
  // answer is 0.
  EXPECT_EQ(ledger_offset(ws, "p", "s"), 0u);
  ASSERT_TRUE(ledger_advance(lock, ws, "p", "t", 4).ok());
  // The next advance starts from the empty ledger and writes only its own key; the old content is
  // not carried over.
  EXPECT_EQ(Harness::read(ledger_path(ws)), std::string(R"({"p\u0000t":4})"));
}

TEST(CurationLedger, SixteenThreadsAdvancingDifferentKeysLoseNone) {
  TempDir t;
  const auto& ws = t.path();
  LedgerLock lock;
  std::vector<std::thread> threads;
  for (int k = 0; k < 16; ++k) {
    threads.emplace_back([&, k] {
      // All keys live in one file, so an advance has to read, change and write it as one step
      // under the shared lock. Otherwise two threads could start from the same content and one
      // update would vanish.
      for (uint64_t off = 1; off <= 25; ++off)
        EXPECT_TRUE(ledger_advance(lock, ws, "p" + std::to_string(k % 4), "s" + std::to_string(k), off * 100 + k).ok());
    });
  }
  for (auto& th : threads) th.join();
  // The last offset is 25 * 100 + k, so thread 7 leaves 2507 under project p3 and session s7.
  for (int k = 0; k < 16; ++k)
    EXPECT_EQ(ledger_offset(ws, "p" + std::to_string(k % 4), "s" + std::to_string(k)), 2500u + k) << k;
  EXPECT_EQ(leftovers(ws), "");
}

TEST(CurationLedger, AHolderThatFailedPoisonsTheLedgerLockButNotThePendingLock) {
  TempDir t;
  const auto& ws = t.path();
  LedgerLock ledger;
  ASSERT_TRUE(ledger_advance(ledger, ws, "p", "s", 5).ok());
  try {
    // The hold is destroyed while the exception unwinds, and that marks the lock as poisoned.
    PoisonHold hold(ledger);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto r = ledger_advance(ledger, ws, "p", "s", 9);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "ledger lock poisoned");
  // The refused advance leaves the stored 5 in place, and it can still be read because reading
  // does not use the lock.
  EXPECT_EQ(ledger_offset(ws, "p", "s"), 5u);

  PendingLock pending;
  try {
    auto held = pending_lock(pending);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The pending lock is simply released when its holder throws, so it can be taken again.
  auto again = pending_lock(pending);
  EXPECT_TRUE(again.owns_lock());
}

TEST(CurationRecordsFiles, FailureAndTimeMapsRoundTripCompact) {
  TempDir t;
  const auto ws = t.path() / "fresh-workspace";
  // The memory folder does not exist yet: the writer makes it.
  ASSERT_TRUE(write_last_digest(ws, {{"acme", 5}, {"beta", 6}}).ok());
  EXPECT_EQ(Harness::read(last_digest_path(ws)), R"({"acme":5,"beta":6})");
  EXPECT_EQ(read_last_digest(ws), (TimeMap{{"acme", 5}, {"beta", 6}}));

  // The values are time, count and error, in the order the file shows them.
  ASSERT_TRUE(write_failures(ws, {{"*agent", {1, 2, "claude_not_found"}}}).ok());
  EXPECT_EQ(Harness::read(failures_path(ws)), R"({"*agent":{"at":1,"count":2,"error":"claude_not_found"}})");
  auto failures = read_failures(ws);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures["*agent"].count, 2u);
  EXPECT_EQ(failures["*agent"].error, "claude_not_found");

  // The first text has a sound entry a, but b lacks its count and spoils both. The count in the
  // second is 2^32, one more than 32 unsigned bits can hold.
  const char* bad_failures[] = {
      R"({"a":{"at":1,"count":1,"error":"x"},"b":{"at":1,"error":"x"}})",
      R"({"a":{"at":1,"count":4294967296,"error":"x"}})",
      R"({"a":{"at":1,"count":1,"error":null}})",
      R"([])",
  };
  for (const char* text : bad_failures) {
    Harness::write(failures_path(ws), text);
    EXPECT_TRUE(read_failures(ws).empty()) << text;
  }
  // A time has to be a whole number, so 1.5 makes the map empty.
  Harness::write(nothing_path(ws), R"({"acme":1.5})");
  EXPECT_TRUE(read_nothing(ws).empty());
}

TEST(CurationRecordsFiles, MarkNothingSaysWhetherTheMapChanged) {
  TimeMap m;
  // With true the key is removed, and removing one that is absent changes nothing. With false the
  // time is stored, and replacing 10 by 20 counts as a change.
  EXPECT_FALSE(mark_nothing(m, "acme", true, 10));
  EXPECT_TRUE(mark_nothing(m, "acme", false, 10));
  EXPECT_EQ(m, (TimeMap{{"acme", 10}}));
  EXPECT_TRUE(mark_nothing(m, "acme", false, 20));
  EXPECT_EQ(m.at("acme"), 20u);
  EXPECT_TRUE(mark_nothing(m, "acme", true, 30));
  EXPECT_TRUE(m.empty());
}

// Only a scalar whose trimmed value is exactly "on" switches curation on.
TEST(Curation, ReadsTheTrimmedSwitch) {
  TempDir t;
  // Quotes and outer spaces do not matter, but letter case does, and other YAML words for true are
  // not accepted. A list holding on is no scalar, and a line outside a front matter block is not
  // read.
  const std::pair<const char*, bool> cases[] = {
      {"---\ncuration: on\n---\n", true},
      {"---\ntitle: A\ncuration:   on   \n---\nbody\n", true},
      {"---\ncuration: \"  on \"\n---\n", true},
      {"---\r\ncuration: on\r\n---\r\n", true},
      {"---\ncuration: On\n---\n", false},
      {"---\ncuration: yes\n---\n", false},
      {"---\ncuration: true\n---\n", false},
      {"---\ncuration: off\n---\n", false},
      {"---\ncuration: [on]\n---\n", false},
      {"---\ncuration:\n  - on\n---\n", false},
      {"# Title\ncuration: on\n", false},
      {"---\ntitle: A\n---\n", false},
  };
  int i = 0;
  for (const auto& [text, want] : cases) {
    auto project = t.path() / ("p" + std::to_string(i++));
    Harness::write(project / "_project.md", text);
    EXPECT_EQ(read_project_curation(project), want) << text;
  }
  // A project that does not exist counts as switched off, not as an error.
  EXPECT_FALSE(read_project_curation(t.path() / "missing"));
}

TEST(CurationLocalNaive, AppliesTheZoneOffsetOfThatInstant) {
  const char* old = std::getenv("TZ");
  // Copied before setenv can overwrite the text behind the pointer. The pointer itself is later
  // used only to tell whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("TZ", "Europe/Warsaw", 1);
  ::tzset();
  using namespace std::chrono;
  // Zero gives no time, not the start of the epoch.
  EXPECT_EQ(local_naive(0), std::nullopt);
  // 2025-12-15 17:00 UTC is 18:00 in winter; 2025-07-01 16:00 UTC is 18:00 in summer.
  auto winter = local_naive(1765818000);
  ASSERT_TRUE(winter);
  // The result holds the local clock reading as if it were UTC, so in winter it is exactly 3600
  // seconds ahead of the input.
  EXPECT_EQ(winter->time_since_epoch().count(), 1765818000 + 3600);
  auto summer = local_naive(1751385600);
  ASSERT_TRUE(summer);
  // The remainder after whole days is the time of day: 16:00 UTC plus two hours of summer offset
  // gives 18 * 3600.
  EXPECT_EQ(summer->time_since_epoch().count() % 86400, 18 * 3600);
  // A value too large to be a real time has to give no result instead of wrapping round.
  EXPECT_EQ(local_naive(UINT64_MAX), std::nullopt);
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace qvx::curation
