/*
 * Checks the functions that build and edit the text of journal.md, with strings going in and
 * coming out. Whole texts are compared, so one extra or lost line feed fails a test. In use the
 * steps chain: render_entry turns a proposal into an entry, insert_entry puts it below the head
 * that journal_head supplies, and journal_hash marks the result. journal_undo later compares that
 * hash with the current text to choose between giving back the earlier journal and cutting out
 * just the entry.
 */
#include "memory/journal.h"

#include <gtest/gtest.h>

#include <string>

#include "workspace/scaffold.h"

namespace qvx::memory {
namespace {

// The head the workspace scaffolding writes: a title, a quote and a
// comment that holds a front-matter-like template with "---" lines.
const std::string kHead = [] {
  std::string head(scaffold::templates::kJournalMd);
  // 13 is the length of the placeholder, braces included. If the template lost it, find would give
  // npos and replace would throw.
  head.replace(head.find("{{WORKSPACE}}"), 13, "ws");
  return head;
}();

// The head is the run of headings, quotes and comments at the top. One blank line separates it
// from the entry and one separates the entry from the rest, however many stood there before: "#
// T", three blank lines and "rest" come out with a single blank line on each side. With no head
// the entry opens the file, without a blank line above it.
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
  // The newest entry goes on top, so the dated heading of the first one has to count as the start
  // of an entry and not as part of the head.
  EXPECT_EQ(insert_entry(once, second), "# Dziennik\n\n" + second + "\n" + first);
  // The same under the scaffolded head, and a "## " line inside its
  // comment still belongs to the head.
  const std::string commented = "# J\n<!--\n## not an entry\n-->\n";
  EXPECT_EQ(insert_entry(insert_entry(commented, first), second), commented + "\n" + second + "\n" + first);
  // A "## " heading of the user's own above the entries stays on top.
  const std::string own = "# J\n## Ustalenia zespołu\n> stałe\n";
  // In this data the user's heading differs from a digest heading by having no date after "## ".
  EXPECT_EQ(insert_entry(insert_entry(own, first), second), own + "\n" + second + "\n" + first);
}

TEST(JournalHead, IsTheScaffoldedHeadWithTheName) {
  EXPECT_EQ(journal_head("ws"), kHead);
  // The size is in bytes: 298 less the 13 of the placeholder plus the 2 of "ws" gives 287.
  EXPECT_EQ(journal_head("ws").size(), 287u);  // 298 with the placeholder
  EXPECT_EQ(insert_entry(insert_entry(journal_head("ws"), "---\nA\n"), "---\nB\n"),
            kHead + "\n---\nB\n\n---\nA\n");
}

// Tags are written without quotes in a bracketed list, so commas, brackets and double quotes
// cannot stay in them. Runs of blanks shrink to one, a blank topic gives an empty string, and a
// text over 60 characters is cut there and gets an ellipsis.
TEST(JournalTag, KeepsOnlyWhatFitsInTheList) {
  const std::pair<std::string, std::string> cases[] = {
      {"two,words", "two words"},
      {"[bare]", "bare"},
      {"   ", ""},
      {"say \"hi\"  there", "say hi there"},
      {std::string(61, 'x'), std::string(60, 'x') + "…"},
  };
  for (const auto& [topic, want] : cases) EXPECT_EQ(yaml_tag(topic), want) << topic;
}

// Sets just the fields that the render tests need in common; the rest keep their defaults, so a
// test shows exactly what it adds.
JournalProposal proposal() {
  JournalProposal p;
  p.date = "2026-03-04";
  p.title = "Import fixes";
  p.body = "We fixed it.";
  return p;
}

TEST(JournalRender, WritesTheFullEntry) {
  JournalProposal p = proposal();
  p.project = "acme";
  p.topics = {"two,words", "[bare]", "   "};
  // Items are written inside double quotes, so quotes of their own turn into single ones. The
  // blank item is dropped and inner runs of blanks shrink to one.
  p.decisions = {"Use \"strict\" mode", "  ", "Ship   it"};
  p.artifacts = {"src/a.cpp"};
  p.status = "in-progress";
  // A line holding just "---" would read as a front matter border, so it becomes a dash even with
  // blanks around it, while "----" is no border and stays. Outer blank space and carriage returns
  // go too.
  p.body = "\n  Line one\r\n ---  \n----\nlast  \n\n";
  EXPECT_EQ(render_entry(p),
            "---\n"
            "date: 2026-03-04\n"
            "project: acme\n"
            "topics: [two words, bare]\n"
            "status: in-progress\n"
            "decisions:\n"
            "  - \"Use 'strict' mode\"\n"
            "  - \"Ship it\"\n"
            "artifacts:\n"
            "  - \"src/a.cpp\"\n"
            "---\n"
            "### Session: Import fixes\n"
            "Line one\n"
            "—\n"
            "----\n"
            "last\n");
}

TEST(JournalRender, OptionalPartsAndCaps) {
  struct Case {
    const char* what;
    void (*change)(JournalProposal&);
    std::string want;
  };
  // The closing border belongs to tail and not to plain, so the two join into a full entry and a
  // row can replace either half.
  const std::string tail = "---\n### Session: Import fixes\nWe fixed it.\n";
  const std::string plain = "---\ndate: 2026-03-04\ntopics: []\nstatus: completed\n";
  // Just the exact text "in-progress" survives as a status; other spellings fall back to
  // "completed". A blank title becomes "Sesja". Titles are cut at 120 characters and dates at 20,
  // with an ellipsis added, so 25 nines give 20 and the mark.
  const Case cases[] = {
      {"nothing optional", [](JournalProposal&) {}, plain + tail},
      {"a blank project", [](JournalProposal& p) { p.project = "  "; }, plain + tail},
      {"only blank decisions", [](JournalProposal& p) { p.decisions = {" ", ""}; }, plain + tail},
      {"status in other case", [](JournalProposal& p) { p.status = "In-Progress"; }, plain + tail},
      {"status with blanks", [](JournalProposal& p) { p.status = " in-progress"; }, plain + tail},
      {"an empty title", [](JournalProposal& p) { p.title = " "; },
       plain + "---\n### Session: Sesja\nWe fixed it.\n"},
      {"a long title", [](JournalProposal& p) { p.title = std::string(130, 't'); },
       plain + "---\n### Session: " + std::string(120, 't') + "…\nWe fixed it.\n"},
      {"a long date", [](JournalProposal& p) { p.date = std::string(25, '9'); },
       "---\ndate: " + std::string(20, '9') + "…\ntopics: []\nstatus: completed\n" + tail},
  };
  for (const auto& c : cases) {
    JournalProposal p = proposal();
    c.change(p);
    EXPECT_EQ(render_entry(p), c.want) << c.what;
  }
}

TEST(JournalHash, IsTheBlake3Prefix) {
  EXPECT_EQ(journal_hash(""), "af1349b9f5f9a1a6");  // b3sum of zero bytes
  EXPECT_EQ(journal_hash("x").size(), 16u);
  // The hash covers the exact bytes, so even an added final line feed counts as a change.
  EXPECT_NE(journal_hash("x"), journal_hash("x\n"));
}

TEST(JournalUndo, UnchangedJournalGoesBackWhole) {
  const std::string after = kHead + "\n---\nA\n";
  // A matching hash means nobody touched the journal since, so the earlier text can come back
  // whole. No earlier text means the acceptance created the file, and undoing it deletes the file.
  EXPECT_EQ(std::get<std::string>(journal_undo(kHead, journal_hash(after), after, "---\nA\n")), kHead);
  EXPECT_TRUE(std::holds_alternative<DeleteJournal>(journal_undo(std::nullopt, journal_hash(after), after, "---\nA\n")));
  EXPECT_EQ(std::get<UndoError>(journal_undo(kHead, journal_hash(after), std::nullopt, "---\nA\n")).code,
            "journal_gone");
}

// An entry is taken out when it starts a line and is followed by a blank line or the end of the
// file. Text directly below it could be part of it, so that is refused. In the last row the first
// copy follows an "x" in the same line and is passed over; the second one goes, together with the
// blank line after it.
TEST(JournalUndo, ChangedJournalLosesOnlyTheEntry) {
  const std::string a = "---\ndate: 1\n---\n### Session: A\nbody A\n";
  const std::string b = "---\ndate: 2\n---\n### Session: B\nbody B\n";
  struct Case {
    const char* what;
    std::string current, entry, want;  // want empty: refused
  };
  const Case cases[] = {
      {"entry above another", "# J\n\n" + a + "\n" + b, a, "# J\n\n" + b},
      {"last entry of the file", "# J\n\n" + b + "\n" + a, a, "# J\n\n" + b + "\n"},
      {"last entry without its line feed", "# J\n\n" + b + "\n" + a.substr(0, a.size() - 1), a, "# J\n\n" + b + "\n"},
      {"text added below the entry", "# J\n\n" + a + "my note\n", a, ""},
      {"entry not starting a line", "# J\nx" + a, a, ""},
      {"entry gone", "# J\n\n" + b, a, ""},
      {"blank entry", "# J\n\n" + b, " \n", ""},
      {"first whole occurrence of two", "x" + a + "\n" + a + "\n" + b, a, "x" + a + "\n" + b},
  };
  for (const auto& c : cases) {
    // The hash given is not that of the current text, which sends each row down the path that
    // searches for the entry.
    const JournalUndo r = journal_undo(std::nullopt, "0000000000000000", c.current, c.entry);
    if (c.want.empty())
      EXPECT_EQ(std::get<UndoError>(r).code, "journal_entry_changed") << c.what;
    else
      EXPECT_EQ(std::get<std::string>(r), c.want) << c.what;
  }
}

}  // namespace
}  // namespace qvx::memory
