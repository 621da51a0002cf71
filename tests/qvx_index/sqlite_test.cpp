#include "qvx_index/sqlite.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace qvx {

TEST(Sqlite, Fts5AndVec0KnnWithLimit) {
  ASSERT_TRUE(qvx_index::register_vec0().ok()) << qvx_index::register_vec0().error();
  testing::TempDir t;
  auto db = qvx_index::Db::open(t.path() / "knowledge.db");
  ASSERT_TRUE(db.ok()) << db.error();
  auto& d = **db;
  ASSERT_TRUE(d.exec("CREATE VIRTUAL TABLE f USING fts5(body, tokenize='unicode61');"
                     "INSERT INTO f(body) VALUES ('zażółć gęślą jaźń'), ('plain words');")
                  .ok());
  auto q = d.prepare("SELECT body, bm25(f) FROM f WHERE f MATCH ?");
  ASSERT_TRUE(q.ok());
  q->bind(1, std::string("gęślą"));
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(q->text(0), "zażółć gęślą jaźń");

  auto made = d.exec(
      "CREATE VIRTUAL TABLE v USING vec0(embedding float[3]);"
      "INSERT INTO v(rowid, embedding) VALUES (1, '[1,0,0]'), (2, '[0,1,0]'), (3, '[0.9,0.1,0]');");
  ASSERT_TRUE(made.ok()) << made.error();
  auto knn = d.prepare("SELECT rowid FROM v WHERE embedding MATCH '[1,0,0]' ORDER BY distance LIMIT 2");
  ASSERT_TRUE(knn.ok()) << knn.error();
  std::vector<int64_t> ids;
  while (*knn->step()) ids.push_back(knn->int64(0));
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));

  auto wal = d.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*wal->step());
  EXPECT_EQ(wal->text(0), "wal");
}

}  // namespace qvx
