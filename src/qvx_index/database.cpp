#include "qvx_index/database.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/folders.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/log.h"
#include "workspace/dbpath.h"

namespace qvx::qvx_index {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS files (
  rel_path TEXT PRIMARY KEY,
  content_hash TEXT NOT NULL,
  mtime INTEGER,
  size INTEGER,
  ext TEXT,
  indexed_at INTEGER,
  chunk_count INTEGER DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'ok',
  skip_reason TEXT
);
CREATE TABLE IF NOT EXISTS chunks (
  id INTEGER PRIMARY KEY,
  rel_path TEXT NOT NULL,
  heading TEXT,
  ord INTEGER,
  char_start INTEGER,
  char_end INTEGER,
  text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chunks_rel ON chunks(rel_path);
CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(
  text, heading, content='chunks', content_rowid='id', tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS chunks_ai AFTER INSERT ON chunks BEGIN
  INSERT INTO chunks_fts(rowid, text, heading) VALUES (new.id, new.text, new.heading);
END;
CREATE TRIGGER IF NOT EXISTS chunks_ad AFTER DELETE ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text, heading) VALUES ('delete', old.id, old.text, old.heading);
END;
CREATE TRIGGER IF NOT EXISTS chunks_au AFTER UPDATE ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text, heading) VALUES ('delete', old.id, old.text, old.heading);
  INSERT INTO chunks_fts(rowid, text, heading) VALUES (new.id, new.text, new.heading);
END;
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS tombstones (
  source_uuid TEXT PRIMARY KEY,
  rel_path TEXT NOT NULL,
  deleted_at INTEGER NOT NULL
);
)sql";

constexpr const char* kEdges = R"sql(
CREATE TABLE IF NOT EXISTS edges (
  src_rel_path TEXT NOT NULL,
  kind TEXT NOT NULL,
  dst_rel_path TEXT,
  raw_target TEXT NOT NULL,
  strength TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_edges_src ON edges(src_rel_path);
CREATE INDEX IF NOT EXISTS idx_edges_dst ON edges(dst_rel_path);
)sql";

constexpr uint32_t kSchemaVersion = 3;

// The database path with its extension replaced: knowledge.db-wal.
stdfs::path sibling(const stdfs::path& db, const char* ext) {
  stdfs::path p = db;
  p.replace_extension(ext);
  return p;
}

// A cloud-evicted placeholder must not be opened: opening would start a
// download (or fail half-way). Linux file systems carry no such flag, so
// nothing is ever refused here; the check keeps its place for the rule.
std::optional<stdfs::path> dataless_file(const stdfs::path& db) {
  for (const stdfs::path& p : {db, sibling(db, "db-wal"), sibling(db, "db-shm")}) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) continue;
    (void)st;  // no dataless flag exists in struct stat on Linux
  }
  return std::nullopt;
}

bool parse_version(const std::string& s, uint32_t& out) {
  std::string_view v = s;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return false;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && ptr == v.data() + v.size();
}

Status add_column(Db& db, const char* sql, bool tolerate_all) {
  auto r = db.exec(sql);
  if (r.ok() || tolerate_all) return {};
  if (r.error().find("duplicate column") != std::string::npos) return {};
  return r;
}

}  // namespace

stdfs::path vec0_library() {
  if (const char* e = std::getenv("QVX_VEC0_PATH"); e && *e) return e;
  return platform::own_program_files().binaries / "vec0.so";
}

stdfs::path project_index_db(const stdfs::path& project) {
  return dbpath::project_db_dir(project) / "index" / "knowledge.db";
}

void register_vec() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto r = register_vec0(vec0_library());
    if (!r) log::line("index", r.error() + " (vector search unavailable)");
  });
}

Result<Conn> open_db(const stdfs::path& db) {
  register_vec();
  std::error_code ec;
  stdfs::create_directories(db.parent_path(), ec);  // the open below reports a failure
  if (auto d = dataless_file(db)) return err("index db unavailable (dataless: " + fs::lossy(*d) + ")");
  auto opened = Db::open(db, Db::Options{.read_only = false, .wal = true, .busy_timeout_ms = 5000});
  if (!opened) return opened.take_error();
  Conn conn = std::move(*opened);
  sqlite3_extended_result_codes(conn->raw(), 1);
  // The index is derived from the files and every file's row says whether
  // its last pass finished: in WAL mode NORMAL keeps the database whole
  // through a crash and loses at most the last commits, which the next pass
  // redoes, while a sync per commit would cost more than the indexing.
  QVX_TRY(conn->exec("PRAGMA synchronous=NORMAL;"));
  QVX_TRY(conn->exec(kSchema));
  QVX_TRY(migrate(*conn));
  return conn;
}

Result<Conn> open_db_for(const stdfs::path& workspace, const stdfs::path& project) {
  auto conn = open_db(project_index_db(project));
  if (!conn) return conn;
  QVX_TRY(ensure_identity(**conn, workspace, project));
  return conn;
}

Result<Conn> open_db_reader(const stdfs::path& db) {
  register_vec();
  if (auto d = dataless_file(db)) return err("index db unavailable (dataless: " + fs::lossy(*d) + ")");
  auto opened = Db::open(db, Db::Options{.read_only = true, .wal = false, .busy_timeout_ms = 2000});
  if (!opened) {
    std::error_code ec;
    if (!stdfs::exists(db, ec)) return err("index db not found: " + fs::lossy(db));
    return opened.take_error();
  }
  return std::move(*opened);
}

Status migrate(Db& db) {
  uint32_t version = 0;
  auto stored = meta_get(db, "schema_version");
  bool current = stored && parse_version(*stored, version) && version >= kSchemaVersion;
  if (!current) {
    QVX_TRY(add_column(db, "ALTER TABLE chunks ADD COLUMN source_uuid TEXT", false));
    QVX_TRY(add_column(db, "ALTER TABLE chunks ADD COLUMN filed_at INTEGER", false));
    QVX_TRY(add_column(db, "ALTER TABLE chunks ADD COLUMN section TEXT", false));
    QVX_TRY(db.exec("CREATE INDEX IF NOT EXISTS idx_chunks_uuid ON chunks(rel_path, source_uuid)"));
    (void)add_column(db, "ALTER TABLE files ADD COLUMN type TEXT", true);
    (void)add_column(db, "ALTER TABLE files ADD COLUMN state TEXT", true);
    QVX_TRY(db.exec(kEdges));
    (void)add_column(db, "ALTER TABLE files ADD COLUMN resource TEXT", true);
    // Every file counts as changed, so it is re-chunked under the new columns.
    (void)db.exec("UPDATE files SET content_hash=''");
    QVX_TRY(meta_set(db, "schema_version", std::to_string(kSchemaVersion)));
  }
  return meta_set(db, "chunker_version", "1");
}

std::optional<std::string> meta_get(Db& db, std::string_view key) {
  auto st = db.prepare("SELECT value FROM meta WHERE key=?1");
  if (!st) return std::nullopt;
  st->bind(1, std::string(key));
  auto row = st->step();
  if (!row || !*row || st->is_null(0)) return std::nullopt;
  return st->text(0);
}

Status meta_set(Db& db, std::string_view key, std::string_view value) {
  auto st = db.prepare("INSERT INTO meta(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=?2");
  if (!st) return st.take_error();
  st->bind(1, std::string(key)).bind(2, std::string(value));
  return st->run();
}

Status ensure_identity(Db& db, const stdfs::path& workspace, const stdfs::path& project) {
  auto id_of = [](const stdfs::path& p) { return blake3_hex(fs::lossy(fs::canonical(p))).substr(0, 16); };
  if (!meta_get(db, "workspace_id")) QVX_TRY(meta_set(db, "workspace_id", id_of(workspace)));
  if (!meta_get(db, "project_id")) QVX_TRY(meta_set(db, "project_id", id_of(project)));
  return {};
}

Status ensure_vec_table(Db& db, uint64_t dim) {
  std::string d = std::to_string(dim);
  QVX_TRY(db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS chunks_vec USING vec0(embedding float[" + d +
                  "] distance_metric=cosine);"
                  "CREATE TRIGGER IF NOT EXISTS chunks_ad_vec AFTER DELETE ON chunks BEGIN "
                  "DELETE FROM chunks_vec WHERE rowid = old.id; END;"));
  return meta_set(db, "embed_model_dim", d);
}

namespace {

// Whether the recorded model is the one given; nothing recorded counts as the
// same (first use: there are no vectors yet).
bool same_model(Db& db, std::string_view model_id, std::string_view fingerprint) {
  auto id = meta_get(db, "embed_model_id");
  if (!id) return true;
  if (fingerprint.empty()) return *id == model_id;
  if (id->ends_with("@" + std::string(fingerprint))) return true;
  if (*id != model_id) return false;
  if (auto fp = meta_get(db, "embed_model_fingerprint")) return *fp == fingerprint;
  auto dim = meta_get(db, "embed_model_dim");
  return !dim || fingerprint.starts_with(*dim + "#");
}

}  // namespace

Result<bool> ensure_embed_model(Db& db, std::string_view model_id, std::string_view fingerprint) {
  bool changed = false;
  if (!same_model(db, model_id, fingerprint)) {
    // The trigger goes with the table: left behind, it would make every
    // chunk deletion fail until the table is recreated.
    QVX_TRY(db.exec("DROP TRIGGER IF EXISTS chunks_ad_vec; DROP TABLE IF EXISTS chunks_vec;"));
    QVX_TRY(meta_set(db, "embed_needs_reembed", "1"));
    changed = true;
  }
  QVX_TRY(meta_set(db, "embed_model_id", model_id));
  QVX_TRY(meta_set(db, "embed_normalize", "1"));
  if (!fingerprint.empty()) QVX_TRY(meta_set(db, "embed_model_fingerprint", fingerprint));
  return changed;
}

bool has_table(Db& db, std::string_view name) {
  auto st = db.prepare("SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name=?1");
  if (!st) return false;
  st->bind(1, std::string(name));
  auto row = st->step();
  return row && *row;
}

std::string blake3_hex(std::string_view bytes) { return hash::blake3_hex(bytes); }

int64_t now_secs() { return static_cast<int64_t>(system_now_secs()); }

std::optional<FileId> file_id(const stdfs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace qvx::qvx_index
