#include "qvx_index/ingest.h"

#include <sys/stat.h>

#include <cstring>
#include <chrono>
#include <map>
#include <set>

#include "qvx_index/chunk.h"
#include "convention/convention.h"
#include "qvx_index/edges.h"
#include "qvx_index/database.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/log.h"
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
};

Result<FileFacts> read_facts(const stdfs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return err(errno_text(errno));
  FileFacts f;
  auto h = hash::blake3_file_hex(file);  // streamed: large files are never held whole
  if (!h) return h.take_error();
  f.hash = std::move(*h);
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
  if (auto head = fs::read_head(project / r, kHeadBytes)) {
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
  auto st = db.prepare("SELECT content_hash, status FROM files WHERE rel_path=?1");
  if (!st) return std::nullopt;
  st->bind(1, rel);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return Stored{st->text(0), st->text(1)};
}

Status run(Db& db, const char* sql, std::initializer_list<SqlValue> args) {
  auto st = db.prepare(sql);
  if (!st) return st.take_error();
  int i = 1;
  for (const auto& a : args) st->bind(i++, a);
  return st->run();
}

SqlValue opt_int(const std::optional<int64_t>& v) { return v ? SqlValue(*v) : SqlValue(nullptr); }
SqlValue opt_text(const std::optional<std::string>& v) {
  return v ? SqlValue(*v) : SqlValue(nullptr);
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
  auto st = db.prepare(sql);
  if (!st) return st.take_error();
  st->bind(1, rel).bind(2, f.hash).bind(3, opt_int(f.mtime)).bind(4, f.size).bind(5, f.ext).bind(6, now_secs());
  if (reason) st->bind(7, *reason);
  return st->run();
}

Status tombstone(Db& db, const std::string& uuid, const std::string& rel, int64_t now) {
  return run(db,
             "INSERT INTO tombstones(source_uuid,rel_path,deleted_at) VALUES(?1,?2,?3) "
             "ON CONFLICT(source_uuid) DO UPDATE SET rel_path=?2, deleted_at=?3",
             {uuid, rel, now});
}

// The file leaves the index for a reason: its chunks become tombstones.
Result<IngestOutcome> mark_skipped(Db& db, const std::string& rel, const std::string& reason) {
  QVX_TRY(tombstone_chunks(db, rel));
  QVX_TRY(run(db, "DELETE FROM chunks WHERE rel_path=?1", {rel}));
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

Result<std::map<std::string, Vector>> embed_new(Db& db, const std::string& rel,
                                                const std::vector<NewChunk>& chunks, const Embedder& embedder) {
  QVX_TRY(ensure_vec_table(db, embedder.dim()));
  std::set<std::string> known;
  {
    auto st = db.prepare("SELECT source_uuid FROM chunks WHERE rel_path=?1 AND source_uuid IS NOT NULL");
    if (!st) return st.take_error();
    st->bind(1, rel);
    QVX_TRY(st->each([&] {
      known.insert(st->text(0));
    }));
  }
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

Status write_chunks(Db& db, const stdfs::path& project, const std::string& rel, const std::string& text,
                    const std::optional<convention::Frontmatter>& fm, const std::vector<NewChunk>& chunks,
                    std::map<std::string, Vector>& vectors, convention::LinkResolver* links) {
  const int64_t now = now_secs();
  QVX_TRY(run(db, "DELETE FROM chunks WHERE rel_path=?1 AND source_uuid IS NULL", {rel}));
  std::map<std::string, int64_t> stored;
  {
    auto st = db.prepare("SELECT id, source_uuid FROM chunks WHERE rel_path=?1");
    if (!st) return st.take_error();
    st->bind(1, rel);
    QVX_TRY(st->each([&] {
      if (!st->is_null(1)) stored[st->text(1)] = st->int64(0);
    }));
  }
  std::set<std::string> kept;
  for (const auto& [c, uuid] : chunks) {
    auto ord = static_cast<int64_t>(c.ord);
    auto cs = static_cast<int64_t>(c.char_start), ce = static_cast<int64_t>(c.char_end);
    if (auto it = stored.find(uuid); it != stored.end()) {
      QVX_TRY(run(db,
                  "UPDATE chunks SET ord=?2, char_start=?3, char_end=?4, heading=?5, section=?6, text=?7 WHERE id=?1",
                  {it->second, ord, cs, ce, c.heading, c.section, c.text}));
      kept.insert(uuid);
      continue;
    }
    QVX_TRY(run(db,
                "INSERT INTO chunks(rel_path,heading,ord,char_start,char_end,text,source_uuid,filed_at,section) "
                "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                {rel, c.heading, ord, cs, ce, c.text, uuid, now, c.section}));
    int64_t id = db.last_insert_rowid();
    QVX_TRY(run(db, "DELETE FROM tombstones WHERE source_uuid=?1", {uuid}));
    if (auto v = vectors.find(uuid); v != vectors.end()) QVX_TRY(insert_vec(db, id, v->second));
  }
  for (const auto& [uuid, id] : stored) {
    if (kept.count(uuid)) continue;
    QVX_TRY(run(db, "DELETE FROM chunks WHERE id=?1", {id}));
    QVX_TRY(tombstone(db, uuid, rel, now));
  }
  QVX_TRY(run(db, "UPDATE files SET status='ok', skip_reason=NULL, chunk_count=?2, indexed_at=?3 WHERE rel_path=?1",
              {rel, static_cast<int64_t>(chunks.size()), now}));

  std::optional<std::string> type, state, resource;
  if (fm) {
    if (auto t = fm->get("type")) {
      type = convention::known_type(*t);
      if (!type) log::line("qvx-index", rel + ": nieznany type, traktuję jako NULL");
    }
    if (auto s = fm->get("state")) state = text::to_lower(*s);
    resource = fm->get("resource");
  }
  QVX_TRY(run(db, "UPDATE files SET type=?2, state=?3, resource=?4 WHERE rel_path=?1",
              {rel, opt_text(type), opt_text(state), opt_text(resource)}));
  return build_edges(db, project, rel, text, fm, links);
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
  const stdfs::path file = project / rel;
  auto facts = read_facts(file);
  if (!facts) return facts.take_error();
  auto reason = pre_skip(project, rel, *facts);
  auto row = stored_row(db, rel);

  if (reason) {
    if (row && row->hash == facts->hash && row->status == "skipped") return IngestOutcome{};
    QVX_TRY(tombstone_chunks(db, rel));
    QVX_TRY(run(db, "DELETE FROM chunks WHERE rel_path=?1", {rel}));
    QVX_TRY(upsert_row(db, rel, *facts, "skipped", reason));
    return IngestOutcome{IngestOutcome::Kind::Skipped, *reason};
  }
  if (row && row->hash == facts->hash) {
    bool failed = row->status == "error" || row->status == "indexing";
    if (!(retry_failed && failed)) return IngestOutcome{};
  }
  QVX_TRY(upsert_row(db, rel, *facts, "indexing", std::nullopt));

  ExtractOutcome x = extractor.extract(file);
  if (x.kind == ExtractOutcome::Kind::Error) return mark_error(db, rel, err(x.value));
  if (x.kind == ExtractOutcome::Kind::Skip) {
    auto r = mark_skipped(db, rel, x.value);
    if (!r) return mark_error(db, rel, r.take_error());
    return r;
  }
  const std::string& text = x.value;
  auto fm = convention::parse_frontmatter(text);
  if (fm && fm->get("quorvance_managed") == std::optional<std::string>("true")) {
    auto r = mark_skipped(db, rel, std::string(kManagedReason));
    if (!r) return mark_error(db, rel, r.take_error());
    return r;
  }

  std::vector<NewChunk> chunks;
  for (auto& c : chunk_text(text)) {
    std::string uuid = source_uuid(rel, c.ord, c.text);
    chunks.push_back({std::move(c), std::move(uuid)});
  }
  std::map<std::string, Vector> vectors;
  if (embedder) {
    auto v = embed_new(db, rel, chunks, *embedder);
    if (!v) return mark_error(db, rel, v.take_error());
    vectors = std::move(*v);
  }

  // A savepoint: its own transaction when alone, a part of the rebuild's
  // batch inside one; either way the file's chunks go in whole or not at all.
  if (auto b = db.exec("SAVEPOINT ingest_file"); !b) return mark_error(db, rel, b.take_error());
  auto written = write_chunks(db, project, rel, text, fm, chunks, vectors, links);
  if (written) written = db.exec("RELEASE ingest_file");
  if (!written) {
    (void)db.exec("ROLLBACK TO ingest_file; RELEASE ingest_file;");
    return mark_error(db, rel, written.take_error());
  }
  return IngestOutcome{IngestOutcome::Kind::Indexed, {}};
}

Status tombstone_chunks(Db& db, const std::string& rel) {
  std::vector<std::string> ids;
  {
    auto st = db.prepare("SELECT source_uuid FROM chunks WHERE rel_path=?1 AND source_uuid IS NOT NULL");
    if (!st) return st.take_error();
    st->bind(1, rel);
    QVX_TRY(st->each([&] {
      ids.push_back(st->text(0));
    }));
  }
  const int64_t now = now_secs();
  for (const auto& id : ids) QVX_TRY(tombstone(db, id, rel, now));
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

Result<RebuildStats> rebuild(Db& db, const stdfs::path& project, const Extractor& extractor,
                             const Embedder* embedder) {
  if (embedder) {
    auto changed = ensure_embed_model(db, embedder->model_id());
    if (!changed) return changed.take_error();
  }
  std::vector<std::string> listed;
  walk_indexable(project, project, listed);

  RebuildStats stats;
  convention::LinkResolver links(project);  // one listing of the project for every file's links
  // Files go in batches of one transaction each: a commit per file would
  // write every file's full-text terms as a segment of its own and cost
  // several times the indexing. A batch ends after a quarter of a second,
  // so other writers never wait long for the lock.
  constexpr auto kBatchTime = std::chrono::milliseconds(250);
  bool in_batch = false;
  auto batch_start = std::chrono::steady_clock::now();
  auto end_batch = [&]() -> Status {
    if (!in_batch) return {};
    in_batch = false;
    if (Status c = db.exec("COMMIT"); !c) {
      (void)db.exec("ROLLBACK");
      return c;  // the batch is lost: say so rather than count it as indexed
    }
    return {};
  };
  for (const auto& rel : listed) {
    if (!in_batch) {
      in_batch = db.exec("BEGIN IMMEDIATE").ok();
      batch_start = std::chrono::steady_clock::now();
    }
    auto r = ingest_file(db, project, rel, extractor, embedder, /*retry_failed=*/true, &links);
    if (std::chrono::steady_clock::now() - batch_start >= kBatchTime) QVX_TRY(end_batch());
    if (!r) {
      ++stats.errors;
      stats.failures.push_back(rel + ": " + r.error());
      continue;
    }
    switch (r->kind) {
      case IngestOutcome::Kind::Indexed: ++stats.indexed; break;
      case IngestOutcome::Kind::Unchanged: ++stats.unchanged; break;
      case IngestOutcome::Kind::Skipped: ++stats.skipped; break;
    }
  }
  QVX_TRY(end_batch());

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

  if (embedder) {
    QVX_TRY(ensure_vec_table(db, embedder->dim()));
    auto filled = backfill_embeddings(db, *embedder);
    if (!filled) return filled.take_error();
  }
  return stats;
}

}  // namespace qvx::qvx_index
