#include "knowledge_pages/pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/harness.h"
#include "support/tree.h"

namespace qvx::knowledge_pages {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

const stdfs::path kGolden = stdfs::path(qvx::testing::source_dir()) / "tests/knowledge_pages/golden";

PagesResponse answer_of(const std::string& body) {
  auto r = read_pages_response(body);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : PagesResponse{};
}

DesktopPage page(int64_t id, std::string slug, std::string title = "T") {
  DesktopPage p;
  p.id = id;
  p.number = static_cast<uint32_t>(id > 0 ? id : 1);
  p.slug = std::move(slug);
  p.title = std::move(title);
  return p;
}

std::string page_file(uint32_t collection) {
  return "---\npage_id: 1\ncollection_id: " + std::to_string(collection) + "\n---\n\n# x\n";
}

// The golden text, or (with QVX_UPDATE_GOLDEN set) the text written there.
void expect_golden(const std::string& name, const std::string& got) {
  const stdfs::path p = kGolden / name;
  if (std::getenv("QVX_UPDATE_GOLDEN")) Harness::write(p, got);
  EXPECT_EQ(got, Harness::read(p)) << name;
}

TEST(PageStemTest, SlugsBecomeSafeAsciiStems) {
  const std::string letters79(79, 'a');
  struct Case {
    std::string slug;
    int64_t id;
    std::string want;
  } cases[] = {
      {"Zażółć gęślą jaźń", 1, "zazolc-gesla-jazn"},
      {"  Plan  Q3 / 2025  ", 1, "plan-q3-2025"},
      {"ĄĆĘŁŃÓŚŹŻ", 1, "acelnoszz"},        // upper case first lowered, then mapped
      {"Äpfel", 1, "pfel"},                 // not in the letter map, and no leading "-"
      {"", 17, "page-17"},
      {"!!! ---", -5, "page--5"},
      {letters79 + " b", 1, letters79},     // the cut ends in "-", which goes
      {std::string(100, 'x'), 1, std::string(80, 'x')},
      {"../../etc/passwd", 1, "etc-passwd"},
      {std::string("a\0b", 3), 1, "a-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_stem(c.slug, c.id), c.want) << c.slug;
}

TEST(OneLineTest, WhiteSpaceRunsBecomeOneBlank) {
  EXPECT_EQ(one_line("  a\r\n\tb\u2028c  "), "a b c");
  EXPECT_EQ(one_line("k1\nid: forged"), "k1 id: forged");
  EXPECT_EQ(one_line(" \n "), "");
}

TEST(FileCollectionIdTest, OnlyFrontMatterWithPageIdAndANumberCounts) {
  TempDir d;
  struct Case {
    std::string text;
    std::optional<uint32_t> want;
  } cases[] = {
      {"---\npage_id: 1\ncollection_id: 7\n---\n", 7u},
      {"---\npage_id: 1\ncollection_id:  +7 \n---\n", 7u},
      {"---\npage_id: 1\ncollection_id: 4294967295\n---\n", 4294967295u},
      {"---\npage_id: 1\ncollection_id: 4294967296\n---\n", std::nullopt},
      {"---\npage_id: 1\ncollection_id: -7\n---\n", std::nullopt},
      {"---\npage_id: 1\ncollection_id: 7a\n---\n", std::nullopt},
      {"---\ncollection_id: 7\n---\n", std::nullopt},  // no page_id
      {"---\npage_id: 1\n---\n", std::nullopt},
      {"# no front matter\ncollection_id: 7\n", std::nullopt},
      {"---\npage_id: 1\ncollection_id: 7\n---\n\xff\xfe", std::nullopt},  // not text
  };
  for (const auto& c : cases) {
    Harness::write(d.path() / "f.md", c.text);
    EXPECT_EQ(file_collection_id(d.path() / "f.md"), c.want) << c.text;
  }
  // A link to a page file is not a page file.
  Harness::write(d.path() / "real.md", cases[0].text);
  stdfs::create_symlink(d.path() / "real.md", d.path() / "link.md");
  EXPECT_EQ(file_collection_id(d.path() / "link.md"), std::nullopt);
  EXPECT_EQ(file_collection_id(d.path() / "missing.md"), std::nullopt);
}

TEST(PagesAnswerTest, AMissingRequiredKeyOrWrongTypeRefusesTheWholeAnswer) {
  const char* bad[] = {
      R"({"pages":[]})",
      R"({"collection":{"name":"x"},"pages":[]})",
      R"({"collection":{"id":7},"pages":[{"id":1,"number":1}]})",
      R"({"collection":{"id":7},"pages":[{"id":1,"number":1,"title":"t","version":null}]})",
      R"({"collection":{"id":7},"pages":[{"id":1,"number":1,"title":"t","version":{}}]})",
      R"({"collection":{"id":7},"pages":[{"id":1,"number":-1,"title":"t"}]})",
      R"({"collection":{"id":7},"pages":[{"id":1,"number":1,"title":"t","paragraphs":[{"index":0}]}]})",
      R"({"collection":{"id":7},"pages":[{"id":1,"number":1,"title":"t","paragraphs":[{"index":0,"anchor":"a","cards":[{}]}]}]})",
      R"({"collection":{"id":7},"pages":null})",
      R"({"collection":{"id":7},"collection":{"id":8}})",
  };
  for (const char* b : bad) EXPECT_FALSE(read_pages_response(b).ok()) << b;
  auto min = read_pages_response(R"({"collection":{"id":7},"pages":[{"id":-2,"number":3,"title":"t","extra":1}]})");
  ASSERT_TRUE(min.ok()) << min.error();
  EXPECT_EQ(min->collection.name, "");
  EXPECT_EQ(min->pages.at(0).version.number, 0u);
  EXPECT_FALSE(min->pages.at(0).version.accepted_at);
}

// One page through every rule of the layout: quoting, one-line values, the
// heading memory, anchors, cards, and the index entry beside it.
const char* kRichAnswer = R"({
  "collection": {"id": 7, "name": "Wiedza:\nzespołu"},
  "pages": [{
    "id": 41, "number": 3, "title": "Plan: Q3\n", "slug": " Plan  Q3 / 2025 ", "state": "stale",
    "version": {"number": 2, "acceptedAt": " 2025-06-01T10:00:00Z ", "acceptedBy": "Anna\nNowak"},
    "markdown": "ignored when there are paragraphs",
    "paragraphs": [
      {"index": 4, "anchor": "a--b__c", "heading": "A", "text": "Czwarty", "linking": true},
      {"index": 1, "anchor": "Sekcja 2.1 — wstęp", "heading": "A", "text": "  Pierwszy\n", "cards": [
        {"knowledgeId": "k-1", "title": "Karta", "type": "fact"}, {"knowledgeId": "k\n2"}]},
      {"index": 2, "anchor": "p2", "heading": "A", "text": "Drugi"},
      {"index": 3, "anchor": "p3", "heading": "B", "text": "Trzeci"},
      {"index": 3, "anchor": "p3b", "heading": " \n ", "text": "Trzeci bis"}
    ]
  }, {
    "id": 42, "number": 4, "title": "Bez akapitów", "slug": "", "markdown": "  \n# Sama treść\n\n"
  }, {
    "id": 43, "number": 5, "title": "Pusta", "slug": "pusta", "version": {"number": 1, "acceptedAt": " ", "acceptedBy": null},
    "markdown": " \n "
  }]
})";

TEST(WritePagesTest, PageFilesAndIndexMatchTheirGoldenFiles) {
  TempDir d;
  auto r = write_pages(d.path() / "pages", 12, answer_of(kRichAnswer), 1'700'000'000);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->written, 3u);
  EXPECT_EQ(d.names(), std::vector<std::string>{"pages"});
  expect_golden("plan-q3-2025.md", Harness::read(d.path() / "pages/plan-q3-2025.md"));
  expect_golden("page-42.md", Harness::read(d.path() / "pages/page-42.md"));
  expect_golden("pusta.md", Harness::read(d.path() / "pages/pusta.md"));
  expect_golden("collection-7.json", Harness::read(d.path() / "pages/.collection-7.json"));
  auto back = read_pages(d.path() / "pages", 7);
  ASSERT_TRUE(back);
  EXPECT_EQ(jsonx::pretty(to_json(*back)), Harness::read(d.path() / "pages/.collection-7.json"));
  for (const auto& p : back->pages) EXPECT_EQ(file_collection_id(d.path() / "pages" / *p.file), 7u) << *p.file;
}

TEST(WritePagesTest, ClashesWithOtherCollectionsAndEarlierPagesGetNewNames) {
  TempDir d;
  Harness::write(d.path() / "plan-wdrozenia.md", page_file(3));
  Harness::write(d.path() / "plan-wdrozenia-c7.md", page_file(7));  // ours: replaced
  Harness::write(d.path() / "notes.md", "no front matter");         // no collection: replaced
  PagesResponse a{{7, "c"}, {page(1, "plan wdrożenia"), page(2, "Plan Wdrożenia"), page(3, "notes"),
                                page(4, "plan-wdrożenia")}};
  auto r = write_pages(d.path(), std::nullopt, a, 1);
  ASSERT_TRUE(r.ok()) << r.error();
  auto index = read_pages(d.path(), 7);
  ASSERT_TRUE(index);
  std::vector<std::string> files;
  for (const auto& p : index->pages) files.push_back(*p.file);
  EXPECT_EQ(files, (std::vector<std::string>{"plan-wdrozenia-c7.md", "plan-wdrozenia-c7-2.md", "notes.md",
                                      "plan-wdrozenia-c7-3.md"}));
  EXPECT_EQ(Harness::read(d.path() / "plan-wdrozenia.md"), page_file(3));
  EXPECT_EQ(file_collection_id(d.path() / "notes.md"), 7u);
  EXPECT_EQ(r->removed, 0u);
}

TEST(WritePagesTest, ASecondIdenticalWriteTouchesNoPageFile) {
  TempDir d;
  const PagesResponse a = answer_of(kRichAnswer);
  ASSERT_TRUE(write_pages(d.path(), 12, a, 100).ok());
  const auto old_time = stdfs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& e : stdfs::directory_iterator(d.path())) stdfs::last_write_time(e.path(), old_time);
  auto r = write_pages(d.path(), 12, a, 200);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->written, 0u);
  EXPECT_EQ(r->unchanged, 3u);
  EXPECT_EQ(r->removed, 0u);
  for (auto name : {"plan-q3-2025.md", "page-42.md", "pusta.md"})
    EXPECT_EQ(stdfs::last_write_time(d.path() / name), old_time) << name;
  EXPECT_EQ(read_pages(d.path(), 7)->fetched_at, 200u);  // the index is always rewritten
}

TEST(WritePagesTest, OnlyThisCollectionsPageFilesAreRemoved) {
  TempDir d;
  ASSERT_TRUE(write_pages(d.path(), 1, PagesResponse{{7, ""}, {page(1, "stays"), page(2, "goes")}}, 1).ok());
  Harness::write(d.path() / "other.md", page_file(3));
  Harness::write(d.path() / "loose.md", "# a note of no collection\n");
  Harness::write(d.path() / ".hidden.md", page_file(7));
  Harness::write(d.path() / "ours.txt", page_file(7));
  stdfs::create_directory(d.path() / "folder.md");
  stdfs::create_symlink(d.path() / "goes.md", d.path() / "link.md");
  auto r = write_pages(d.path(), 1, PagesResponse{{7, ""}, {page(1, "stays")}}, 2);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->removed, 1u);
  EXPECT_EQ(d.names(), (std::vector<std::string>{".collection-7.json", ".hidden.md", "folder.md", "link.md",
                                                  "loose.md", "other.md", "ours.txt", "stays.md"}));
}

TEST(WritePagesTest, AFailedPageWriteDeletesNothingAndKeepsTheIndex) {
  TempDir d;
  ASSERT_TRUE(write_pages(d.path(), 1, PagesResponse{{7, ""}, {page(1, "old")}}, 5).ok());
  const std::string index_before = Harness::read(d.path() / ".collection-7.json");
  Harness::write(d.path() / "blocked.md" / "inside", "x");  // a folder where the second page would go
  auto r = write_pages(d.path(), 1, PagesResponse{{7, ""}, {page(2, "first"), page(3, "blocked")}}, 6);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(stdfs::exists(d.path() / "first.md"));
  EXPECT_TRUE(stdfs::exists(d.path() / "old.md"));
  EXPECT_EQ(Harness::read(d.path() / ".collection-7.json"), index_before);
}

TEST(WritePagesTest, AHiddenCollectionKeepsAnIndexWithoutPages) {
  TempDir d;
  ASSERT_TRUE(write_pages(d.path(), 1, PagesResponse{{7, "c"}, {page(1, "a"), page(2, "b")}}, 5).ok());
  auto r = write_pages(d.path(), 1, PagesResponse{{7, ""}, {}}, 6);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->removed, 2u);
  EXPECT_EQ(d.names(), std::vector<std::string>{".collection-7.json"});
  EXPECT_TRUE(read_pages(d.path(), 7)->pages.empty());
}

TEST(ReadPagesTest, AnythingButAValidIndexIsNothing) {
  TempDir d;
  EXPECT_FALSE(read_pages(d.path(), 7));
  for (const char* bad : {"", "{", "[]", R"({"collectionName":"x"})", R"({"collectionId":7,"fetchedAt":-1})",
                          R"({"collectionId":7,"pages":[{"id":1}]})"}) {
    Harness::write(d.path() / ".collection-7.json", bad);
    EXPECT_FALSE(read_pages(d.path(), 7)) << bad;
  }
  // Its own id is not compared with the file's name.
  Harness::write(d.path() / ".collection-7.json", R"({"collectionId":9})");
  auto l = read_pages(d.path(), 7);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->collection_id, 9u);
  EXPECT_EQ(l->fetched_at, 0u);
  EXPECT_FALSE(l->team_id);
}

TEST(FetchedRecentlyTest, TheGateIsNineHundredSeconds) {
  LocalPages l;
  struct Case {
    uint64_t fetched, now;
    bool recent;
  } cases[] = {{1000, 1899, true}, {1000, 1900, false}, {0, 5, false}, {5000, 10, true}, {1000, 1000, true}};
  for (const auto& c : cases) {
    l.fetched_at = c.fetched;
    EXPECT_EQ(fetched_recently(l, c.now), c.recent) << c.fetched << " " << c.now;
  }
  EXPECT_FALSE(fetched_recently(std::nullopt, 10));
}

}  // namespace
}  // namespace qvx::knowledge_pages
