/*
 * Checks how a judging service's answers are turned into choices about sessions and facts: what is
 * asked, which answers count, and what stays untouched when an answer is missing or doubtful. Most
 * cases pair a judge with a fake service that hands out prepared answers in the order of the
 * questions and keeps those questions for inspection, so prepared answers must follow the order of
 * the facts. Further cases build the comparison cards from folders on disk. The last one sends a
 * question through the blocking adapter to a fake portal and feeds the adapter to a judge.
 */
#include "curation/judge.h"

#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_judging.h"
#include "fakes/fake_portal.h"
#include "util/terms.h"
#include "support/harness.h"
#include "util/clock.h"
#include "util/text.h"

namespace qvx::curation {
namespace {

using testing::FakePortal;
using testing::Harness;
using testing::PortalAnswer;

// Works on whole strings because letters such as "ż" take two bytes in UTF-8, which std::string's
// fill constructor cannot repeat.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Leaves the verdict and the corrections empty, so whatever a filtered fact carries there came
// from the judge.
Fact judged_fact(const std::string& statement, double importance, const std::string& quote = "cytat") {
  Fact f;
  f.statement = statement;
  f.kind = "decision";
  f.importance = importance;
  f.quote = quote;
  f.sid = "s1";
  return f;
}

// The terms come from the text and not from the summary, so the text decides which facts a card is
// ranked for. The summary contains the id, which shows later whose summary was copied.
Card card(const std::string& id, const std::string& text, const std::string& scope) {
  return Card{id, text, "summary of " + id, margin::terms(text), scope};
}

// A service that answers every question with the next prepared decision
// (none once they run out) and keeps the questions.
struct FakeService {
  explicit FakeService(std::vector<std::optional<ulvo::UlvoDecision>> prepared = {}) : answers(std::move(prepared)) {}
  std::vector<std::optional<ulvo::UlvoDecision>> answers;
  std::vector<std::pair<std::string, json>> asked;
  // The returned function keeps a pointer to this object, so the service has to outlive the judge
  // and must not be moved while the judge is in use.
  Ask ask() {
    return [this](const std::string& kind, const json& input) -> std::optional<ulvo::UlvoDecision> {
      // Recorded before the bounds check, so a question that gets no answer is still counted. The
      // count also selects the answer: the first question takes index 0.
      asked.emplace_back(kind, input);
      if (asked.size() > answers.size()) return std::nullopt;
      return answers[asked.size() - 1];
    };
  }
};

ulvo::UlvoDecision decision(json result, double confidence) {
  return ulvo::UlvoDecision{"", std::move(result), confidence, "dec-1"};
}

// Runs of white space become one blank, the limit counts characters and not bytes, and the
// ellipsis counts towards it: 600 letters clipped to 500 give 499 letters and "…".
TEST(JudgeText, CharsClip) {
  EXPECT_EQ(chars_clip("  dwa \n\t słowa  ", 100), "dwa słowa");
  EXPECT_EQ(chars_clip(std::string(600, 'a'), 500), std::string(499, 'a') + "…");
  // Takes 1,000 bytes but exactly 500 characters, so nothing is cut.
  EXPECT_EQ(chars_clip(repeat("ż", 500), 500), repeat("ż", 500));
  EXPECT_EQ(chars_clip("ab cd", 4), "ab…");  // the blank before the cut goes
  // The cut keeps 239 characters, which is 59 groups of four and the three letters of the next. It
  // ends on a letter, so no blank is trimmed and the result has the full 240.
  EXPECT_EQ(text::char_count(chars_clip(repeat("źdź ", 300), 240)), 240u);
}

TEST(JudgeText, SessionExcerptKeepsTalkAndCutsTheMiddle) {
  // Tool and card lines are dropped, and so is a speaker line with nothing after its prefix.
  EXPECT_EQ(session_excerpt("  U: a  \r\nT: Read x\nS: [k] y\nA: b\nU:\n"), "U: a\nA: b");
  // The prefix has three characters, so 3,997 letters make exactly 4,000, the largest excerpt that
  // stays whole.
  std::string exact = "U: " + repeat("ż", 3997);
  EXPECT_EQ(session_excerpt("T: x\n" + exact + "\n"), exact);
  std::string over = "U: " + repeat("ż", 3998);
  std::string cut = session_excerpt(over);
  // With 4,001 characters the middle goes. The marker with its two line breaks takes 5, leaving
  // 3,995: two thirds, or 2,663, for the beginning (the prefix and 2,660 letters) and 1,332 for
  // the end.
  EXPECT_EQ(cut, "U: " + repeat("ż", 2660) + "\n[…]\n" + repeat("ż", 1332));
  EXPECT_EQ(text::char_count(cut), 4000u);
}

// A session is skipped when its worth is below 0.3 and the confidence is at least 0.7. A value of
// the wrong type or out of range counts like no answer, and the session is kept.
TEST(JudgeSkips, WorthAndConfidenceThresholds) {
  struct Case {
    const char* name;
    std::optional<ulvo::UlvoDecision> answer;
    bool skips;
  } cases[] = {
      {"worth 0.29, confidence 0.7", decision({{"worth", 0.29}}, 0.7), true},
      {"integer worth 0", decision({{"worth", 0}}, 1.0), true},
      {"worth 0.3", decision({{"worth", 0.3}}, 0.9), false},
      {"confidence 0.69", decision({{"worth", 0.1}}, 0.69), false},
      {"worth as text", decision({{"worth", "0.1"}}, 0.9), false},
      {"negative worth", decision({{"worth", -0.1}}, 0.9), false},
      {"no answer", std::nullopt, false},
  };
  for (const auto& c : cases) {
    FakeService service{{c.answer}};
    Judge judge{{}, service.ask()};
    EXPECT_EQ(judge.skips("T: Bash ls\nU: zrób to\n"), c.skips) << c.name;
    ASSERT_EQ(service.asked.size(), 1u);
    EXPECT_EQ(service.asked[0].first, "session_worth");
    // The tool line is absent from the question, so the service judges the conversation alone.
    EXPECT_EQ(service.asked[0].second.dump(), R"({"excerpt":"U: zrób to"})");
  }
  // The prepared answer would skip the session, but with no talk left in the excerpt no question
  // is asked and the session is kept.
  FakeService silent{{decision({{"worth", 0}}, 1.0)}};
  Judge judge{{}, silent.ask()};
  EXPECT_FALSE(judge.skips("T: Bash ls\nS: [k] karta\n"));
  EXPECT_TRUE(silent.asked.empty());
}

TEST(JudgeFilter, VerdictsDropsAndOrder) {
  // The first two cards share words with the facts about prices; the third shares none, so it is
  // not offered to the service.
  std::vector<Card> cards = {card("knowledge/ceny.md", "Cennik kawy hurtowej", "project"),
                             card("team-ceny", "Cennik kawy detalicznej", "company"),
                             card("other", "Zupełnie inny temat", "company")};
  FakeService service{{
      decision({{"supported", 0.29}, {"durable", 0.9}}, 0.8),                          // dropped
      decision({{"supported", 0.9}}, 0.9),                                            // no durable: no verdict
      decision({{"supported", 0.5}, {"durable", 0.2}, {"duplicateOf", "other"}}, 0.9),  // weak; "other" not offered
      decision({{"supported", 1}, {"durable", 1}, {"duplicateOf", "team-ceny"}}, 0.7),
      decision({{"supported", 0.2}, {"durable", 0.9}}, 0.69),  // not confident: kept, no verdict
  }};
  Judge judge{cards, service.ask()};
  auto kept = judge.filter_facts({judged_fact("Cennik kawy: rabat 5%", 0.9), judged_fact("Termin dostaw to piątek", 0.8),
                                  judged_fact("Cennik kawy ważny do maja", 0.95), judged_fact("Cennik kawy hurtowej rośnie", 0.1),
                                  judged_fact("Nic wspólnego", 0.5)});
  std::vector<std::string> order;
  for (const auto& f : kept) order.push_back(f.statement);
  // Facts that are not weak come first, by falling importance: 0.8, 0.5, 0.1. The weak one goes
  // last despite its 0.95, because its durability of 0.2 outweighs importance.
  EXPECT_EQ(order, (std::vector<std::string>{"Termin dostaw to piątek", "Nic wspólnego", "Cennik kawy hurtowej rośnie",
                                             "Cennik kawy ważny do maja"}));
  EXPECT_FALSE(kept[0].ulvo);
  EXPECT_FALSE(kept[1].ulvo);
  ASSERT_TRUE(kept[2].ulvo);
  EXPECT_EQ(kept[2].ulvo->duplicate_of, "team-ceny");
  // The answer names just the card's id; the scope is looked up from the card itself.
  EXPECT_EQ(kept[2].ulvo->duplicate_scope, "company");
  EXPECT_EQ(kept[2].ulvo->decision_id, "dec-1");
  EXPECT_EQ(kept[2].ulvo->confidence, 0.7);
  ASSERT_TRUE(kept[3].ulvo);
  EXPECT_EQ(kept[3].ulvo->durable, 0.2);
  // A duplicate that was not among the offered cards is discarded without discarding the rest of
  // the verdict.
  EXPECT_FALSE(kept[3].ulvo->duplicate_of);

  // The question: ranked cards only (none shares a term with the second
  // fact), keys in alphabetical order, texts clipped.
  ASSERT_EQ(service.asked.size(), 5u);
  EXPECT_EQ(service.asked[0].first, "fact_filter");
  EXPECT_EQ(service.asked[1].second.dump(), R"({"cards":[],"fact":"Termin dostaw to piątek","quote":"cytat"})");
  const json& first = service.asked[0].second;
  ASSERT_EQ(first["cards"].size(), 2u);
  // The id opens the object because keys are sorted, and the size check below keeps further card
  // fields out of the question.
  EXPECT_EQ(first["cards"][0].dump().find("{\"id\":"), 0u);
  EXPECT_EQ(first["cards"][0].size(), 2u);
}

// An answer has to be complete and in range before it can drop anything: support of 0.1 at
// confidence 0.9 keeps the fact when durability is missing. A fact is dropped for support below
// 0.3 at confidence 0.7 or more.
TEST(JudgeFilter, VerdictThresholds) {
  // no_verdict means that the fact is kept but carries no judgement, as opposed to being removed
  // from the list.
  enum Outcome { dropped, no_verdict, verdict };
  struct Case {
    const char* name;
    std::optional<ulvo::UlvoDecision> answer;
    Outcome outcome;
  } cases[] = {
      {"supported 0.29", decision({{"supported", 0.29}, {"durable", 0.9}}, 0.8), dropped},
      {"supported 0.3", decision({{"supported", 0.3}, {"durable", 0.9}}, 0.8), verdict},
      {"integers", decision({{"supported", 1}, {"durable", 0}}, 1), verdict},
      {"confidence 0.69", decision({{"supported", 0.1}, {"durable", 0.9}}, 0.69), no_verdict},
      {"confidence 0.7", decision({{"supported", 0.1}, {"durable", 0.9}}, 0.7), dropped},
      {"durable missing", decision({{"supported", 0.1}}, 0.9), no_verdict},
      {"supported above 1", decision({{"supported", 1.2}, {"durable", 0.5}}, 0.9), no_verdict},
      {"durable as text", decision({{"supported", 0.9}, {"durable", "0.5"}}, 0.9), no_verdict},
      {"no answer", std::nullopt, no_verdict},
  };
  for (const auto& c : cases) {
    FakeService service{{c.answer}};
    // Without cards the question is still asked, since support and durability do not depend on
    // them.
    Judge judge{{}, service.ask()};
    Fact f = judged_fact("Fakt", 0.5);
    f.ulvo = FactVerdict{};  // whatever came before is replaced
    auto kept = judge.filter_facts({f});
    if (c.outcome == dropped) {
      EXPECT_TRUE(kept.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(kept[0].ulvo.has_value(), c.outcome == verdict) << c.name;
  }
}

TEST(JudgeFilter, ContradictionLinks) {
  std::vector<Card> cards = {card("knowledge/ceny.md", "Cennik kawy", "project"), card("team-a", "Cennik kawy A", "company"),
                             card("team-b", "Cennik kawy B", "company")};
  // One answer with four candidates, of which team-b alone qualifies: team-a falls just short of
  // 0.7, the project's own card is not linked even at 0.9, and the last id was not offered.
  json result = {{"supported", 0.6},
                 {"durable", 0.9},
                 {"contradicts",
                  json::array({{{"id", "team-a"}, {"confidence", 0.69}},
                               {{"id", "knowledge/ceny.md"}, {"confidence", 0.9}},
                               {{"id", "team-b"}, {"confidence", 0.7}},
                               {{"id", "not-ranked"}, {"confidence", 1}}})}};
  FakeService service{{decision(result, 0.5), decision(result, 0.9), decision(result, 0.9)}};
  Judge judge{cards, service.ask()};
  Fact full = judged_fact("Cennik kawy zmieniony", 0.3);
  // Three corrections are already the limit, so this fact must come back unchanged.
  full.corrects = {"x1", "x2", "x3"};
  Fact already = judged_fact("Cennik kawy B nieaktualny", 0.2);
  already.corrects = {"team-b"};
  // The facts are given by falling importance and none is weak, so the results keep this order and
  // can be checked by index.
  auto kept = judge.filter_facts({judged_fact("Cennik kawy nowy", 0.9), full, already});
  ASSERT_EQ(kept.size(), 3u);
  // Linked even though the answer's own confidence is 0.5 (so no verdict).
  EXPECT_FALSE(kept[0].ulvo);
  EXPECT_EQ(kept[0].corrects, (std::vector<std::string>{"team-b"}));
  ASSERT_EQ(kept[0].corrected.size(), 1u);
  EXPECT_EQ(kept[0].corrected[0].id, "team-b");
  // The link carries the card's summary as its statement, so the corrected claim can be shown
  // without looking up the card.
  EXPECT_EQ(kept[0].corrected[0].statement, "summary of team-b");
  // A fourth card is refused; a card already corrected is not added twice.
  EXPECT_EQ(kept[1].corrects, (std::vector<std::string>{"x1", "x2", "x3"}));
  EXPECT_TRUE(kept[1].corrected.empty());
  EXPECT_EQ(kept[2].corrects, (std::vector<std::string>{"team-b"}));
  // Stays empty because it is filled together with a new link, and this id was present beforehand.
  EXPECT_TRUE(kept[2].corrected.empty());

  // outdated_cards alone: anything but a list yields nothing.
  std::vector<const Card*> ranked = {&cards[1]};
  EXPECT_TRUE(outdated_cards(json{{"contradicts", "team-a"}}, ranked).empty());
  json one = {{"contradicts", json::array({{{"id", "team-a"}, {"confidence", 1}}})}};
  // An integer confidence of 1 is accepted like a decimal one.
  EXPECT_EQ(outdated_cards(one, ranked).size(), 1u);
}

TEST(JudgeFilter, SilentServiceKeepsEverything) {
  FakeService silent;
  Judge judge{{card("k", "Cennik kawy", "company")}, silent.ask()};
  Fact f = judged_fact("Cennik kawy", 0.5);
  // If this old verdict were reused, its support of 0.1 at confidence 0.9 would drop the fact. The
  // silent service must leave the fact in place and clear the verdict.
  f.ulvo = FactVerdict{0.1, 0.1, std::nullopt, std::nullopt, 0.9, "old"};
  auto kept = judge.filter_facts({f});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FALSE(kept[0].ulvo);
}

// "Less" means earlier in the list. Durability below 0.3 makes a fact weak and sends it behind the
// others; within a group the higher importance goes first.
TEST(JudgeOrder, WeakFactsLastThenImportance) {
  auto verdict = [](double durable) { return FactVerdict{0.9, durable, std::nullopt, std::nullopt, 0.9, ""}; };
  Fact weak = judged_fact("weak", 0.99);
  weak.ulvo = verdict(0.29);
  Fact firm = judged_fact("firm", 0.1);
  firm.ulvo = verdict(0.3);
  Fact plain = judged_fact("plain", 0.5);
  EXPECT_EQ(fact_order(weak, firm), std::weak_ordering::greater);
  EXPECT_EQ(fact_order(firm, weak), std::weak_ordering::less);
  // A fact without a verdict is not weak, so importance decides here: 0.5 goes before 0.1.
  EXPECT_EQ(fact_order(plain, firm), std::weak_ordering::less);
  // The statement plays no part in the order, so equal facts compare as equivalent.
  EXPECT_EQ(fact_order(judged_fact("a", 0.5), plain), std::weak_ordering::equivalent);
}

TEST(JudgeCards, ProjectKnowledgeFolder) {
  testing::TempDir tmp;
  auto k = tmp.path() / "knowledge";
  // The front matter, the title and the quote are passed over, and the first paragraph is joined
  // into one line with single blanks. The second paragraph is left out.
  Harness::write(k / "b.md", "---\ntype: fact\n---\n# Tytuł B\n\n> cytat\nPierwszy  akapit\nciąg dalszy\n\nDrugi\n");
  // With no paragraph to use, the title becomes the card's text.
  Harness::write(k / "a.md", "# Tylko tytuł\n");
  // A second-level heading does not serve as a title, so this file has no text and gives no card.
  Harness::write(k / "c.md", "## Sekcja\n\n   \n");
  Harness::write(k / "index.md", "# Indeks\n");
  Harness::write(k / "_index.md", "# Indeks\n");
  Harness::write(k / ".ukryty.md", "# Ukryty\n");
  Harness::write(k / "notatka.txt", "tekst\n");
  Harness::write(k / "d.md", "---\nunclosed: x\n# D\nTreść\n");
  // A folder whose name ends in .md must not be read as a note.
  std::filesystem::create_directories(k / "folder.md");
  auto cards = project_cards(tmp.path());
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].id, "knowledge/a.md");
  EXPECT_EQ(cards[0].text, "Tylko tytuł");
  EXPECT_EQ(cards[1].id, "knowledge/b.md");
  EXPECT_EQ(cards[1].text, "Pierwszy akapit ciąg dalszy");
  EXPECT_EQ(cards[1].scope, "project");
  EXPECT_EQ(cards[1].terms, margin::terms("Pierwszy  akapit ciąg dalszy"));
  EXPECT_EQ(cards[2].id, "knowledge/d.md");
  EXPECT_EQ(cards[2].text, "--- unclosed: x Treść");  // no closing line: all of it is body
  // A missing knowledge folder gives an empty list and no error.
  EXPECT_TRUE(project_cards(tmp.path() / "none").empty());
}

TEST(JudgeCards, EnabledTeamCollectionsOnly) {
  Harness h;
  auto ws = h.make_workspace();
  AppConfig config = AppConfig::load(h.app().folders());
  auto k = config.knowledge_dir();
  // The id in this file ties the folder to the enabled list; the folder's name plays no part.
  Harness::write(k / "team" / "on" / ".config", R"({"id":7,"name":"On"})");
  Harness::write(k / "team" / "on" / "a.md", "---\nid: ka\nimportance: 0.9\n---\n# Ceny\nRabat  5%\n");
  Harness::write(k / "team" / "on" / "b.md", "---\nid: kb\nimportance: 0.1\n---\n# " + std::string(300, 't') + "\n");
  Harness::write(k / "team" / "off" / ".config", R"({"id":8,"name":"Off"})");
  Harness::write(k / "team" / "off" / "c.md", "---\nid: kc\n---\n# Inne\n");
  // The files are all in place, but no collection is enabled yet, so none of them becomes a card.
  EXPECT_TRUE(company_cards(config).empty());

  config.enabled_collection_ids = {7};
  auto cards = company_cards(config);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].id, "ka");
  // Title and body are joined for the text, while the summary uses the body alone.
  EXPECT_EQ(cards[0].text, "Ceny. Rabat 5%");
  EXPECT_EQ(cards[0].summary, "Rabat 5%");
  EXPECT_EQ(cards[0].terms, margin::terms("Ceny. Rabat  5%"));
  EXPECT_EQ(cards[0].scope, "company");
  // This card has no body, so its summary falls back on the title and is clipped to 240
  // characters, ellipsis included. The text keeps all 300.
  EXPECT_EQ(cards[1].summary, std::string(239, 't') + "…");
  EXPECT_EQ(text::char_count(cards[1].text), 300u);
}

// The judging fake is built from the harness, so it has to be declared after it: members are
// constructed in order of declaration.
class AskBlockingTest : public ::testing::Test {
 protected:
  Harness h{std::make_shared<FakeClock>(1'900'000'000)};
  testing::FakeJudgingService judging{h};
};

TEST_F(AskBlockingTest, AsksFromItsOwnThreadNeverFromAPool) {
  auto& portal = FakePortal::shared();
  portal.on("POST", "/api/v1/decisions",
            PortalAnswer{200, R"({"kind":"session_worth","result":{"worth":0.1},"confidence":0.9,"decisionId":"d7"})"});
  auto project = h.make_workspace() / "kawa";
  json input = {{"excerpt", "U: ustalmy cenę"}};

  // The job refers to local variables, and the wait on its future below makes sure it is done with
  // them before the test goes on.
  std::promise<bool> from_pool;
  h.app().async_pool().submit(
      [&] { from_pool.set_value(ask_blocking(h.app(), "session_worth", input, project).has_value()); });
  EXPECT_FALSE(from_pool.get_future().get());
  // The pool thread gets no answer and no request goes out, so the single hit counted later
  // belongs to the call from the test thread.
  EXPECT_TRUE(portal.hits_on("/api/v1/decisions").empty());

  auto answer = ask_blocking(h.app(), "session_worth", input, project);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->decision_id, "d7");
  EXPECT_EQ(answer->result["worth"], 0.1);
  ASSERT_EQ(portal.hits_on("/api/v1/decisions").size(), 1u);
  // The project is passed to the adapter but does not appear in the request body.
  EXPECT_EQ(portal.hits_on("/api/v1/decisions")[0].body,
            R"({"input":{"excerpt":"U: ustalmy cenę"},"kind":"session_worth"})");

  // Judged through the adapter, that answer skips the session.
  Judge judge{{}, [&](const std::string& kind, const json& in) { return ask_blocking(h.app(), kind, in, project); }};
  // The portal's worth of 0.1 lies below 0.3 and its confidence of 0.9 above 0.7, so the session
  // is skipped.
  EXPECT_TRUE(judge.skips("U: ustalmy cenę\n"));
}

}  // namespace
}  // namespace qvx::curation
