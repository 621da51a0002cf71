/*
 * Builds small folder trees in a temporary directory and checks three readings of them: the text
 * of a card file as a record, a knowledge root as an ordered list of collections with their cards,
 * and a collection's id as the id of its team. The listing hangs on `.config` files two levels
 * below the root. The team lookup also needs one a level higher, in the team folder itself. The
 * tests share no state, so each tree holds just the cases its own test needs.
 */
#include "knowledge/collections.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace qvx::knowledge {
namespace {

using testing::Harness;

// `importance` goes in as raw text, so a test can pass "nan" as well as a number. Without a body
// the card has neither a heading nor a statement.
std::string card(const std::string& id, const std::string& importance, const std::string& body = "") {
  return "---\nid: " + id + "\nimportance: " + importance + "\n---\n" + body;
}

TEST(CardMeta, ParsesFrontMatterTitleAndStatement) {
  auto c = parse_card_meta(
      "---\nid: k-1\ntype: gotcha\nimportance: 0.8\nconfidence: high\ngoverned: True\nsource: portal\n"
      "queries: [ceny, rabat]\n---\n\r\n# # Cennik  \r\nRabat 5%.\n## Szczegóły\n\n",
      "/k/a.md");
  ASSERT_TRUE(c);
  // The heading line is "# # Cennik  \r": both marks, the blanks and the carriage return are
  // stripped, and the empty lines before it do not hide it.
  EXPECT_EQ(c->title, "Cennik");
  EXPECT_EQ(c->statement, "Rabat 5%.\n## Szczegóły");
  EXPECT_EQ(c->card_type, "gotcha");
  EXPECT_EQ(c->importance, 0.8);
  // "high" is no number and counts as 0.0. "True" is not the lowercase "true" that the second card
  // uses, so the card is not governed.
  EXPECT_EQ(c->confidence, 0.0);
  EXPECT_FALSE(c->governed);
  // Compared as text, so the order of the keys counts too, and the absent section must appear as
  // null.
  EXPECT_EQ(jsonx::compact(c->to_json()),
            R"({"id":"k-1","title":"Cennik","cardType":"gotcha","importance":0.8,"confidence":0.0,"governed":false,)"
            R"("source":"portal","statement":"Rabat 5%.\n## Szczegóły","queries":["ceny","rabat"],"section":null,)"
            R"("path":"/k/a.md"})");

  // Only "##" headings: they stay in the statement and the id is the title.
  auto bare = parse_card_meta("---\nid: k2\ngoverned: true\nimportance: nan\n---\n## Tylko\ntekst", "p");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, "k2");
  EXPECT_EQ(bare->statement, "## Tylko\ntekst");
  EXPECT_EQ(bare->card_type, "fact");
  EXPECT_TRUE(bare->governed);
  // JSON has no NaN, so it goes out as null.
  EXPECT_TRUE(bare->to_json()["importance"].is_null());

  // No card without front matter, and none when the front matter lacks an id.
  EXPECT_FALSE(parse_card_meta("# Bez front matter\n", "p"));
  EXPECT_FALSE(parse_card_meta("---\ntitle: x\n---\nbody", "p"));
}

TEST(Collections, WalksTeamsCollectionsAndCards) {
  testing::TempDir tmp;
  auto k = tmp.path();
  auto beta = k / "zespół" / "beta";
  Harness::write(beta / ".config", R"({"id":7,"name":"Ceny"})");
  Harness::write(beta / ".sync-state.json", R"({"lastSync":"2026-12-01T10:00:00Z"})");
  Harness::write(beta / "b.md", card("b", "0.9", "# B\nbee"));
  // Ties with b.md at 0.9 and is written after it, so a before b in the result comes from sorting
  // and not from creation order.
  Harness::write(beta / "a.md", card("a", "0.9"));
  Harness::write(beta / "c.md", card("c", "0.5"));
  Harness::write(beta / "n.md", card("n", "nan"));
  // This card and the other skipped ones with importance 1 would lead the list if they were taken
  // for cards, so a wrong match shows at once.
  Harness::write(beta / "_index.md", card("index", "1"));
  Harness::write(beta / ".hidden.md", card("hidden", "1"));
  Harness::write(beta / "UP.MD", card("up", "1"));
  Harness::write(beta / "noid.md", "---\ntitle: x\n---\n");
  Harness::write(beta / "sources" / "s.md", card("s", "1"));
  auto alpha = k / "zespół" / "alpha-folder";
  Harness::write(alpha / ".config", R"({"id":3})");
  Harness::write(k / "aaa" / "x" / ".config", R"({"id":9,"name":"X"})");
  Harness::write(k / ".cache" / "y" / ".config", R"({"id":10})");
  int n = 0;
  // Text, a negative number, a fraction and a file that is not JSON: none gives a usable id, so
  // none of these folders is a collection.
  for (const char* bad : {R"({"id":"4"})", R"({"id":-1})", R"({"id":1.5})", "not json"})
    Harness::write(k / "zespół" / ("bad" + std::to_string(n++)) / ".config", bad);
  std::filesystem::create_directories(k / "zespół" / "no-config");

  auto all = list_collections(k);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].team, "aaa");
  EXPECT_EQ(all[1].name, "Ceny");
  EXPECT_EQ(all[2].name, "alpha-folder");  // no name: the folder's; "C" < "a" byte-wise
  EXPECT_FALSE(all[2].last_sync);
  EXPECT_EQ(all[1].last_sync, "2026-12-01T10:00:00Z");
  EXPECT_EQ(all[1].collection_id, 7u);
  EXPECT_EQ(all[1].path, beta.string());
  std::vector<std::string> ids;
  for (const auto& c : all[1].cards) ids.push_back(c.id);
  // Highest importance first, equal ones by name, and NaN after every real number.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "n"}));
  EXPECT_EQ(all[1].cards[1].path, (beta / "b.md").string());
  EXPECT_EQ(jsonx::compact(all[0].to_json()),
            R"({"team":"aaa","name":"X","collectionId":9,"path":")" + (k / "aaa" / "x").string() +
                R"(","lastSync":null,"cards":[]})");

  EXPECT_TRUE(list_collections(k / "missing").empty());
  EXPECT_TRUE(read_collection_cards(k / "missing").empty());
}

TEST(Collections, TeamOfACollectionComesFromItsTeamFolder) {
  testing::TempDir tmp;
  auto k = tmp.path();
  Harness::write(k / "alfa" / ".config", R"({"id":12,"name":"Alfa"})");
  Harness::write(k / "alfa" / "ceny" / ".config", R"({"id":7,"name":"Ceny"})");
  Harness::write(k / "bez" / "x" / ".config", R"({"id":8})");           // team without .config
  Harness::write(k / "zla" / ".config", R"({"id":-3})");
  // The collection itself is valid, but its team's id is -3, so there is no team to report.
  Harness::write(k / "zla" / "y" / ".config", R"({"id":9})");
  Harness::write(k / ".ukryty" / ".config", R"({"id":5})");
  Harness::write(k / ".ukryty" / "z" / ".config", R"({"id":10})");
  Harness::write(k / "alfa" / "tekst" / ".config", R"({"id":"11"})");  // an id that is text matches nothing

  struct Case { uint32_t collection; std::optional<uint64_t> team; };
  for (const Case& c : {Case{7, 12}, Case{8, std::nullopt}, Case{9, std::nullopt}, Case{10, std::nullopt},
                        Case{11, std::nullopt}, Case{99, std::nullopt}}) {
    // Only 7 resolves, to the 12 in `alfa/.config`; 99 occurs in no `.config` at all.
    EXPECT_EQ(team_id_for_collection(k, c.collection), c.team) << c.collection;
  }
  EXPECT_EQ(team_id_for_collection(k / "missing", 7), std::nullopt);
}

}  // namespace
}  // namespace qvx::knowledge
