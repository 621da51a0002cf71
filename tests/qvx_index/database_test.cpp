/*
 * Exercises the index database against real files in temporary folders: where it is stored, how
 * its schema is migrated, how single files are ingested and how a whole project is rebuilt. Test
 * embedders and extractors stand in at the two points where the index calls out, so a test can
 * count embedded texts or force failures, exceptions and changes in mid-run. Most tests write
 * project files, run an ingest or rebuild, then read the result back through plain SQL helpers on
 * the same connection. State builds up within a test: later steps rely on the rows, hashes and
 * tombstones left by earlier ones, so their order matters.
 */
#include "qvx_index/database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "qvx_index/edges.h"
#include "qvx_index/ingest.h"
#include "support/harness.h"
#include "workspace/dbpath.h"

namespace qvx {

namespace stdfs = std::filesystem;
using qvx_index::IngestOutcome;
using testing::Harness;
using testing::TempDir;

namespace {

using Kind = IngestOutcome::Kind;

// A tiny deterministic embedder that records what it was asked to embed.
class FakeEmbedder : public qvx_index::Embedder {
 public:
  // The id is a parameter so that a test can pose as two different models and make the index
  // replace its vectors.
  explicit FakeEmbedder(std::string id = "fake-a") : id_(std::move(id)) {}
  Result<std::vector<qvx_index::Vector>> embed(const std::vector<std::string>& texts) const override {
    std::vector<qvx_index::Vector> out;
    for (const auto& t : texts) {
      // The record grows across calls until a test clears it, and it is written without a lock
      // from a const method. Use this class where embedding runs on one thread, and SharedEmbedder
      // where several may call it.
      seen.push_back(t);
      out.push_back({static_cast<float>(t.size()), 1.0f, 0.5f, 0.25f});
    }
    return out;
  }
  // Must equal the number of floats pushed for a text in embed, which is four.
  uint64_t dim() const override { return 4; }
  std::string model_id() const override { return id_; }
  mutable std::vector<std::string> seen;

 private:
  std::string id_;
};

// Stateless, so a rebuild may call it from several threads at once.
class SharedEmbedder : public qvx_index::Embedder {
 public:
  Result<std::vector<qvx_index::Vector>> embed(const std::vector<std::string>& texts) const override {
    std::vector<qvx_index::Vector> out;
    // The first character goes into the vector beside the length, so texts of equal length but
    // different openings still get different vectors.
    for (const auto& t : texts) out.push_back({static_cast<float>(t.size()), 1.0f, static_cast<float>(t[0]), 0.25f});
    return out;
  }
  uint64_t dim() const override { return 4; }
  std::string model_id() const override { return "shared@4"; }
};

// Fails the first extraction of every file, then reads normally.
class FlakyExtractor : public qvx_index::Extractor {
 public:
  qvx_index::ExtractOutcome extract(const stdfs::path& f) const override {
    // insert reports true in .second only when the path was not yet in the set, so the first call
    // for a path fails and later calls fall through to the real extractor. The memory belongs to
    // the object: a test must pass the same instance to both rebuilds to see the retry succeed.
    if (failed_.insert(f.string()).second) return qvx_index::ExtractOutcome::error("disk hiccup");
    return qvx_index::FullExtractor().extract(f);
  }

 private:
  mutable std::set<std::string> failed_;
};

// Returns the first column of the first row, or -1 when there is no row or the step fails. No
// COUNT(*) can give -1, so a failed query is not mistaken for a count of zero.
int64_t scalar(qvx_index::Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  auto row = st->step();
  return row.ok() && *row ? st->int64(0) : -1;
}

std::string text_of(qvx_index::Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  auto row = st->step();
  return row.ok() && *row ? st->text(0) : "<none>";
}

// Collects the first column of every row in query order. SQL NULL becomes the word NULL, so
// expected lists can name it, as the test of an unknown front matter type does.
std::vector<std::string> column(qvx_index::Db& db, const std::string& sql) {
  std::vector<std::string> out;
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  while (*st->step()) out.push_back(st->is_null(0) ? "NULL" : st->text(0));
  return out;
}

bool has_column(qvx_index::Db& db, const std::string& table, const std::string& col) {
  for (const auto& c : column(db, "SELECT name FROM pragma_table_info('" + table + "')"))
    if (c == col) return true;
  return false;
}

// Makes a single unbroken word of 3000 letters and a closing blank line. Three headed sections
// built from it come out as three chunks in the ingest test, and a full-text search finds such a
// word by a prefix query.
std::string para(char c) { return std::string(3000, c) + "\n\n"; }

class IndexTest : public ::testing::Test {
 protected:
  // The database sits in a sibling of the project folder, so a rebuild does not meet it while
  // scanning. _project.md is an ordinary file to the index and has to be counted in the rebuild
  // totals: three files written by a test make four.
  void SetUp() override {
    project = t.path() / "proj";
    stdfs::create_directories(project);
    Harness::write(project / "_project.md", "---\nstatus: active\n---\n");
    auto opened = qvx_index::open_db(t.path() / "db" / "knowledge.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = std::move(*opened);
  }
  // Leaving out the embedder passes null, for tests that look only at chunks, edges or skip
  // reasons. The reason a file was passed over comes back in the outcome, beside its kind.
  Result<IngestOutcome> ingest(const std::string& rel, const qvx_index::Embedder* e = nullptr) {
    return qvx_index::ingest_file(*db, project, rel, x, e);
  }
  // Members are destroyed in reverse order, so the connection below goes before the temporary
  // folder that holds its file.
  TempDir t;
  stdfs::path project;
  qvx_index::Conn db;
  qvx_index::FullExtractor x;
};

}  // namespace

TEST(IndexDb, LocationRule) {
  Harness h;  // restores QVX_DB_ROOT
  TempDir t;
  stdfs::create_directories(t.path() / "real");
  stdfs::create_directory_symlink(t.path() / "real", t.path() / "link");
  // A project reached through a symbolic link must share one index with its real path, otherwise
  // the same files would be indexed twice.
  EXPECT_EQ(dbpath::project_db_dir(t.path() / "link"), dbpath::project_db_dir(t.path() / "real"));
  EXPECT_EQ(qvx_index::project_index_db(t.path() / "real"),
            dbpath::project_db_dir(t.path() / "real") / "index" / "knowledge.db");
  ::setenv("QVX_DB_ROOT", (t.path() / "dbs").c_str(), 1);
  // The path "gone" is never created: the folder for a project can be worked out without the
  // project being on disk. Its name has 16 characters whatever the length of the path.
  EXPECT_EQ(dbpath::project_db_dir(t.path() / "gone").parent_path(), t.path() / "dbs");
  EXPECT_EQ(dbpath::project_db_dir(t.path() / "gone").filename().string().size(), 16u);
  ::setenv("QVX_DB_ROOT", "", 1);  // empty is unset: back to the configuration folder
  EXPECT_EQ(dbpath::db_root(), h.home() / ".config" / "app.quorvance.desktop" / "db");
}

TEST_F(IndexTest, FreshSchemaAndMetaRules) {
  for (const char* c : {"source_uuid", "filed_at", "section"}) EXPECT_TRUE(has_column(*db, "chunks", c)) << c;
  for (const char* c : {"type", "state", "resource"}) EXPECT_TRUE(has_column(*db, "files", c)) << c;
  EXPECT_TRUE(qvx_index::has_table(*db, "edges"));
  EXPECT_EQ(qvx_index::meta_get(*db, "schema_version"), "3");
  EXPECT_EQ(qvx_index::meta_get(*db, "chunker_version"), "1");
  EXPECT_EQ(text_of(*db, "PRAGMA journal_mode"), "wal");

  // A second temporary folder plays the workspace, so that the later call with other paths is a
  // real change of location.
  TempDir ws;
  ASSERT_TRUE(qvx_index::ensure_identity(*db, ws.path(), project).ok());
  auto first = qvx_index::meta_get(*db, "workspace_id");
  // Tests the optional before looking inside it, so a missing value fails here instead of being
  // dereferenced.
  ASSERT_TRUE(first && first->size() == 16);
  EXPECT_EQ(qvx_index::meta_get(*db, "project_id"), dbpath::project_db_dir(project).filename().string());
  ASSERT_TRUE(qvx_index::ensure_identity(*db, t.path(), t.path()).ok());  // moved workspace
  // The id is set once and then kept. If it were derived anew from the path, moving the workspace
  // would give the same index another identity.
  EXPECT_EQ(qvx_index::meta_get(*db, "workspace_id"), first);

  // The result tells whether a different model was recorded before. The first model replaces
  // nothing, so it gives false, as does the same model again; m2 after m1 gives true, drops the
  // vector table and raises embed_needs_reembed.
  EXPECT_EQ(*qvx_index::ensure_embed_model(*db, "m1"), false);
  ASSERT_TRUE(qvx_index::ensure_vec_table(*db, 4).ok());
  EXPECT_EQ(*qvx_index::ensure_embed_model(*db, "m1"), false);
  EXPECT_TRUE(qvx_index::has_table(*db, "chunks_vec"));
  EXPECT_EQ(*qvx_index::ensure_embed_model(*db, "m2"), true);
  EXPECT_FALSE(qvx_index::has_table(*db, "chunks_vec"));
  EXPECT_EQ(qvx_index::meta_get(*db, "embed_needs_reembed"), "1");
  // With the vector table gone, chunks can still be deleted.
  ASSERT_TRUE(db->exec("INSERT INTO chunks(rel_path,text) VALUES('a.md','x'); DELETE FROM chunks;").ok());
}

// Every model folder is recorded under one id; what was loaded is told apart
// by the fingerprint, and indexes recorded before it existed keep their vectors
// when they can only hold the same model.
TEST(IndexDb, TheOneModelIdWithItsFingerprint) {
  // The number before the # is compared with a stored length when no fingerprint was recorded:
  // here it is 4, so a stored length of 4 keeps the vectors and a stored length of 8 drops them.
  const std::string id = "potion-multilingual-128M", fp = "4#aaaaaaaaaaaa";
  struct Case {
    const char* what;
    std::optional<std::string> stored_id, stored_fp, stored_dim;
    bool changed;
  } cases[] = {
      {"first use", std::nullopt, std::nullopt, std::nullopt, false},
      {"the same model", id, fp, "4", false},
      {"another model in the folder's place", id, "4#bbbbbbbbbbbb", "4", true},
      {"recorded without a fingerprint", id, std::nullopt, "4", false},
      {"without a fingerprint, another length", id, std::nullopt, "8", true},
      {"the desktop's former id of this model", "potion-multilingual-128M@" + fp, std::nullopt, "4", false},
      {"the desktop's former id of another model", "potion-multilingual-128M@4#bbbbbbbbbbbb", std::nullopt, "4", true},
      {"another id", "other-model", fp, "4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case keeps the meta rows of one case from reaching the next.
    TempDir t;
    auto db = qvx_index::open_db(t.path() / "k.db");
    ASSERT_TRUE(db.ok()) << db.error();
    // The table is made before the model check so that its survival can be observed. An unchanged
    // model must leave it in place, and a changed one must remove it.
    ASSERT_TRUE(qvx_index::ensure_vec_table(**db, 4).ok());
    if (c.stored_id) ASSERT_TRUE(qvx_index::meta_set(**db, "embed_model_id", *c.stored_id).ok());
    if (c.stored_fp) ASSERT_TRUE(qvx_index::meta_set(**db, "embed_model_fingerprint", *c.stored_fp).ok());
    if (c.stored_dim) ASSERT_TRUE(qvx_index::meta_set(**db, "embed_model_dim", *c.stored_dim).ok());
    auto changed = qvx_index::ensure_embed_model(**db, id, fp);
    ASSERT_TRUE(changed.ok()) << changed.error();
    EXPECT_EQ(*changed, c.changed);
    EXPECT_EQ(qvx_index::has_table(**db, "chunks_vec"), !c.changed);
    // Id and fingerprint are brought up to date whatever the outcome. An index recorded under the
    // former id, or without a fingerprint, therefore matches directly the next time.
    EXPECT_EQ(qvx_index::meta_get(**db, "embed_model_id"), id);
    EXPECT_EQ(qvx_index::meta_get(**db, "embed_model_fingerprint"), fp);
  }
}

TEST(IndexDb, MigratesAnOlderDatabaseOnce) {
  TempDir t;
  const stdfs::path p = t.path() / "old.db";
  {
    // Opened through Db::open instead of open_db, which would set up the current schema at once
    // and leave nothing to migrate. The block ends the connection before the file is opened again.
    auto raw = qvx_index::Db::open(p);
    ASSERT_TRUE(raw.ok());
    // These tables lack the columns checked after the migration, and there is no meta table, so no
    // schema level can be read. The one stored row shows what happens to existing data.
    ASSERT_TRUE((*raw)->exec("CREATE TABLE files (rel_path TEXT PRIMARY KEY, content_hash TEXT NOT NULL, mtime INTEGER,"
                             " size INTEGER, ext TEXT, indexed_at INTEGER, chunk_count INTEGER DEFAULT 0,"
                             " status TEXT NOT NULL DEFAULT 'ok', skip_reason TEXT);"
                             "CREATE TABLE chunks (id INTEGER PRIMARY KEY, rel_path TEXT NOT NULL, heading TEXT,"
                             " ord INTEGER, char_start INTEGER, char_end INTEGER, text TEXT NOT NULL);"
                             "INSERT INTO files(rel_path, content_hash) VALUES ('a.md', 'abc');")
                    .ok());
  }
  {
    auto db = qvx_index::open_db(p);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_TRUE(has_column(**db, "chunks", "source_uuid"));
    EXPECT_TRUE(has_column(**db, "files", "resource"));
    // The row survives but its hash is cleared. An empty hash cannot equal the 64 characters
    // stored for a file that has been read, so the row no longer passes for up to date.
    EXPECT_EQ(text_of(**db, "SELECT content_hash FROM files"), "");
    EXPECT_EQ(qvx_index::meta_get(**db, "schema_version"), "3");
    // Plants two marks for the next open: a hash that a migration would clear, and a wrong
    // chunker_version that must be put right even without a migration.
    ASSERT_TRUE((*db)->exec("UPDATE files SET content_hash='kept'; UPDATE meta SET value='x' WHERE key='chunker_version'").ok());
  }
  {
    auto db = qvx_index::open_db(p);  // at level 3: no migration, chunker_version rewritten
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(text_of(**db, "SELECT content_hash FROM files"), "kept");
    EXPECT_EQ(qvx_index::meta_get(**db, "chunker_version"), "1");
    ASSERT_TRUE(qvx_index::meta_set(**db, "schema_version", "three").ok());
  }
  auto db = qvx_index::open_db(p);  // a non-numeric level reruns the whole migration
  ASSERT_TRUE(db.ok()) << db.error();
  // The hash was 'kept' until this open, so finding it empty shows that the migration ran a second
  // time.
  EXPECT_EQ(text_of(**db, "SELECT content_hash FROM files"), "");
  EXPECT_EQ(qvx_index::meta_get(**db, "schema_version"), "3");
}

TEST(IndexDb, ReaderNeverCreates) {
  TempDir t;
  auto r = qvx_index::open_db_reader(t.path() / "none" / "knowledge.db");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "index db not found: " + (t.path() / "none" / "knowledge.db").string());
  // Not even the parent folder may appear. open_db differs here: the fixture calls it for a "db"
  // folder that nobody has created.
  EXPECT_FALSE(stdfs::exists(t.path() / "none"));
}

TEST_F(IndexTest, IngestIsIdempotentAndKeepsUnchangedChunks) {
  FakeEmbedder e;
  Harness::write(project / "n.md", "# A\n" + para('a') + "# B\n" + para('b') + "# C\n" + para('c'));
  EXPECT_EQ(ingest("n.md", &e)->kind, Kind::Indexed);
  // One text per section. The count stays at three after the next ingest, which finds the file
  // unchanged and so asks for no vectors.
  EXPECT_EQ(e.seen.size(), 3u);
  EXPECT_EQ(ingest("n.md", &e)->kind, Kind::Unchanged);
  EXPECT_EQ(e.seen.size(), 3u);
  // Ordered by position in the file, so index 0, 1 and 2 stand for sections A, B and C in every
  // later comparison. Ids alone would not give this order, since a replaced chunk gets a new one.
  auto ids_before = column(*db, "SELECT id FROM chunks ORDER BY ord");
  auto filed = column(*db, "SELECT filed_at FROM chunks ORDER BY ord");

  // Only the middle section changes: its identity goes to the tombstones, the
  // others keep row, vector and filed time; only the new chunk is embedded.
  e.seen.clear();
  Harness::write(project / "n.md", "# A\n" + para('a') + "# B\n" + para('x') + "# C\n" + para('c'));
  EXPECT_EQ(ingest("n.md", &e)->kind, Kind::Indexed);
  ASSERT_EQ(e.seen.size(), 1u);
  // The file has a line break after "# B", but the embedded text has a space there.
  EXPECT_EQ(e.seen[0].substr(0, 5), "# B x");
  auto ids_after = column(*db, "SELECT id FROM chunks ORDER BY ord");
  EXPECT_EQ(ids_after[0], ids_before[0]);
  EXPECT_NE(ids_after[1], ids_before[1]);
  EXPECT_EQ(ids_after[2], ids_before[2]);
  EXPECT_EQ(column(*db, "SELECT filed_at FROM chunks ORDER BY ord")[0], filed[0]);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM tombstones"), 1);
  // Two vectors were kept and one was added. A vector left behind by the old B chunk would make
  // this four.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM chunks_vec"), 3);
  // The old section was one long word of b's, so a prefix query is needed to find it. No match
  // shows that the old text left the full-text index along with its chunk.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'bbbbbbbbbb*'"), 0);

  // White space only: identity kept, stored text updated, nothing embedded.
  e.seen.clear();
  // The three spaces before the c's change the file's content, so it is indexed again rather than
  // reported as unchanged, yet the chunk itself counts as the same.
  Harness::write(project / "n.md", "# A\n" + para('a') + "# B\n" + para('x') + "# C\n   " + para('c'));
  EXPECT_EQ(ingest("n.md", &e)->kind, Kind::Indexed);
  EXPECT_TRUE(e.seen.empty());
  EXPECT_EQ(column(*db, "SELECT id FROM chunks ORDER BY ord")[2], ids_before[2]);

  // The chunk that went away and comes back loses its tombstone.
  Harness::write(project / "n.md", "# A\n" + para('a') + "# B\n" + para('b') + "# C\n" + para('c'));
  EXPECT_EQ(ingest("n.md", &e)->kind, Kind::Indexed);
  // Bringing b back removes its tombstone while the departing x chunk gains one, so the count
  // stays at one. If the returning chunk kept its tombstone, there would be two.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM tombstones WHERE rel_path='n.md'"), 1);  // the 'x' chunk
}

TEST_F(IndexTest, PreSkipsFrontMatterColumnsAndManagedFiles) {
  // The pair shares a stem, which makes report.pdf an export of report.md. alone.txt has no such
  // partner and is indexed normally.
  Harness::write(project / "report.md", "# r\n");
  Harness::write(project / "report.pdf", "%PDF");
  Harness::write(project / "alone.txt", "plain words here");
  Harness::write(project / "TASKS.md", "---\ntype: tasks\n---\n## Todo\n");
  Harness::write(project / "t2.md", "---\ntype: Tasks\nstate: Open\nresource: https://x\n---\nbody\n");
  Harness::write(project / "odd.md", "---\ntype: recipe\n---\nbody\n");
  EXPECT_EQ(ingest("report.pdf")->reason, qvx_index::kExportRenderReason);
  // The skip itself is stored, so a second look at the same content is answered from the stored
  // row.
  EXPECT_EQ(ingest("report.pdf")->kind, Kind::Unchanged);
  EXPECT_EQ(ingest("report.md")->kind, Kind::Indexed);
  EXPECT_EQ(ingest("alone.txt")->kind, Kind::Indexed);
  EXPECT_EQ(ingest("TASKS.md")->reason, qvx_index::kBoardReason);
  // The type matches that of TASKS.md apart from case, yet this file is indexed: the type alone
  // does not make a file a board.
  EXPECT_EQ(ingest("t2.md")->kind, Kind::Indexed);
  // Type and state are stored in lower case (Tasks becomes tasks, Open becomes open), while the
  // resource stays as written.
  EXPECT_EQ(text_of(*db, "SELECT type||'|'||state||'|'||resource FROM files WHERE rel_path='t2.md'"),
            "tasks|open|https://x");
  EXPECT_EQ(ingest("odd.md")->kind, Kind::Indexed);
  // A type outside the known set is stored as NULL rather than copied, and the file is still
  // indexed.
  EXPECT_EQ(column(*db, "SELECT type FROM files WHERE rel_path='odd.md'"), std::vector<std::string>{"NULL"});

  // A file that becomes managed configuration leaves the index with tombstones.
  int64_t chunks = scalar(*db, "SELECT COUNT(*) FROM chunks WHERE rel_path='alone.txt'");
  Harness::write(project / "alone.txt", "---\nquorvance_managed: true\n---\nconfig\n");
  auto r = ingest("alone.txt");
  EXPECT_EQ(r->kind, Kind::Skipped);
  EXPECT_EQ(r->reason, qvx_index::kManagedReason);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM chunks WHERE rel_path='alone.txt'"), 0);
  // Compared with the count taken before the file changed: one tombstone per departed chunk, none
  // lost and none extra.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM tombstones WHERE rel_path='alone.txt'"), chunks);
}

TEST_F(IndexTest, TooLargeFilesAreHashedButNotExtracted) {
  const stdfs::path big = project / "big.txt";
  Harness::write(big, "");
  // One byte over the limit is the smallest size that must be refused. Growing the file this way
  // avoids writing that many bytes.
  stdfs::resize_file(big, qvx_index::kMaxExtractBytes + 1);  // sparse
  auto r = ingest("big.txt");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->reason, qvx_index::kTooLargeReason);
  // The helper reads the number as text, hence the quoted 64. A full-length hash shows that the
  // content was read for hashing even though no text was extracted.
  EXPECT_EQ(text_of(*db, "SELECT length(content_hash) FROM files WHERE rel_path='big.txt'"), "64");
}

TEST_F(IndexTest, RebuildGoesOnPastFailuresAndRetriesThem) {
  Harness::write(project / "a.md", "alpha text");
  Harness::write(project / "b.md", "beta text");
  // The explicit length of 5 covers "bad " and the byte 0xff, which cannot occur in UTF-8. This
  // file still fails once the flaky extractor has stopped failing, so it remains the one error of
  // the second rebuild.
  Harness::write(project / "bad.txt", std::string("bad \xff", 5));
  FlakyExtractor flaky;
  auto first = qvx_index::rebuild(*db, project, flaky, nullptr);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->errors, 4u);  // every file failed once: _project.md, a, b, bad
  EXPECT_EQ(text_of(*db, "SELECT status||'|'||skip_reason FROM files WHERE rel_path='a.md'"), "error|disk hiccup");
  // A watcher upsert of the same content does not loop on it ...
  EXPECT_EQ(qvx_index::ingest_file(*db, project, "a.md", flaky, nullptr)->kind, Kind::Unchanged);
  // ... the next rebuild retries it.
  auto second = qvx_index::rebuild(*db, project, flaky, nullptr);
  ASSERT_TRUE(second.ok());
  // _project.md, a.md and b.md succeed now. Their error rows hold the current hash, so a rebuild
  // must look at the status as well, or it would take them for unchanged.
  EXPECT_EQ(second->indexed, 3u);
  EXPECT_EQ(second->errors, 1u);
  ASSERT_EQ(second->failures.size(), 1u);
  EXPECT_EQ(second->failures[0].substr(0, 9), "bad.txt: ");
  EXPECT_EQ(text_of(*db, "SELECT status FROM files WHERE rel_path='bad.txt'"), "error");

  // An emptied project removes every stored file.
  stdfs::remove(project / "a.md");
  stdfs::remove(project / "b.md");
  stdfs::remove(project / "bad.txt");
  stdfs::remove(project / "_project.md");
  auto third = qvx_index::rebuild(*db, project, flaky, nullptr);
  // bad.txt has no chunks, only an error row, but it counts as a stored file and is removed with
  // the other three.
  EXPECT_EQ(third->removed, 4u);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM chunks"), 0);
}

TEST_F(IndexTest, AnotherModelRebuildsTheVectors) {
  Harness::write(project / "a.md", "# One\nfirst\n# Two\nsecond\n");
  FakeEmbedder a("model-a@4"), b("model-b@4");
  ASSERT_TRUE(qvx_index::rebuild(*db, project, x, &a).ok());
  int64_t chunks = scalar(*db, "SELECT COUNT(*) FROM chunks");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM chunks_vec"), chunks);
  auto r = qvx_index::rebuild(*db, project, x, &b);
  ASSERT_TRUE(r.ok()) << r.error();
  // No file changed between the two rebuilds, so every text seen by b comes from replacing the
  // vectors and not from new content.
  EXPECT_EQ(static_cast<int64_t>(b.seen.size()), chunks);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM chunks_vec"), chunks);
  EXPECT_EQ(qvx_index::meta_get(*db, "embed_model_id"), "model-b@4");
  // The flag raised by the model change is lowered once the rebuild has filled the vector table
  // again.
  EXPECT_EQ(qvx_index::meta_get(*db, "embed_needs_reembed"), "0");
}

TEST_F(IndexTest, EdgesFromFrontMatterAndBody) {
  Harness::write(project / "notes" / "alpha.md", "# Alpha\n");
  Harness::write(project / "notes" / "beta.md", "# Beta\n");
  // Covers the link forms in one file: two front matter keys that make edges and one, note, that
  // does not; then in the body a repeated target with an alias, a target with a # part, a path
  // leading out of the project, and a link that is never closed.
  Harness::write(project / "n.md",
                 "---\nbelongs_to: \"[[notes/alpha]]\"\nrelated_to:\n  - \"[[notes/beta]]\"\n  - \"[[ghost]]\"\n"
                 "note: [[inside front matter]]\n---\n"
                 "See [[notes/beta]] and [[notes/beta|again]] and [[Note#Part]] [[../../etc/passwd]] [[unclosed\n");
  ASSERT_EQ(ingest("n.md")->kind, Kind::Indexed);
  // Front matter edges are strong and body edges weak. The body names notes/beta twice but gives
  // one weak edge, which stands beside the strong one to the same file. Targets without a matching
  // file keep their raw text and have NULL as destination; the unclosed link gives no edge.
  EXPECT_EQ(column(*db, "SELECT kind||'|'||strength||'|'||raw_target||'|'||IFNULL(dst_rel_path,'NULL') FROM edges "
                        "WHERE src_rel_path='n.md' ORDER BY rowid"),
            (std::vector<std::string>{"belongs_to|strong|notes/alpha|notes/alpha.md",
                                      "related_to|strong|notes/beta|notes/beta.md", "related_to|strong|ghost|NULL",
                                      "related_to|weak|notes/beta|notes/beta.md", "related_to|weak|Note#Part|NULL",
                                      "related_to|weak|../../etc/passwd|NULL"}));
  // Targets are trimmed, cut at the |, listed once in order of first appearance, and dropped when
  // blank: " b " with the alias x becomes "b", and the second a adds nothing.
  EXPECT_EQ(qvx_index::body_link_targets("[[a]] [[ b |x]] [[a]] [[  ]]"), (std::vector<std::string>{"a", "b"}));

  Harness::write(project / "n.md", "no links now");
  ASSERT_EQ(ingest("n.md")->kind, Kind::Indexed);
  // Ingesting a file replaces its outgoing edges as a set, so links that are gone from the text
  // leave no rows behind.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM edges WHERE src_rel_path='n.md'"), 0);

  // Deleting a path that has no rows succeeds, so a caller need not check first whether the file
  // was indexed.
  ASSERT_TRUE(qvx_index::delete_file(*db, "never-indexed.md").ok());
}

// Links to files that appear later resolve when those files are indexed,
// one at a time or by a rebuild; targets naming other files stay dangling.
TEST_F(IndexTest, DanglingEdgesResolveWhenTheirFileAppears) {
  Harness::write(project / "n.md",
                 "---\nbelongs_to: \"[[Plan]]\"\n---\n[[notes/Later]] [[later.md]] [[ghost]] [[../out/Plan]]\n");
  ASSERT_EQ(ingest("n.md")->kind, Kind::Indexed);
  // Runs the query afresh at each call, so the same edges can be compared before and after each
  // new file. Row order keeps them in the order they were written.
  auto dsts = [&] {
    return column(*db, "SELECT raw_target||'>'||IFNULL(dst_rel_path,'NULL') FROM edges WHERE src_rel_path='n.md' "
                       "ORDER BY rowid");
  };
  EXPECT_EQ(dsts(), (std::vector<std::string>{"Plan>NULL", "notes/Later>NULL", "later.md>NULL", "ghost>NULL",
                                              "../out/Plan>NULL"}));

  Harness::write(project / "notes" / "later.md", "# Later\n");
  ASSERT_EQ(ingest("notes/later.md")->kind, Kind::Indexed);
  // One new file settles two edges: notes/Later matches without regard to case or the missing
  // extension, and later.md matches by file name alone although the file lies in a subfolder.
  EXPECT_EQ(dsts(), (std::vector<std::string>{"Plan>NULL", "notes/Later>notes/later.md", "later.md>notes/later.md",
                                              "ghost>NULL", "../out/Plan>NULL"}));

  // A file that arrives while its linking file is unchanged: the rebuild
  // resolves the stored edge.
  Harness::write(project / "deliverables" / "plan.md", "# Plan\n");
  auto stats = qvx_index::rebuild(*db, project, x, nullptr);
  ASSERT_TRUE(stats.ok()) << stats.error();
  // Plan finds deliverables/plan.md by its bare name. ../out/Plan ends in the same name but spells
  // out another folder, so it must not be attached to this file.
  EXPECT_EQ(dsts(), (std::vector<std::string>{"Plan>deliverables/plan.md", "notes/Later>notes/later.md",
                                              "later.md>notes/later.md", "ghost>NULL", "../out/Plan>NULL"}));
}

// The full-text index must match the chunk rows exactly and every chunk
// must have exactly one vector, however the rows were written.
void expect_consistent(qvx_index::Db& db) {
  // With a rank of 1, the FTS5 integrity check also compares the index with the table holding the
  // text; without it, only the index's own structure would be checked.
  EXPECT_TRUE(db.exec("INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)").ok());
  // Vector rows use the chunk id as their rowid, so equal lists rule out missing vectors, orphans
  // and duplicates in one comparison.
  EXPECT_EQ(column(db, "SELECT id FROM chunks ORDER BY id"), column(db, "SELECT rowid FROM chunks_vec ORDER BY rowid"));
}

// Flattens chunks, files, edges, tombstones and one full-text result into a list of strings, so
// two databases can be compared with ==. Ids and rowid order are included on purpose: rows must be
// written in the same order whatever the number of threads. filed_at is left out because it can
// differ from run to run. Columns that may be NULL are wrapped in IFNULL, since joining NULL with
// || would turn the whole row into NULL.
std::vector<std::string> index_rows(qvx_index::Db& db) {
  std::vector<std::string> out;
  for (const char* sql :
       {"SELECT id||'|'||rel_path||'|'||ord||'|'||heading||'|'||source_uuid||'|'||text FROM chunks ORDER BY id",
        "SELECT rel_path||'|'||status||'|'||chunk_count||'|'||IFNULL(type,'')||'|'||IFNULL(skip_reason,'') FROM files "
        "ORDER BY rel_path",
        "SELECT src_rel_path||'|'||kind||'|'||raw_target||'|'||IFNULL(dst_rel_path,'') FROM edges ORDER BY rowid",
        "SELECT source_uuid||'|'||rel_path FROM tombstones ORDER BY source_uuid",
        "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'wspólny' ORDER BY rowid"})
    for (auto& row : column(db, sql)) out.push_back(std::move(row));
  return out;
}

void write_corpus(const stdfs::path& project, int files) {
  // Each file links to the next, so the last one names a file that does not exist: with 12 files,
  // d11 points to d12 and that edge stays dangling.
  for (int i = 0; i < files; ++i) {
    std::string n = std::to_string(i);
    Harness::write(project / ("d" + n + ".md"), "---\ntype: note\nbelongs_to: \"[[d0]]\"\n---\n# Tytuł " + n +
                                                    "\nwspólny tekst " + n + " [[d" + std::to_string(i + 1) + "]]\n## Dalej\n" +
                                                    std::string(5000, static_cast<char>('a' + i % 26)) + "\n");
  }
}

TEST_F(IndexTest, RebuildsKeepFullTextAndVectorsExactWhateverTheThreads) {
  SharedEmbedder e;
  write_corpus(project, 12);
  std::vector<std::string> rows_by_threads[2];
  for (size_t pass = 0; pass < 2; ++pass) {
    // Each pass gets a database of its own, so ids start from the same point and the two results
    // can be compared row by row.
    auto opened = qvx_index::open_db(t.path() / ("db" + std::to_string(pass)) / "knowledge.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    qvx_index::Db& d = **opened;
    const size_t threads = pass == 0 ? 1 : 4;
    // The first pass leaves edited files behind. Writing the corpus again and removing d3.pdf
    // gives the second pass the same starting files; on the first pass the removals find nothing,
    // which is not an error.
    write_corpus(project, 12);
    stdfs::remove(project / "gone.md");
    stdfs::remove(project / "d3.pdf");
    Harness::write(project / "gone.md", "# Gone\nwspólny\n");
    auto first = qvx_index::rebuild(d, project, x, &e, threads);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->indexed, 14u);  // 12, gone.md and _project.md
    expect_consistent(d);

    // Every way a later rebuild changes stored chunks: a changed middle
    // section (update, delete, insert), white space only (update), a file
    // turned into managed configuration and an export render beside its
    // source (their chunks leave), a file gone from disk.
    Harness::write(project / "d1.md", "---\ntype: note\n---\n# Tytuł 1\nwspólny inny\n## Dalej\n" + std::string(5000, 'b') + "\n");
    Harness::write(project / "d2.md", "---\ntype: note\nbelongs_to: \"[[d0]]\"\n---\n# Tytuł 2\n\n  wspólny   tekst 2 [[d3]]\n## Dalej\n" +
                                          std::string(5000, 'c') + "\n");
    Harness::write(project / "d4.md", "---\nquorvance_managed: true\n---\nwspólny\n");
    Harness::write(project / "d3.pdf", "%PDF");
    stdfs::remove(project / "gone.md");
    auto second = qvx_index::rebuild(d, project, x, &e, threads);
    ASSERT_TRUE(second.ok()) << second.error();
    // Only gone.md counts as removed. d4.md is still on disk, so it loses its chunks by being
    // skipped instead.
    EXPECT_EQ(second->removed, 1u);
    EXPECT_EQ(second->errors, 0u);
    expect_consistent(d);
    EXPECT_EQ(scalar(d, "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'inny'"), 1);
    EXPECT_EQ(scalar(d, "SELECT COUNT(*) FROM chunks WHERE rel_path IN ('d4.md', 'gone.md')"), 0);
    rows_by_threads[pass] = index_rows(d);
  }
  // A difference here would mean that the order in which threads finish had leaked into ids, edge
  // order or tombstones.
  EXPECT_EQ(rows_by_threads[0], rows_by_threads[1]);
}

TEST_F(IndexTest, AFailedWriteInARebuildBatchLosesOnlyThatFile) {
  Harness::write(project / "a.md", "alpha [[b]]\n");
  Harness::write(project / "b.md", "beta [[a]]\n");
  Harness::write(project / "c.md", "gamma [[a]]\n");
  // The database refuses b.md's edges part-way through its writes.
  ASSERT_TRUE(db->exec("CREATE TEMP TRIGGER refuse_b BEFORE INSERT ON edges WHEN new.src_rel_path='b.md' "
                       "BEGIN SELECT RAISE(ABORT, 'disk hiccup'); END;")
                  .ok());
  auto r = qvx_index::rebuild(*db, project, x, nullptr, 2);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->indexed, 3u);  // _project.md, a.md, c.md
  EXPECT_EQ(r->errors, 1u);
  ASSERT_EQ(r->failures.size(), 1u);
  // The text raised by the trigger reaches the caller unchanged behind the file's path, and the
  // same text is stored as the row's skip_reason.
  EXPECT_EQ(r->failures[0], "b.md: disk hiccup");
  EXPECT_EQ(text_of(*db, "SELECT status||'|'||skip_reason FROM files WHERE rel_path='b.md'"), "error|disk hiccup");
  // RAISE(ABORT) undoes only the statement that failed. The chunks of b.md must be taken back
  // separately, without touching what a.md and c.md wrote in the same batch.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM chunks WHERE rel_path='b.md'"), 0);
  EXPECT_EQ(column(*db, "SELECT src_rel_path FROM edges ORDER BY src_rel_path"), (std::vector<std::string>{"a.md", "c.md"}));
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'alpha OR gamma'"), 2);
  EXPECT_TRUE(db->exec("INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)").ok());

  // The trigger was made in the connection's temp schema, so it is dropped there by its qualified
  // name.
  ASSERT_TRUE(db->exec("DROP TRIGGER temp.refuse_b").ok());
  auto again = qvx_index::rebuild(*db, project, x, nullptr, 2);
  ASSERT_TRUE(again.ok()) << again.error();
  // Only b.md is taken up again, because its row says error. The other three are recognised as
  // unchanged, which shows that their writes were kept.
  EXPECT_EQ(again->indexed, 1u);
  EXPECT_EQ(again->unchanged, 3u);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'beta'"), 1);
}

// Throws for one file, reads the rest normally.
class ThrowingExtractor : public qvx_index::Extractor {
 public:
  qvx_index::ExtractOutcome extract(const stdfs::path& f) const override {
    if (f.filename() == "boom.md") throw std::runtime_error("boom");
    return qvx_index::FullExtractor().extract(f);
  }
};

TEST_F(IndexTest, ARebuildLeftByAnExceptionLeavesTheConnectionAsItWas) {
  Harness::write(project / "a.md", "alpha\n");
  Harness::write(project / "boom.md", "never read\n");
  ThrowingExtractor throwing;
  // Runs with one thread and with three, since an exception raised on a worker has to be carried
  // over to the caller before it can be caught here.
  for (size_t threads : {size_t{1}, size_t{3}}) {
    EXPECT_THROW((void)qvx_index::rebuild(*db, project, throwing, nullptr, threads), std::runtime_error);
    // No batch left open, and the triggers keep the full text again.
    ASSERT_TRUE(db->exec("BEGIN; COMMIT;").ok());
    // The thread count goes into the text so that the second round changes the file; with equal
    // content the ingest would report it as unchanged. The new text replaces the old, so omega is
    // still found once.
    Harness::write(project / "later.md", "omega " + std::to_string(threads) + "\n");
    ASSERT_EQ(ingest("later.md")->kind, Kind::Indexed);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'omega'"), 1);
    EXPECT_TRUE(db->exec("INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)").ok());
  }
}


// Reads normally; while reading `when` it drops the stored row of `drop`
// through the rebuild's own connection, as another writer would.
class RowDroppingExtractor : public qvx_index::Extractor {
 public:
  // Holds a reference to the connection, so the database must outlive the extractor. The first
  // name is the file whose reading triggers the deletion, the second the stored path that is
  // deleted.
  RowDroppingExtractor(qvx_index::Db& db, std::string when, std::string drop)
      : db_(db), when_(std::move(when)), drop_(std::move(drop)) {}
  qvx_index::ExtractOutcome extract(const stdfs::path& f) const override {
    if (f.filename() == when_) (void)db_.exec("DELETE FROM files WHERE rel_path='" + drop_ + "'");
    return qvx_index::FullExtractor().extract(f);
  }

 private:
  qvx_index::Db& db_;
  std::string when_, drop_;
};

TEST_F(IndexTest, AFileWhoseStoredRowChangesDuringARebuildIsIndexedFromWhatIsStoredThen) {
  // Every file links to a, so the edge from c.md can be checked after it has been indexed again.
  for (const char* name : {"a.md", "b.md", "c.md"}) Harness::write(project / name, std::string("text of ") + name + " [[a]]\n");
  ASSERT_TRUE(qvx_index::rebuild(*db, project, x, nullptr).ok());
  // A rebuild takes files in path order: a.md is changed, and while it is
  // read c.md's row goes, after the rebuild found c.md unchanged.
  Harness::write(project / "a.md", "changed\n");
  RowDroppingExtractor dropping(*db, "a.md", "c.md");
  auto r = qvx_index::rebuild(*db, project, dropping, nullptr, 1);
  ASSERT_TRUE(r.ok()) << r.error();
  // a.md was changed on disk and c.md lost its row. Had the rebuild held to its earlier finding
  // about c.md, this would be 1 and c.md would be left without a files row.
  EXPECT_EQ(r->indexed, 2u);
  EXPECT_EQ(text_of(*db, "SELECT status||'|'||chunk_count FROM files WHERE rel_path='c.md'"), "ok|1");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM edges WHERE src_rel_path='c.md' AND dst_rel_path='a.md'"), 1);
  EXPECT_TRUE(db->exec("INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)").ok());
}

}  // namespace qvx
