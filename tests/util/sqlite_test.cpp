#include "util/sqlite.h"

#include <gtest/gtest.h>

#include "qvx_index/database.h"
#include "qvx_index/embed.h"
#include "support/harness.h"

namespace qvx {

TEST(Sqlite, Fts5AndVec0KnnWithLimit) {
  auto vec0 = qvx_index::register_vec0(qvx_index::vec0_library());
  ASSERT_TRUE(vec0.ok()) << vec0.error();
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

  // Vectors as the program passes them, little-endian float blobs: vec0
  // reads a JSON text vector with the C library's strtod, which follows
  // the process locale ("0.9" is no number under pl_PL).
  auto made = d.exec("CREATE VIRTUAL TABLE v USING vec0(embedding float[3]);");
  ASSERT_TRUE(made.ok()) << made.error();
  const std::vector<qvx_index::Vector> rows = {{1, 0, 0}, {0, 1, 0}, {0.9f, 0.1f, 0}};
  for (size_t i = 0; i < rows.size(); ++i) {
    auto ins = d.prepare("INSERT INTO v(rowid, embedding) VALUES (?1, ?2)");
    ASSERT_TRUE(ins.ok()) << ins.error();
    ins->bind(1, static_cast<int64_t>(i + 1)).bind(2, qvx_index::vec_blob(rows[i]));
    ASSERT_TRUE(ins->run().ok());
  }
  auto knn = d.prepare("SELECT rowid FROM v WHERE embedding MATCH ?1 ORDER BY distance LIMIT 2");
  ASSERT_TRUE(knn.ok()) << knn.error();
  knn->bind(1, qvx_index::vec_blob({1, 0, 0}));
  std::vector<int64_t> ids;
  while (*knn->step()) ids.push_back(knn->int64(0));
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));

  auto wal = d.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*wal->step());
  EXPECT_EQ(wal->text(0), "wal");
}

}  // namespace qvx
