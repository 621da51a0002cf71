#include <gtest/gtest.h>

#include <string>

#include "daily.h"

namespace qvx::daily {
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

}  // namespace
}  // namespace qvx::daily
