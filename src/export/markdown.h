// Markdown as a flat stream of start/end events, the shape both export
// writers walk: CommonMark with exactly the GFM table and strikethrough
// extensions (task lists, footnotes and smart punctuation stay off, so a
// task item's "[ ]" arrives as text).
//
// Two adjustments make the stream read the way the writers expect:
// adjacent text nodes are merged into one text event (the parser splits
// text at brackets and other punctuation, and the writers' line-start
// guards must see the whole text), and the paragraphs of a tight list's
// items send no events (their text belongs to the item itself).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qvx::export_ {

enum class Md {
  Paragraph, Heading, BlockQuote, CodeBlock, List, Item,
  Table, TableHead, TableRow, TableCell,
  Emphasis, Strong, Strike, Link, Image,
  // Leaves: sent once, with `enter` true.
  Text, Code, SoftBreak, HardBreak, Rule, Html,
};

struct MdEvent {
  Md kind;
  bool enter = true;  // start of a container, or a leaf; false: its end
  std::string_view text{};  // Text, Code, Html; a code block's text on its start
  std::string_view url{};   // Link, Image
  std::string_view info{};  // CodeBlock: the fenced block's whole info string
  int level = 0;            // Heading
  bool ordered = false;     // List
  int columns = 0;          // Table: the number of column alignments
};

// Parses `markdown` and calls `fn` for every event in document order. A
// code block arrives as its start (carrying its text), one Text event with
// that text, and its end. Never fails: what the parser does not know is
// dropped.
void walk_markdown(std::string_view markdown, const std::function<void(const MdEvent&)>& fn);

}  // namespace qvx::export_
