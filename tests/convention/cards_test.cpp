#include <gtest/gtest.h>

#include <string>

#include "convention/cards.h"

namespace qvx::convention {
namespace {

TEST(DailyFactStatement, FirstMeaningfulBodyLine) {
  struct Case {
    const char* what;
    std::string text;
    std::string statement;
  };
  const Case cases[] = {
      {"card", "---\nkind: decision\nauthor: Ola\n---\n\n> from a session\nThe fact.\nMore.\n", "The fact."},
      {"no front matter", "\n  \n> quote\n  First line  \nsecond", "First line"},
      {"never closed", "---\nkind: decision\nThe fact.\n", "---"},
      {"CR LF lines", "---\r\nkind: x\r\n---\r\n\r\n  The fact.\r\n", "The fact."},
      // The body begins right after the closing mark, on the same line.
      {"text after the closing mark", "---\nk: v\n---tail\nnext", "tail"},
      // The opening line is not yet a closing mark.
      {"empty block", "---\n---\nThe fact.", "---"},
      {"a later --- is not a front matter", "Intro\n---\nx: y\n---\nrest", "Intro"},
      {"only quotes and blanks", "---\na: b\n---\n> q\n\n   \n>another", ""},
      {"empty", "", ""},
      {"unicode spaces trimmed", "\xC2\xA0Zażółć\xE2\x80\x83\n", "Zażółć"},
  };
  for (const auto& c : cases) EXPECT_EQ(fact_statement(c.text), c.statement) << c.what;
}

TEST(DailyParseCaptured, DatesAndDayCounts) {
  struct Case {
    const char* value;
    std::optional<Date> date;
  };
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

}  // namespace
}  // namespace qvx::convention
