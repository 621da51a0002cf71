#include "util/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/locale.h"
#include "util/json.h"

namespace qvx {

TEST(TextStepping, SequenceLengthsCharStartsAndValidPrefixes) {
  // "zó" + "€" + "𝄞": one to four bytes.
  const std::string s = "z\xC3\xB3\xE2\x82\xAC\xF0\x9D\x84\x9E";
  struct Step {
    size_t at, length;
    bool start;
  } steps[] = {{0, 1, true}, {1, 2, true}, {2, 1, false}, {3, 3, true}, {4, 1, false},
               {6, 4, true}, {7, 1, false}, {9, 1, false}};
  for (const auto& c : steps) {
    EXPECT_EQ(text::sequence_length(static_cast<unsigned char>(s[c.at])), c.length) << c.at;
    EXPECT_EQ(text::is_char_start(s, c.at), c.start) << c.at;
  }
  EXPECT_TRUE(text::is_char_start(s, s.size()));  // the end is a boundary
  EXPECT_TRUE(text::is_char_start("", 0));

  struct Prefix {
    std::string in, want;
  } prefixes[] = {
      {s, s},                                   // all valid
      {s.substr(0, 8), s.substr(0, 6)},         // a character cut at the end goes whole
      {s.substr(0, 2), "z"},                    // the lead byte alone
      {"ab\xFF" "cd", "ab"},                    // stops at the first invalid byte
      {"ab\xC0\xAF", "ab"},                     // an overlong form is invalid
      {"\xED\xA0\x80z", ""},                    // so is a surrogate
      {"", ""},
  };
  for (const auto& c : prefixes) EXPECT_EQ(text::valid_prefix(c.in), c.want) << c.in;
}

// One U+FFFD per maximal subpart: the longest start of a well-formed
// sequence, else one byte.
TEST(TextRepair, OneReplacementPerBrokenSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\xE2\x82" "b", "a" + r + "b"},              // a cut three-byte sequence
      {"\xF0\x9D\x84", r},                       // a cut four-byte sequence at the end
      {"\xFF\xFE", r + r},                         // bytes that start nothing
      {"\xC0\xAF", r + r},                         // an overlong lead starts nothing
      {"\xE0\x80\xAF", r + r + r},                 // nor does an overlong second byte
      {"\xED\xA0\x80", r + r + r},                 // nor a surrogate's
      {"\xF4\x90\x80\x80", r + r + r + r},         // nor one above U+10FFFF
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},  // a new lead ends the broken one
      {"\x80\x80", r + r},                         // lone continuation bytes
      // The standard's own example: a cut four-byte, a cut three-byte, a
      // lone lead, lone continuations.
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xF0\x90\x80\xF0\x90\x80\x80", r + "\xF0\x90\x80\x80"},  // a cut sequence before a whole one
      {"z\xC3\xB3", "z\xC3\xB3"},                  // valid text unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::repair_utf8(c.in), c.want) << c.in;
    EXPECT_EQ(text::encode(text::decode(c.in)), c.want) << c.in;
  }
}

TEST(TextFrontmatterBody, LooseSplitCases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"---\na: b\n---\nbody", "\nbody"},
      {"---\r\na: b\r\n---\r\nbody", "\r\nbody"},
      {"---\na: b\n---", ""},
      {"---\n---\nbody", "\nbody"},             // an empty block
      {"---\na: b---rest", "rest"},             // the closing dashes need no line of their own
      {"---\nno closing\n", "---\nno closing\n"},
      {"text\n---\nmore---\n", "text\n---\nmore---\n"},  // no opening line: the whole text
      {"--- \na\n---\nb", "--- \na\n---\nb"},   // the opening line is exactly three dashes
      {"---", "---"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::frontmatter_body(c.in), c.want) << c.in;
}

}  // namespace qvx

namespace qvx {

TEST(TextPolishBase, EighteenLettersToTheirAsciiBaseInTheSameCase) {
  const std::u32string polish = U"ĄąĆćĘęŁłŃńÓóŚśŹźŻż";
  const std::u32string base = U"AaCcEeLlNnOoSsZzZz";
  for (size_t i = 0; i < polish.size(); ++i)
    EXPECT_EQ(text::polish_base(polish[i]), base[i]) << static_cast<uint32_t>(polish[i]);
  // Other letters with diacritics, combining marks and ASCII stay as they are.
  for (char32_t c : std::u32string(U"AzÄéöüßŠčŽÒİ\u0328\u0307-7 "))
    EXPECT_EQ(text::polish_base(c), c) << static_cast<uint32_t>(c);
}

TEST(TextLines, SplitAtLineFeedsWithoutTheirCarriageReturns) {
  using V = std::vector<std::string_view>;
  const std::pair<std::string_view, V> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\rb\nc\r", {"a\rb", "c"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::lines(in), out) << in;
}

}  // namespace qvx

namespace qvx {

TEST(TextParseInt64, TakesOneSignAndDigitsWithinRange) {
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5a", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::parse_int64(in), out) << in;
}

// Under the users' locale, where printf writes "0,85" and strtod stops at
// the point: every decimal the program writes reads back as written.
TEST(TextDecimals, WrittenAndReadWithAPointUnderThePolishLocale) {
  testing::ScopedLocale pl(testing::kPolishLocale);
  if (!pl.ok()) GTEST_SKIP() << testing::kPolishLocale << " is not installed (scripts/setup makes it)";
  struct Case {
    double v;
    int decimals;
    std::string fixed, shortest;
  } cases[] = {
      {0.85, 2, "0.85", "0.85"},   {0.857, 2, "0.86", "0.857"}, {0.5, 2, "0.50", "0.5"},
      {1, 2, "1.00", "1"},         {0, 2, "0.00", "0"},         {-0.254, 2, "-0.25", "-0.254"},
      {0.125, 2, "0.12", "0.125"},  // the nearest even, as printf rounds a tie
      {1e-3, 1, "0.0", "0.001"},   {12345.5, 0, "12346", "12345.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::fixed_decimal(c.v, c.decimals), c.fixed) << c.v;
    EXPECT_EQ(text::shortest_decimal(c.v), c.shortest) << c.v;
    EXPECT_EQ(text::parse_double(c.shortest), c.v) << c.shortest;
  }

  struct Read {
    std::string in;
    std::optional<double> want;
  } reads[] = {
      {"0.85", 0.85}, {"+1", 1.0},  {"-2.5", -2.5},         {"1e-3", 1e-3},
      {"0,85", std::nullopt},       {" 0.8", std::nullopt}, {"0.8 ", std::nullopt}, {"+-1", std::nullopt},
      {"", std::nullopt},           {"+", std::nullopt},    {"0x10", std::nullopt},
  };
  for (const auto& r : reads) EXPECT_EQ(text::parse_double(r.in), r.want) << r.in;

  // Results and pages carry numbers as JSON, both ways.
  EXPECT_EQ(jsonx::compact(json(0.85)), "0.85");
  auto parsed = jsonx::parse(R"({"confidence":0.85})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["confidence"].get<double>(), 0.85);
}

}  // namespace qvx
