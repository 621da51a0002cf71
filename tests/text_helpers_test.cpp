// Slugs, search terms and scoring, one-line notes and the JSON cut-out of
// agent replies.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "util/terms.h"
#include "agent/reply.h"
#include "convention/slug.h"
#include "util/text.h"

namespace qvx {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// --- translit_pl / slugify ---------------------------------------------------

TEST(SlugTranslit, ReplacesOnlyThePolishLetters) {
  EXPECT_EQ(translit_pl("ĄąĆćĘęŁłŃńÓóŚśŹźŻż"), "AaCcEeLlNnOoSsZzZz");
  EXPECT_EQ(translit_pl("Zażółć — Äö ß 中 x"), "Zazolc — Äö ß 中 x");
}

TEST(SlugSlugify, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Zażółć Gęślą Jaźń!", "zazolc-gesla-jazn"},
      {"Łódź 2024", "lodz-2024"},
      {"a - b", "a---b"},
      {"foo_bar", "foo_bar"},
      {"   Two    Words  ", "two-words"},
      {"a\tb\nc\r\nd", "a-b-c-d"},
      {"C++ & Rust/Go", "c-rust-go"},
      {"Über 中文 x²", "über-中文-x²"},  // letters and digits of any script stay
      {"ΣΟΦΟΣ", "σοφος"},                // whole-text lower-casing: final sigma
      {"a\xff" "b", "a-b"},              // invalid bytes separate
      {"", "task"},
      {"!?., ;:", "task"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.want) << c.in;
}

TEST(SlugSlugify, CapsLengthOnACharacterBoundary) {
  EXPECT_EQ(slugify(repeat("a", 80)), repeat("a", 80));
  EXPECT_EQ(slugify(repeat("a", 200)), repeat("a", 80));
  // Three-byte characters: the cut counts characters, not bytes.
  std::string cjk = slugify(repeat("中", 100));
  EXPECT_EQ(cjk, repeat("中", 80));
  // A cut right after a separator drops the dangling "-".
  EXPECT_EQ(slugify(repeat("a", 79) + " bcd"), repeat("a", 79));
  // Lower-casing İ yields two characters each; the cap holds on the result.
  std::string dotted = slugify(repeat("İ", 80));
  EXPECT_EQ(text::char_count(dotted), 80u);
  EXPECT_TRUE(text::is_valid_utf8(dotted));
  // Nothing left after trimming: still a usable name.
  EXPECT_EQ(slugify(repeat("-", 100)), "task");
}

// --- margin: fold / terms / same_word -----------------------------------------

TEST(MarginFold, PolishLettersToAsciiOthersLowerCased) {
  struct Case {
    char32_t in, want;
  } cases[] = {
      {U'ą', U'a'}, {U'Ą', U'a'}, {U'Ł', U'l'}, {U'Ó', U'o'}, {U'Ź', U'z'}, {U'Ż', U'z'},
      {U'A', U'a'}, {U'Ä', U'ä'}, {U'Σ', U'σ'}, {U'İ', U'i'}, {U'7', U'7'}, {U'-', U'-'},
  };
  for (const auto& c : cases) EXPECT_EQ(margin::fold(c.in), c.want) << static_cast<uint32_t>(c.in);
}

TEST(MarginTerms, Cases) {
  using V = std::vector<std::string>;
  struct Case {
    const char* in;
    V want;
  } cases[] = {
      {"Się nie da, ale PROJEKTY i projekty 2024 0 00 07", {"projekty", "2024", "07"}},
      {"Który już będzie tylko dla nich", {"nich"}},  // stop words match after folding
      {"Zażółć GĘŚLĄ jaźń", {"zazolc", "gesla", "jazn"}},
      {"foo-bar_baz.qux/foo", {"foo", "bar", "baz", "qux"}},
      {"Straße ÉCOLE", {"straße", "école"}},
      {"٢٠٢٤ ²³", {"٢٠٢٤"}},  // non-ASCII digits count as a word, needing 3 characters
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(margin::terms(c.in), c.want) << c.in;
}

TEST(MarginSameWord, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"projekt", "projektu", true},    // p = 7, s = 7
      {"test", "testowanie", true},     // p = 4, s = 4
      {"kot", "kota", false},           // p = 3
      {"analiza", "analityk", true},    // p = 5, s = 7
      {"abcdefg", "abcdxyz", true},     // p + 3 == s
      {"abcdefgh", "abcdwxyz", false},  // p + 3 < s
      {"żółta", "żółwie", false},       // p counts characters (3), not bytes (6)
      {"2024", "2025", false},
      {"2024", "2024", true},
      {"2024", "2024r", false},
      {"", "", true},
      {"abcd", "", false},
      {"", "abcd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(margin::same_word(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(margin::same_word(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

// --- margin: score_terms / rank_terms -----------------------------------------

TEST(MarginScore, WeightsByRarityAndDampsByLength) {
  std::vector<std::vector<std::string>> docs = {
      {"projektu", "plan"},
      {"kot"},
      {"projekt"},
      {"projekt", "projekty", "projektu"},  // one term counts once per document
      {},
  };
  auto s = margin::score_terms("Projekt", docs);
  ASSERT_EQ(s.size(), docs.size());
  const double w = std::log(5.0 / (3.0 + 1.0) + 1.0);  // N = 5, df = 3
  EXPECT_DOUBLE_EQ(s[0], w / (std::log(2.0) + 1.0));
  EXPECT_EQ(s[1], 0.0);
  EXPECT_DOUBLE_EQ(s[2], w);
  EXPECT_DOUBLE_EQ(s[3], w / (std::log(3.0) + 1.0));
  EXPECT_EQ(s[4], 0.0);
}

TEST(MarginScore, EmptyQueryOrNoDocumentsGiveZeros) {
  std::vector<std::vector<std::string>> docs = {{"projekt"}, {"ale"}};
  EXPECT_EQ(margin::score_terms("", docs), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(margin::score_terms("ale nie jest", docs), (std::vector<double>{0.0, 0.0}));
  EXPECT_TRUE(margin::score_terms("projekt", {}).empty());
}

TEST(MarginRank, BestFirstTiesByIndexZeroNeverRanked) {
  std::vector<std::vector<std::string>> docs = {
      {"kot"}, {"plan"}, {"projekt", "plan"}, {"planu"},
  };
  EXPECT_EQ(margin::rank_terms("projekt plan", docs, 10), (std::vector<size_t>{2, 1, 3}));
  EXPECT_EQ(margin::rank_terms("projekt plan", docs, 2), (std::vector<size_t>{2, 1}));
  EXPECT_TRUE(margin::rank_terms("projekt plan", docs, 0).empty());
  EXPECT_TRUE(margin::rank_terms("zebra", docs, 10).empty());
}

// --- text::one_line ------------------------------------------------------------

TEST(TextOneLine, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a\tb\n\nc", "a b c"},
      {"  lead   and trail \r\n", "lead and trail"},
      {"a\x01" "b\x7F" "c", "a b c"},
      {"a\u0085b\u009Fc", "a b c"},        // C1 controls
      {"a\u00A0\u2003b", "a b"},           // Unicode white space
      {"zażółć  gęślą", "zażółć gęślą"},
      {"\n\t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::one_line(c.in), c.want) << c.in;
}

// --- organize::extract_json_object ---------------------------------------------

TEST(OrganizeExtractJson, CutsTheFirstCompleteObject) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"(Here it is: {"a": "x}y{", "b": {"c": "{"}} and {"later": 1} })",
       R"({"a": "x}y{", "b": {"c": "{"}})"},
      {R"({"q": "he said \"}\" ok"} tail})", R"({"q": "he said \"}\" ok"})"},
      {R"({"p": "c:\\"} rest})", R"({"p": "c:\\"})"},  // an escaped backslash does not escape the quote
      // The first "{" starts the scan even inside the prose's quotes.
      {R"(note "{x}" then {"a": 1})", R"({x})"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) {
    auto r = organize::extract_json_object(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

TEST(OrganizeExtractJson, MalformedReplies) {
  for (const char* in : {"", "no object here", R"({"a": {"b": 1})", R"({"a": "}"  )", "} {"}) {
    auto r = organize::extract_json_object(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error(), "agent_reply_malformed") << in;
  }
}

}  // namespace
}  // namespace qvx
