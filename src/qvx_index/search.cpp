/*
 * Answers a text query over the indexed chunks by keyword rank, by vector distance, or by both
 * fused into one ranking. search picks the path; keyword_ids and semantic_ids each give chunk ids
 * with the best first, rrf_fuse merges two such lists, and fetch_hits_in_order turns the ids into
 * hits without changing their order. The file filters apply while ids are chosen, so that limits
 * count qualifying chunks, and again when the hits are fetched. The embedder is asked for only
 * once a path needs it, and without one the search falls back to keywords.
 */
#include "qvx_index/search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "qvx_index/chunk.h"
#include "util/text.h"

namespace qvx::qvx_index {

namespace stdfs = std::filesystem;

namespace {

// Ids per IN list: far below SQLite's variable limit whatever k is.
constexpr size_t kIdsPerStatement = 500;

// Changes ASCII letters alone, so the bytes of other UTF-8 characters pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Quotes text as an FTS5 string, doubling inner quotes: a"b becomes "a""b". Inside the quotes,
// words such as AND or NOT and signs such as * are not read as query syntax.
std::string fts_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The file conditions as SQL over the alias f, with their values bound as
// numbered parameters from `first` on.
struct FileFilter {
  // Each number in the clause has its value in params, so a statement built with the clause must
  // also call bind. The archived condition takes no parameter: the clause can be non-empty while
  // params is empty.
  std::string clause;  // "" or " AND …"
  std::vector<std::pair<int, std::string>> params;
  bool empty() const { return clause.empty(); }
  void bind(Stmt& st) const {
    for (const auto& [i, v] : params) st.bind(i, v);
  }
};

// The caller must keep the numbers from `first` on free for these values. With first = 4, a type
// and a state take ?4 and ?5, while a state alone takes ?4.
FileFilter file_filter(const Filters& f, int first) {
  FileFilter out;
  // A comparison with a NULL state would yield NULL and drop the file; IFNULL lets files without a
  // state through.
  if (!f.include_archived) out.clause += " AND IFNULL(f.state,'') <> 'archived'";
  int next = first;
  if (f.type) {
    out.clause += " AND f.type = ?" + std::to_string(next);
    out.params.emplace_back(next++, *f.type);
  }
  if (f.state) {
    out.clause += " AND f.state = ?" + std::to_string(next);
    out.params.emplace_back(next++, *f.state);
  }
  return out;
}

// For 3 this gives "?,?,?". SQLite numbers a bare ? one above the highest number used so far, and
// the bind loops in fetch_hits_in_order depend on that.
std::string placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s;
}

// Lengths count characters, not bytes, so the cut does not split a multi-byte character. The
// ellipsis appears only on text that was cut.
std::string excerpt(std::string_view chunk_text) {
  std::string norm = normalize_chunk(chunk_text);
  if (text::char_count(norm) <= kExcerptChars) return norm;
  return text::truncate_chars(norm, kExcerptChars) + "\u2026";
}

}  // namespace

// Any text that is not a keyword or semantic name means Hybrid, so a mistyped mode is not reported
// as an error.
SearchMode SearchMode::parse(std::string_view text) {
  std::string t = ascii_lower(text);
  if (t == "kw" || t == "bm25" || t == "keyword") return Keyword;
  if (t == "sem" || t == "vec" || t == "semantic") return Semantic;
  return Hybrid;
}

stdfs::path resolve_cli_db(const std::optional<stdfs::path>& project, const std::optional<stdfs::path>& db) {
  // An explicit database path wins over the project; with neither, the index of the current
  // directory is used.
  if (db) return *db;
  return project_index_db(project ? *project : stdfs::path("."));
}

std::string fts_match(std::string_view query) {
  // Working on code points makes the length test below count characters: "ż" is two bytes but one
  // character.
  std::u32string cps = text::decode(query);
  std::string out;
  size_t i = 0;
  while (i < cps.size()) {
    while (i < cps.size() && text::is_space(cps[i])) ++i;
    size_t start = i;
    while (i < cps.size() && !text::is_space(cps[i])) ++i;
    // Words of one character are dropped and the rest joined with OR, so one matching word is
    // enough: a red cat becomes "red" OR "cat".
    if (i - start < 2) continue;
    if (!out.empty()) out += " OR ";
    out += fts_string(text::encode(std::u32string_view(cps).substr(start, i - start)));
  }
  // If no word was long enough, the whole query is quoted as one string, because MATCH does not
  // accept an empty expression.
  if (out.empty()) out = fts_string(query);
  return out;
}

Result<std::vector<int64_t>> keyword_ids(Db& db, std::string_view query, unsigned limit,
                                         const std::optional<std::string>& section, const Filters& filters) {
  std::vector<int64_t> ids;
  if (limit == 0) return ids;
  // Numbers 1 to 3 belong to the query, the limit and the section, so the filters start at 4 even
  // when there is no section and 3 stays unused.
  FileFilter ff = file_filter(filters, 4);
  std::string sql = "SELECT chunks_fts.rowid FROM chunks_fts";
  if (section || !ff.empty()) sql += " JOIN chunks c ON c.id = chunks_fts.rowid";
  if (!ff.empty()) sql += " JOIN files f ON f.rel_path = c.rel_path";
  sql += " WHERE chunks_fts MATCH ?1";
  if (section) sql += " AND c.section = ?3";
  // FTS5's bm25 gives better matches smaller values, so ascending order puts the best first.
  sql += ff.clause + " ORDER BY bm25(chunks_fts) LIMIT ?2";
  auto st = db.prepare(sql);
  if (!st) return st.take_error();
  st->bind(1, fts_match(query)).bind(2, static_cast<int64_t>(limit));
  if (section) st->bind(3, *section);
  ff.bind(*st);
  QVX_TRY(st->each([&] { ids.push_back(st->int64(0)); }));
  return ids;
}

Result<std::vector<int64_t>> semantic_ids(Db& db, const Embedder& embedder, std::string_view query,
                                          unsigned k, const std::optional<std::string>& section,
                                          const Filters& filters) {
  // Fills up in order of distance and can end with fewer than k ids, when the table or the
  // candidate cap runs out first.
  std::vector<int64_t> kept;
  if (k == 0) return kept;
  auto vecs = embedder.embed({std::string(query)});
  if (!vecs) return vecs.take_error();
  if (vecs->empty()) return kept;
  std::vector<uint8_t> blob = vec_blob(vecs->front());

  // Whether a candidate lies inside the section and the filters; none of
  // them restricts anything when the statement is absent.
  FileFilter ff = file_filter(filters, 3);
  std::optional<Stmt> check;
  if (section || !ff.empty()) {
    std::string sql = "SELECT 1 FROM chunks c";
    if (!ff.empty()) sql += " JOIN files f ON f.rel_path = c.rel_path";
    sql += " WHERE c.id = ?1";
    if (section) sql += " AND c.section = ?2";
    auto st = db.prepare(sql + ff.clause);
    if (!st) return st.take_error();
    check.emplace(std::move(*st));
  }

  auto knn = db.prepare("SELECT rowid, distance FROM chunks_vec WHERE embedding MATCH ?1 ORDER BY distance LIMIT ?2");
  if (!knn) return knn.take_error();

  // Every vector query scans the whole table whatever its limit, so the
  // first one asks for a margin beyond k (archived files are left out by
  // default), and the neighbourhood is widened while too few candidates
  // qualify and more exist.
  uint64_t first = static_cast<uint64_t>(k) * (section ? kScopeOverfetch : 1);
  // For k = 10 without a section but with a filter, the first limit is 10 * 2 + 32 = 52; later
  // rounds ask for 208, then 832, as far as the cap allows.
  uint64_t limit = std::min<uint64_t>(kMaxVectorCandidates, check ? first * 2 + 32 : first);
  std::unordered_set<int64_t> seen;  // a wider query repeats the nearer neighbours
  for (;;) {
    std::vector<int64_t> ids;
    uint64_t rows = 0;
    // SQLite refuses to bind to a statement that is still being stepped, so the reset has to come
    // before the new values.
    knn->reset();
    knn->bind(1, blob).bind(2, static_cast<int64_t>(limit));
    QVX_TRY(knn->each([&] {
      // Rows with a NULL distance count too. Otherwise a full page holding some of them would look
      // shorter than the limit, and the search would stop as if the table were used up.
      ++rows;
      // A chunk without a single known token has a zero vector; its cosine
      // distance is undefined (NULL) and vec0 sorts it first. It is near
      // nothing, so it is never a neighbour.
      if (!knn->is_null(1)) ids.push_back(knn->int64(0));
    }));
    for (size_t i = 0; i < ids.size() && kept.size() < k; ++i) {
      // Skipping ids from earlier rounds keeps a chunk from being listed twice and spares a second
      // check of one already turned down.
      if (!seen.insert(ids[i]).second) continue;
      if (!check) {
        kept.push_back(ids[i]);
        continue;
      }
      check->reset();
      check->bind(1, ids[i]);
      if (section) check->bind(2, *section);
      ff.bind(*check);
      auto row = check->step();
      if (!row) return row.take_error();
      if (*row) kept.push_back(ids[i]);
    }
    // Stops when k are found, when the query returned fewer rows than asked for and so no more
    // exist, or when the cap is reached.
    if (kept.size() >= k || rows < limit || limit >= kMaxVectorCandidates) break;
    limit = std::min<uint64_t>(kMaxVectorCandidates, limit * 4);
  }
  return kept;
}

// Reciprocal rank fusion: an id earns 1 / (c + rank) from each list it appears in, with ranks from
// 1. With c = 60, an id placed first and third gets 1/61 + 1/63, about 0.0323, and beats one
// placed first in a single list with about 0.0164. The lists' own scores, which are on different
// scales, play no part.
std::vector<int64_t> rrf_fuse(const std::vector<int64_t>& a, const std::vector<int64_t>& b, unsigned k, double c) {
  std::unordered_map<int64_t, double> score;
  std::vector<int64_t> order;  // first appearance, so the table is walked deterministically
  for (const auto* list : {&a, &b}) {
    for (size_t r = 0; r < list->size(); ++r) {
      int64_t id = (*list)[r];
      // emplace leaves an existing score alone, so an id from the second list adds to what it
      // earned in the first.
      auto [it, fresh] = score.emplace(id, 0.0);
      if (fresh) order.push_back(id);
      it->second += 1.0 / (c + static_cast<double>(r + 1));
    }
  }
  std::vector<std::pair<int64_t, double>> ranked;
  ranked.reserve(order.size());
  for (int64_t id : order) ranked.emplace_back(id, score[id]);
  std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
    // A NaN is neither greater nor smaller, so the id decides.
    if (x.second > y.second) return true;
    if (x.second < y.second) return false;
    // Equal scores go by the smaller id, which makes the result independent of the sort's
    // treatment of ties.
    return x.first < y.first;
  });
  std::vector<int64_t> out;
  for (size_t i = 0; i < ranked.size() && i < k; ++i) out.push_back(ranked[i].first);
  return out;
}

Result<std::vector<Hit>> fetch_hits_in_order(Db& db, const std::vector<int64_t>& ids, std::string_view query,
                                             const std::unordered_set<int64_t>& keyword_ids, const Filters& filters) {
  std::vector<Hit> out;
  if (ids.empty()) return out;
  // The same expression that selected the keyword ids, so the snippets mark the words that were
  // matched.
  std::string match = fts_match(query);
  std::unordered_map<int64_t, std::string> snippets;
  std::unordered_map<int64_t, Hit> hits;

  for (size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
    size_t n = std::min(kIdsPerStatement, ids.size() - from);
    // An empty set means that no id came from a keyword match, and the snippet query is skipped.
    // In a fused list, ids that do not match the query get no row here and fall back to an
    // excerpt.
    if (!keyword_ids.empty()) {
      auto st = db.prepare(
          "SELECT chunks_fts.rowid, snippet(chunks_fts,0,'[',']','\u2026',12) FROM chunks_fts "
          "WHERE chunks_fts MATCH ?1 AND chunks_fts.rowid IN (" + placeholders(n) + ")");
      if (!st) return st.take_error();
      st->bind(1, match);
      // The match expression holds number 1, so the ids start at 2.
      for (size_t i = 0; i < n; ++i) st->bind(static_cast<int>(i + 2), ids[from + i]);
      QVX_TRY(st->each([&] { snippets[st->int64(0)] = st->text(1); }));
    }
    // The IN list takes 1 to n, so the filters start after it: with n = 3 the first filter value
    // is ?4.
    FileFilter ff = file_filter(filters, static_cast<int>(n + 1));
    auto st = db.prepare(
        "SELECT c.id, c.rel_path, IFNULL(c.heading,''), c.text, IFNULL(c.char_start,0), IFNULL(c.char_end,0), "
        "IFNULL(c.source_uuid,''), IFNULL(c.section,''), f.resource FROM chunks c JOIN files f ON f.rel_path = "
        "c.rel_path WHERE c.id IN (" + placeholders(n) + ")" + ff.clause);
    if (!st) return st.take_error();
    for (size_t i = 0; i < n; ++i) st->bind(static_cast<int>(i + 1), ids[from + i]);
    ff.bind(*st);
    QVX_TRY(st->each([&] {
      Hit h;
      int64_t id = st->int64(0);
      h.rel_path = st->text(1);
      h.heading = st->text(2);
      if (auto s = snippets.find(id); s != snippets.end()) h.snippet = s->second;
      else h.snippet = excerpt(st->text(3));
      h.char_start = st->int64(4);
      h.char_end = st->int64(5);
      h.source_uuid = st->text(6);
      h.section = st->text(7);
      if (!st->is_null(8)) h.resource = st->text(8);
      hits.insert_or_assign(id, std::move(h));
    }));
  }

  // An IN query returns rows in no promised order, so the ranking is restored by walking ids.
  for (size_t p = 0; p < ids.size(); ++p) {
    auto it = hits.find(ids[p]);
    if (it == hits.end()) continue;  // filtered out, gone, or already placed
    // The score is the position in ids, so a smaller one is better, and skipped ids leave gaps in
    // the sequence.
    it->second.score = static_cast<double>(p);
    out.push_back(std::move(it->second));
    // The hit has been moved from; erasing it makes a repeated id count as already placed instead
    // of adding an empty hit.
    hits.erase(it);
  }
  return out;
}

namespace {

Result<std::vector<Hit>> keyword_search(Db& db, std::string_view query, unsigned k,
                                        const std::optional<std::string>& section, const Filters& filters) {
  auto ids = keyword_ids(db, query, k, section, filters);
  if (!ids) return ids.take_error();
  return fetch_hits_in_order(db, *ids, query, std::unordered_set<int64_t>(ids->begin(), ids->end()), filters);
}

}  // namespace

Result<std::vector<Hit>> search(Db& db, std::string_view query, unsigned k, SearchMode mode,
                                const EmbedderSource& embedder, const std::optional<std::string>& section,
                                const Filters& filters) {
  // The clamp comes first so that it holds for all the modes below.
  k = std::min(k, kMaxHits);
  if (mode == SearchMode::Keyword || !embedder || !has_table(db, "chunks_vec"))
    return keyword_search(db, query, k, section, filters);
  if (mode == SearchMode::Semantic) {
    const Embedder* e = embedder();
    if (!e) return keyword_search(db, query, k, section, filters);
    // A failed vector search is an error in this mode, while the hybrid path below reports it and
    // goes on with the keyword list.
    auto ids = semantic_ids(db, *e, query, k, section, filters);
    if (!ids) return ids.take_error();
    return fetch_hits_in_order(db, *ids, query, {}, filters);
  }
  // Both lists are taken to a fixed depth rather than to k, so a chunk in the middle of both can
  // still rise into the first k after fusion.
  auto kw = keyword_ids(db, query, kHybridDepth, section, filters);
  if (!kw) return kw.take_error();
  const Embedder* e = embedder();
  // No model after all: the plain keyword search, cut at k by the query
  // itself (a longer list cut here could order equal scores differently).
  if (!e) return keyword_search(db, query, k, section, filters);
  std::vector<int64_t> vl;
  if (auto v = semantic_ids(db, *e, query, kHybridDepth, section, filters)) {
    vl = std::move(*v);
  } else {
    std::fprintf(stderr, "[search] hybrid KNN failed (%s) \u2192 BM25-only fallback\n", v.error().c_str());
  }
  // If the vector list is empty, the fused order is the keyword order, since the score falls with
  // rank.
  std::vector<int64_t> fused = rrf_fuse(*kw, vl, k, kRrfConstant);
  return fetch_hits_in_order(db, fused, query, std::unordered_set<int64_t>(kw->begin(), kw->end()), filters);
}

Result<std::vector<Hit>> search(Db& db, std::string_view query, unsigned k, SearchMode mode,
                                const Embedder* embedder, const std::optional<std::string>& section,
                                const Filters& filters) {
  EmbedderSource source;
  // The lambda holds just the pointer, so the embedder must live until the search returns.
  if (embedder) source = [embedder] { return embedder; };
  return search(db, query, k, mode, source, section, filters);
}

}  // namespace qvx::qvx_index
