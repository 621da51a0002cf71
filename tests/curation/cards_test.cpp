/*
 * Checks how a reviewed fact becomes a Markdown card and how that card moves between folders. The
 * render tests work on text alone: a fact, a reviewer stamp and a cache of session labels go in,
 * and the cleaned card comes out. The file tests share a temporary workspace with a private and a
 * team knowledge folder per project. There a card is written privately under a free name, promoted
 * to the team folder, or removed again according to the recorded decision.
 */
#include "curation/cards.h"

#include <gtest/gtest.h>

#include <string>

#include "curation/returns.h"
#include "support/harness.h"

namespace qvx::curation {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// The fields are untidy on purpose. The session id loses its slash and space and becomes
// "abcdefghi_-1". Of the corrections, "[c-1]" loses its brackets, the second "c-1" is a repeat,
// and "bad id" is dropped for its space, which leaves "c-1, c_2".
Fact sample_fact() {
  Fact f;
  f.statement = "  Imports\trun nightly.\n";
  f.kind = "decision\n";
  f.importance = 0.75;
  f.quote = "  first line  \r\n\n   second line\n  ";
  f.sid = "abc/def ghi_-1";
  f.label = "  sesja 01.02\t10:00 ";
  f.corrects = {"[c-1]", "c_2", "c-1", "bad id"};
  return f;
}

TEST(FactCard, RendersTheFullCard) {
  SessionLabelCache labels;
  // The card's date comes from the stamp's text. The number in the stamp does not appear in a
  // freshly rendered card.
  const ReviewerStamp stamp{"2026-03-01", " Ala  Kowalska ", 1772366400};
  EXPECT_EQ(render(labels, sample_fact(), stamp, "single"),
            "---\n"
            "kind: decision\n"
            "importance: 0.75\n"
            "source_session: abcdefghi_-1\n"
            "source_label: sesja 01.02 10:00\n"
            "corrects: c-1, c_2\n"
            "visibility: private\n"
            "captured: 2026-03-01\n"
            "author: Ala Kowalska\n"
            "origin: single\n"
            "---\n"
            "\n"
            "Imports run nightly.\n"
            "\n"
            "> first line\n"
            "> \n"
            "> second line\n");
}

TEST(FactCard, OptionalLinesAndValueForms) {
  SessionLabelCache labels;
  labels.by_sid["known"] = "sesja · Claude Code";
  Fact bare;
  bare.statement = "S";
  bare.kind = "k";
  bare.importance = 1;
  bare.sid = "known";
  const ReviewerStamp nobody{"2026-03-01", std::nullopt, 0};
  const std::string head = "---\nkind: k\nimportance: 1\nsource_session: known\n";
  // A fact without a quote still ends in a bare ">" with no space after it, unlike the "> " of a
  // blank line inside a quote.
  const std::string tail = "visibility: private\ncaptured: 2026-03-01\norigin: bulk\n---\n\nS\n\n>\n";

  // No label of its own: the session's. An empty label of its own: none,
  // the session is not consulted.
  EXPECT_EQ(render(labels, bare, nobody, "bulk"), head + "source_label: sesja · Claude Code\n" + tail);
  bare.label = "";
  EXPECT_EQ(render(labels, bare, nobody, "bulk"), head + tail);
  bare.quote = " \n\t ";
  // A quote or an author made only of white space counts as absent, so the card equals the one
  // without them.
  EXPECT_EQ(render(labels, bare, ReviewerStamp{"2026-03-01", "  ", 0}, "bulk"), head + tail);

  struct Case {
    double importance;
    const char* text;
  };
  // Whole numbers are written without a decimal point, and even 1e21 is spelled out in digits,
  // never with an exponent.
  for (const Case& c : {Case{1, "1"}, Case{0, "0"}, Case{0.1, "0.1"}, Case{12.5, "12.5"}, Case{1e21, "1000000000000000000000"}}) {
    bare.importance = c.importance;
    const std::string card = render(labels, bare, nobody, "bulk");
    EXPECT_NE(card.find(std::string("\nimportance: ") + c.text + "\n"), std::string::npos) << c.text;
  }
  // Session ids are cut to 80 characters.
  bare.sid = std::string(100, 'a');
  EXPECT_NE(render(labels, bare, nobody, "bulk").find("source_session: " + std::string(80, 'a') + "\n"), std::string::npos);
}

class CardFiles : public ::testing::Test {
 protected:
  // Called without a name, this and team() give the folder itself.
  stdfs::path priv(const std::string& name = "") { return ws_ / "acme/.quorvance/knowledge" / name; }
  stdfs::path team(const std::string& name = "") { return ws_ / "acme/knowledge" / name; }
  TempDir t_;
  // Must stay declared after t_, because members are initialised in declaration order and this one
  // reads t_.path().
  stdfs::path ws_ = t_.path();
};

TEST_F(CardFiles, NamesAreFreeInBothFolders) {
  auto write = [&](const std::string& statement) { return write_private_body(ws_, "acme", "d20500", statement, "body"); };
  // The name is the given prefix plus the statement in lower case, with Polish letters reduced to
  // ASCII, spaces turned into hyphens and punctuation dropped. Statements that differ only in case
  // or accents therefore collide and need a number.
  EXPECT_EQ(*write("Zażółć gęślą jaźń!"), "d20500-zazolc-gesla-jazn.md");
  EXPECT_EQ(Harness::read(priv("d20500-zazolc-gesla-jazn.md")), "body");
  // Taken privately, then taken in team knowledge only (a dangling link
  // counts): both push the writer on.
  EXPECT_EQ(*write("ZAŻÓŁĆ gęślą jaźń"), "d20500-zazolc-gesla-jazn-1.md");
  stdfs::create_directories(team());
  // An existence test that follows links would call this name free, so the link itself has to be
  // looked at. With 2 taken by the link and 3 by a team file, the next write gets 4.
  stdfs::create_symlink(ws_ / "nowhere", team("d20500-zazolc-gesla-jazn-2.md"));
  Harness::write(team("d20500-zazolc-gesla-jazn-3.md"), "team");
  EXPECT_EQ(*write("zazolc gesla jazn"), "d20500-zazolc-gesla-jazn-4.md");
  // Nothing of "?!" survives the reduction, so the name is the prefix and its hyphen. The repeat
  // adds "-1" to that, hence two hyphens.
  EXPECT_EQ(*write("?!"), "d20500-.md");
  EXPECT_EQ(*write("?!"), "d20500--1.md");
  EXPECT_EQ(Harness::read(team("d20500-zazolc-gesla-jazn-3.md")), "team");

  Harness::write(ws_ / "blocked/.quorvance", "a file where the folder belongs");
  EXPECT_FALSE(write_private_body(ws_, "blocked", "d1", "s", "b").ok());
}

TEST_F(CardFiles, PromotionEditsOnlyTheFrontMatter) {
  // The body repeats the visibility line's words, so a replacement over the whole text would show
  // up in the comparison.
  const std::string card = "---\nkind: k\nvisibility: private\n---\n\nSet visibility: private in the file.\n";
  Harness::write(priv("a.md"), card);
  ASSERT_TRUE(promote_fact_as(ws_, "acme", "a.md", "a.md", 1772366400).ok());
  EXPECT_FALSE(stdfs::exists(priv("a.md")));
  EXPECT_EQ(Harness::read(team("a.md")),
            "---\nkind: k\nvisibility: team\nshared_at: 1772366400\n---\n\nSet visibility: private in the file.\n");

  // Another name; a card without the line moves unchanged.
  Harness::write(priv("b.md"), "no front matter, visibility: private\n");
  ASSERT_TRUE(promote_fact_as(ws_, "acme", "b.md", "renamed.md", 5).ok());
  EXPECT_EQ(Harness::read(team("renamed.md")), "no front matter, visibility: private\n");
  // The renamed card has no shared_at line and is still listed, so the list does not depend on
  // that line. Entries are relative to the project folder and use the new name.
  EXPECT_EQ(shared_by_me(ws_ / "acme"), (std::vector<std::string>{"knowledge/a.md", "knowledge/renamed.md"}));
}

TEST_F(CardFiles, PromotionRefusals) {
  Harness::write(priv("c.md"), "private");
  Harness::write(team("c.md"), "team");
  EXPECT_EQ(promote_fact_as(ws_, "acme", "c.md", "c.md", 1).error(), "fact_file_exists");
  // A refused promotion must leave both copies as they were, neither overwriting the team's card
  // nor removing the private one.
  EXPECT_EQ(Harness::read(team("c.md")), "team");
  EXPECT_EQ(Harness::read(priv("c.md")), "private");

  EXPECT_EQ(promote_fact_as(ws_, "acme", "gone.md", "gone.md", 1).error(), "fact_gone");
  stdfs::create_symlink(ws_ / "outside.md", priv("link.md"));
  // Once this is written the link leads to a real file, yet promotion still answers fact_gone: a
  // link in the private folder does not count as a card, so outside content cannot be shared
  // through it.
  Harness::write(ws_ / "outside.md", "secret");
  EXPECT_EQ(promote_fact_as(ws_, "acme", "link.md", "link.md", 1).error(), "fact_gone");
  // Source and target names pass the same check: not empty, no slash of either kind, no leading
  // dot, and an .md ending.
  for (const std::string bad : {"", "a/b.md", "a\\b.md", ".c.md", "..", "c.txt", "c"}) {
    EXPECT_EQ(promote_fact_as(ws_, "acme", bad, "c2.md", 1).error(), "bad_fact_file") << bad;
    EXPECT_EQ(promote_fact_as(ws_, "acme", "c.md", bad, 1).error(), "bad_fact_file") << bad;
  }
  Harness::write(priv("bin.md"), "\xff\xfe");
  EXPECT_FALSE(promote_fact_as(ws_, "acme", "bin.md", "bin.md", 1).ok());
  EXPECT_FALSE(stdfs::exists(team("bin.md")));
  // None of the refusals above may leave an entry behind.
  EXPECT_TRUE(shared_by_me(ws_ / "acme").empty());
}

TEST_F(CardFiles, RevertRemovesTheDecisionsCard) {
  Harness::write(priv("k.md"), "edited by hand");
  Harness::write(team("s.md"), "team");
  Harness::write(priv("s.md"), "a private card of the same name stays");
  // The decision picks the folder: "keep" removes the private card, even one edited by hand, and
  // "share" removes the team's.
  ASSERT_TRUE(revert_fact_files(ws_, "acme", FactDecision{"keep", "k.md", 1, "single", {}}).ok());
  ASSERT_TRUE(revert_fact_files(ws_, "acme", FactDecision{"share", "s.md", 1, "single", {}}).ok());
  EXPECT_FALSE(stdfs::exists(priv("k.md")));
  EXPECT_FALSE(stdfs::exists(team("s.md")));
  EXPECT_TRUE(stdfs::exists(priv("s.md")));
  // Already gone, or no card at all: nothing to do.
  EXPECT_TRUE(revert_fact_files(ws_, "acme", FactDecision{"keep", "k.md", 1, "single", {}}).ok());
  EXPECT_TRUE(revert_fact_files(ws_, "acme", FactDecision{"reject", {}, 1, "single", {}}).ok());
  for (const std::string bad : {"", "../s.md", "a\\b.md", ".hidden.md"})
    EXPECT_EQ(revert_fact_files(ws_, "acme", FactDecision{"keep", bad, 1, "single", {}}).error(), "bad_fact_file") << bad;
  // An empty name would point at the folder itself, so this makes sure the refused calls did not
  // delete it.
  EXPECT_TRUE(stdfs::exists(priv()));
}

}  // namespace
}  // namespace qvx::curation
