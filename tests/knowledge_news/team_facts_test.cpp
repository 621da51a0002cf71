/*
 * Checks how the cards in one project's `knowledge` folder become dated facts written by people
 * other than the user. `team_facts_by_others` takes a project from `live_projects`, the user's
 * names and the current time. It drops cards without a usable author or time, dates the rest by
 * `shared_at` or else by `captured`, and returns them newest first.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "knowledge_news/team_facts.h"
#include "support/harness.h"

namespace qvx::knowledge_news {
namespace {

namespace stdfs = std::filesystem;
using projects::live_projects;
using testing::Harness;

// `fm` must end with a newline, because the closing "---" follows it directly and has to stand on
// its own line.
std::string card(const std::string& fm, const std::string& body = "The fact.") {
  return "---\n" + fm + "---\n" + body + "\n";
}

TEST(DailyTeamFacts, ListsCardsOfOthersWithTheirTime) {
  Harness h;
  const stdfs::path ws = h.make_workspace();
  const stdfs::path k = h.make_project(ws, "alpha") / "knowledge";
  const int64_t now = 1'750'000'000;
  // Trimmed, without the "@" and in lower case this is "ola", one of the names passed below, so
  // the card is the user's own.
  Harness::write(k / "mine.md", card("author: \" @OLA \"\nshared_at: 100\n"));
  Harness::write(k / "blank.md", card("author:   \nshared_at: 100\n"));
  Harness::write(k / "noauthor.md", card("shared_at: 100\n"));
  Harness::write(k / "plain.md", "author: Jan\nshared_at: 100\n");
  Harness::write(k / ".hidden.md", card("author: Jan\nshared_at: 100\n"));
  Harness::write(k / "note.txt", card("author: Jan\nshared_at: 100\n"));
  Harness::write(k / "undated.md", card("author: Jan\n"));
  // A plus sign is allowed: this is 500, the same second as a-tie.md, so the file name decides and
  // a-tie.md comes first.
  Harness::write(k / "b-shared.md", card("author: Jan\nshared_at: +500\ncaptured: 2025-01-05\nkind: note\n"));
  Harness::write(k / "a-tie.md", card("author: Jan\nshared_at: 500\nsource_session: abc\n", "> quote\nTie."));
  Harness::write(k / "captured.md", card("author: Jan\nshared_at: 12x\ncaptured: 2025-01-05\nsource_session: \"  \"\n"));
  Harness::write(k / "future.md", card("author: Jan\nshared_at: 1750000999\n"));
  // There is no month 13, so the card has no time at all and is left out, like undated.md.
  Harness::write(k / "badday.md", card("author: Jan\ncaptured: 2025-13-01\n"));

  auto project = live_projects(ws);
  // Stops the test here if the project is not found, since `project[0]` below would then be out of
  // range.
  ASSERT_EQ(project.size(), 1u);
  const auto facts = team_facts_by_others(project[0], {"ola"}, now);
  std::vector<std::string> files;
  for (const auto& f : facts) files.push_back(f.file);
  EXPECT_EQ(files, (std::vector<std::string>{"future.md", "captured.md", "a-tie.md", "b-shared.md"}));

  // 1750000999 lies 999 seconds ahead and is cut down to `now`.
  EXPECT_EQ(facts[0].ts, now);  // dated in the future: new now

  // A shared_at that is no integer falls back to the captured day, at its
  // last second of local time.
  const std::time_t t = facts[1].ts;
  std::tm tm{};
  ASSERT_TRUE(::localtime_r(&t, &tm));
  EXPECT_EQ((std::vector<int>{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}),
            (std::vector<int>{2025, 1, 5, 23, 59, 59}));
  EXPECT_FALSE(facts[1].source_session);  // blank is not a session

  const TeamFact& tie = facts[2];
  EXPECT_EQ(tie.ts, 500);
  EXPECT_EQ(tie.author, "Jan");
  // The quote line above it is not part of the statement.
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
  // `at(0)` throws when no project is listed, so the empty result can only come from a project
  // that was found.
  EXPECT_TRUE(team_facts_by_others(live_projects(ws).at(0), {}, 0).empty());
}

}  // namespace
}  // namespace qvx::knowledge_news
