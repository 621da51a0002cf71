#include "curation/lens.h"

#include <gtest/gtest.h>

namespace qvx::curation {
namespace {

std::string line_of(char who, size_t bytes) {
  std::string s = std::string(1, who) + ": ";
  s.resize(bytes, 'x');
  return s;
}

std::vector<size_t> sizes(const std::vector<Fragment>& fs) {
  std::vector<size_t> out;
  for (const auto& f : fs) out.push_back(f.text.size());
  return out;
}

std::vector<std::string> texts(const std::vector<const Fragment*>& fs) {
  std::vector<std::string> out;
  for (const auto* f : fs) out.push_back(f->text);
  return out;
}

TEST(LensDescription, KeepsOnlyTheLinesThatSaySomething) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"front matter, heading, placeholders",
       "---\ntitle: Acme\ncuration: on\n---\n# Acme\n\n2\u20134 sentences: what and why, for whom, and what success "
       "looks like.\n- Goal 1\n  Sklep z kawą dla biur.  \n",
       "Sklep z kawą dla biur."},
      {"unclosed block keeps its opening line", "---\ntitle: x\nOpis\n", "---\ntitle: x\nOpis"},
      {"no front matter", "  Pierwsza  \r\n#tag heading\n- ...\n...\n- Goal 2\nDruga", "Pierwsza\nDruga"},
      {"CR LF opening is no block", "---\r\ntitle: x\r\n---\r\nOpis", "---\ntitle: x\n---\nOpis"},
      {"rest of the closing line stays", "---\na: b\n--- tail\nbody", "tail\nbody"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(description(c.in), c.out) << c.name;
}

TEST(LensFragments, CutsWholeLinesAtThreeThousandBytes) {
  std::string short999, short1000;
  for (int i = 0; i < 7; ++i) {
    short999 += line_of('U', 999) + "\n";
    short1000 += "  " + line_of('A', 1000) + "  \r\n";
  }
  auto a = fragments("s", 7, short999);
  EXPECT_EQ(sizes(a), (std::vector<size_t>{3000, 3000, 1000}));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[2].seq, 2u);
  EXPECT_EQ(a[2].label, "s");
  EXPECT_EQ(a[2].session_key, 7u);
  EXPECT_EQ(sizes(fragments("s", 0, short1000)), (std::vector<size_t>{2002, 2002, 2002, 1001}));

  // A line longer than the cut is never split and stands alone.
  auto b = fragments("s", 0, "U: one\n" + line_of('A', 5000) + "\nU: two\n");
  EXPECT_EQ(sizes(b), (std::vector<size_t>{7, 5001, 7}));
  EXPECT_EQ(b[1].seq, 1u);

  EXPECT_TRUE(fragments("s", 0, "T: Read a.md\nS: [k1] Karta\nU:\nX: other\n\n").empty());
}

TEST(LensSelect, MarkersAloneNeedTwoStems) {
  std::vector<Fragment> fs = {
      {"s", "U: decyzja decyzja decyzja\n", 0, 0},  // one stem, however often
      {"s", "U: decyzja i plan\n", 0, 1},           // "plan" at the end has no blank after it
      {"s", "U: plan decyzja\n", 0, 2},
      {"s", "U: PODJĘTO DECYZJĘ, KOSZT\n", 0, 3},  // lower-cased before the search
  };
  EXPECT_EQ(texts(select(fs, "", 1000)), (std::vector<std::string>{fs[2].text, fs[3].text}));
  // A lens word admits a fragment without any marker.
  std::vector<Fragment> lensed = {{"s", "U: faktury dla hurtowni\n", 0, 0}, {"s", "U: cena\n", 0, 1}};
  EXPECT_EQ(texts(select(lensed, "Faktury i rozliczenia", 1000)), (std::vector<std::string>{lensed[0].text}));
  EXPECT_TRUE(select({}, "lens", 1000).empty());
}

TEST(LensSelect, BudgetTiesAndSessionOrder) {
  Fragment best{"b", "U: decyzja koszt termin i jeszcze dużo tekstu\n", 9, 0};  // three stems
  Fragment second{"a", "U: decyzja koszt\n", 1, 0};                                 // two stems
  std::vector<Fragment> fs = {best, second};
  EXPECT_TRUE(select(fs, "", second.text.size() - 1).empty());
  // The best does not fit; the next, shorter one still does.
  EXPECT_EQ(texts(select(fs, "", best.text.size() - 1)), (std::vector<std::string>{second.text}));
  // Both fit: the older session comes first although it scored lower.
  EXPECT_EQ(texts(select(fs, "", 1000)), (std::vector<std::string>{second.text, best.text}));

  // Equal scores are taken in list order.
  std::vector<Fragment> tie = {{"x", "U: umowa z klientem\n", 5, 0}, {"y", "U: klient i umowa\n", 1, 0}};
  EXPECT_EQ(texts(select(tie, "", 25)), (std::vector<std::string>{tie[0].text}));
  // Within one key, label then seq decide.
  std::vector<Fragment> same = {{"b", "U: decyzja koszt\n", 3, 0}, {"a", "U: decyzja koszt 2\n", 3, 1},
                                {"a", "U: decyzja koszt 1\n", 3, 0}};
  EXPECT_EQ(texts(select(same, "", 1000)), (std::vector<std::string>{same[2].text, same[1].text, same[0].text}));
}

TEST(LensFit, HeadingsAndCardBlock) {
  std::string digest =
      "U: wstęp: decyzja i koszt\n"
      "--- sesja a ---\nU: decyzja: koszt 10 zł\nT: Read x\nS: [k1] Cennik\n"
      "--- sesja b ---\nA: ustalono termin i cenę\nS: [k1] Cennik\n  S: [k2] Terminy  \n"
      "--- sesja a ---\nU: zamiast planu decyzja\n";
  auto fitted = fit_to_lens(digest, "", 60000);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(*fitted,
            "U: wstęp: decyzja i koszt\n"
            "--- sesja a ---\nU: decyzja: koszt 10 zł\n"
            "--- sesja b ---\nA: ustalono termin i cenę\n"
            "--- sesja a ---\nU: zamiast planu decyzja\n"
            "--- karty sfery czytane w sesjach ---\nS: [k1] Cennik\nS: [k2] Terminy\n");

  // Consecutive fragments of one session get one heading; the card block is
  // cut to a tenth of the budget in characters.
  std::string two = "--- sesja s ---\n" + line_of('U', 2990) + " decyzja koszt\nU: decyzja koszt\nS: [k1] Ćma\n";
  auto one_heading = fit_to_lens(two, "", 3590);
  ASSERT_TRUE(one_heading);
  EXPECT_EQ(*one_heading, "--- sesja s ---\n" + line_of('U', 2990) +
                              " decyzja koszt\nU: decyzja koszt\n--- karty sfery czytane w sesjach ---\nS: [k1] Ćma\n");
  // A tenth of 3,100 is 310 characters of the block (612 bytes here); what
  // is left after it and the headings' room fits only the short fragment.
  std::string wide_card = "S: [k1] ";
  for (int i = 0; i < 400; ++i) wide_card += "ż";
  std::string wide = "--- sesja s ---\n" + line_of('U', 2990) + " decyzja koszt\nU: decyzja koszt\n" + wide_card;
  auto cut = fit_to_lens(wide, "", 3100);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, "--- sesja s ---\nU: decyzja koszt\n--- karty sfery czytane w sesjach ---\n" +
                      wide_card.substr(0, 8 + 302 * 2));

  EXPECT_FALSE(fit_to_lens("--- sesja a ---\nT: Bash ls\nS: [k1] Cennik\n", "", 60000));
  EXPECT_FALSE(fit_to_lens("", "lens", 60000));
}

}  // namespace
}  // namespace qvx::curation
