/*
 * Follows a team fact from the text of its front matter to a listed item. The tests first pin down
 * how a captured day is read, then how cards in a project's knowledge folder are filtered, dated
 * and sorted for a reader, and last how a day item is written as JSON. live_projects supplies the
 * project that team_facts_by_others reads, and both the reader's names and the present time are
 * passed in, so the listing does not depend on the real clock.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "daily.h"
#include "support/harness.h"

namespace qvx::daily {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

TEST(DailyParseCaptured, DatesAndDayCounts) {
  struct Case {
    const char* value;
    std::optional<Date> date;
  };
  // Two forms are read: a calendar date, and "d" with a count of days from 1970-01-01, so d20000
  // is 2024-10-04. The count takes one sign at most and must be digits to the end.
  const Case cases[] = {
      {"2025-01-05", Date{2025, 1, 5}},
      {"  2025-01-05T10:00:00Z ", Date{2025, 1, 5}},  // only the first 10 bytes count
      {"d20000", Date{2024, 10, 4}},
      {"d+1", Date{1970, 1, 2}},
      {"d-1", Date{1969, 12, 31}},
      {"d0", Date{1970, 1, 1}},
      {"d", std::nullopt},
      {"d12x", std::nullopt},
      {"d+-5", std::nullopt},
      {"d-", std::nullopt},
      {"d99999999999999999999", std::nullopt},  // beyond int64: no date, no crash
      {"d99999999", std::nullopt},              // beyond the calendar's years
      {"2025-02-30", std::nullopt},
      {"2025-1-5", Date{2025, 1, 5}},
      {"2025-01-0\xC5\xBC", std::nullopt},       // byte 10 inside a letter: the whole text
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_captured(c.value), c.date) << c.value;
}

// `fm` must end with a line break, because the closing mark is appended straight after it.
std::string card(const std::string& fm, const std::string& body = "The fact.") {
  return "---\n" + fm + "---\n" + body + "\n";
}

TEST(DailyTeamFacts, ListsCardsOfOthersWithTheirTime) {
  Harness h;
  const stdfs::path ws = h.make_workspace();
  const stdfs::path k = h.make_project(ws, "alpha") / "knowledge";
  const int64_t now = 1'750'000'000;
  // Quotes, blanks, the @ and capitals are all ignored when the author is compared with "ola", so
  // this is the reader's own card.
  Harness::write(k / "mine.md", card("author: \" @OLA \"\nshared_at: 100\n"));
  Harness::write(k / "blank.md", card("author:   \nshared_at: 100\n"));
  Harness::write(k / "noauthor.md", card("shared_at: 100\n"));
  Harness::write(k / "plain.md", "author: Jan\nshared_at: 100\n");
  Harness::write(k / ".hidden.md", card("author: Jan\nshared_at: 100\n"));
  Harness::write(k / "note.txt", card("author: Jan\nshared_at: 100\n"));
  // Neither shared_at nor captured, so there is no time to sort by and the card is left out.
  Harness::write(k / "undated.md", card("author: Jan\n"));
  // A leading plus is accepted, which gives the same second as a-tie.md.
  Harness::write(k / "b-shared.md", card("author: Jan\nshared_at: +500\ncaptured: 2025-01-05\nkind: note\n"));
  Harness::write(k / "a-tie.md", card("author: Jan\nshared_at: 500\nsource_session: abc\n", "> quote\nTie."));
  Harness::write(k / "captured.md", card("author: Jan\nshared_at: 12x\ncaptured: 2025-01-05\nsource_session: \"  \"\n"));
  Harness::write(k / "future.md", card("author: Jan\nshared_at: 1750000999\n"));
  // Month 13 gives no date and there is no shared_at to use instead, so the card is dropped.
  Harness::write(k / "badday.md", card("author: Jan\ncaptured: 2025-13-01\n"));

  auto project = live_projects(ws);
  // Stops the test here if the project is not found, since project[0] is read next.
  ASSERT_EQ(project.size(), 1u);
  const auto facts = team_facts_by_others(project[0], {"ola"}, now);
  std::vector<std::string> files;
  for (const auto& f : facts) files.push_back(f.file);
  // Newest first; the two cards at 500 are ordered by file name.
  EXPECT_EQ(files, (std::vector<std::string>{"future.md", "captured.md", "a-tie.md", "b-shared.md"}));

  EXPECT_EQ(facts[0].ts, now);  // dated in the future: new now

  // A shared_at that is no integer falls back to the captured day, at its
  // last second of local time.
  const std::time_t t = facts[1].ts;
  // Converted back in the machine's own zone, so the expected 23:59:59 holds wherever the test
  // runs.
  std::tm tm{};
  ASSERT_TRUE(::localtime_r(&t, &tm));
  EXPECT_EQ((std::vector<int>{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}),
            (std::vector<int>{2025, 1, 5, 23, 59, 59}));
  EXPECT_FALSE(facts[1].source_session);  // blank is not a session

  const TeamFact& tie = facts[2];
  EXPECT_EQ(tie.ts, 500);
  EXPECT_EQ(tie.author, "Jan");
  // The quoted line before it is skipped when the statement is picked.
  EXPECT_EQ(tie.statement, "Tie.");
  EXPECT_TRUE(tie.source_session);
  EXPECT_EQ(tie.captured, std::nullopt);
  EXPECT_EQ(tie.path, (k / "a-tie.md").string());

  const TeamFact& shared = facts[3];
  EXPECT_EQ(shared.ts, 500);                  // shared_at wins over captured
  EXPECT_EQ(shared.captured, "2025-01-05");  // which is still reported
  EXPECT_EQ(shared.kind, "note");
  EXPECT_EQ(shared.project, "alpha");
}

TEST(DailyTeamFacts, MissingKnowledgeFolderIsEmpty) {
  Harness h;
  const stdfs::path ws = h.make_workspace();
  h.make_project(ws, "alpha");
  // at() throws if the project is missing, so an empty result can only come from the absent
  // folder.
  EXPECT_TRUE(team_facts_by_others(live_projects(ws).at(0), {}, 0).empty());
}

// Unset values such as date are written as null, while unset messages have no key at all.
TEST(DailyDayItem, JsonKeepsFieldOrderAndLeavesOutAbsentMessages) {
  DayItem item;
  item.key = "0123456789ab";
  item.kind = "fact";
  item.title = "T";
  item.ts = 7;
  EXPECT_EQ(item.to_json().dump(),
            R"({"key":"0123456789ab","kind":"fact","title":"T","project":"","project_path":"","target_kind":"",)"
            R"("target_path":"","task_text":null,"date":null,"ts":7,"day_offset":null,"overdue":false,"meta":null})");
  // The arguments are given out of order on purpose: they come out sorted by name, "label" before
  // "zeta".
  item.meta_msg = Msg{"day.milestone", {{"zeta", "z"}, {"label", "L"}}};
  EXPECT_EQ(item.to_json()["meta_msg"].dump(), R"({"key":"day.milestone","args":{"label":"L","zeta":"z"}})");
  EXPECT_FALSE(item.to_json().contains("title_msg"));
}

}  // namespace
}  // namespace qvx::daily
