#include "qvx_index/ingest.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

#include "qvx_index/chunk.h"
#include "convention/convention.h"
#include "qvx_index/edges.h"
#include "qvx_index/database.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/pool.h"
#include "util/text.h"

namespace qvx::qvx_index {

namespace stdfs = std::filesystem;

namespace {

// Front matter of a board sits at the top; this much is plenty to find it.
constexpr size_t kHeadBytes = 64 * 1024;

struct FileFacts {
  std::string hash;
  std::string ext;
  std::optional<int64_t> mtime;
  int64_t size = 0;
  std::optional<std::string> head;  // the first kHeadBytes, when read while hashing
};

Result<FileFacts> read_facts(const stdfs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return err(errno_text(errno));
  FileFacts f;
  if (static_cast<uint64_t>(st.st_size) <= kHeadBytes) {
    // Most notes are small: one read serves the hash and the front matter.
    auto bytes = fs::read_file(file);
    if (!bytes) return bytes.take_error();
    f.hash = hash::blake3_hex(*bytes);
    f.head = std::move(*bytes);
  } else {
    auto h = hash::blake3_file_hex(file);  // streamed: large files are never held whole
    if (!h) return h.take_error();
    f.hash = std::move(*h);
  }
  f.size = static_cast<int64_t>(st.st_size);
  f.mtime = static_cast<int64_t>(st.st_mtime);
  std::string ext = file.extension().native();
  f.ext = ext.empty() ? std::string() : text::to_lower(text::repair_utf8(ext.substr(1)));
  return f;
}

std::optional<std::string> pre_skip(const stdfs::path& project, const std::string& rel, const FileFacts& facts) {
  stdfs::path r(rel);
  std::string ext = r.extension().native();
  std::string lower = ext.empty() ? std::string() : text::to_lower(ext.substr(1));
  std::string stem = r.stem().native();
  if (!lower.empty() && lower != "md" && lower != "markdown" && text::is_valid_utf8(stem)) {
    struct stat st{};
    stdfs::path source = project / r.parent_path() / (stem + ".md");
    if (::lstat(source.c_str(), &st) == 0) return std::string(kExportRenderReason);
  }
  std::optional<std::string> read;
  const std::string* head = facts.head ? &*facts.head : nullptr;
  if (!head)
    if (auto h = fs::read_head(project / r, kHeadBytes)) head = &read.emplace(std::move(*h));
  if (head) {
    if (auto fm = convention::parse_frontmatter(text::repair_utf8(*head))) {
      auto type = fm->get("type");
      if (type && (*type == "tasks" || *type == "status")) return std::string(kBoardReason);
    }
  }
  if (static_cast<uint64_t>(facts.size) > kMaxExtractBytes) return std::string(kTooLargeReason);
  return std::nullopt;
}

struct Stored {
  std::string hash;
  std::string status;
};

std::optional<Stored> stored_row(Db& db, const std::string& rel) {
  auto st = db.cached("SELECT content_hash, status FROM files WHERE rel_path=?1");
  if (!st) return std::nullopt;
  (*st)->bind(1, rel);
  auto row = (*st)->step();
  if (!row || !*row) return std::nullopt;
  return Stored{(*st)->text(0), (*st)->text(1)};
}

Status run(Db& db, const char* sql, std::initializer_list<SqlValue> args) {
  auto st = db.cached(sql);
  if (!st) return st.take_error();
  int i = 1;
  for (const auto& a : args) (*st)->bind(i++, a);
  return (*st)->run();
}

SqlValue opt_int(const std::optional<int64_t>& v) { return v ? SqlValue(*v) : SqlValue(nullptr); }
SqlValue opt_text(const std::optional<std::string>& v) {
  return v ? SqlValue(*v) : SqlValue(nullptr);
}

// How the full-text rows and vectors follow the chunk rows. Normally the
// schema's triggers keep them. Inside a rebuild's batch the triggers are
// turned off for this connection and the same rows are written here: a
// trigger that writes the full-text table makes each statement on `chunks`
// open a statement journal, at which the full-text table writes out its
// pending terms, so a batch would leave one small segment per chunk and
// spend most of its time merging them.
struct Mirror {
  bool manual = false;  // the triggers are off: write full-text and vector rows here
  bool vec = false;     // chunks_vec and its delete trigger exist
};

// A stored chunk's id and the values its full-text row was made of.
struct OldChunk {
  int64_t id;
  SqlValue text, heading;
};

SqlValue column_value(Stmt& st, int col) {
  return st.is_null(col) ? SqlValue(nullptr) : SqlValue(st.text(col));
}

Status fts_delete(Db& db, int64_t id, const SqlValue& text, const SqlValue& heading) {
  return run(db, "INSERT INTO chunks_fts(chunks_fts, rowid, text, heading) VALUES('delete', ?1, ?2, ?3)",
             {id, text, heading});
}

Status fts_insert(Db& db, int64_t id, const std::string& text, const std::string& heading) {
  return run(db, "INSERT INTO chunks_fts(rowid, text, heading) VALUES(?1, ?2, ?3)", {id, text, heading});
}

// Deletes the chunk rows `select_sql` names (id, text, heading) with
// `delete_sql`, both taking `arg` as ?1; by hand the full-text and vector
// rows go first, as the delete triggers would take them.
Status delete_chunks(Db& db, const Mirror& m, const char* select_sql, const char* delete_sql, const SqlValue& arg) {
  if (m.manual) {
    std::vector<OldChunk> old;
    {
      auto st = db.cached(select_sql);
      if (!st) return st.take_error();
      (*st)->bind(1, arg);
      QVX_TRY((*st)->each([&] { old.push_back({(*st)->int64(0), column_value(**st, 1), column_value(**st, 2)}); }));
    }
    for (const auto& o : old) {
      QVX_TRY(fts_delete(db, o.id, o.text, o.heading));
      if (m.vec) QVX_TRY(run(db, "DELETE FROM chunks_vec WHERE rowid=?1", {o.id}));
    }
  }
  return run(db, delete_sql, {arg});
}

Status delete_file_chunks(Db& db, const Mirror& m, const std::string& rel) {
  return delete_chunks(db, m, "SELECT id, text, heading FROM chunks WHERE rel_path=?1",
                       "DELETE FROM chunks WHERE rel_path=?1", rel);
}

Status upsert_row(Db& db, const std::string& rel, const FileFacts& f, const char* status,
                  const std::optional<std::string>& reason) {
  const char* sql =
      status == std::string_view("skipped")
          ? "INSERT INTO files(rel_path,content_hash,mtime,size,ext,indexed_at,chunk_count,status,skip_reason) "
            "VALUES(?1,?2,?3,?4,?5,?6,0,'skipped',?7) ON CONFLICT(rel_path) DO UPDATE SET content_hash=?2,mtime=?3,"
            "size=?4,ext=?5,status='skipped',skip_reason=?7,chunk_count=0,indexed_at=?6"
          : "INSERT INTO files(rel_path,content_hash,mtime,size,ext,indexed_at,chunk_count,status,skip_reason) "
            "VALUES(?1,?2,?3,?4,?5,?6,0,'indexing',NULL) ON CONFLICT(rel_path) DO UPDATE SET content_hash=?2,"
            "mtime=?3,size=?4,ext=?5,status='indexing',skip_reason=NULL";
  auto st = db.cached(sql);
  if (!st) return st.take_error();
  (*st)->bind(1, rel).bind(2, f.hash).bind(3, opt_int(f.mtime)).bind(4, f.size).bind(5, f.ext).bind(6, now_secs());
  (*st)->bind(7, reason ? SqlValue(*reason) : SqlValue(nullptr));
  return (*st)->run();
}

Status tombstone(Db& db, const std::string& uuid, const std::string& rel, int64_t now) {
  return run(db,
             "INSERT INTO tombstones(source_uuid,rel_path,deleted_at) VALUES(?1,?2,?3) "
             "ON CONFLICT(source_uuid) DO UPDATE SET rel_path=?2, deleted_at=?3",
             {uuid, rel, now});
}

// The file leaves the index for a reason: its chunks become tombstones.
Result<IngestOutcome> mark_skipped(Db& db, const Mirror& m, const std::string& rel, const std::string& reason) {
  QVX_TRY(tombstone_chunks(db, rel));
  QVX_TRY(delete_file_chunks(db, m, rel));
  QVX_TRY(run(db, "UPDATE files SET status='skipped', skip_reason=?2, chunk_count=0, indexed_at=?3 WHERE rel_path=?1",
              {rel, reason, now_secs()}));
  return IngestOutcome{IngestOutcome::Kind::Skipped, reason};
}

// Records why the file failed, so the status shows it and a rebuild retries it.
Error mark_error(Db& db, const std::string& rel, Error e) {
  (void)run(db, "UPDATE files SET status='error', skip_reason=?2 WHERE rel_path=?1", {rel, e.text});
  return e;
}

struct NewChunk {
  Chunk chunk;
  std::string uuid;
};

Result<std::set<std::string>> known_identities(Db& db, const std::string& rel) {
  std::set<std::string> known;
  auto st = db.cached("SELECT source_uuid FROM chunks WHERE rel_path=?1 AND source_uuid IS NOT NULL");
  if (!st) return st.take_error();
  (*st)->bind(1, rel);
  QVX_TRY((*st)->each([&] { known.insert((*st)->text(0)); }));
  return known;
}

Result<std::map<std::string, Vector>> embed_new(const std::vector<NewChunk>& chunks, const std::set<std::string>& known,
                                                const Embedder& embedder) {
  std::vector<std::string> ids, texts;
  for (const auto& c : chunks) {
    if (known.count(c.uuid)) continue;
    ids.push_back(c.uuid);
    texts.push_back(normalize_chunk(c.chunk.text));
  }
  std::map<std::string, Vector> out;
  if (texts.empty()) return out;
  auto vecs = embedder.embed(texts);
  if (!vecs) return vecs.take_error();
  if (vecs->size() != texts.size())
    return err("embedder zwrócił " + std::to_string(vecs->size()) + " wektorów dla " + std::to_string(texts.size()) +
               " tekstów");
  for (size_t i = 0; i < ids.size(); ++i) out[ids[i]] = std::move((*vecs)[i]);
  return out;
}

Status write_chunks(Db& db, const Mirror& m, const std::string& rel, const std::optional<convention::Frontmatter>& fm,
                    const std::vector<NewChunk>& chunks, const std::map<std::string, Vector>& vectors,
                    const std::vector<EdgeRow>& edges) {
  const int64_t now = now_secs();
  QVX_TRY(delete_chunks(db, m, "SELECT id, text, heading FROM chunks WHERE rel_path=?1 AND source_uuid IS NULL",
                        "DELETE FROM chunks WHERE rel_path=?1 AND source_uuid IS NULL", rel));
  std::map<std::string, OldChunk> stored;
  {
    auto st = db.cached("SELECT id, source_uuid, text, heading FROM chunks WHERE rel_path=?1");
    if (!st) return st.take_error();
    (*st)->bind(1, rel);
    QVX_TRY((*st)->each([&] {
      Stmt& s = **st;
      if (!s.is_null(1)) stored[s.text(1)] = OldChunk{s.int64(0), column_value(s, 2), column_value(s, 3)};
    }));
  }
  std::set<std::string> kept;
  for (const auto& [c, uuid] : chunks) {
    auto ord = static_cast<int64_t>(c.ord);
    auto cs = static_cast<int64_t>(c.char_start), ce = static_cast<int64_t>(c.char_end);
    if (auto it = stored.find(uuid); it != stored.end()) {
      const OldChunk& old = it->second;
      QVX_TRY(run(db,
                  "UPDATE chunks SET ord=?2, char_start=?3, char_end=?4, heading=?5, section=?6, text=?7 WHERE id=?1",
                  {old.id, ord, cs, ce, c.heading, c.section, c.text}));
      if (m.manual) {
        QVX_TRY(fts_delete(db, old.id, old.text, old.heading));
        QVX_TRY(fts_insert(db, old.id, c.text, c.heading));
      }
      kept.insert(uuid);
      continue;
    }
    QVX_TRY(run(db,
                "INSERT INTO chunks(rel_path,heading,ord,char_start,char_end,text,source_uuid,filed_at,section) "
                "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                {rel, c.heading, ord, cs, ce, c.text, uuid, now, c.section}));
    int64_t id = db.last_insert_rowid();
    if (m.manual) QVX_TRY(fts_insert(db, id, c.text, c.heading));
    QVX_TRY(run(db, "DELETE FROM tombstones WHERE source_uuid=?1", {uuid}));
    if (auto v = vectors.find(uuid); v != vectors.end()) QVX_TRY(insert_vec(db, id, v->second));
  }
  for (const auto& [uuid, old] : stored) {
    if (kept.count(uuid)) continue;
    QVX_TRY(delete_chunks(db, m, "SELECT id, text, heading FROM chunks WHERE id=?1", "DELETE FROM chunks WHERE id=?1",
                          old.id));
    QVX_TRY(tombstone(db, uuid, rel, now));
  }
  std::optional<std::string> type, state, resource;
  if (fm) {
    if (auto t = fm->get("type")) {
      type = convention::known_type(*t);
      if (!type) log::line("qvx-index", rel + ": nieznany type, traktuję jako NULL");
    }
    if (auto s = fm->get("state")) state = text::to_lower(*s);
    resource = fm->get("resource");
  }
  // The outcome and the front matter fields in one statement.
  QVX_TRY(run(db,
              "UPDATE files SET status='ok', skip_reason=NULL, chunk_count=?2, indexed_at=?3, type=?4, state=?5, "
              "resource=?6 WHERE rel_path=?1",
              {rel, static_cast<int64_t>(chunks.size()), now, opt_text(type), opt_text(state), opt_text(resource)}));
  return write_edges(db, rel, edges);
}

// One file's ingestion comes in three steps, so that a rebuild can work on
// several files' texts at once while one thread does every database write,
// in the files' order:
//   begin  (database): hash, pre-skip rules, the stored row, the 'indexing' mark;
//   work   (no database): extraction, chunking, embedding of the new chunks;
//   finish (database): the chunks, front matter fields and edges.
// A step that ends the file early gives its outcome; `broken` says a
// database write failed, so a batch holding the file's earlier writes can
// no longer be committed as it stands.
struct Ended {
  Result<IngestOutcome> result = IngestOutcome{};
  bool broken = false;
};

struct Begun {
  std::optional<Ended> ended;       // set: nothing more to do for the file
  std::set<std::string> known;      // identities stored for the file (with an embedder)
};

Ended db_failure(Error e) { return Ended{std::move(e), true}; }

// What the file system says of a file before any database work: its facts
// and the rule, if any, that keeps it out of the index.
struct Inspected {
  Result<FileFacts> facts;
  std::optional<std::string> reason;
};

Inspected inspect(const stdfs::path& project, const std::string& rel) {
  Inspected in{read_facts(project / rel), std::nullopt};
  if (in.facts) in.reason = pre_skip(project, rel, *in.facts);
  return in;
}

// Whether a file of content `hash` needs no indexing, given its stored row.
bool up_to_date(const std::optional<Stored>& row, const std::string& hash, bool retry_failed) {
  if (!row || row->hash != hash) return false;
  const bool failed = row->status == "error" || row->status == "indexing";
  return !(retry_failed && failed);
}

Begun begin_file(Db& db, const Mirror& m, const std::string& rel, const Embedder* embedder, bool retry_failed,
                 bool vec_ready, const Inspected& in) {
  if (!in.facts) return Begun{Ended{in.facts.take_error(), false}, {}};
  const FileFacts& facts = *in.facts;
  const auto& reason = in.reason;
  auto row = stored_row(db, rel);

  if (reason) {
    if (row && row->hash == facts.hash && row->status == "skipped") return Begun{Ended{}, {}};
    Status s = tombstone_chunks(db, rel);
    if (s) s = delete_file_chunks(db, m, rel);
    if (s) s = upsert_row(db, rel, facts, "skipped", reason);
    if (!s) return Begun{db_failure(s.take_error()), {}};
    return Begun{Ended{IngestOutcome{IngestOutcome::Kind::Skipped, *reason}}, {}};
  }
  if (up_to_date(row, facts.hash, retry_failed)) return Begun{Ended{}, {}};
  if (Status s = upsert_row(db, rel, facts, "indexing", std::nullopt); !s) return Begun{db_failure(s.take_error()), {}};
  Begun b;
  if (embedder) {
    Status s = vec_ready ? Status{} : ensure_vec_table(db, embedder->dim());
    if (!s) return Begun{Ended{mark_error(db, rel, s.take_error()), true}, {}};
    auto known = known_identities(db, rel);
    if (!known) return Begun{Ended{mark_error(db, rel, known.take_error()), true}, {}};
    b.known = std::move(*known);
  }
  return b;
}

struct Worked {
  ExtractOutcome extracted;  // Text: the text; Skip: the reason; Error: the message
  std::optional<convention::Frontmatter> fm;
  std::vector<NewChunk> chunks;
  std::map<std::string, Vector> vectors;
  std::optional<std::string> embed_error;
  std::vector<EdgeRow> edges;
};

Worked work_file(const stdfs::path& project, const std::string& rel, const Extractor& extractor,
                 const Embedder* embedder, const std::set<std::string>& known, convention::LinkResolver& links) {
  Worked w;
  w.extracted = extractor.extract(project / rel);
  if (w.extracted.kind != ExtractOutcome::Kind::Text) return w;
  w.fm = convention::parse_frontmatter(w.extracted.value);
  if (w.fm && w.fm->get("quorvance_managed") == std::optional<std::string>("true")) {
    w.extracted = ExtractOutcome::skip(std::string(kManagedReason));
    return w;
  }
  for (auto& c : chunk_text(w.extracted.value)) {
    std::string uuid = source_uuid(rel, c.ord, c.text);
    w.chunks.push_back({std::move(c), std::move(uuid)});
  }
  w.edges = link_edges(project, w.extracted.value, w.fm, links);
  if (embedder) {
    auto v = embed_new(w.chunks, known, *embedder);
    if (!v) w.embed_error = v.error();
    else w.vectors = std::move(*v);
  }
  return w;
}

// `own_savepoint`: the file's writes get a savepoint of their own (a
// transaction when alone), so they go in whole or not at all. Without it
// the caller's batch gives the same guarantee by rolling back whole.
Ended finish_file(Db& db, const Mirror& m, const std::string& rel, const Worked& w, bool own_savepoint) {
  if (w.extracted.kind == ExtractOutcome::Kind::Error) return Ended{mark_error(db, rel, err(w.extracted.value))};
  if (w.extracted.kind == ExtractOutcome::Kind::Skip) {
    auto r = mark_skipped(db, m, rel, w.extracted.value);
    if (!r) return Ended{mark_error(db, rel, r.take_error()), true};
    return Ended{std::move(r)};
  }
  if (w.embed_error) return Ended{mark_error(db, rel, err(*w.embed_error))};

  if (own_savepoint) {
    if (auto b = db.exec("SAVEPOINT ingest_file"); !b) return Ended{mark_error(db, rel, b.take_error()), true};
  }
  Status written = write_chunks(db, m, rel, w.fm, w.chunks, w.vectors, w.edges);
  if (own_savepoint) {
    if (written) written = db.exec("RELEASE ingest_file");
    if (!written) (void)db.exec("ROLLBACK TO ingest_file; RELEASE ingest_file;");
  }
  if (!written) return Ended{mark_error(db, rel, written.take_error()), !own_savepoint};
  return Ended{IngestOutcome{IngestOutcome::Kind::Indexed, {}}};
}

// Whether a batch may keep the full-text and vector rows by hand: only when
// the triggers on `chunks` are exactly the ones Mirror copies.
std::optional<Mirror> manual_mirror(Db& db) {
  auto st = db.prepare("SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name='chunks'");
  if (!st) return std::nullopt;
  std::set<std::string> names;
  if (!st->each([&] { names.insert(st->text(0)); })) return std::nullopt;
  Mirror m{true, names.erase("chunks_ad_vec") > 0};
  if (names != std::set<std::string>{"chunks_ad", "chunks_ai", "chunks_au"}) return std::nullopt;
  return m;
}

bool set_triggers(Db& db, bool on) {
  int now = -1;
  return sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_ENABLE_TRIGGER, on ? 1 : 0, &now) == SQLITE_OK && now == (on ? 1 : 0);
}

}  // namespace

std::string source_uuid(std::string_view rel, uint64_t ord, std::string_view text) {
  std::string in(rel);
  in.push_back('\0');
  in += std::to_string(ord);
  in.push_back('\0');
  in += normalize_chunk(text);
  return blake3_hex(in).substr(0, 32);
}

Result<IngestOutcome> ingest_file(Db& db, const stdfs::path& project, const std::string& rel,
                                  const Extractor& extractor, const Embedder* embedder, bool retry_failed,
                                  convention::LinkResolver* links) {
  const Mirror triggers;
  Begun b = begin_file(db, triggers, rel, embedder, retry_failed, /*vec_ready=*/false, inspect(project, rel));
  if (b.ended) return std::move(b.ended->result);
  std::optional<convention::LinkResolver> own;
  if (!links) links = &own.emplace(project);
  Worked w = work_file(project, rel, extractor, embedder, b.known, *links);
  auto result = finish_file(db, triggers, rel, w, /*own_savepoint=*/true).result;
  // Links written before this file existed may name it (an unchanged file
  // was here already). A failure leaves them dangling as they were; the
  // file itself is indexed.
  if (result && result->kind != IngestOutcome::Kind::Unchanged) (void)resolve_dangling_edges(db, project, rel);
  return result;
}

Status tombstone_chunks(Db& db, const std::string& rel) {
  auto ids = known_identities(db, rel);
  if (!ids) return ids.take_error();
  const int64_t now = now_secs();
  for (const auto& id : *ids) QVX_TRY(tombstone(db, id, rel, now));
  return {};
}

Status delete_file(Db& db, const std::string& rel) {
  QVX_TRY(tombstone_chunks(db, rel));
  QVX_TRY(run(db, "DELETE FROM chunks WHERE rel_path=?1", {rel}));
  QVX_TRY(run(db, "DELETE FROM files WHERE rel_path=?1", {rel}));
  return run(db, "DELETE FROM edges WHERE src_rel_path=?1", {rel});
}

std::optional<std::string> file_state(Db& db, const std::string& rel) {
  auto st = db.prepare("SELECT state FROM files WHERE rel_path=?1");
  if (!st) return std::nullopt;
  st->bind(1, rel);
  auto row = st->step();
  if (!row || !*row || st->is_null(0)) return std::nullopt;
  return st->text(0);
}

namespace {

void count(RebuildStats& stats, const std::string& rel, const Result<IngestOutcome>& r) {
  if (!r) {
    ++stats.errors;
    stats.failures.push_back(rel + ": " + r.error());
    return;
  }
  switch (r->kind) {
    case IngestOutcome::Kind::Indexed: ++stats.indexed; break;
    case IngestOutcome::Kind::Unchanged: ++stats.unchanged; break;
    case IngestOutcome::Kind::Skipped: ++stats.skipped; break;
  }
}

// The calling thread's processor time: on a busy machine the writer's
// share of the pass, which its wall time does not show.
uint64_t pass_thread_cpu_us() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The indexing pass of a rebuild. Files go in batches of one transaction
// each: a commit per file would write every file's full-text terms as a
// segment of its own. A batch ends after a quarter of a second, so other
// writers never wait long for the lock.
// Everything a file needs that is not the database (its hash and skip rules,
// the text extracted, chunked and embedded, its links resolved) is worked
// out ahead on a pool, a few files at a time, against a listing of the
// stored rows taken when the pass starts; this thread alone writes, in path
// order, and works a file out again itself when its stored row is no longer
// what the listing said. When a database write fails part-way the batch is
// rolled back and its files are written again one by one, each in its own
// transaction, so every file goes in whole or not at all.
class RebuildPass {
 public:
  RebuildPass(Db& db, const stdfs::path& project, const std::vector<std::string>& files, const Extractor& extractor,
              const Embedder* embedder, size_t threads)
      : db_(db), project_(project), files_(files), extractor_(extractor), embedder_(embedder), links_(project),
        ahead_(files.size()) {
    if (threads > 1) pool_.emplace(threads, "ingest");
    threads_ = threads;
    window_ = threads > 1 ? threads * kGroup * 2 : 0;
    // A rebuild touches far more pages than the default cache holds; a
    // small cache spills dirty pages to the log mid-batch and reads them
    // back. With a model every vector is also written into a blob of a
    // thousand vectors, reached through its chain of overflow pages; a
    // four-thread rebuild of 50,000 vectors took 1.66 times the keyword-only
    // one at 16 MiB and 1.30 times at 64 MiB, most likely from reading
    // those pages again. The connection's own setting comes back when the
    // pass ends.
    if (auto st = db_.prepare("PRAGMA cache_size"); st && *st->step()) saved_cache_ = st->int64(0);
    if (saved_cache_) (void)db_.exec("PRAGMA cache_size=" + std::to_string(kCacheKib));
  }

  RebuildPass(const RebuildPass&) = delete;
  RebuildPass& operator=(const RebuildPass&) = delete;

  // Also when left in the middle (an exception from an extractor or
  // embedder): no task may outlive the pass, and the connection, which
  // outlives it, must not keep the batch open or its triggers off.
  ~RebuildPass() {
    for (auto& f : ahead_)
      if (f.valid()) f.wait();
    if (pool_) pool_->shutdown();
    if (in_batch_) (void)db_.exec("ROLLBACK");
    if (mirror_.manual) set_triggers(db_, true);
    if (saved_cache_) (void)db_.exec("PRAGMA cache_size=" + std::to_string(*saved_cache_));
  }

  Status run(RebuildStats& stats) {
    if (embedder_) QVX_TRY(ensure_vec_table(db_, embedder_->dim()));
    QVX_TRY(list_stored());
    const auto start = std::chrono::steady_clock::now();
    const uint64_t cpu_start = pass_thread_cpu_us();
    for (size_t i = 0; i < files_.size(); ++i) {
      submit_ahead(i);
      if (!in_batch_) open_batch();
      finish(i);
      if (broken_ || std::chrono::steady_clock::now() - batch_start_ >= kBatchTime) QVX_TRY(close_batch(stats));
    }
    Status closed = close_batch(stats);
    stats.writer_wait_us = writer_wait_us_;
    stats.writer_cpu_us = pass_thread_cpu_us() - cpu_start;
    if (pool_) {
      const auto pass = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      const uint64_t capacity = static_cast<uint64_t>(pass.count()) * threads_;
      const uint64_t worked = pool_busy_us_.load();
      stats.pool_idle_us = capacity > worked ? capacity - worked : 0;
    }
    return closed;
  }

 private:
  static constexpr auto kBatchTime = std::chrono::milliseconds(250);
  static constexpr size_t kGroup = 4;              // files per pool task
  static constexpr int64_t kCacheKib = -64 * 1024;  // 64 MiB at most

  // A file worked out ahead: `work` is set when the listing said the file
  // needs indexing, and was made assuming `known` are its stored identities.
  struct Prepared {
    Inspected in;
    std::set<std::string> known;
    std::optional<Worked> work;
  };

  struct Item {
    size_t index;
    Prepared prep;
    Ended ended;
  };

  Status list_stored() {
    auto st = db_.prepare("SELECT rel_path, content_hash, status FROM files");
    if (!st) return st.take_error();
    QVX_TRY(st->each([&] { stored_.emplace(st->text(0), Stored{st->text(1), st->text(2)}); }));
    if (!embedder_) return {};
    auto ids = db_.prepare("SELECT rel_path, source_uuid FROM chunks WHERE source_uuid IS NOT NULL");
    if (!ids) return ids.take_error();
    return ids->each([&] { known_[ids->text(0)].insert(ids->text(1)); });
  }

  // Runs on the pool: reads only the file system and the listing.
  Prepared prepare(size_t i) const {
    const std::string& rel = files_[i];
    Prepared p{inspect(project_, rel), {}, std::nullopt};
    if (!p.in.facts || p.in.reason) return p;
    std::optional<Stored> row;
    if (auto it = stored_.find(rel); it != stored_.end()) row = it->second;
    if (up_to_date(row, p.in.facts->hash, /*retry_failed=*/true)) return p;
    if (auto it = known_.find(rel); it != known_.end()) p.known = it->second;
    p.work = work_file(project_, rel, extractor_, embedder_, p.known, links_);
    return p;
  }

  void submit_ahead(size_t current) {
    if (!pool_) return;
    while (next_ < files_.size() && next_ < current + window_) {
      const size_t first = next_, n = std::min(kGroup, files_.size() - first);
      auto promises = std::make_shared<std::vector<std::promise<Prepared>>>(n);
      for (size_t k = 0; k < n; ++k) ahead_[first + k] = (*promises)[k].get_future();
      next_ += n;
      pool_->submit([this, promises, first] {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t k = 0; k < promises->size(); ++k) {
          try {
            (*promises)[k].set_value(prepare(first + k));
          } catch (...) {
            (*promises)[k].set_exception(std::current_exception());
          }
        }
        pool_busy_us_ += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
      });
    }
  }

  void open_batch() {
    in_batch_ = db_.exec("BEGIN IMMEDIATE").ok();
    batch_start_ = std::chrono::steady_clock::now();
    mirror_ = Mirror{};
    if (!in_batch_) return;  // no batch: each file is its own transaction, triggers on
    if (auto m = manual_mirror(db_); m && set_triggers(db_, false)) mirror_ = *m;
  }

  // The file's database steps; its work is redone here when the stored
  // identities are not the ones it was made for.
  Ended write(Item& item) {
    const std::string& rel = files_[item.index];
    Begun b = begin_file(db_, mirror_, rel, embedder_, /*retry_failed=*/true, embedder_ != nullptr, item.prep.in);
    if (b.ended) return *b.ended;
    if (!item.prep.work || item.prep.known != b.known) {
      item.prep.work = work_file(project_, rel, extractor_, embedder_, b.known, links_);
      item.prep.known = std::move(b.known);
    }
    return finish_file(db_, mirror_, rel, *item.prep.work, /*own_savepoint=*/!in_batch_);
  }

  void finish(size_t i) {
    if (ahead_[i].valid() && ahead_[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      const auto t0 = std::chrono::steady_clock::now();
      ahead_[i].wait();
      writer_wait_us_ += static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    Prepared p = ahead_[i].valid() ? ahead_[i].get() : prepare(i);
    Item& item = batch_.emplace_back(Item{i, std::move(p), Ended{}});
    item.ended = write(item);
    if (item.ended.broken && in_batch_) broken_ = true;
  }

  Status close_batch(RebuildStats& stats) {
    bool committed = !in_batch_;
    if (in_batch_ && !broken_) committed = db_.exec("COMMIT").ok();
    if (in_batch_ && !committed) (void)db_.exec("ROLLBACK");
    if (mirror_.manual) set_triggers(db_, true);
    in_batch_ = false;
    broken_ = false;
    mirror_ = Mirror{};
    if (committed) {
      for (const auto& item : batch_) count(stats, files_[item.index], item.ended.result);
    } else {
      // Rolled back: its files once more, each in a transaction of its own
      // with the triggers on, reusing the texts already worked out.
      for (auto& item : batch_) count(stats, files_[item.index], write(item).result);
    }
    // Freeing a batch's texts and vectors is work of its own, which the
    // pool does while this thread goes on writing.
    if (pool_ && !batch_.empty()) {
      auto done = std::make_shared<std::vector<Item>>(std::move(batch_));
      pool_->submit([done] { done->clear(); });
    }
    batch_.clear();
    return {};
  }

  Db& db_;
  const stdfs::path& project_;
  const std::vector<std::string>& files_;
  const Extractor& extractor_;
  const Embedder* embedder_;
  mutable convention::LinkResolver links_;  // one listing of the project for every file's links
  std::unordered_map<std::string, Stored> stored_;
  std::unordered_map<std::string, std::set<std::string>> known_;
  std::vector<std::future<Prepared>> ahead_;
  size_t next_ = 0;  // files before it have been handed to the pool
  std::optional<ThreadPool> pool_;
  size_t threads_ = 1;
  size_t window_ = 0;
  uint64_t writer_wait_us_ = 0;
  std::atomic<uint64_t> pool_busy_us_{0};
  std::optional<int64_t> saved_cache_;
  bool in_batch_ = false;
  bool broken_ = false;
  Mirror mirror_;
  std::chrono::steady_clock::time_point batch_start_;
  std::vector<Item> batch_;
};

}  // namespace

size_t default_ingest_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp<size_t>(n ? n : 1, 1, 4);
}

Result<RebuildStats> rebuild(Db& db, const stdfs::path& project, const Extractor& extractor,
                             const Embedder* embedder, size_t threads) {
  if (embedder) {
    auto changed = ensure_embed_model(db, embedder->model_id(), embedder->fingerprint());
    if (!changed) return changed.take_error();
  }
  std::vector<std::string> listed;
  walk_indexable(project, project, listed);
  // In byte order, the order of the path indexes: each batch then appends
  // to them instead of dirtying pages all over, which the commit rewrites.
  // It also keeps chunk ids independent of the order a folder lists in.
  std::sort(listed.begin(), listed.end());

  RebuildStats stats;
  QVX_TRY(RebuildPass(db, project, listed, extractor, embedder, threads).run(stats));

  std::set<std::string> on_disk(listed.begin(), listed.end());
  std::vector<std::string> gone;
  {
    auto st = db.prepare("SELECT rel_path FROM files");
    if (!st) return st.take_error();
    QVX_TRY(st->each([&] {
      if (!on_disk.count(st->text(0))) gone.push_back(st->text(0));
    }));
  }
  for (const auto& rel : gone) {
    QVX_TRY(delete_file(db, rel));
    ++stats.removed;
  }
  // An unchanged file keeps its edges as they were stored: those written
  // before their target existed are resolved now.
  QVX_TRY(resolve_dangling_edges(db, project));

  if (embedder) {
    QVX_TRY(ensure_vec_table(db, embedder->dim()));
    auto filled = backfill_embeddings(db, *embedder);
    if (!filled) return filled.take_error();
  }
  return stats;
}

}  // namespace qvx::qvx_index
