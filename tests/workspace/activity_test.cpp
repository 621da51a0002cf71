#include "workspace/activity.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;

namespace {
activity::New task_close(const std::string& title, json args) {
  return activity::New{"task_close", "  " + title + " ", std::string("P"), std::nullopt, std::nullopt,
                       activity::undo("undo_task_move", std::move(args))};
}
}  // namespace

TEST(Activity, LogListAndUndoScenario) {
  auto clock = std::make_shared<FakeClock>(1'700'000'000);
  Harness h(clock);
  stdfs::path ws = h.make_workspace();
  EXPECT_TRUE(h.ok("activity_list").empty());

  activity::log(h.app(), task_close("first", {{"path", "a"}, {"n", 1}}));
  activity::log(h.app(), task_close("second", {{"n", 1}, {"path", "a"}}));  // same args, other key order
  auto path = ws / ".quorvance" / "activity.jsonl";
  std::string text = Harness::read(path);
  // A broken line between entries is skipped.
  Harness::write(path, text + "{not json\n");
  activity::log(h.app(), activity::New{"file_status", "doc.md", std::nullopt, std::string("P/doc.md"),
                                        std::string("done"), std::nullopt});

  auto list = h.ok("activity_list");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["kind"], "file_status");  // newest first
  EXPECT_EQ(list[2]["title"], "first");       // trimmed
  EXPECT_EQ(list[2]["actor"], "me");
  EXPECT_NE(list[1]["id"], list[2]["id"]);    // same second, different ids
  EXPECT_EQ(list[2]["id"], "1700000000-0");
  EXPECT_FALSE(list[0].contains("undo"));     // absent optional keys are left out
  EXPECT_EQ(list[0]["target"], "P/doc.md");
  // Arguments inside undo are written with their keys in byte order.
  EXPECT_NE(text.find(R"("undo":{"cmd":"undo_task_move","args":{"n":1,"path":"a"}})"), std::string::npos);

  // 1.0 is not 1: no match.
  EXPECT_FALSE(activity::log_undone(h.app(), "undo_task_move", {{"path", "a"}, {"n", 1.0}}));
  clock->advance_ms(5000);
  EXPECT_TRUE(activity::log_undone(h.app(), "undo_task_move", {{"path", "a"}, {"n", 1}}));
  list = h.ok("activity_list");
  EXPECT_EQ(list[1]["title"], "second");
  EXPECT_EQ(list[1]["undone_at"], 1'700'000'005);
  EXPECT_FALSE(list[2].contains("undone_at"));
  // Undo twice: the next older pending entry, then nothing.
  EXPECT_TRUE(activity::log_undone(h.app(), "undo_task_move", {{"n", 1}, {"path", "a"}}));
  EXPECT_FALSE(activity::log_undone(h.app(), "undo_task_move", {{"n", 1}, {"path", "a"}}));
  EXPECT_TRUE(h.ok("activity_list")[2].contains("undone_at"));
}

TEST(Activity, ReadRulesAndLimits) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  auto path = ws / ".quorvance" / "activity.jsonl";
  Harness::write(path,
                 R"({"undone":"1-0","ts":9})" "\n"                                      // before its entry: no effect
                 R"({"id":"1-0","ts":1,"actor":"me","kind":"k","title":"a"})" "\r\n"
                 R"({"id":"2-0","ts":2,"kind":"k","title":"no actor"})" "\n"
                 R"({"id":"3-0","ts":3,"actor":"me","kind":"k","title":"dup","title":"x"})" "\n"
                 R"({"undone":"nothing","ts":4})" "\n"
                 R"({"id":"5-0","ts":5,"actor":"me","kind":"k","title":"b","project":null})");
  auto list = activity::read(ws);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].undone_at);
  EXPECT_EQ(list[1].title, "b");
  EXPECT_FALSE(list[1].project);

  for (int i = 0; i < 600; ++i) activity::log(h.app(), activity::New{"k", "t" + std::to_string(i)});
  EXPECT_EQ(h.ok("activity_list").size(), 500u);
  EXPECT_EQ(h.ok("activity_list", {{"limit", 0}}).size(), 0u);
  EXPECT_EQ(h.ok("activity_list", {{"limit", 10000}}).size(), 602u);
  EXPECT_EQ(h.ok("activity_list", {{"limit", 3}})[0]["title"], "t599");

  // The hand-written last line had no line feed: it was kept, not merged.
  EXPECT_EQ(h.ok("activity_list", {{"limit", 10000}}).back()["title"], "a");
}

TEST(Activity, IdsStayUniqueWhenTheLogWasEditedByHand) {
  auto clock = std::make_shared<FakeClock>(50);
  Harness h(clock);
  stdfs::path ws = h.make_workspace();
  // A hand-made line whose id is exactly what the next entry would get:
  // this second and the file's length.
  std::string line;
  for (size_t n = 40; n < 99; ++n) {
    line = R"({"id":"50-)" + std::to_string(n) + R"(","ts":50,"actor":"me","kind":"k","title":"a"})" "\n";
    if (line.size() == n) break;
  }
  Harness::write(ws / ".quorvance" / "activity.jsonl", line);
  activity::log(h.app(), activity::New{"k", "b"});
  auto all = activity::read(ws);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "50-" + std::to_string(line.size()));
  EXPECT_NE(all[0].id, all[1].id);
}

TEST(Activity, NeverCreatesAMissingWorkspace) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  stdfs::remove_all(ws);
  activity::log(h.app(), activity::New{"k", "t"});
  EXPECT_FALSE(stdfs::exists(ws));
  EXPECT_TRUE(h.ok("activity_list").empty());
}

}  // namespace qvx
