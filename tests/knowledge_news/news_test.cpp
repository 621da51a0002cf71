/*
 * Checks which facts of a workspace's projects are news to the current user and how reading them
 * is remembered. Facts come from the projects' `knowledge` folders. Marking one stores a hash of
 * its statement and a time in the workspace's state file, under "u" plus the user's id or under
 * "local" when signed out. The feed and `hide_read` drop a fact only while that hash fits its
 * present statement. A fake clock holds the time still, so the age limits of fourteen and thirty
 * days can be tested to the second.
 */
#include "knowledge_news/news.h"

#include <gtest/gtest.h>

#include <ctime>

#include "auth/identity.h"
#include "support/harness.h"
#include "util/clock.h"

namespace qvx::knowledge_news {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

constexpr int64_t kNow = 1'750'000'000;

// `shared_at` is in seconds, like the clock. The newline after the statement is not part of it:
// the feed returns the text without it.
std::string fact(const std::string& author, int64_t shared_at, const std::string& statement) {
  return "---\nauthor: " + author + "\nshared_at: " + std::to_string(shared_at) + "\n---\n" + statement + "\n";
}

struct NewsFixture : ::testing::Test {
  // The order of these three members matters, since they are initialized as declared: the harness
  // takes the clock, and the workspace is made through the harness.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kNow);
  Harness h{clock};
  stdfs::path ws = h.make_workspace();

  // Makes the project on first use only, so a test can call this for each file it writes.
  stdfs::path knowledge(const std::string& project) {
    if (!stdfs::exists(ws / project)) h.make_project(ws, project);
    return ws / project / "knowledge";
  }
  // A failed ASSERT in a helper leaves only the helper; the test itself would run on, still signed
  // out.
  void sign_in(int64_t id, const std::string& name) {
    auth::Identity who;
    who.id = id;
    who.email = "x@example.com";
    who.name = name;
    ASSERT_TRUE(auth::store_identity(h.app(), who).ok());
  }
  // Keeps the order of the reply, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& n : h.ok("project_knowledge_news")) out.push_back(n["project"].get<std::string>() + "/" + n["file"].get<std::string>());
    return out;
  }
};

TEST_F(NewsFixture, UnreadFactsOfOthersInTheLastFourteenDays) {
  sign_in(42, "Ola Nowak");
  const int64_t cutoff = kNow - 14 * 86400;
  Harness::write(knowledge("beta") / "z.md", fact("Jan", kNow - 10, "Beta fact."));
  // The limit is inclusive: a fact shared at kNow - 1209600 is still news, and one shared a second
  // earlier is not.
  Harness::write(knowledge("beta") / "edge.md", fact("Jan", cutoff, "Exactly fourteen days."));
  Harness::write(knowledge("beta") / "old.md", fact("Jan", cutoff - 1, "One second too old."));
  // Quote lines do not count as the statement, and a fact left with an empty one is not listed,
  // however new it is.
  Harness::write(knowledge("beta") / "empty.md", fact("Jan", kNow, "> only a quote"));
  Harness::write(knowledge("alpha") / "z.md", fact("Jan", kNow - 10, "Alpha fact."));
  Harness::write(knowledge("alpha") / "b.md", fact("Jan", kNow - 10, "Alpha fact b."));
  // Matches "Ola Nowak" despite the "@" and the lower case, so it counts as the user's own.
  Harness::write(knowledge("alpha") / "mine.md", fact("@ola nowak", kNow, "Written by me."));

  // Same ts: alpha before beta, then by file name; the oldest one last.
  EXPECT_EQ(keys(), (std::vector<std::string>{"alpha/b.md", "alpha/z.md", "beta/z.md", "beta/edge.md"}));
  const ordered_json first = h.ok("project_knowledge_news")[0];
  TeamFact plain;  // neither a session nor a note, no captured day
  plain.ts = kNow - 10;
  // The expected source goes through `source_label`, because the day in it depends on the
  // machine's time zone. Comparing dumps also pins the order of the keys.
  EXPECT_EQ(first.dump(), ordered_json({{"project", "alpha"}, {"file", "b.md"},
                                        {"path", (knowledge("alpha") / "b.md").string()}, {"author", "Jan"},
                                        {"statement", "Alpha fact b."}, {"ts", kNow - 10},
                                        {"source", source_label(plain)}})
                              .dump());

  // Read, then edited: news again; whitespace around it changes nothing.
  h.ok("mark_knowledge_read", {{"project", "alpha"}, {"file", "b.md"}, {"statement", "Alpha fact b."}});
  h.ok("mark_knowledge_read", {{"project", "alpha"}, {"file", "z.md"}, {"statement", "Alpha fact."}});
  EXPECT_EQ(keys(), (std::vector<std::string>{"beta/z.md", "beta/edge.md"}));
  Harness::write(knowledge("alpha") / "z.md", fact("Jan", kNow - 10, "   Alpha fact.   "));
  Harness::write(knowledge("alpha") / "b.md", fact("Jan", kNow - 10, "Alpha fact b, corrected."));
  EXPECT_EQ(keys(), (std::vector<std::string>{"alpha/b.md", "beta/z.md", "beta/edge.md"}));

  // The marks belong to u42. Signed out, the key is "local" with no marks
  // and no names of the user, so every fact of the window is news.
  auth::clear_identity(h.app());
  // mine.md is dated kNow, newer than the other four, so it leads.
  EXPECT_EQ(keys(), (std::vector<std::string>{"alpha/mine.md", "alpha/b.md", "alpha/z.md", "beta/z.md", "beta/edge.md"}));
}

TEST_F(NewsFixture, NoWorkspaceIsAnEmptyList) {
  // Without a workspace the listing has an empty answer to give, but a mark would have nowhere to
  // be stored and fails.
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.workspace_root = "/nonexistent/ws"; }).ok());
  EXPECT_EQ(h.ok("project_knowledge_news"), ordered_json::array());
  EXPECT_EQ(h.fail("mark_knowledge_read", {{"project", "a"}, {"file", "f.md"}, {"statement", "s"}}), "no_workspace");
}

TEST_F(NewsFixture, MarkRefusesBadAndMissingFacts) {
  Harness::write(knowledge("alpha") / "f.md", fact("Jan", kNow, "F."));
  // A real file at the place where "alpha/../secret" leads. Without it, that case could fail just
  // because nothing is there, and would not show that the name itself is refused.
  Harness::write(ws / "secret" / "knowledge" / "f.md", "outside the project");
  struct Case {
    std::string project, file, error;
  };
  // A malformed name gives "bad_fact_path"; a well-formed one with no file behind it gives
  // "fact_gone", whether the file or the whole project is absent. The length 8 in the case with
  // the NUL is needed: built from the bare literal, the string would end at the NUL and be the
  // valid "f.md".
  const Case cases[] = {
      {"alpha", "f.MD", "bad_fact_path"},
      {"alpha", ".f.md", "bad_fact_path"},
      {"alpha", "sub/f.md", "bad_fact_path"},
      {"alpha", "sub\\f.md", "bad_fact_path"},
      {"alpha", "md", "bad_fact_path"},
      {"alpha", "", "bad_fact_path"},
      {"", "f.md", "bad_fact_path"},
      {"..", "f.md", "bad_fact_path"},
      {"alpha/../secret", "f.md", "bad_fact_path"},  // a path that climbs out
      {".quorvance", "f.md", "bad_fact_path"},
      {"alpha", std::string("f.md\0.md", 8), "bad_fact_path"},  // would reach f.md
      {"alpha", "gone.md", "fact_gone"},
      {"beta", "f.md", "fact_gone"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h.fail("mark_knowledge_read", {{"project", c.project}, {"file", c.file}, {"statement", "F."}}), c.error)
        << c.project << " " << c.file;
  // A refused mark must not leave a state file behind.
  EXPECT_FALSE(stdfs::exists(state_path(ws)));
}

TEST_F(NewsFixture, MarkPrunesOldMarksAndWritesTheFile) {
  Harness::write(knowledge("alpha") / "f.md", fact("Jan", kNow, "F."));
  const int64_t day = 86400;
  // Three ages around the limit of thirty days: a day over, exactly on it, and one second over.
  // Only the middle one survives the next mark, which prunes the marks of other users too.
  Harness::write(state_path(ws), ordered_json({{"users",
                                                {{"u7", {{"alpha/old.md", {{"hash", "00"}, {"at", kNow - 31 * day}}}}},
                                                 {"local", {{"alpha/kept.md", {{"hash", "11"}, {"at", kNow - 30 * day}}},
                                                            {"alpha/gone.md", {{"hash", "22"}, {"at", kNow - 30 * day - 1}}}}}}}})
                                     .dump());
  EXPECT_EQ(h.ok("mark_knowledge_read", {{"project", "alpha"}, {"file", "f.md"}, {"statement", "  F. "}}), nullptr);
  // u7 lost its only mark and is gone; local keeps the mark of exactly 30 days.
  EXPECT_EQ(Harness::read(state_path(ws)),
            "{\n  \"users\": {\n    \"local\": {\n      \"alpha/f.md\": {\n        \"hash\": \"" + statement_hash("F.") +
                "\",\n        \"at\": " + std::to_string(kNow) +
                "\n      },\n      \"alpha/kept.md\": {\n        \"hash\": \"11\",\n        \"at\": " +
                std::to_string(kNow - 30 * day) + "\n      }\n    }\n  }\n}");
  // The hash is always written as sixteen lowercase hex digits here, which the next line checks
  // digit by digit.
  ASSERT_EQ(statement_hash("F.").size(), 16u);
  EXPECT_EQ(statement_hash("F.").find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(NewsFixture, CorruptStateShowsEverythingAndIsReplacedByTheNextMark) {
  sign_in(5, "Ola");
  Harness::write(knowledge("alpha") / "a.md", fact("Jan", kNow, "A."));
  Harness::write(knowledge("alpha") / "b.md", fact("Jan", kNow, "B."));
  // Not JSON at all, a mark without `at`, and a mark with `at` twice. In each case the feed lists
  // both facts instead of failing.
  for (const char* bad : {"{not json", R"({"users":{"u5":{"alpha/a.md":{"hash":"x"}}}})",
                          R"({"users":{"u5":{"alpha/a.md":{"hash":"x","at":1,"at":2}}}})"}) {
    Harness::write(state_path(ws), bad);
    EXPECT_EQ(keys().size(), 2u) << bad;
  }
  // The file still holds the last broken text here, so the mark has to start from an empty state
  // and write a readable one.
  h.ok("mark_knowledge_read", {{"project", "alpha"}, {"file", "a.md"}, {"statement", "A."}});
  const ReadState s = load(ws);
  ASSERT_EQ(s.users.size(), 1u);
  EXPECT_EQ(s.users.at("u5").size(), 1u);
  EXPECT_EQ(keys(), (std::vector<std::string>{"alpha/b.md"}));
}

TEST(KnowledgeNewsSourceLabel, OriginAndDay) {
  const int64_t ts = 1'750'000'000;
  // The label shows the day in local time, so the expected day is worked out the same way and the
  // test holds in every time zone.
  const std::time_t t = ts;
  std::tm tm{};
  ASSERT_TRUE(::localtime_r(&t, &tm));
  char local_day[16];
  // Day before month; `tm_mon` counts from zero, hence the + 1.
  std::snprintf(local_day, sizeof local_day, "%02d.%02d", tm.tm_mday, tm.tm_mon + 1);
  struct Case {
    bool session;
    std::optional<std::string> kind, captured;
    int64_t ts;
    std::string label;
  };
  // A session wins over the kind "note", and the kind must match exactly, so "Note" falls through
  // to "wiedza". A usable `captured` wins over `ts`: blanks around it and a time after the day are
  // tolerated, while "14.03.2025" is not read as a day and `ts` is used. INT64_MAX is beyond any
  // calendar date, which leaves the label without a day.
  const Case cases[] = {
      {true, "note", "2025-03-14", ts, "sesja 14.03"},
      {false, "note", std::nullopt, ts, std::string("notatka ") + local_day},
      {false, "note", "14.03.2025", ts, std::string("notatka ") + local_day},  // unusable captured
      {false, "Note", " 2025-03-14 ", ts, "wiedza 14.03"},
      {false, std::nullopt, "2025-03-14T08:00", ts, "wiedza 14.03"},
      {false, std::nullopt, std::nullopt, INT64_MAX, "wiedza"},  // no day to show
  };
  for (const auto& c : cases) {
    TeamFact f;
    f.source_session = c.session;
    f.kind = c.kind;
    f.captured = c.captured;
    f.ts = c.ts;
    EXPECT_EQ(source_label(f), c.label) << c.label;
  }
}

// The title is the file's name, so that `titles` can tell which items are left.
daily::DayItem item(const std::string& kind, const std::string& project, const stdfs::path& target) {
  daily::DayItem i;
  i.kind = kind;
  i.project = project;
  i.target_path = target.string();
  i.title = target.filename().string();
  return i;
}

std::vector<std::string> titles(const std::vector<daily::DayItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.title);
  return out;
}

TEST_F(NewsFixture, HideReadDropsOnlyFactsReadWithTheirCurrentStatement) {
  const stdfs::path k = knowledge("alpha");
  Harness::write(k / "read.md", fact("Jan", kNow, "Read."));
  Harness::write(k / "edited.md", fact("Jan", kNow, "Edited."));
  Harness::write(k / "unread.md", fact("Jan", kNow, "Unread."));
  Harness::write(k / "vanished.md", fact("Jan", kNow, "Vanished."));
  // Only the first pair spells out its type; the braces after it are converted to the same one.
  for (auto [file, statement] : {std::pair{"read.md", "Read."}, {"edited.md", "Edited."}, {"vanished.md", "Vanished."}})
    h.ok("mark_knowledge_read", {{"project", "alpha"}, {"file", file}, {"statement", statement}});
  // Rewritten after the mark, so the stored hash no longer fits and the item must stay.
  Harness::write(k / "edited.md", fact("Jan", kNow, "Edited again."));
  stdfs::remove(k / "vanished.md");

  // Two items share the project and path of read.md and differ only in kind; a third has the same
  // path under another project.
  std::vector<daily::DayItem> items = {item("comment", "alpha", k / "read.md"), item("fact", "alpha", k / "read.md"),
                                       item("fact", "alpha", k / "edited.md"), item("fact", "beta", k / "read.md"),
                                       item("fact", "alpha", k / "unread.md"), item("fact", "alpha", k / "vanished.md")};
  // Removes items from the vector in place and keeps the order of the rest.
  hide_read(items, ws, "local");
  // The comment is no fact; beta/read.md is another item key; an unreadable
  // fact stays.
  EXPECT_EQ(titles(items), (std::vector<std::string>{"read.md", "edited.md", "read.md", "unread.md", "vanished.md"}));
  // Three items were titled "read.md" and two remain. The titles cannot say which one went, so the
  // kind shows that the comment was kept and the fact dropped.
  EXPECT_EQ(items[0].kind, "comment");

  std::vector<daily::DayItem> other = {item("fact", "alpha", k / "read.md")};
  // The same fact that was hidden for "local" stays here, since marks are looked up per user key.
  hide_read(other, ws, "u1");  // no marks of this user
  EXPECT_EQ(other.size(), 1u);

  // Without fact items the file is not even read.
  Harness::write(state_path(ws), "{broken");
  std::vector<daily::DayItem> no_facts = {item("due", "alpha", k / "read.md")};
  hide_read(no_facts, ws, "local");
  EXPECT_EQ(titles(no_facts), (std::vector<std::string>{"read.md"}));
}

}  // namespace
}  // namespace qvx::knowledge_news
