// The Typst source of an export: the Markdown conversion event by event,
// the escaping, the front matter and the presets.
#include <gtest/gtest.h>

#include "export/pdf.h"

namespace qvx::export_ {
namespace {

// Shared by three tables below. For strip_frontmatter the last field holds the remaining Markdown,
// not Typst; the name only labels a failure.
struct Case {
  const char* name;
  const char* markdown;
  const char* typst;
};

// Compares whole outputs, so spacing counts as much as markup. Each expected text ends in exactly
// one newline, even for empty input, while inside a quote the paragraph keeps its blank line
// before the closing bracket.
TEST(MdToTypst, ConvertsEventByEvent) {
  // Some guards depend on position: "3.14" opening a line becomes "3\.14", but "2.5" in mid-text
  // stays as it is. Code goes into a quoted string instead of markup, so there only quotes and
  // backslashes are escaped: the two backslashes in the JSON case become four. Table cells are
  // listed row by row, header first, and "columns: 2" alone tells Typst where rows end.
  const Case cases[] = {
      // Line-start guards: a sign, "=", "/" or a decimal number cannot
      // start a list, a heading or a numbered list, after a hard break too.
      {"plus", "+5 degrees", "\\+5 degrees\n"},
      {"minus after hard break", "a\\\n-3 below", "a\\\n\\-3 below\n"},
      {"minus after trailing spaces", "a  \n-3", "a\\\n\\-3\n"},
      {"equals", "= not a heading", "\\= not a heading\n"},
      {"decimal", "3.14 is pi", "3\\.14 is pi\n"},
      {"mid-text signs stay", "x -1 and 2.5", "x -1 and 2.5\n"},
      // "//" would start a comment and swallow the rest of the line.
      {"slashes", "a // b", "a \\/\\/ b\n"},
      {"slash at line start", "/ term", "\\/ term\n"},
      {"markup characters", "#x $y *z < a > @b _c `d ~e \\ f",
       "\\#x \\$y \\*z \\< a \\> \\@b \\_c \\`d \\~e \\\\ f\n"},
      {"polish", "Zażółć gęślą jaźń", "Zażółć gęślą jaźń\n"},
      {"headings", "# One\n\n## Two\n\ntext", "= One\n\n== Two\n\ntext\n"},
      {"emphasis", "*a* and **b**", "_a_ and *b*\n"},
      {"strike", "~~gone~~", "#strike[gone]\n"},
      {"link", "[site](https://e.com/a\\\"b)", "#link(\"https://e.com/a\\\"b\")[site]\n"},
      {"image without alt", "![alt text](pic.png) after", "#image(\"pic.png\") after\n"},
      {"inline code", "`a\"b\\c`", "#raw(\"a\\\"b\\\\c\")\n"},
      {"soft break", "one\ntwo", "one two\n"},
      {"rule", "a\n\n---\n\nb", "a\n\n#line(length: 100%)\n\nb\n"},
      {"quote", "> q", "#quote(block: true)[q\n\n]\n"},
      {"html dropped", "a <b>x</b>\n\n<div>\nblock\n</div>\n\nz", "a x\n\nz\n"},
      {"nested list", "- a\n  - b\n    - c\n- d\n", "- a\n  - b\n    - c\n- d\n"},
      {"loose list", "- a\n\n- b\n", "- a\n- b\n"},
      {"ordered renumbered", "5. x\n6. y\n", "+ x\n+ y\n"},
      {"list then paragraph", "- a\n\nafter", "- a\n\nafter\n"},
      {"task brackets", "- [ ] todo\n- [x] done\n", "- \\[ \\] todo\n- \\[x\\] done\n"},
      {"table", "| a | b |\n|---|---|\n| 1 | *2* |\n| 3 | 4 |\n",
       "#table(\n  columns: 2,\n  [a],\n  [b],\n  [1],\n  [_2_],\n  [3],\n  [4],\n)\n"},
      {"code with quote and backslash", "```json\n{\"a\": \"\\\\\"}\n```\n",
       "#raw(block: true, lang: \"json\", \"{\\\"a\\\": \\\"\\\\\\\\\\\"}\n\")\n"},
      {"code info string whole", "```c++ linenos\nx\n```\n", "#raw(block: true, lang: \"c++ linenos\", \"x\n\")\n"},
      {"indented code", "text\n\n    x = 1\n", "text\n\n#raw(block: true, \"x = 1\n\")\n"},
      {"code in list item", "- a\n\n  ```\n  b\n  ```\n",
       "- a\n#raw(block: true, \"b\n\")\n"},
      {"empty", "", "\n"},
  };
  // EXPECT lets the loop go on, so one run reports every case that differs.
  for (const auto& c : cases) EXPECT_EQ(md_to_typst(c.markdown), c.typst) << c.name;
}

TEST(MdToTypst, EscapesStringsBackslashFirst) {
  // The input is a, backslash, quote, b, and the result a, three backslashes, quote, b: two for
  // the backslash, one for the quote. Escaping the quote first would double its new backslash as
  // well and leave the quote free to end the string.
  EXPECT_EQ(escape_string("a\\\"b"), "a\\\\\\\"b");
  // A single slash is escaped too, and the two-byte letters around it must come through whole.
  EXPECT_EQ(esc("ą/ę"), "ą\\/ę");
}

// A block counts only if the text opens with "---" and a newline and a later line begins with
// "---"; otherwise the text comes back untouched. All the closing dashes are cut, five in the
// third case, but not other text on that line. Line breaks after the block go too, as the CRLF
// case shows with its blank line.
TEST(StripFrontmatter, CutsOnlyAClosedBlock) {
  const Case cases[] = {
      {"closed", "---\ntitle: T\n---\nbody", "body"},
      {"crlf", "---\r\ntitle: T\r\n---\r\n\r\nbody", "body"},
      {"longer closing dashes, rest of line kept", "---\na: 1\n-----  x\nbody", "  x\nbody"},
      {"unclosed: whole text", "---\ntitle: T\nbody", "---\ntitle: T\nbody"},
      {"not at the start", "x\n---\na: 1\n---\nbody", "x\n---\na: 1\n---\nbody"},
      {"dashes without newline", "--- x\n---\n", "--- x\n---\n"},
      {"short", "---", "---"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_frontmatter(c.markdown), c.typst) << c.name;
}

// The title decides: without one the result is empty, even when an author is given. With both, a
// backslash at the line's end breaks the line between them. Values are escaped like body text, so
// "C#" becomes "C\#" and cannot start a Typst expression.
TEST(TitleBlock, FromTitleAndAuthor) {
  const Case cases[] = {
      {"both", "---\ntitle: Raport\nauthor: Anna\n---\n",
       "#align(center)[#text(size: 22pt, weight: \"bold\")[Raport]\\\n#text(size: 12pt)[Anna]]\n#v(1em)\n"},
      {"title only", "---\ntitle: Raport\n---\n", "#align(center)[#text(size: 22pt, weight: \"bold\")[Raport]]\n#v(1em)\n"},
      {"author only shows nothing", "---\nauthor: Anna\n---\n", ""},
      {"markup in title", "---\ntitle: C# and snake_case\n---\n",
       "#align(center)[#text(size: 22pt, weight: \"bold\")[C\\# and snake\\_case]]\n#v(1em)\n"},
      {"unclosed front matter", "---\ntitle: Raport\n", ""},
      {"none", "just text", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(title_block(c.markdown), c.typst) << c.name;
}

TEST(Presets, ExactLengthsAndMarkerLast) {
  // Lengths in bytes, so adding or losing even one space in a preset fails here and its number has
  // to be changed with it.
  const std::pair<const char*, size_t> cases[] = {
      {"serif-classic", 280}, {"academic", 351}, {"minimal", 271}, {"business-report", 382}, {"modern-sans", 270},
  };
  for (const auto& [id, len] : cases) {
    EXPECT_EQ(preset(id).size(), len) << id;
    // The marker has to close the preset, because the title takes its place and the body follows
    // directly after.
    EXPECT_TRUE(preset(id).ends_with("\n// {{TITLE_BLOCK}}\n")) << id;
  }
  // Ids are matched with their case: "Academic" is unknown and gets serif-classic, as the empty id
  // does.
  for (const char* unknown : {"", "Academic", "comic-sans"}) EXPECT_EQ(preset(unknown), preset("serif-classic"));
}

TEST(TypstSource, PresetTitleBlockThenBody) {
  // The marker's line keeps its newline; without a title it is empty.
  std::string plain(preset("minimal"));
  // The marker is 18 characters long. Removing it without its newline leaves an empty line, and
  // the join adds one more newline before the body.
  plain.replace(plain.find("// {{TITLE_BLOCK}}"), 18, "");
  EXPECT_EQ(typst_source("hello", "minimal"), plain + "\nhello\n");

  const std::string src = typst_source("---\ntitle: T\n---\nbody\n", "academic");
  // Three newlines stand before the body: one ends the title block, one belonged to the marker's
  // line and one comes from the join. Starting the search at "9.5pt)" ties the block to the last
  // line of the preset.
  EXPECT_NE(src.find("9.5pt)\n#align(center)[#text(size: 22pt, weight: \"bold\")[T]]\n#v(1em)\n\n\nbody\n"),
            std::string::npos)
      << src;
  // The marker is itself a Typst comment, so one left behind would not show in the PDF; only the
  // source can reveal it.
  EXPECT_EQ(src.find("TITLE_BLOCK"), std::string::npos);
  // An unclosed front matter is converted as Markdown, opening line included.
  EXPECT_TRUE(typst_source("---\ntitle: T\n", "x").ends_with("\n#line(length: 100%)\n\ntitle: T\n"));
}

}  // namespace
}  // namespace qvx::export_
