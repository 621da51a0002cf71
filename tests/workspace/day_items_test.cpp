/*
 * Pins the exact JSON text of a day item: its field order, null for unset optional values, and
 * message fields that appear only once set.
 */
#include "workspace/day_items.h"

#include <gtest/gtest.h>

namespace qvx::daily {
namespace {

TEST(DailyDayItem, JsonKeepsFieldOrderAndLeavesOutAbsentMessages) {
  DayItem item;
  item.key = "0123456789ab";
  item.kind = "fact";
  item.title = "T";
  item.ts = 7;
  EXPECT_EQ(item.to_json().dump(),
            R"({"key":"0123456789ab","kind":"fact","title":"T","project":"","project_path":"","target_kind":"",)"
            R"("target_path":"","task_text":null,"date":null,"ts":7,"day_offset":null,"overdue":false,"meta":null})");
  // The arguments go in as zeta, label and come out sorted by key.
  item.meta_msg = Msg{"day.milestone", {{"zeta", "z"}, {"label", "L"}}};
  EXPECT_EQ(item.to_json()["meta_msg"].dump(), R"({"key":"day.milestone","args":{"label":"L","zeta":"z"}})");
  EXPECT_FALSE(item.to_json().contains("title_msg"));
}

}  // namespace
}  // namespace qvx::daily
