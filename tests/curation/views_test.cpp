/*
 * Checks how stored digest proposals become the cards a reviewer sees, from word matching up to
 * the review commands. A statement is cut into words, the words are compared with the project's
 * knowledge cards, and the outcome is merged with verdicts, decisions and session labels into one
 * view per proposal. The first tests take these steps one at a time, the middle ones call
 * build_views on proposals held in memory, and the last run the commands on files with a clock the
 * test moves. Age matters twice: open facts drop out of old proposals, and finished proposals are
 * later deleted by the review command.
 */
#include "curation/views.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "curation/pending.h"
#include "curation/review.h"
#include "curation/state.h"
#include "support/harness.h"
#include "util/fs.h"

namespace qvx::curation {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;
using testing::pending_proposal;
using testing::write_pending;

// A round fixed time keeps the sums readable: a proposal made at kNow - 100 shows created_secs
// 1799999900.
constexpr uint64_t kNow = 1'800'000'000;

Fact session_fact(const std::string& statement, const std::string& sid = "s1") {
  Fact f;
  f.statement = statement;
  f.kind = "decision";
  f.quote = "q";
  f.sid = sid;
  return f;
}

// The null check matters because a string cannot be assigned from a null pointer; a null scope
// leaves duplicate_scope at its default.
FactVerdict verdict(const char* scope) {
  FactVerdict v;
  v.supported = 0.9;
  if (scope) v.duplicate_scope = scope;
  return v;
}

// A reject creates no card, so only the other decisions name a file.
FactDecision decided(const std::string& what, uint64_t at) {
  FactDecision d;
  d.decision = what;
  if (what != "reject") d.file = "d1-x.md";
  d.at = at;
  d.origin = "single";
  return d;
}

// The proposals are passed in memory and their paths are only composed, not written. The workspace
// is still read for project files and knowledge cards. The label callback answers for every
// session, so a view showing any other source must have taken it from the fact itself.
std::vector<ReviewView> views_of(const stdfs::path& ws, uint64_t now, const std::vector<DigestProposal>& ps) {
  std::vector<LoadedProposal> loaded;
  for (const auto& p : ps) loaded.push_back({pending_dir(ws) / (p.id + ".json"), p});
  return build_views(ws, now, loaded, [](const std::string& sid) -> std::optional<std::string> {
    return "label of " + sid;
  });
}

TEST(CurationWords, SlugPiecesOfFourCharactersOrMore) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // The result is a sorted set of slug pieces: case and Polish accents fold, and repeats collapse,
  // so "Beta alpha BETA beta-alpha" leaves just two words.
  const Case cases[] = {
      {"Zażółć gęślą jaźń!", {"gesla", "jazn", "zazolc"}},
      // Characters, not bytes: "über" keeps its accent and is four letters
      // in five bytes; "abc" is too short. Byte order sorts it last.
      {"abc Über żółw", {"zolw", "über"}},
      {"Beta alpha BETA beta-alpha", {"alpha", "beta"}},
      {"a bb ccc", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(words(c.text), c.words) << c.text;
  // Only the first 60 characters of the slug count: the second word is cut
  // to "abc" and then too short.
  const std::string long_word(56, 'x');
  // The 56 letters and the separator use 57 of the 60 characters, which leaves room for three
  // letters of the second word.
  EXPECT_EQ(words(long_word + " abcdefgh"), std::vector<std::string>{long_word});
}

// The score is the number of shared words divided by the number of distinct words in both
// statements, and one statement reaching one half is enough.
TEST(CurationSimilar, JaccardOfHalfOrMoreAgainstAnyStatement) {
  struct Case {
    const char* what;
    std::string statement;
    std::vector<std::string> against;
    bool similar;
  };
  // "alpha beta gamma" and "alpha beta delta" share 2 of 4 words, exactly one half, so the limit
  // is inclusive. Two equal one-word statements would score 1 and are still not similar, and
  // "alpha is in a box" falls under the same rule because only "alpha" is long enough to count. An
  // empty statement in the list matches nothing and does not end the search.
  const Case cases[] = {
      {"2 shared of 4", "alpha beta gamma", {"alpha beta delta"}, true},
      {"1 shared of 5", "alpha beta gamma", {"alpha delta omega"}, false},
      {"any of the list", "alpha beta gamma", {"omega", "Gamma, beta and alpha!"}, true},
      {"one word is never similar", "alpha", {"alpha"}, false},
      {"short words do not count", "alpha is in a box", {"alpha is in a box"}, false},
      {"empty list", "alpha beta gamma", {}, false},
      {"Polish letters fold", "Zażółć gęślą", {"zazolc gesla"}, true},
      {"empty statement in the list", "alpha beta", {"", "alpha beta"}, true},
      // 2 shared, union 5: 0.4.
      {"below half", "alpha beta gamma delta", {"alpha beta omega"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(similar(c.statement, c.against), c.similar) << c.what;
}

TEST(CurationProjectStatements, TeamCardsThenPrivateCardsOfMarkdownFilesOnly) {
  TempDir t;
  const auto project = t.path() / "acme";
  // A project without any knowledge folder gives an empty list, not an error.
  EXPECT_TRUE(project_statements(project).empty());
  // The front matter is not part of the statement; only the body text comes back.
  Harness::write(project / "knowledge" / "d1-team.md", "---\nvisibility: team\n---\n\nTeam fact.\n");
  Harness::write(project / "knowledge" / "notes.txt", "Not a card.");
  // Subfolders are not searched, so this card must not show up.
  Harness::write(project / "knowledge" / "nested" / "d1-deep.md", "Deep card.");
  // A folder whose name ends like a card's: the extension alone must not be enough.
  stdfs::create_directories(project / "knowledge" / "folder.md");
  // A named pipe would block the reader for ever.
  ASSERT_EQ(::mkfifo((project / "knowledge" / "pipe.md").c_str(), 0600), 0);
  // The quoted line above the fact is left out of the statement. Private cards come after the team
  // cards.
  Harness::write(project / ".quorvance" / "knowledge" / "d2-own.md", "> quote\nPrivate fact.");
  EXPECT_EQ(project_statements(project), (std::vector<std::string>{"Team fact.", "Private fact."}));
}

TEST(CurationViews, CardInTableOrderWithSimilarityDuplicatesAndCorrections) {
  TempDir t;
  const auto& ws = t.path();
  Harness::write(ws / "acme" / "_project.md", "---\nstatus: active\nsharing: team\n---\n");
  Harness::write(ws / "acme" / "knowledge" / "d1-imports.md", "---\nkind: decision\n---\nImports run every night.\n");

  // The facts below each exercise one rule, and the expected text further down pins the result of
  // all of them together.
  auto p = pending_proposal("acme-d1", kNow - 100);
  p.reply.journal = "Worked on imports.";
  p.reply.status_suggestions = {{"task_done", "acme/TASKS.md", "Fix imports", "done", "fixed"},
                                {"project_status", "acme/_project.md", "active", "paused", "quiet"}};
  p.decisions.suggestions["1"] = "rejected";
  p.decisions.suggestions_at = kNow - 50;

  Fact close = session_fact("Imports run every night");  // close to the team card
  // Differs from the first fact only in outer white space and session. The view keeps the first
  // one, so its sid stays s1.
  Fact repeated = session_fact("  Imports run every night\n", "s2");
  Fact company = session_fact("Deploys need approval from ops", "s3");
  company.ulvo = verdict("company");
  // A label stored with the fact wins over the one the callback would give.
  company.label = "own label";
  Fact project_dup = session_fact("Unrelated wording entirely here");
  // Shares no words with the team card, yet it is shown as similar: a project-scope verdict is
  // enough for that. The company-scope verdict above sets `duplicate` but leaves `similar` false.
  project_dup.ulvo = verdict("project");
  Fact kept = session_fact("Imports run every night on weekends");
  // By wording this shares 3 of 4 words with the team card, and it has a project verdict too.
  // Since it is already decided, the view shows neither hint: `similar` is false and `duplicate`
  // is null.
  kept.ulvo = verdict("project");
  Fact corrects = session_fact("Billing uses cents");
  // card-9 has no stored text, so it appears with an empty statement. card-1 has two, and the
  // first is used.
  corrects.corrects = {"card-9", "card-1"};
  corrects.corrected = {{"card-1", "Billing uses euros"}, {"card-1", "second copy"}};
  p.reply.facts = {close, repeated, company, project_dup, kept, corrects};
  p.decisions.facts[fact_key(kept.statement)] = decided("keep", kNow - 60);

  auto views = views_of(ws, kNow, {p});
  ASSERT_EQ(views.size(), 1u);
  // The repeated statement shows once; open_facts still counts it.
  EXPECT_EQ(views[0].facts.size(), 5u);
  // The two fives come about differently. Of the six facts the view drops the repeated one and
  // keeps the decided one, while open_facts drops the decided one and keeps the repeated one.
  EXPECT_EQ(open_facts(p).size(), 5u);

  const std::string k_close = fact_key(close.statement), k_company = fact_key(company.statement),
                    k_dup = fact_key(project_dup.statement), k_kept = fact_key(kept.statement),
                    k_corr = fact_key(corrects.statement);
  // Compared as exact text, so the names and order of the fields and the nulls for absent values
  // are all pinned. Facts keep the order they have in the proposal.
  const std::string expected =
      R"({"id":"acme-d1","project":"acme","project_shared":true,"created_secs":1799999900,"days_left":14,)"
      R"("journal":"Worked on imports.","journal_decision":null,"suggestions":[)"
      R"({"index":0,"kind":"task_done","path":"acme/TASKS.md","current":"Fix imports","suggested":"done","reason":"fixed","decision":null},)"
      R"({"index":1,"kind":"project_status","path":"acme/_project.md","current":"active","suggested":"paused","reason":"quiet","decision":"rejected"}],)"
      R"("facts":[)"
      R"({"key":")" + k_close + R"(","statement":"Imports run every night","kind":"decision","quote":"q","sid":"s1",)"
      R"("source":"label of s1","similar":true,"duplicate":null,"corrects":[],"decision":null},)"
      R"({"key":")" + k_company + R"(","statement":"Deploys need approval from ops","kind":"decision","quote":"q","sid":"s3",)"
      R"("source":"own label","similar":false,"duplicate":"company","corrects":[],"decision":null},)"
      R"({"key":")" + k_dup + R"(","statement":"Unrelated wording entirely here","kind":"decision","quote":"q","sid":"s1",)"
      R"("source":"label of s1","similar":true,"duplicate":"project","corrects":[],"decision":null},)"
      R"({"key":")" + k_kept + R"(","statement":"Imports run every night on weekends","kind":"decision","quote":"q","sid":"s1",)"
      R"("source":"label of s1","similar":false,"duplicate":null,"corrects":[],)"
      R"("decision":{"decision":"keep","file":"d1-x.md","at":1799999940,"origin":"single","batch":null}},)"
      R"({"key":")" + k_corr + R"(","statement":"Billing uses cents","kind":"decision","quote":"q","sid":"s1",)"
      R"("source":"label of s1","similar":false,"duplicate":null,)"
      R"("corrects":[{"id":"card-9","statement":""},{"id":"card-1","statement":"Billing uses euros"}],"decision":null}]})";
  EXPECT_EQ(jsonx::compact(to_json(views[0])), expected);
}

TEST(CurationViews, ProjectSharedOnlyForSharingTeamInTheFrontMatter) {
  struct Case {
    const char* what;
    std::optional<std::string> project_md;
    bool shared;
  };
  // The value has to be exactly "team" once its quotes are removed, and it has to stand in the
  // front matter. A missing project file counts as not shared.
  const Case cases[] = {
      {"team", "---\nsharing: team\n---\n", true},
      {"quoted", "---\nsharing: \"team\"\n---\n", true},
      {"other value", "---\nsharing: teams\n---\n", false},
      {"letter case", "---\nsharing: Team\n---\n", false},
      {"body only", "sharing: team\n", false},
      {"no file", std::nullopt, false},
  };
  for (const auto& c : cases) {
    TempDir t;
    if (c.project_md) Harness::write(t.path() / "acme" / "_project.md", *c.project_md);
    EXPECT_EQ(views_of(t.path(), kNow, {pending_proposal("acme-d1", kNow)})[0].project_shared, c.shared) << c.what;
  }
}

TEST(CurationViews, ExpiryAtFourteenDaysAndDaysLeft) {
  TempDir t;
  // One open and one decided fact, so the number of facts left tells whether expiry removed the
  // open one.
  auto at_age = [](uint64_t age) {
    auto p = pending_proposal("acme-d1", kNow - age);
    p.reply.facts = {session_fact("Open fact"), session_fact("Decided fact")};
    p.decisions.facts[fact_key("Decided fact")] = decided("reject", kNow - age + 5);
    return p;
  };
  struct Case {
    uint64_t age;
    uint64_t days_left;
    size_t facts;
  };
  // The days left are 14 minus the whole days of age: 86'399 seconds are no full day yet and give
  // 14, while 86'400 give 13. One second short of expiry is 13 full days, so 1 is left. Past
  // fourteen days the count stays at 0 and does not go below it. The facts change one second later
  // than the count reaches 0.
  const Case cases[] = {
      {0, 14, 2},
      {86'399, 14, 2},
      {86'400, 13, 2},
      {kProposalExpirySecs - 1, 1, 2},
      // Exactly fourteen days old is not yet expired.
      {kProposalExpirySecs, 0, 2},
      {kProposalExpirySecs + 1, 0, 1},
      {40 * 86'400, 0, 1},
  };
  for (const auto& c : cases) {
    auto v = views_of(t.path(), kNow, {at_age(c.age)})[0];
    EXPECT_EQ(v.days_left, c.days_left) << c.age;
    ASSERT_EQ(v.facts.size(), c.facts) << c.age;
    // Holds before and after expiry: a decided fact stays visible in an expired proposal.
    EXPECT_EQ(v.facts.back().statement, "Decided fact");
  }
  // Created in the future: no age yet.
  auto future = pending_proposal("acme-d1", kNow + 10 * 86'400);
  // The ages are unsigned, so a plain subtraction would wrap round to a huge age and show the
  // proposal as expired.
  EXPECT_EQ(views_of(t.path(), kNow, {future})[0].days_left, 14u);
}

// --- The commands -----------------------------------------------------------

TEST(CurationReviewCommands, NeedAWorkspace) {
  Harness h;
  EXPECT_EQ(h.fail("session_review"), "no_workspace");
  EXPECT_EQ(h.fail("session_review_peek"), "no_workspace");
  h.make_workspace();
  // An open workspace with no proposals gives an empty array, not null and not an error.
  EXPECT_EQ(h.ok("session_review"), ordered_json::array());
}

// The two commands list the same proposals, but only the review looks up session labels and
// deletes finished proposals.
TEST(CurationReviewCommands, ReviewSweepsADayAfterTheLastDecisionPeekDeletesNothing) {
  auto clock = std::make_shared<FakeClock>(static_cast<int64_t>(kNow));
  Harness h(clock);
  const auto ws = h.make_workspace();
  // A transcript without a usable timestamp still labels its session.
  Harness::write(h.home() / ".claude" / "projects" / "-ws" / "s1.jsonl", "{\"type\":\"user\"}\n");

  // Created five days ago but decided one day ago: the wait runs from the last decision, so the
  // creation time must not get it swept.
  auto done = pending_proposal("acme-d1", kNow - 5 * 86'400);  // everything decided, a day ago
  done.reply.facts = {session_fact("Kept fact")};
  done.decisions.facts[fact_key("Kept fact")] = decided("keep", kNow - 86'400);
  auto journal = pending_proposal("acme-d2", kNow - 400 * 86'400);  // an open journal keeps it for ever
  journal.reply.journal = "Entry.";
  auto empty = pending_proposal("acme-d3", kNow - 86'400);  // nothing to decide since its creation
  auto fresh = pending_proposal("acme-d4", kNow - 10);
  fresh.reply.facts = {session_fact("Open fact", "s1"), session_fact("Other session", "s-missing")};
  for (const auto* p : {&done, &journal, &empty, &fresh}) write_pending(ws, *p);
  h.clear_events();

  auto ids = [](const ordered_json& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v["id"]);
    return out;
  };
  auto peek = h.ok("session_review_peek");
  // Newest first by creation time, which here differs from the order of the ids: ages of ten
  // seconds, one day, five days and 400 days.
  EXPECT_EQ(ids(peek), (std::vector<std::string>{"acme-d4", "acme-d3", "acme-d1", "acme-d2"}));
  // Session s1 has a transcript, as the review below shows, but peek leaves the source empty.
  EXPECT_TRUE(peek[0]["facts"][0]["source"].is_null());

  auto review = h.ok("session_review");
  EXPECT_EQ(ids(review), ids(peek));  // exactly a day: kept
  EXPECT_EQ(review[0]["facts"][0]["source"], "sesja \u00b7 Claude Code");
  // No transcript exists for this session, so the review has no label to give.
  EXPECT_TRUE(review[0]["facts"][1]["source"].is_null());

  // One more second puts acme-d1 and acme-d3 at 86'401 seconds since their last decision or
  // creation, just past the day.
  clock->advance_ms(1000);
  // Peek has to come before the review here: afterwards the files are gone and the check would
  // prove nothing.
  EXPECT_EQ(ids(h.ok("session_review_peek")), ids(peek));  // peek never sweeps
  EXPECT_EQ(ids(h.ok("session_review")), (std::vector<std::string>{"acme-d4", "acme-d2"}));
  EXPECT_FALSE(stdfs::exists(pending_dir(ws) / "acme-d1.json"));
  EXPECT_FALSE(stdfs::exists(pending_dir(ws) / "acme-d3.json"));
  // Sweeping is silent: deleting the two files sends no change event.
  EXPECT_TRUE(h.events().empty());
}

}  // namespace
}  // namespace qvx::curation
