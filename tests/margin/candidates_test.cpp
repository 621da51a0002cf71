#include "margin/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "util/clock.h"

namespace qvx::margin {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

TEST(MarginClip, CollapsesAndCutsAtSixHundredCharacters) {
  const std::string six_hundred = std::string(599, 'a') + "ż";
  const std::pair<std::string, std::string> cases[] = {
      {"  a \n\t b\u00a0\u2003c  ", "a b c"},
      {six_hundred, six_hundred},
      {six_hundred + "b", six_hundred + "…"},
      {std::string(599, 'a') + " b", std::string(599, 'a') + "…"},  // the cut lands on a blank
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clip(in), want) << in.size();
}

TEST(MarginDay, DatesAndUnixSeconds) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"2024-03-05", "2024-03-05"},
      {"  2024-03-05T10:00:00Z ", "2024-03-05"},
      {"2024-02-29", "2024-02-29"},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"1700000000", local_date(1700000000)},
      {"+86400", local_date(86400)},
      {"1", local_date(1)},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"185542587187199", local_date(185542587187199)},
      {"185542587187200", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"wczoraj", std::nullopt},
      {"12 34", std::nullopt},
      {"2024-03-0\xc5\xbc", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(day(in), want) << in;
}

class Candidates : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = h_.make_workspace();
    alpha_ = h_.make_project(ws_, "Alpha");
    doc_ = alpha_ / "docs" / "plan.md";
    Harness::write(doc_, "# Plan\n");
  }
  void note(const std::string& name, const std::string& text) { Harness::write(alpha_ / "knowledge" / name, text); }
  ordered_json ask(const std::string& text, json limit = nullptr, bool sphere = false, stdfs::path file = {}) {
    return h_.ok("knowledge_candidates", {{"file", (file.empty() ? doc_ : file).string()},
                                          {"text", text},
                                          {"sphere", sphere},
                                          {"limit", limit}});
  }
  static std::vector<std::string> ids(const ordered_json& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c["id"]);
    return out;
  }
  // A collection folder with its .config and sync state.
  stdfs::path collection(const std::string& team, const std::string& name, int id) {
    const stdfs::path dir = ws_ / ".quorvance" / "knowledge" / team / name;
    Harness::write(dir / ".config", "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\"}");
    Harness::write(dir / ".sync-state.json", "{\"lastSync\":\"2026-01-01T00:00:00Z\"}");
    return dir;
  }
  void enable(std::vector<uint32_t> ids) {
    ASSERT_TRUE(h_.update_config([&](AppConfig& c) { c.enabled_collection_ids = ids; }).ok());
  }

  Harness h_;
  stdfs::path ws_, alpha_, doc_;
};

TEST_F(Candidates, LimitIsCappedAtSix) {
  for (int i = 0; i < 8; ++i) note("n" + std::to_string(i) + ".md", "Budżet projektu na rok.\n");
  const std::pair<json, size_t> cases[] = {{10, 6}, {0, 0}, {nullptr, 6}, {2, 2}, {6, 6}};
  for (const auto& [limit, n] : cases) EXPECT_EQ(ask("budżet", limit).size(), n) << limit.dump();
  EXPECT_EQ(h_.fail("knowledge_candidates", {{"file", (ws_ / ".." / "x.md").string()}, {"text", "budżet"}, {"sphere", false}}),
            "Path outside workspace");
}

TEST_F(Candidates, NoteFieldsAndWhatEntersThePool) {
  note("a.md",
       "---\nauthor: Ala\ncaptured: 1700000000\nsource_session: s1\n---\n# Cennik usług\n\n"
       "Stawka godzinowa\nwynosi 120 zł.\n\n> Stawka tajna, ¶2\n\nDrugi akapit o rabatach.\n");
  note("b.md", "---\ncaptured: wczoraj\ndate: 2024-01-01\nsource_doc: docs/x.md\n---\n# Stawka sama\n");
  note("c.md", "---\ndate: 2024-05-06T12:00\nshared_at: 1\n---\nStawka bez tytułu.\n");
  note("d.md", "---\nkind: fact\n---\n\n");               // neither heading nor paragraph
  note("index.md", "Stawka w indeksie.\n");
  note(".hidden.md", "Stawka ukryta.\n");
  note("e.txt", "Stawka w tekście.\n");
  note("f.md", "---\nx: a---b\n---\nStawka po bloku.\n");  // "---" inside a value does not close it
  Harness::write(alpha_ / "knowledge" / "g.md" / "x", "");   // a folder named like a note
  note("bad.md", "Stawka \xff\n");

  auto list = ask("stawka", 10);
  ASSERT_EQ(ids(list), (std::vector<std::string>{"knowledge/b.md", "knowledge/c.md", "knowledge/f.md", "knowledge/a.md"}))
      << list.dump();
  const auto& a = list[3];
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "text", "source", "author", "approvedBy", "governed",
                                            "date", "origin", "collectionId"}));
  EXPECT_EQ(a.dump(), ordered_json({{"id", "knowledge/a.md"},
                                    {"kind", "note"},
                                    {"title", "Cennik usług"},
                                    {"text", "Stawka godzinowa wynosi 120 zł."},
                                    {"source", "knowledge/a.md"},
                                    {"author", "Ala"},
                                    {"approvedBy", nullptr},
                                    {"governed", false},
                                    {"date", local_date(1700000000)},
                                    {"origin", "z sesji"},
                                    {"collectionId", nullptr}})
                          .dump());
  // A heading alone is the text; a word in `captured` gives no date and
  // the later keys are not tried.
  EXPECT_EQ(list[0]["text"], "Stawka sama");
  EXPECT_TRUE(list[0]["date"].is_null());
  EXPECT_EQ(list[0]["origin"], "z dokumentu");
  EXPECT_EQ(list[1]["date"], "2024-05-06");
  EXPECT_TRUE(list[1]["title"].is_null());
  EXPECT_TRUE(list[1]["origin"].is_null());
  EXPECT_EQ(list[2]["text"], "Stawka po bloku.");

  // Quotation lines are not searched.
  EXPECT_TRUE(ask("tajna").empty());
  // A sub-heading and list items belong to the paragraph.
  note("h.md", "## Zasady\n- pierwsza reguła\n");
  EXPECT_EQ(ask("reguła")[0]["text"], "## Zasady - pierwsza reguła");
}

TEST_F(Candidates, TheEditedDocumentIsNotItsOwnCandidate) {
  note("own.md", "Harmonogram wdrożenia.\n");
  note("other.md", "Harmonogram testów.\n");
  EXPECT_EQ(ids(ask("harmonogram", nullptr, false, alpha_ / "knowledge" / "own.md")),
            std::vector<std::string>{"knowledge/other.md"});
  // Outside any project there are no notes.
  Harness::write(ws_ / "loose.md", "x");
  EXPECT_TRUE(ask("harmonogram", nullptr, false, ws_ / "loose.md").empty());
}

TEST_F(Candidates, CollectionCardsOnlyWithSphereAndWhenEnabled) {
  const auto sales = collection("Zespół", "Sprzedaż", 7);
  Harness::write(sales / "k1.md",
                 "---\nid: k-1\nimportance: 0.9\ngoverned: true\napprovedBy: Ewa\nupdated: 2025-02-03\n"
                 "queries:\n  - ile kosztuje wdrożenie\n---\n# Koszt wdrożenia\n\nWdrożenie kosztuje 5000 zł.\n");
  Harness::write(sales / "k2.md", "---\nid: k-2\napproved_by: Jan\napprovedBy: Ewa\n---\n# Wdrożenie pilotażowe\n");
  Harness::write(sales / "_index.md", "---\nid: idx\n---\nwdrożenie\n");
  Harness::write(sales / "plain.md", "no front matter wdrożenie\n");
  Harness::write(collection("Zespół", "Wyłączona", 8) / "k3.md", "---\nid: k-3\n---\nwdrożenie\n");
  Harness::write(ws_ / ".quorvance/knowledge/Zespół/Bez config/k4.md", "---\nid: k-4\n---\nwdrożenie\n");
  enable({7});

  EXPECT_TRUE(ask("wdrożenie", nullptr, false).empty());
  EXPECT_FALSE(h_.app().state<margin::sphere_index::Cache>().entry.has_value());  // no collection was read

  auto list = ask("wdrożenie", nullptr, true);
  ASSERT_EQ(ids(list), (std::vector<std::string>{"k-2", "k-1"})) << list.dump();
  EXPECT_EQ(list[1].dump(), ordered_json({{"id", "k-1"},
                                          {"kind", "card"},
                                          {"title", "Koszt wdrożenia"},
                                          {"text", "Wdrożenie kosztuje 5000 zł."},
                                          {"source", "Sprzedaż"},
                                          {"author", nullptr},
                                          {"approvedBy", "Ewa"},
                                          {"governed", true},
                                          {"date", "2025-02-03"},
                                          {"origin", nullptr},
                                          {"collectionId", 7}})
                                .dump());
  EXPECT_EQ(list[0]["approvedBy"], "Jan");
  EXPECT_EQ(list[0]["text"], "Wdrożenie pilotażowe");  // no statement: the title
  // The queries are searched too.
  EXPECT_EQ(ids(ask("kosztuje", nullptr, true)), std::vector<std::string>{"k-1"});
}

TEST_F(Candidates, EqualScoresPutNotesFirstThenFileNames) {
  const auto dir = collection("T", "C", 1);
  Harness::write(dir / "k.md", "---\nid: k\n---\n# Cennik\n\nStawka godzinowa\n");
  note("b.md", "# Cennik\n\nStawka godzinowa\n");
  note("a.md", "# Cennik\n\nStawka godzinowa\n");
  enable({1});
  EXPECT_EQ(ids(ask("cennik stawka", nullptr, true)), (std::vector<std::string>{"knowledge/a.md", "knowledge/b.md", "k"}));
}

// One card id filed in two collections, or in one collection downloaded
// under two teams, is one candidate: the first collection in order gives it.
TEST_F(Candidates, ACardHeldTwiceIsOfferedOnce) {
  const std::string card = "---\nid: k-1\n---\n# Oferta\n\nOferta dla klienta.\n";
  Harness::write(collection("A-team", "Oferty", 1) / "k1.md", card);
  Harness::write(collection("B-team", "Oferty", 1) / "k1.md", card);
  Harness::write(collection("B-team", "Sprzedaż", 2) / "copy.md", card);
  Harness::write(collection("B-team", "Sprzedaż", 2) / "k2.md", "---\nid: k-2\n---\n# Oferta druga\n");
  enable({1, 2});
  auto list = ask("oferta", nullptr, true);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"k-1", "k-2"})) << list.dump();
  EXPECT_EQ(list[0]["source"], "Oferty");
}

TEST_F(Candidates, CardsAreReadOnceUntilTheSyncStateChanges) {
  const auto dir = collection("T", "C", 1);
  const auto card = dir / "k.md";
  Harness::write(card, "---\nid: k\n---\n# Oferta\n\nPierwsza wersja oferty.\n");
  enable({1});
  EXPECT_EQ(ask("oferta", nullptr, true)[0]["text"], "Pierwsza wersja oferty.");

  // Rewritten in place: neither the folder's nor the state file's time moves.
  std::ofstream(card, std::ios::trunc) << "---\nid: k\n---\n# Oferta\n\nDruga wersja oferty.\n";
  EXPECT_EQ(ask("oferta", nullptr, true)[0]["text"], "Pierwsza wersja oferty.");

  // A sync rewrites the state file: the next call reads the cards again.
  const auto later = stdfs::last_write_time(dir / ".sync-state.json") + std::chrono::seconds(5);
  stdfs::last_write_time(dir / ".sync-state.json", later);
  EXPECT_EQ(ask("oferta", nullptr, true)[0]["text"], "Druga wersja oferty.");

  // Disabling the collection changes the key as well.
  enable({});
  EXPECT_TRUE(ask("oferta", nullptr, true).empty());
}

TEST_F(Candidates, LinksOutOfTheWorkspaceAreNotFollowed) {
  testing::TempDir outside;
  Harness::write(outside.path() / "secret.md", "Hasło do serwera.\n");
  Harness::write(outside.path() / "C" / ".config", "{\"id\":1}");
  Harness::write(outside.path() / "C" / "k.md", "---\nid: k\n---\nHasło karty.\n");
  stdfs::create_directories(alpha_ / "knowledge");
  stdfs::create_symlink(outside.path() / "secret.md", alpha_ / "knowledge" / "secret.md");
  stdfs::create_directories(ws_ / ".quorvance/knowledge/T");
  stdfs::create_directory_symlink(outside.path() / "C", ws_ / ".quorvance/knowledge/T/C");
  note("inside.md", "Hasło wewnątrz.\n");
  stdfs::create_symlink(alpha_ / "knowledge" / "inside.md", alpha_ / "knowledge" / "linked.md");
  enable({1});
  EXPECT_EQ(ids(ask("hasło", nullptr, true)), (std::vector<std::string>{"knowledge/inside.md", "knowledge/linked.md"}));
}


// The notes are kept parsed between calls; after each change a call must
// answer what a fresh process answers.
TEST_F(Candidates, KeptNotesFollowTheFiles) {
  const stdfs::path beta = h_.make_project(ws_, "Beta");
  Harness::write(beta / "knowledge" / "z.md", "Oferta Bety.\n");
  const stdfs::path ws2 = h_.make_workspace("ws2");
  Harness::write(ws2 / "Alpha" / "_project.md", "---\nstatus: active\n---\n# Alpha\n");
  Harness::write(ws2 / "Alpha" / "knowledge" / "y.md", "Oferta z drugiego miejsca.\n");
  ASSERT_TRUE(h_.update_config([&](AppConfig& c) { c.workspace_root = ws_; }).ok());
  const stdfs::path knowledge = alpha_ / "knowledge";
  struct Step {
    const char* name;
    std::function<void()> change;
    stdfs::path file;
    std::vector<std::string> texts;
  };
  const std::vector<Step> steps = {
      {"first read", [&] {
         note("a.md", "Oferta pierwsza.\n");
         note("b.md", "Oferta druga, dłuższa.\n");
       }, doc_,
       {"Oferta pierwsza.", "Oferta druga, dłuższa."}},
      {"edited in place", [&] { note("a.md", "Oferta pierwsza, poprawiona.\n"); }, doc_,
       {"Oferta druga, dłuższa.", "Oferta pierwsza, poprawiona."}},
      {"replaced by a rename", [&] {
         Harness::write(knowledge / "a.tmp", "Oferta nowa.\n");
         stdfs::rename(knowledge / "a.tmp", knowledge / "a.md");
       }, doc_, {"Oferta nowa.", "Oferta druga, dłuższa."}},
      {"deleted", [&] { stdfs::remove(knowledge / "b.md"); }, doc_, {"Oferta nowa."}},
      {"added", [&] { note("c.md", "Oferta trzecia.\n"); }, doc_, {"Oferta nowa.", "Oferta trzecia."}},
      {"emptied", [&] { note("a.md", ""); }, doc_, {"Oferta trzecia."}},
      {"another project", [] {}, beta / "plan.md", {"Oferta Bety."}},
      {"back to the first", [] {}, doc_, {"Oferta trzecia."}},
      {"another workspace", [&] {
         ASSERT_TRUE(h_.update_config([&](AppConfig& c) { c.workspace_root = ws2; }).ok());
       }, ws2 / "Alpha" / "plan.md", {"Oferta z drugiego miejsca."}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    Harness::write(step.file, "# Plan\n");
    const json args = {{"file", step.file.string()}, {"text", "oferta"}, {"sphere", false}, {"limit", nullptr}};
    const auto kept = h_.ok("knowledge_candidates", args);
    AppState fresh(h_.app().folders());
    auto answer = margin::cmd_knowledge_candidates(fresh, CommandArgs(args));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(kept.dump(), answer->dump());
    std::vector<std::string> texts;
    for (const auto& c : kept) texts.push_back(c["text"]);
    std::vector<std::string> want = step.texts;
    std::sort(texts.begin(), texts.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(texts, want);
  }
}

}  // namespace
}  // namespace qvx::margin
