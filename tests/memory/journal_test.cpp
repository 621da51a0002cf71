#include "memory/journal.h"

#include <gtest/gtest.h>

#include <string>

#include "scaffold.h"

namespace qvx::memory {
namespace {

// The head the workspace scaffolding writes: a title, a quote and a
// comment that holds a front-matter-like template with "---" lines.
const std::string kHead = [] {
  std::string head(scaffold::templates::kJournalMd);
  head.replace(head.find("{{WORKSPACE}}"), 13, "ws");
  return head;
}();

TEST(JournalInsert, PlacesTheEntryBelowTheHead) {
  const std::string entry = "---\ndate: 2026-01-02\n---\n### Session: B\nbody\n";
  struct Case {
    const char* what;
    std::string journal, want;
  };
  const Case cases[] = {
      {"the scaffolded head", kHead, kHead + "\n" + entry},
      {"an older entry below the head", kHead + "\n---\nold\n",
       kHead + "\n" + entry + "\n---\nold\n"},
      {"empty", "", entry},
      {"blank lines only", "\n\n\n", entry},
      {"ordinary text first", "just text\nmore\n", entry + "\njust text\nmore\n"},
      {"a heading, then a paragraph", "# T\nparagraph\n", "# T\n\n" + entry + "\nparagraph\n"},
      {"a comment over several lines", "<!-- a\nb\nc -->\ntext\n", "<!-- a\nb\nc -->\n\n" + entry + "\ntext\n"},
      {"a one-line comment, then text", "<!-- x -->\ntext", "<!-- x -->\n\n" + entry + "\ntext"},
      {"blank lines between head and rest", "# T\n\n\n\nrest\n", "# T\n\n" + entry + "\nrest\n"},
      {"a head without a final line feed", "# T", "# T\n\n" + entry},
  };
  for (const auto& c : cases) EXPECT_EQ(insert_entry(c.journal, entry), c.want) << c.what;
}

TEST(JournalInsert, TrailingWhiteSpaceOfTheEntryBecomesOneLineFeed) {
  EXPECT_EQ(insert_entry("# T\n", "entry \n\n\n"), "# T\n\nentry\n");
  EXPECT_EQ(insert_entry("# T\n", "entry"), "# T\n\nentry\n");
}

// Digest entries open with a "## " heading: the next entry must not land
// between the newest one's heading and its body.
TEST(JournalInsert, TwoDigestEntriesKeepTheirHeadings) {
  const std::string first = "## 2026-01-01 — digest: acme\n\nfirst body\n";
  const std::string second = "## 2026-01-02 — digest: beta\n\nsecond body\n";
  const std::string once = insert_entry("# Dziennik\n", first);
  EXPECT_EQ(once, "# Dziennik\n\n" + first);
  EXPECT_EQ(insert_entry(once, second), "# Dziennik\n\n" + second + "\n" + first);
  // The same under the scaffolded head, and a "## " line inside its
  // comment still belongs to the head.
  const std::string commented = "# J\n<!--\n## not an entry\n-->\n";
  EXPECT_EQ(insert_entry(insert_entry(commented, first), second), commented + "\n" + second + "\n" + first);
}

}  // namespace
}  // namespace qvx::memory
