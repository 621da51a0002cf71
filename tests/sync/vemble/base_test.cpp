#include "sync/vemble/base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/harness.h"
#include "workspace/dbpath.h"

namespace qvx::sync::vemble {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;

using Rows = std::map<std::string, std::string>;

// A base with `rows`, written through a connection closed again, as a past
// pass would have left it.
void seed(const stdfs::path& project, const Rows& rows) {
  auto db = open_vemble_db(project);
  ASSERT_TRUE(db.ok()) << db.error();
  SyncReport r;
  for (const auto& [path, hash] : rows) {
    ExecOutcome o;
    o.upsert = std::make_pair(path, hash);
    ASSERT_TRUE(apply_outcome(**db, r, o).ok());
  }
}

Rows rows_of(const stdfs::path& project) {
  auto db = open_vemble_db(project);
  if (!db) return {{"error", db.error()}};
  auto all = remote_all(**db);
  return all ? *all : Rows{{"error", all.error()}};
}

class VembleBase : public ::testing::Test {
 protected:
  Harness h;  // points the database root at its own temporary folder
  stdfs::path project = h.make_project(h.make_workspace(), "P");
  stdfs::path old_dir = project / ".quorvance";
  stdfs::path new_db = vemble_db_path(project);
};

TEST_F(VembleBase, OpensEmptyInTheProjectDatabaseFolder) {
  EXPECT_EQ(new_db.parent_path(), dbpath::project_db_dir(project));
  EXPECT_EQ(rows_of(project), Rows{});
  EXPECT_TRUE(stdfs::exists(new_db));
  EXPECT_FALSE(stdfs::exists(old_dir / "vemble.db"));
  EXPECT_FALSE(Harness::read(new_db).empty());
}

TEST_F(VembleBase, ApplyOutcomeWritesThenRemovesThenCounts) {
  auto db = open_vemble_db(project);
  ASSERT_TRUE(db.ok());
  SyncReport r;
  ExecOutcome up;
  up.upsert = std::make_pair("a.md", "h1");
  up.uploaded = 1;
  ASSERT_TRUE(apply_outcome(**db, r, up).ok());
  up.upsert = std::make_pair("a.md", "h2");  // replaces the row
  up.conflicts = 2;
  ASSERT_TRUE(apply_outcome(**db, r, up).ok());
  ExecOutcome both;  // the same path upserted and removed ends deleted
  both.upsert = std::make_pair("b.md", "h3");
  both.remove = "b.md";
  both.deleted = 1;
  both.downloaded = 4;
  ASSERT_TRUE(apply_outcome(**db, r, both).ok());
  EXPECT_EQ(*remote_all(**db), (Rows{{"a.md", "h2"}}));
  EXPECT_EQ(r.to_json().dump(), R"({"uploaded":2,"downloaded":4,"deleted":1,"conflicts":2,"errors":[]})");

  // A failing upsert returns its error and adds nothing to the counts.
  ASSERT_TRUE((*db)->exec("DROP TABLE remote").ok());
  SyncReport after = r;
  EXPECT_FALSE(apply_outcome(**db, after, both).ok());
  EXPECT_EQ(after.to_json(), r.to_json());
}

TEST_F(VembleBase, MigratesTheOldBaseOnce) {
  // Build an old base at the old place by opening one there and moving it.
  seed(project, {{"kept.md", "k"}});
  stdfs::create_directories(old_dir);
  stdfs::rename(new_db, old_dir / "vemble.db");
  stdfs::remove(new_db.string() + "-wal");
  stdfs::remove(new_db.string() + "-shm");
  Harness::write(old_dir / "vemble.db-wal", "stale log");
  Harness::write(old_dir / "vemble.db-shm", "stale shm");

  EXPECT_EQ(rows_of(project), (Rows{{"kept.md", "k"}}));
  for (const char* f : {"vemble.db", "vemble.db-wal", "vemble.db-shm"}) EXPECT_FALSE(stdfs::exists(old_dir / f)) << f;

  // With a base at the new place, a file at the old place is left alone.
  Harness::write(old_dir / "vemble.db", "old");
  EXPECT_EQ(rows_of(project), (Rows{{"kept.md", "k"}}));
  EXPECT_EQ(Harness::read(old_dir / "vemble.db"), "old");
}

TEST_F(VembleBase, DatalessFilesAreNeverRead) {
  Harness::write(old_dir / "vemble.db", "placeholder of an evicted file");
  Harness::write(old_dir / "vemble.db-wal", "x");
  std::set<stdfs::path> asked;
  auto evicted = [&](const stdfs::path& p) {
    asked.insert(p);
    return p.filename() == "vemble.db" && p.parent_path() == old_dir;
  };
  auto db = open_vemble_db(project, evicted);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(*remote_all(**db), Rows{});  // re-derived fresh
  EXPECT_FALSE(stdfs::exists(old_dir / "vemble.db"));
  EXPECT_FALSE(stdfs::exists(old_dir / "vemble.db-wal"));
  EXPECT_TRUE(asked.count(old_dir / "vemble.db"));
  db->reset();

  // An evicted file at the new place fails the opening.
  auto new_evicted = [&](const stdfs::path& p) { return p == new_db; };
  EXPECT_EQ(open_vemble_db(project, new_evicted).error(), "vemble db unavailable (dataless: " + new_db.string() + ")");
  // Without the seam (Linux) nothing is dataless.
  EXPECT_TRUE(open_vemble_db(project).ok());
}

TEST_F(VembleBase, ResetRemovesBothPlaces) {
  EXPECT_TRUE(reset_base(project).ok());  // never had a base
  seed(project, {{"a.md", "h"}});
  Harness::write(old_dir / "vemble.db-shm", "x");
  ASSERT_TRUE(reset_base(project).ok());
  for (const char* f : {"vemble.db", "vemble.db-wal", "vemble.db-shm"}) {
    EXPECT_FALSE(stdfs::exists(old_dir / f)) << f;
    EXPECT_FALSE(stdfs::exists(new_db.parent_path() / f)) << f;
  }
  EXPECT_EQ(rows_of(project), Rows{});

  // An old file that cannot be removed fails before the new place is touched.
  seed(project, {{"a.md", "h"}});
  stdfs::create_directories(old_dir / "vemble.db" / "inside");  // a non-empty folder will not go
  auto r = reset_base(project);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("reset_base vemble.db: ", 0), 0u) << r.error();
  EXPECT_TRUE(stdfs::exists(new_db));
}

// An upload noted as pending ends with the base row of its path, whichever
// way that row is written; a base from before pending uploads were noted
// opens with its rows and notes them from then on.
TEST_F(VembleBase, PendingUploadsEndWithTheBaseRowAndOldBasesTakeThem) {
  {
    stdfs::create_directories(new_db.parent_path());
    auto old = qvx_index::Db::open(new_db);
    ASSERT_TRUE(old.ok()) << old.error();
    ASSERT_TRUE((*old)->exec("CREATE TABLE remote (rel_path TEXT PRIMARY KEY, remote_hash TEXT NOT NULL, "
                             "synced_at INTEGER NOT NULL);"
                             "INSERT INTO remote VALUES ('kept.md', 'h0', 1);")
                    .ok());
  }
  auto db = open_vemble_db(project);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(*remote_all(**db), (Rows{{"kept.md", "h0"}}));
  for (const char* rel : {"a.md", "b.md", "c.md"}) ASSERT_TRUE(note_pending(**db, rel, "p1").ok());
  ASSERT_TRUE(note_pending(**db, "a.md", "p2").ok());  // a newer upload of the same path
  EXPECT_EQ(*pending_all(**db), (Rows{{"a.md", "p2"}, {"b.md", "p1"}, {"c.md", "p1"}}));

  SyncReport r;
  ExecOutcome confirmed, removed, counted;
  confirmed.upsert = std::make_pair("a.md", "p2");
  removed.remove = "b.md";
  counted.conflicts = 1;  // a 409 writes nothing and leaves the pending row
  for (const auto* o : {&confirmed, &removed, &counted}) ASSERT_TRUE(apply_outcome(**db, r, *o).ok());
  EXPECT_EQ(*pending_all(**db), (Rows{{"c.md", "p1"}}));
  EXPECT_EQ(*remote_all(**db), (Rows{{"a.md", "p2"}, {"kept.md", "h0"}}));
}

}  // namespace
}  // namespace qvx::sync::vemble
