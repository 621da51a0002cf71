/*
 * Feeds reply texts to the digest parser and checks what survives. A wrong structure fails the
 * whole reply, while an item with an unusable value is dropped on its own; the rest is trimmed,
 * sorted and capped. Small helpers build the JSON, and parse_ok runs the parser for the texts that
 * must succeed. The cleaning steps card_ids, usable_suggestions and attach_corrected are also
 * called directly, with input that is easier to give without JSON.
 */
#include "curation/reply.h"

#include <gtest/gtest.h>

namespace qvx::curation {
namespace {

// The quote and sid are fixed because a fact without a sid would fail the entire reply.
std::string fact_json(const std::string& statement, double importance, const std::string& kind = "decision") {
  return json{{"statement", statement}, {"kind", kind}, {"importance", importance}, {"quote", "q"}, {"sid", "s1"}}
      .dump();
}

// Cuts off the closing brace and adds the member before a new one. The object must already have a
// member and end exactly in "}": "{}" would turn into "{,", which is not JSON.
std::string with(const std::string& object_json, const std::string& member) {
  return object_json.substr(0, object_json.size() - 1) + "," + member + "}";
}

std::string sugg(const std::string& kind, const std::string& path, const std::string& suggested = "") {
  return json{{"kind", kind}, {"path", path}, {"current", ""}, {"suggested", suggested}, {"reason", "r"}}.dump();
}

// A failed parse marks the test as failed but still returns an empty reply, so callers check the
// size with ASSERT before they index into a list.
DigestReply parse_ok(const std::string& text, size_t max_facts = 8, size_t max_task_add = 3) {
  auto r = parse_digest_reply_capped(text, max_facts, max_task_add);
  EXPECT_TRUE(r.ok()) << r.error() << "\n" << text;
  return r.ok() ? *r : DigestReply{};
}

// Lists that are missing count as empty, so "{}" is a valid reply. A journal may be text or an
// object with a "body"; both are trimmed, and blank text or another type means no journal. The
// first text closes its fence with six backticks and has spaces around it, and still parses.
TEST(DigestReplyParse, FencesAndJournal) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> journal;
  } cases[] = {
      {"json fence", "  ```json\n{\"journal\":\"Zrobiono.\",\"status_suggestions\":[],\"facts\":[]}\n``````  ",
       "Zrobiono."},
      {"bare fence", "```\n{\"journal\":\"Zrobiono.\",\"status_suggestions\":[],\"facts\":[]}```", "Zrobiono."},
      {"empty object", "{}", std::nullopt},
      {"object with body", R"({"journal":{"body":"  Wpis  ","x":1}})", "Wpis"},
      {"object without body", R"({"journal":{"text":"Wpis"}})", std::nullopt},
      {"number", R"({"journal":5})", std::nullopt},
      {"spaces only", "{\"journal\":\" \\n \"}", std::nullopt},
      {"null", R"({"journal":null,"other":[1]})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_ok(c.text);
    EXPECT_EQ(r.journal, c.journal) << c.name;
    EXPECT_TRUE(r.facts.empty() && r.status_suggestions.empty()) << c.name;
  }
}

TEST(DigestReplyParse, FailuresNameTheFirstParse) {
  // Nothing is rescued from a reply with a malformed member. Note the two ways a kind can be
  // wrong: the number 7 fails the reply here, whereas unknown text such as "Decision" only drops
  // that fact.
  const char* bad[] = {
      "Oto odpowiedź: {}",
      "```json\n{}\n``` i jeszcze coś",
      "```JSON\n{}\n```",  // only a lower-case tag is a fence tag
      "",
      "{\"journal\":\"x\"",
      "[]",
      R"({"facts":[{"statement":"a","kind":"decision","importance":1,"quote":"q"}]})",
      R"({"facts":[{"statement":"a","kind":"decision","importance":"1","quote":"q","sid":"s"}]})",
      R"({"facts":[{"statement":"a","kind":"decision","importance":null,"quote":"q","sid":"s"}]})",
      R"({"facts":[{"statement":"a","kind":"decision","importance":1,"quote":"q","sid":"s","corrects":null}]})",
      R"({"facts":[{"statement":"a","kind":7,"importance":1,"quote":"q","sid":"s"}]})",
      R"({"facts":"none"})",
      R"({"status_suggestions":[{"kind":"task_add","path":"p","current":"","suggested":""}]})",
      R"({"journal":"a","journal":"b"})",
  };
  for (const char* text : bad) {
    auto r = parse_digest_reply_capped(text, 8, 3);
    ASSERT_FALSE(r.ok()) << text;
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(r.error().rfind("digest JSON: ", 0), 0u) << r.error();
  }
  // Text after the object: the reader's message with line and column.
  auto r = parse_digest_reply_capped("{}\nkoniec", 8, 3);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("line 2, column 1"), std::string::npos) << r.error();
}

TEST(DigestReplyParse, RepairsALowOpenedQuotation) {
  // „ closed by a plain mark ends the JSON string early; repaired, it parses.
  std::string text = "{\"facts\":[{\"statement\":\"Klient „Kawa\" zostaje\",\"kind\":\"decision\",\"importance\":1,"
                     "\"quote\":\"q\",\"sid\":\"s\"}]}";
  auto r = parse_ok(text);
  ASSERT_EQ(r.facts.size(), 1u);
  EXPECT_EQ(r.facts[0].statement, "Klient „Kawa” zostaje");

  // An escaped mark after „ is copied and keeps the quotation open, so the
  // next plain mark closes it; a doubled backslash escapes nothing.
  std::string escaped = "{\"journal\":\"a „b \\\" c\" d\",\"facts\":[]}";
  EXPECT_EQ(parse_ok(escaped).journal, "a „b \" c” d");
  std::string doubled = "{\"journal\":\"„a\\\\\" b\"}";
  // The two backslashes in the JSON text decode to one, so the mark after them is plain and
  // becomes the closing ”.
  EXPECT_EQ(parse_ok(doubled).journal, "„a\\” b");

  // Both parses fail: the message is the first parse's, with its position.
  std::string twice = "{\"journal\":\"„a\" b\" }x";
  auto first = parse_digest_reply_capped(twice, 8, 3);
  ASSERT_FALSE(first.ok());
  // Repair turns the mark after "a" into ”, but the x behind the object still breaks the second
  // parse. The error must describe the text as received, since positions in the repaired text
  // could mislead.
  EXPECT_EQ(first.error(), "digest JSON: " + jsonx::parse(twice).error());
  // The searched text also matches columns 10 to 19, and the stray b falls there whether
  // characters or bytes are counted.
  EXPECT_NE(first.error().find("line 1, column 1"), std::string::npos) << first.error();
}

TEST(DigestReplyParse, FactsFilteredSortedAndCapped) {
  std::string facts;
  double importances[] = {0.1, 0.9, 0.5, 0.9, 0.2, 0.3, 0.4, 0.6, 0.7, 0.05};
  for (int i = 0; i < 10; ++i) facts += (i ? "," : "") + fact_json("f" + std::to_string(i), importances[i]);
  // The first three have the highest importance but a wrong kind or a blank statement. If they
  // were dropped after the cap instead of before it, they would push out usable facts.
  facts += "," + fact_json("Decision", 1.0, "Decision") + "," + fact_json("lead", 1.0, " decision") + "," +
           fact_json("   ", 1.0) + "," +
           with(with(with(fact_json("corrects", 0.01, "gotcha"), R"("corrects":["[k1]"," k1","k 2"])"),
                     R"("label":"L","corrected":[{"id":"x","statement":"y"}])"),
                R"("ulvo":{"supported":1,"durable":1,"confidence":1})");
  auto r = parse_ok("{\"facts\":[" + facts + "]}", 8);
  std::vector<std::string> got;
  for (const auto& f : r.facts) got.push_back(f.statement);
  // The two facts at 0.9 keep their order in the reply, f1 before f3. The cap of 8 then cuts f0
  // (0.1), f9 (0.05) and "corrects" (0.01).
  EXPECT_EQ(got, (std::vector<std::string>{"f1", "f3", "f8", "f7", "f2", "f6", "f5", "f4"}));

  auto all = parse_ok("{\"facts\":[" + facts + "]}", 20);
  ASSERT_EQ(all.facts.size(), 11u);
  const Fact& last = all.facts.back();
  EXPECT_EQ(last.statement, "corrects");
  // "[k1]" and " k1" clean to the same id and are kept once; "k 2" has a space inside and is
  // dropped.
  EXPECT_EQ(last.corrects, (std::vector<std::string>{"k1"}));
  // The label, corrected cards and verdict are discarded although the reply supplied them in valid
  // form.
  EXPECT_TRUE(last.corrected.empty());
  EXPECT_FALSE(last.ulvo);
  EXPECT_FALSE(last.label);
}

TEST(DigestReplyParse, SuggestionsKindsPathsAndTaskCap) {
  // The blank entry uses up no place, so the cap of three is reached at "Dodać do TASKS.md wpis",
  // and "Czwarte" and "Piąte" fall away. When the path is just "TASKS.md", the suggested text
  // moves into it; a longer path that mentions the file is left alone. "Task_done" fails on its
  // capital letter.
  std::string text = "{\"status_suggestions\":[" + sugg("task_add", "Pierwsze") + "," + sugg("task_add", "  ") + "," +
                     sugg("task_add", "TASKS.md", "Zamówić kubki") + "," + sugg("task_add", "Dodać do TASKS.md wpis", "x") +
                     "," + sugg("task_add", "Czwarte") + "," + sugg("task_add", "Piąte") + "," +
                     sugg("Task_done", "x") + "," + sugg("file_status", "a.md", "done") + "]}";
  auto r = parse_ok(text);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : r.status_suggestions) got.emplace_back(s.path, s.suggested);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Pierwsze", ""},
                                                                    {"Zamówić kubki", ""},
                                                                    {"Dodać do TASKS.md wpis", "x"},
                                                                    {"a.md", "done"}}));

  std::vector<StatusSuggestion> done(4, StatusSuggestion{"task_done", "t", "", "", ""});
  // The cap applies to task_add only, so a limit of 0 leaves these, and identical entries are not
  // merged.
  EXPECT_EQ(usable_suggestions(done, 0).size(), 4u);

  std::string long_path(300, 'z');
  // Line breaks, tabs and repeated spaces shrink to one space, and the 300-letter path is cut to
  // 200.
  auto norm = usable_suggestions({{"task_add", " Kupić\n  mleko \t i  kawę\r\n", "", "", ""},
                                  {"task_add", long_path, "", "", ""}},
                                 3);
  ASSERT_EQ(norm.size(), 2u);
  EXPECT_EQ(norm[0].path, "Kupić mleko i kawę");
  EXPECT_EQ(norm[1].path, std::string(200, 'z'));
}

TEST(CardIds, CleansDedupesAndCaps) {
  // Three ids at most: "k-1" repeats, "a b" and "" are unusable, and "k4" comes after the list is
  // full.
  EXPECT_EQ(card_ids({" [k-1] ", "k-1", "a b", "", "k_2", "[[K3]]", "k4"}),
            (std::vector<std::string>{"k-1", "k_2", "K3"}));
  // Outer spaces go before the brackets, so "[ k1]" leaves " k1" and is refused. An id may have 80
  // characters but not 81, and only plain letters such as those in "x" pass, not "ó".
  EXPECT_EQ(card_ids({"[ k1]", std::string(81, 'a'), std::string(80, 'a'), "kóła", "]x["}),
            (std::vector<std::string>{std::string(80, 'a'), "x"}));
  auto once = card_ids({"[a]", "b", "a"});
  // Cleaning a cleaned list changes nothing, so it may run more than once on the same ids.
  EXPECT_EQ(card_ids(once), once);
}

TEST(AttachCorrected, OnlyKnownCardsInCorrectsOrder) {
  std::vector<Fact> facts(1);
  facts[0].corrects = {"missing", "k2", "k1"};
  facts[0].corrected = {{"old", "stale"}};
  // The stale entry is replaced, and the order comes from corrects, k2 before k1, not from the
  // card list. "missing" has no card and gets no text, but stays in corrects.
  attach_corrected(facts, {{"k1", "Jeden"}, {"k2", "Dwa"}});
  ASSERT_EQ(facts[0].corrected.size(), 2u);
  EXPECT_EQ(facts[0].corrected[0].id, "k2");
  EXPECT_EQ(facts[0].corrected[0].statement, "Dwa");
  EXPECT_EQ(facts[0].corrected[1].id, "k1");
  EXPECT_EQ(facts[0].corrects.size(), 3u);
}

}  // namespace
}  // namespace qvx::curation
