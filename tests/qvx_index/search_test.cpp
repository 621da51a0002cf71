#include "qvx_index/search.h"

#include <gtest/gtest.h>

#include <map>

#include "support/harness.h"
#include "util/text.h"
#include "workspace/dbpath.h"

namespace qvx {

namespace stdfs = std::filesystem;
using qvx_index::Filters;
using qvx_index::Hit;
using qvx_index::SearchMode;
using testing::TempDir;

namespace {

// Vectors chosen by the test for each query text.
class MapEmbedder : public qvx_index::Embedder {
 public:
  std::map<std::string, qvx_index::Vector> vectors;
  Result<std::vector<qvx_index::Vector>> embed(const std::vector<std::string>& texts) const override {
    std::vector<qvx_index::Vector> out;
    for (const auto& t : texts) {
      auto it = vectors.find(t);
      if (it == vectors.end()) return err("no vector for " + t);
      out.push_back(it->second);
    }
    return out;
  }
  uint64_t dim() const override { return 4; }
  std::string model_id() const override { return "map"; }
};

struct FileRow {
  std::string rel;
  std::optional<std::string> type{}, state{}, resource{};
};

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = qvx_index::open_db(t.path() / "knowledge.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = std::move(*opened);
  }
  void file(const FileRow& f) {
    auto st = db->prepare("INSERT INTO files(rel_path,content_hash,type,state,resource) VALUES(?1,'h',?2,?3,?4)");
    ASSERT_TRUE(st.ok());
    auto opt = [](const std::optional<std::string>& v) -> qvx_index::SqlValue {
      return v ? qvx_index::SqlValue(*v) : qvx_index::SqlValue(nullptr);
    };
    st->bind(1, f.rel).bind(2, opt(f.type)).bind(3, opt(f.state)).bind(4, opt(f.resource));
    ASSERT_TRUE(st->run().ok());
  }
  int64_t chunk(const std::string& rel, const std::string& text, const std::string& section = "",
                std::optional<qvx_index::Vector> vec = std::nullopt) {
    auto st = db->prepare(
        "INSERT INTO chunks(rel_path,heading,ord,char_start,char_end,text,source_uuid,section) "
        "VALUES(?1,?2,0,3,9,?3,'u',?4)");
    EXPECT_TRUE(st.ok());
    st->bind(1, rel).bind(2, section).bind(3, text).bind(4, section);
    EXPECT_TRUE(st->run().ok());
    int64_t id = db->last_insert_rowid();
    if (vec) {
      EXPECT_TRUE(qvx_index::ensure_vec_table(*db, 4).ok());
      EXPECT_TRUE(qvx_index::insert_vec(*db, id, *vec).ok());
    }
    return id;
  }
  std::vector<std::string> paths(const Result<std::vector<Hit>>& hits) {
    EXPECT_TRUE(hits.ok()) << hits.error();
    std::vector<std::string> out;
    if (hits.ok())
      for (const auto& h : *hits) out.push_back(h.rel_path + "@" + std::to_string(static_cast<int>(h.score)));
    return out;
  }
  Result<std::vector<Hit>> search(const std::string& q, unsigned k, SearchMode m, const Filters& f = {},
                                  std::optional<std::string> section = std::nullopt) {
    return qvx_index::search(*db, q, k, m, m == SearchMode::Keyword ? nullptr : &embedder, section, f);
  }
  TempDir t;
  qvx_index::Conn db;
  MapEmbedder embedder;
};

}  // namespace

TEST(SearchMode, ParseIgnoresAsciiCaseAndDefaultsToHybrid) {
  struct Case {
    const char* text;
    SearchMode::Value want;
  } cases[] = {{"KW", SearchMode::Keyword},     {"Bm25", SearchMode::Keyword},    {"keyword", SearchMode::Keyword},
               {"Sem", SearchMode::Semantic},   {"VEC", SearchMode::Semantic},    {"semantic", SearchMode::Semantic},
               {"", SearchMode::Hybrid},        {"hybrid", SearchMode::Hybrid},   {"vector", SearchMode::Hybrid},
               {"semantics", SearchMode::Hybrid}, {" kw", SearchMode::Hybrid}};
  for (const auto& c : cases) EXPECT_EQ(SearchMode::parse(c.text), c.want) << c.text;
}

TEST(FtsMatch, QuotesEveryTokenSoUserTextIsNeverSyntax) {
  struct Case {
    const char* query;
    const char* want;
  } cases[] = {
      {"foo bar", "\"foo\" OR \"bar\""},
      {"a b", "\"a b\""},                      // no token of two characters: the whole query, one phrase
      {"  x  ", "\"  x  \""},                  // untrimmed
      {"say \"hi\" x", "\"say\" OR \"\"\"hi\"\"\""},
      {"ąę ż", "\"ąę\""},                      // characters, not bytes: ż alone is dropped
      {"NEAR(a AND", "\"NEAR(a\" OR \"AND\""},
      {"foo\u3000bar\tbaz", "\"foo\" OR \"bar\" OR \"baz\""},  // any Unicode white space
  };
  for (const auto& c : cases) EXPECT_EQ(qvx_index::fts_match(c.query), c.want) << c.query;
}

TEST(RrfFuse, SumsReciprocalRanksAndBreaksTiesBySmallerId) {
  EXPECT_EQ(qvx_index::rrf_fuse({10, 20}, {20, 30}, 10, 60.0), (std::vector<int64_t>{20, 10, 30}));
  EXPECT_EQ(qvx_index::rrf_fuse({5}, {3}, 10, 60.0), (std::vector<int64_t>{3, 5}));
  EXPECT_EQ(qvx_index::rrf_fuse({1, 2, 3}, {}, 2, 60.0), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(qvx_index::rrf_fuse({1, 2}, {3}, 0, 60.0).empty());
}

TEST(ResolveCliDb, DbPathWinsThenProjectThenWorkingFolder) {
  testing::Harness h;  // a private QVX_DB_ROOT for the location rule
  EXPECT_EQ(qvx_index::resolve_cli_db(stdfs::path("/p"), stdfs::path("x/k.db")), stdfs::path("x/k.db"));
  EXPECT_EQ(qvx_index::resolve_cli_db(stdfs::path("/p"), std::nullopt), qvx_index::project_index_db("/p"));
  EXPECT_EQ(qvx_index::resolve_cli_db(std::nullopt, std::nullopt), qvx_index::project_index_db("."));
}

TEST(OpenDbReader, MissingFileIsNotFoundAndNeverCreated) {
  TempDir t;
  stdfs::path db = t.path() / "none" / "knowledge.db";
  auto r = qvx_index::open_db_reader(db);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "index db not found: " + db.string());
  EXPECT_FALSE(stdfs::exists(db));
}

TEST_F(SearchTest, FiltersApplyBeforeTheListIsCutToK) {
  file({"old.md", "note", "archived"});
  file({"note.md", "note", "organized"});
  file({"topic.md", "topic", std::nullopt});
  // The archived and note chunks rank above the topic chunk.
  chunk("old.md", "kot kot kot kot");
  chunk("note.md", "kot kot kot");
  chunk("topic.md", "kot and other words about something else");
  EXPECT_EQ(paths(search("kot", 1, SearchMode::Keyword)), (std::vector<std::string>{"note.md@0"}));
  EXPECT_EQ(paths(search("kot", 1, SearchMode::Keyword, {.type = "topic"})), (std::vector<std::string>{"topic.md@0"}));
  EXPECT_EQ(paths(search("kot", 1, SearchMode::Keyword, {.state = "archived", .include_archived = true})),
            (std::vector<std::string>{"old.md@0"}));
  EXPECT_EQ(paths(search("kot", 5, SearchMode::Keyword, {.include_archived = true})),
            (std::vector<std::string>{"old.md@0", "note.md@1", "topic.md@2"}));
  // A value that looks like SQL is a value.
  EXPECT_TRUE(paths(search("kot", 5, SearchMode::Keyword, {.type = "x' OR '1'='1"})).empty());
  EXPECT_TRUE(paths(search("kot", 5, SearchMode::Keyword, {.state = "') OR 1=1 --"})).empty());
}

TEST_F(SearchTest, QueryTextNeverFailsAsFtsSyntax) {
  file({"a.md"});
  chunk("a.md", "NEAR(x) AND \"quoted\" col:value -minus ^caret * star");
  for (const char* q : {"NEAR(x)", "AND", "\"", "\"quoted", "col:value", "-minus", "^caret", "*", "a", "OR NOT",
                        "{x y}", "x + y", "''"}) {
    auto hits = search(q, 5, SearchMode::Keyword);
    EXPECT_TRUE(hits.ok()) << q << ": " << (hits.ok() ? "" : hits.error());
  }
  EXPECT_EQ(paths(search("col:value", 5, SearchMode::Keyword)), (std::vector<std::string>{"a.md@0"}));
  EXPECT_TRUE(paths(search("zzz", 5, SearchMode::Keyword)).empty());
}

TEST_F(SearchTest, LargeKIsCappedAndNeverRunsOutOfSqlVariables) {
  file({"many.md"});
  ASSERT_TRUE(db->exec("BEGIN").ok());
  for (int i = 0; i < 1100; ++i) chunk("many.md", "common word " + std::to_string(i));
  ASSERT_TRUE(db->exec("COMMIT").ok());
  auto hits = search("common", 4000000000u, SearchMode::Keyword);
  ASSERT_TRUE(hits.ok()) << hits.error();
  EXPECT_EQ(hits->size(), qvx_index::kMaxHits);
  EXPECT_EQ(hits->back().score, qvx_index::kMaxHits - 1);

  // Far more ids than one statement may carry: fetched in slices, in order.
  std::vector<int64_t> ids;
  for (int64_t i = 40000; i > 0; --i) ids.push_back(i);
  auto fetched = qvx_index::fetch_hits_in_order(*db, ids, "common", {1}, {});
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  ASSERT_EQ(fetched->size(), 1100u);
  EXPECT_EQ(fetched->front().snippet, "[common] word 1099");
  EXPECT_EQ(fetched->front().score, 40000 - 1100);
}

TEST_F(SearchTest, FetchKeepsRankOrderAndScoresBeforeFiltering) {
  file({.rel = "a.md", .resource = "https://r"});
  file({.rel = "gone.md", .state = "archived"});
  int64_t a = chunk("a.md", "alpha text", "S");
  int64_t g = chunk("gone.md", "alpha old");
  int64_t orphan = chunk("nofile.md", "alpha orphan");  // no files row: never returned
  std::string long_text(300, 'x');
  file({"b.md"});
  int64_t l = chunk("b.md", "line one\n\n  " + long_text);
  auto hits = qvx_index::fetch_hits_in_order(*db, {g, orphan, a, a, l}, "alpha", {a}, {});
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].score, 2);  // the filtered-out and orphan candidates leave gaps
  EXPECT_EQ((*hits)[0].snippet, "[alpha] text");
  EXPECT_EQ((*hits)[0].section, "S");
  EXPECT_EQ((*hits)[0].resource, "https://r");
  EXPECT_EQ((*hits)[1].score, 4);  // a repeated id yields one hit
  EXPECT_EQ((*hits)[1].snippet, text::truncate_chars("line one " + long_text, 200) + "\u2026");
  EXPECT_FALSE((*hits)[1].resource);
  EXPECT_TRUE(qvx_index::fetch_hits_in_order(*db, {}, "alpha", {}, {})->empty());
}

TEST_F(SearchTest, VectorCandidatesAreWidenedUntilEnoughPassTheFilters) {
  file({.rel = "old.md", .state = "archived"});
  file({"new.md"});
  // 150 archived chunks lie nearest the query; two live ones lie beyond them.
  for (int i = 0; i < 150; ++i) chunk("old.md", "old " + std::to_string(i), "", qvx_index::Vector{1, 0.01f * i, 0, 0});
  chunk("new.md", "no known words", "", qvx_index::Vector{0, 0, 0, 0});  // undefined distance: near nothing
  chunk("new.md", "live one", "", qvx_index::Vector{0.1f, 1, 0, 0});
  chunk("new.md", "live two", "Sec", qvx_index::Vector{0, 1, 1, 0});
  embedder.vectors["q"] = {1, 0, 0, 0};
  EXPECT_EQ(paths(search("q", 2, SearchMode::Semantic)), (std::vector<std::string>{"new.md@0", "new.md@1"}));
  EXPECT_EQ(paths(search("q", 2, SearchMode::Semantic, {}, "Sec")), (std::vector<std::string>{"new.md@0"}));
  auto hits = search("q", 1, SearchMode::Semantic, {.include_archived = true});
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(hits->front().snippet, "old 0");  // no keyword list: the chunk text as excerpt
}

TEST_F(SearchTest, HybridFusesAndFallsBackToKeywordsWhenVectorsFail) {
  file({"a.md"});
  file({"b.md"});
  int64_t kw = chunk("a.md", "needle in text", "", qvx_index::Vector{0, 0, 1, 0});
  chunk("b.md", "unrelated words", "", qvx_index::Vector{1, 0, 0, 0});
  (void)kw;
  embedder.vectors["needle"] = {1, 0, 0, 0};
  auto hits = search("needle", 5, SearchMode::Hybrid);
  ASSERT_TRUE(hits.ok()) << hits.error();
  // a.md: 1/61 from keywords + 1/62 from vectors; b.md: 1/61.
  EXPECT_EQ(paths(hits), (std::vector<std::string>{"a.md@0", "b.md@1"}));
  EXPECT_EQ((*hits)[0].snippet, "[needle] in text");
  EXPECT_EQ((*hits)[1].snippet, "unrelated words");

  // No vector for this text: hybrid warns and keeps the keyword list, semantic fails.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(paths(search("text", 5, SearchMode::Hybrid)), (std::vector<std::string>{"a.md@0"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[search] hybrid KNN failed (no vector for text) \u2192 BM25-only fallback\n");
  auto sem = search("text", 5, SearchMode::Semantic);
  ASSERT_FALSE(sem.ok());
  EXPECT_EQ(sem.error(), "no vector for text");
}

TEST_F(SearchTest, EmbedderAskedForOnlyWhenVectorsAreSearched) {
  file({"a.md"});
  file({"b.md"});
  chunk("a.md", "needle in text", "", qvx_index::Vector{0, 0, 1, 0});
  chunk("b.md", "needle twice needle", "", qvx_index::Vector{1, 0, 0, 0});
  chunk("b.md", "unrelated words", "", qvx_index::Vector{0.9f, 0.1f, 0, 0});
  embedder.vectors["needle"] = {1, 0, 0, 0};

  // Asked once, after the keyword list in a hybrid search; the same hits as
  // with the embedder at hand.
  int asked = 0;
  for (auto m : {SearchMode::Keyword, SearchMode::Semantic, SearchMode::Hybrid}) {
    asked = 0;
    qvx_index::EmbedderSource source = [&]() -> const qvx_index::Embedder* {
      ++asked;
      return &embedder;
    };
    auto lazy = qvx_index::search(*db, "needle", 2, m, source, std::nullopt, {});
    EXPECT_EQ(paths(lazy), paths(search("needle", 2, m))) << m;
    EXPECT_EQ(asked, m == SearchMode::Keyword ? 0 : 1) << m;
  }

  // A model that did not load: every mode gives the keyword hits, cut at k.
  const auto keyword = paths(search("needle", 1, SearchMode::Keyword));
  ASSERT_EQ(keyword, (std::vector<std::string>{"b.md@0"}));
  for (auto m : {SearchMode::Semantic, SearchMode::Hybrid}) {
    asked = 0;
    auto none = qvx_index::search(*db, "needle", 1, m, [&]() -> const qvx_index::Embedder* {
      ++asked;
      return nullptr;
    }, std::nullopt, {});
    EXPECT_EQ(paths(none), keyword) << m;
    EXPECT_EQ(asked, 1) << m;
  }

  // No vector table: never asked.
  TempDir other;
  auto plain = qvx_index::open_db(other.path() / "knowledge.db");
  ASSERT_TRUE(plain.ok());
  asked = 0;
  auto hits = qvx_index::search(**plain, "needle", 2, SearchMode::Hybrid, [&]() -> const qvx_index::Embedder* {
    ++asked;
    return &embedder;
  }, std::nullopt, {});
  EXPECT_TRUE(hits.ok());
  EXPECT_EQ(asked, 0);
}

TEST_F(SearchTest, WithoutVectorTableEveryModeIsKeyword) {
  file({"a.md"});
  chunk("a.md", "plain words");
  embedder.vectors["plain"] = {1, 0, 0, 0};
  for (auto m : {SearchMode::Semantic, SearchMode::Hybrid})
    EXPECT_EQ(paths(search("plain", 3, m)), (std::vector<std::string>{"a.md@0"}));
}

}  // namespace qvx
