/*
 * Checks the Markdown files written for knowledge cards and for the index of a collection. The
 * small helpers for quoting, file names and scores are tested alone first, then whole cards and
 * indexes against literal text or golden files. Several tests pass the output on to the knowledge
 * readers, since a file is only right if they recover the same values from it. Cards and index
 * share one folder, so the order in which they are written matters.
 */
#include "sync/writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "knowledge/collections.h"
#include "support/harness.h"
#include "support/locale.h"
#include "sync/golden.h"
#include "util/fs.h"

namespace qvx::sync::writer {
namespace {

using testing::Harness;
namespace stdfs = std::filesystem;

// Leaves the optional fields unset and fixes the timestamps, so expected output can be spelled out
// exactly. The title is built from c.knowledge_id because id has already been moved from by then.
Card card(std::string id, std::string type = "fact", double importance = 0.5) {
  Card c;
  c.knowledge_id = std::move(id);
  c.title = "Title of " + c.knowledge_id;
  c.knowledge_type = std::move(type);
  c.statement = "Statement.";
  c.importance_score = importance;
  c.confidence_score = 0.75;
  c.updated_at = "2026-03-02T10:00:00Z";
  c.created_at = "2026-03-01T09:00:00Z";
  return c;
}

// Fills the optional fields with awkward values: a second source document, a negative page, an
// empty query, a name with quotes and one with a leading blank. The golden file and the read-back
// test both depend on these values, so a change here affects both.
Card full_card() {
  Card c = card("proc-7", "procedure", 0.857);
  c.title = "Zwrot faktury: krok po kroku";
  c.statement = "First line.\nSecond line: with a colon.";
  c.confidence_score = 0.5;
  c.governed = true;
  c.source_documents = std::vector<std::string>{"Handbook.pdf", "Ignored.pdf"};
  c.page_numbers = std::vector<int32_t>{3, 12, -1};
  c.section_context = "Rozdział 2: Zwroty";
  c.queryable_as = std::vector<std::string>{"jak zwrócić fakturę", "", "#hash"};
  c.entities = std::vector<Entity>{{"Dział \"Finanse\"", "team"}, {" ACME", "org"}};
  return c;
}

// A double quote forces quoting only at the start of a value; inside plain text it stays as it is.
// Once a value is quoted, its inner quotes and backslashes are escaped.
TEST(YamlQuoteTest, QuotesOnlyWhatYamlWouldMisread) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"Q3: plan", "\"Q3: plan\""},
      {" leading blank", "\" leading blank\""},
      {"\"starts quoted\"", "\"\\\"starts quoted\\\"\""},
      {"say \"hi\" here", "say \"hi\" here"},
      {"back\\slash #tag", "\"back\\\\slash #tag\""},
      {"[list]", "\"[list]\""},
      {"{map}", "\"{map}\""},
      {"'single", "'single"},
      {"- dash", "- dash"},
      {"trailing ", "trailing "},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_quote(c.in), c.want) << c.in;
}

// Each character is replaced one for one, so seven reserved characters give seven underscores, and
// blanks and dots are not trimmed. The NUL case passes its length of 3, since a plain literal
// would end at the NUL.
TEST(SanitizeFilenameTest, ReplacesSeparatorsReservedCharactersAndNul) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a/b:c", "a_b_c"},
      {"\\*?\"<>|", "_______"},
      {std::string("a\0b", 3), "a_b"},
      {" kept  as is. ", " kept  as is. "},
      {"..", ".."},
      {"żółw", "żółw"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_filename(c.in), c.want) << c.in;
}

TEST(FormatScoreTest, TwoDecimalsToTheNearest) {
  EXPECT_EQ(format_score(0.5), "0.50");
  // The third decimal is rounded, not cut off, which would give 0.85.
  EXPECT_EQ(format_score(0.857), "0.86");
  EXPECT_EQ(format_score(1), "1.00");
  EXPECT_EQ(format_score(0), "0.00");
  EXPECT_EQ(format_score(-0.254), "-0.25");
}

TEST(SourceFileNameTest, StemBeforeTheLastDotMadeSafe) {
  EXPECT_EQ(source_file_name("report.final.pdf"), "report.final.md");
  EXPECT_EQ(source_file_name("notes"), "notes.md");
  EXPECT_EQ(source_file_name("a/b.pdf"), "a_b.md");
  // The last dot is the fifth character, so the stem is "../."; its slash becomes "_" and adding
  // ".md" gives ".._..md".
  EXPECT_EQ(source_file_name("../../etc/passwd"), ".._..md");  // one name, never a path
}

TEST(CardFileTest, FullCardMatchesGolden) {
  EXPECT_TRUE(testing::matches_golden("card.md", format_card_as_markdown(full_card())));
}

TEST(CardFileTest, OptionalLinesFollowTheirConditions) {
  Card c = card("c1");
  // Fields that are set but empty must leave out their lines just as unset ones do, with no bare
  // key left behind.
  c.section_context = "";
  c.source_documents = std::vector<std::string>{};
  c.queryable_as = std::vector<std::string>{};
  c.entities = std::vector<Entity>{};
  EXPECT_EQ(format_card_as_markdown(c),
            "---\nid: c1\ntype: fact\nimportance: 0.50\nconfidence: 0.75\ngoverned: false\n"
            "updated: 2026-03-02T10:00:00Z\ncreated: 2026-03-01T09:00:00Z\n---\n\n# Title of c1\n\nStatement.\n");

  c.source_documents = std::vector<std::string>{"Manual: 2nd edition"};
  // An empty page list adds no "(s. ...)" part after the source.
  c.page_numbers = std::vector<int32_t>{};
  EXPECT_NE(format_card_as_markdown(c).find("\nsource: \"Manual: 2nd edition\"\n"), std::string::npos);
  c.source_documents = std::vector<std::string>{"Handbook.pdf"};
  c.page_numbers = std::vector<int32_t>{3, 12};
  EXPECT_NE(format_card_as_markdown(c).find("\nsource: Handbook.pdf (s. 3, 12)\n"), std::string::npos);
}

// A line break in any value of the server must not become a key of its
// own: the readers would believe it (here a forged "governed: true").
TEST(CardFileTest, LineBreaksInFrontMatterValuesStayInsideTheirValue) {
  Card c = card("evil\nid: other");
  c.knowledge_type = "fact\ngoverned: true";
  c.section_context = "Intro\r\ngoverned: true";
  c.source_documents = std::vector<std::string>{"a.pdf\ngoverned: true"};
  c.queryable_as = std::vector<std::string>{"q\n---\nsection: forged"};
  c.entities = std::vector<Entity>{{"n\ngoverned: true", "t\rx"}};
  c.updated_at = "2026\ngoverned: true";
  c.created_at = "2026\r";
  c.title = "Title\nwith two lines";
  c.statement = "Line one\nLine two";

  const std::string md = format_card_as_markdown(c);
  // The search needs the blank line and the heading after the fence, so the "---" inside the query
  // could not end the front matter early even if its line break came through.
  const std::string front = md.substr(0, md.find("\n---\n\n# "));
  // The closing fence and the break before it are cut off, so 14 breaks mean 15 lines. A single
  // break leaking out of a value would raise the count.
  EXPECT_EQ(std::count(front.begin(), front.end(), '\n'), 14) << md;  // the fixed lines and the two lists
  // The "\r\n" pair turns into one blank, not two.
  EXPECT_NE(md.find("\nsection: \"Intro governed: true\"\n"), std::string::npos) << md;
  // Title and statement stand below the closing fence, where a line cannot be taken for a key, so
  // they keep their breaks.
  EXPECT_NE(md.find("# Title\nwith two lines\n\nLine one\nLine two\n"), std::string::npos) << md;

  auto meta = knowledge::parse_card_meta(md, "x.md");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->id, "evil id: other");
  EXPECT_FALSE(meta->governed);
  EXPECT_EQ(meta->section, "Intro governed: true");
}

TEST(CardFileTest, WrittenFileReadsBackAsTheSameCard) {
  testing::TempDir dir;
  Card c = full_card();
  // Only the file name is made safe. The front matter keeps the id as given, which is how the
  // reader gets "a/b:c" back from a_b_c.md.
  c.knowledge_id = "a/b:c";
  ASSERT_TRUE(write_card_file(dir.path(), c));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a_b_c.md"});

  auto cards = knowledge::read_collection_cards(dir.path());
  ASSERT_EQ(cards.size(), 1u);
  const auto& m = cards[0];
  EXPECT_EQ(m.id, "a/b:c");
  EXPECT_EQ(m.title, c.title);
  EXPECT_EQ(m.card_type, "procedure");
  // Scores do not survive exactly: 0.857 is written with two decimals and comes back as 0.86.
  EXPECT_DOUBLE_EQ(m.importance, 0.86);
  EXPECT_DOUBLE_EQ(m.confidence, 0.5);
  EXPECT_TRUE(m.governed);
  // Only the first source document is written, and the page numbers are passed on unchecked, -1
  // included.
  EXPECT_EQ(m.source, "Handbook.pdf (s. 3, 12, -1)");
  EXPECT_EQ(m.section, "Rozdział 2: Zwroty");
  // The reader skips the bare "- " line of the empty query.
  EXPECT_EQ(m.queries, (std::vector<std::string>{"jak zwrócić fakturę", "#hash"}));
  EXPECT_EQ(m.statement, c.statement);
}

TEST(CollectionIndexTest, GroupsInTableOrderSortedByImportanceThenIdMatchesGolden) {
  CollectionInfo col;
  col.name = "Wiedza: finanse";
  // The three fact cards at 0.90 arrive as f-b, f-a, f-ab, so sorting by importance alone could
  // leave them that way; by id they run f-a, f-ab, f-b.
  std::vector<Card> cards = {
      card("f-b", "fact", 0.90),     card("f-a", "fact", 0.90), card("f-top", "fact", 0.95),
      card("p1", "procedure", 0.2),  card("other", "Fact", 0.99), card("note-1", "note", 0.5),
      card("a/b:c", "reference", 1), card("w", "insight", 0.4),  card("k", "concept", 0.3),
      card("cmp", "comparison", 0.6), card("f-ab", "fact", 0.90),
  };
  // The timestamp is an argument, not the clock, so the golden file stays stable.
  EXPECT_TRUE(testing::matches_golden("_index.md", generate_index(col, cards, cards.size(), "2026-03-02T10:00:00.5+00:00")));

  // With no cards the index stops at its main heading and has no group headings.
  const std::string empty = generate_index(col, {}, 0, "T");
  EXPECT_TRUE(empty.ends_with("## Karty wiedzy\n")) << empty;
  EXPECT_EQ(empty.find("###"), std::string::npos);
}

TEST(CollectionIndexTest, CardNamedIndexIsReplacedByTheIndex) {
  testing::TempDir dir;
  CollectionInfo col;
  col.name = "C";
  std::vector<Card> cards = {card("_index")};
  // A card with the id "_index" gets the same file name as the index. The index must therefore be
  // written after the cards, or the card would replace it.
  ASSERT_TRUE(write_card_file(dir.path(), cards[0]));
  ASSERT_TRUE(write_index_file(dir.path(), col, cards, 1, "T"));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"_index.md"});
  EXPECT_EQ(*fs::read_file(dir.path() / "_index.md"), generate_index(col, cards, 1, "T"));
}

// The desktop program runs under its user's locale, where printf writes a
// decimal comma: a card written there must still say "0.85", and the
// knowledge list must read it back as 0.85, not as 0.
TEST(CardFileTest, ScoresKeepTheirPointUnderThePolishLocale) {
  Harness h;
  const stdfs::path dir = h.make_workspace() / ".quorvance" / "knowledge" / "Zespół" / "ceny";
  Harness::write(dir / ".config", R"({"id":7,"name":"Ceny"})");
  // The collection is enabled by the id from its .config, so that list_knowledge returns it below.
  h.ok("set_enabled_collections", {{"ids", {7}}});
  CollectionInfo col;
  col.name = "Ceny";
  Card c = card("c1", "fact", 0.85);
  c.confidence_score = 0.5;
  {
    testing::ScopedLocale pl(testing::kPolishLocale);
    // Without the locale the checks would pass under a decimal point and prove nothing, so the
    // test is skipped instead.
    if (!pl.ok()) GTEST_SKIP() << testing::kPolishLocale << " is not installed (scripts/setup makes it)";
    ASSERT_TRUE(write_card_file(dir, c));
    ASSERT_TRUE(write_index_file(dir, col, {c}, 1, "T"));

    const std::string md = *fs::read_file(dir / "c1.md");
    EXPECT_NE(md.find("\nimportance: 0.85\nconfidence: 0.50\n"), std::string::npos) << md;
    const std::string index = *fs::read_file(dir / "_index.md");
    EXPECT_NE(index.find("— Title of c1 (0.85)\n"), std::string::npos) << index;

    // The list is read while the locale is still in force, so parsing the scores is tested under
    // it as well as writing them.
    const ordered_json got = h.ok("list_knowledge");
    ASSERT_EQ(got.size(), 1u) << got.dump();
    ASSERT_EQ(got[0]["cards"].size(), 1u) << got.dump();
    EXPECT_EQ(got[0]["cards"][0]["importance"], 0.85) << got.dump();
    EXPECT_EQ(got[0]["cards"][0]["confidence"], 0.5) << got.dump();
  }
}

TEST(WriterTest, UnwritableFolderGivesTheFileSystemText) {
  testing::TempDir dir;
  // The writer does not create the missing folder; it returns the plain system error text, with no
  // path added.
  auto w = write_card_file(dir.path() / "missing", card("x"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "No such file or directory");
}

}  // namespace
}  // namespace qvx::sync::writer
