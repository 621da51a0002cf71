#include "qvx_index/chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvx::qvx_index {
namespace {

struct Want {
  std::string heading, section, text;
  uint64_t start, end;
};

void expect_chunks(const std::string& input, const std::vector<Want>& want) {
  auto got = chunk_text(input);
  ASSERT_EQ(got.size(), want.size()) << input.substr(0, 60);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    EXPECT_EQ(got[i].ord, i);
    EXPECT_EQ(got[i].heading, want[i].heading);
    EXPECT_EQ(got[i].section, want[i].section);
    if (!want[i].text.empty()) {
      EXPECT_EQ(got[i].text, want[i].text);
    }
    EXPECT_EQ(got[i].char_start, want[i].start);
    EXPECT_EQ(got[i].char_end, want[i].end);
  }
}

TEST(ChunkText, HeadingRules) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"blank only", " \n\t\n  ", {}},
      {"no heading", "just text\nmore\n", {{"", "", "just text\nmore", 0, 15}}},
      {"levels", "# A\nx\n## B\ny\n", {{"A", "A", "# A\nx", 0, 6}, {"B", "A", "## B\ny", 6, 13}}},
      {"text before first heading, front matter kept",
       "---\ntype: note\n---\nintro\n# T\nbody",
       {{"", "", "---\ntype: note\n---\nintro", 0, 25}, {"T", "T", "# T\nbody", 25, 33}}},
      {"hashtag line is a heading", "a\n#hashtag\nb", {{"", "", "a", 0, 2}, {"hashtag", "hashtag", "#hashtag\nb", 2, 12}}},
      {"hashes only are text", "a\n###\nb", {{"", "", "a\n###\nb", 0, 7}}},
      {"indented heading, title trimmed", "  ##   Spaced  \nx", {{"Spaced", "", "##   Spaced  \nx", 0, 17}}},
      {"new level-1 replaces section", "# A\n## B\n# C\nz",
       {{"A", "A", "# A", 0, 4}, {"B", "A", "## B", 4, 9}, {"C", "C", "# C\nz", 9, 14}}},
      {"blank section skipped, ord counts kept only", "# A\n\n# B\nb",
       {{"A", "A", "# A", 0, 5}, {"B", "B", "# B\nb", 5, 10}}},
      {"CRLF lines", "# A\r\nx\r\n", {{"A", "A", "# A\r\nx", 0, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_chunks(c.input, c.want);
  }
}

TEST(ChunkText, SizeLimitsAndOverlap) {
  const std::string s4000(4000, 'a'), s4001(4001, 'a'), s10000(10000, 'a');
  expect_chunks(s4000, {{"", "", "", 0, 4000}});
  expect_chunks(s4001, {{"", "", "", 0, 4000}, {"", "", "", 3400, 4001}});
  expect_chunks(s10000, {{"", "", "", 0, 4000}, {"", "", "", 3400, 7400}, {"", "", "", 6800, 10000}});
  // The windows keep the section's heading, and offsets are into the whole text.
  std::string doc = "intro\n# Big\n" + s4001;
  auto got = chunk_text(doc);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].heading, "Big");
  EXPECT_EQ(got[1].char_start, 6u);
  EXPECT_EQ(got[1].char_end, 4006u);
  EXPECT_EQ(got[2].char_start, 3406u);
  EXPECT_EQ(got[2].text.substr(0, 3), "aaa");
}

TEST(ChunkText, AllBlankWindowGivesNoChunkAndNoOrd) {
  std::string doc = "x" + std::string(8000, ' ') + "y";
  expect_chunks(doc, {{"", "", "x", 0, 4000}, {"", "", "y", 6800, 8002}});
}

TEST(ChunkText, WindowEdgesStayOnCharacterBoundaries) {
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  std::string end_inside;  // 4000 falls inside a character: the window grows to 4002
  end_inside.append(3999, 'a');
  for (int i = 0; i < 10; ++i) end_inside += euro;
  expect_chunks(end_inside, {{"", "", "", 0, 4002}, {"", "", "", 3402, 4029}});

  std::string overlap_inside;  // 3400 falls inside a character: the overlap starts at 3402
  for (int i = 0; i < 1200; ++i) overlap_inside += euro;
  overlap_inside.append(401, 'a');
  for (int i = 0; i < 100; ++i) overlap_inside += euro;
  expect_chunks(overlap_inside, {{"", "", "", 0, 4000}, {"", "", "", 3402, 4301}});

  // A fenced code block with '#' comments inside is not special to the chunker,
  // and long multi-byte text never splits a character.
  std::string mixed = "# Kod\n```sh\n# not a comment heading? yes, any #title line is\n```\n";
  for (int i = 0; i < 3000; ++i) mixed += (i % 3 == 0) ? "\xC4\x85" : (i % 3 == 1) ? euro : "b";
  auto got = chunk_text(mixed);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].heading, "Kod");
  EXPECT_EQ(got[1].heading, "not a comment heading? yes, any #title line is");
  for (const auto& c : got) {
    for (uint64_t off : {c.char_start, c.char_end})
      if (off < mixed.size()) {
        EXPECT_NE(static_cast<unsigned char>(mixed[off]) & 0xC0, 0x80u) << off;
      }
    EXPECT_LE(c.char_end - c.char_start, kChunkMaxBytes + 3);
  }
}

TEST(NormalizeChunk, CollapsesUnicodeWhiteSpace) {
  EXPECT_EQ(normalize_chunk("a\n\n b\tc "), "a b c");
  EXPECT_EQ(normalize_chunk(""), "");
  EXPECT_EQ(normalize_chunk(" \t\n"), "");
  EXPECT_EQ(normalize_chunk("x\xC2\xA0y\xE3\x80\x80z"), "x y z");  // no-break and ideographic space
  EXPECT_EQ(normalize_chunk("zażółć  gęślą"), "zażółć gęślą");
  EXPECT_EQ(normalize_chunk("\n a\xff\xc3  \xe2\x80\xa8" "b "), "a\xff\xc3 b");  // invalid bytes kept; line separator
  EXPECT_EQ(normalize_chunk("one"), "one");
}

}  // namespace
}  // namespace qvx::qvx_index
