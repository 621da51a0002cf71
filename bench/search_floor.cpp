// The floor the search tools are measured against: the least a program can
// do for the same answer. Linked with the same SQLite and nothing else, it
// opens the database read-only, runs the same statements as qvx-search's
// keyword search (or qvx-graph's neighbour query) and prints the same rows.
//
//   qvx_search_floor search <db> <query> <k>
//   qvx_search_floor graph <db> <rel_path>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Compiles one statement, or prints SQLite's message and ends the process with status 1, so
// callers use the result without checking it. The caller owns the statement and must finalize it.
sqlite3_stmt* prep(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return st;
}

// Copies the column out, because SQLite's pointer is valid only until the next step, reset or
// finalize. NULL becomes an empty string. The text is fetched before its byte count, since reading
// a number as text converts it first.
std::string col(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, i)) : std::string();
}

// Blank-separated tokens, each an FTS5 string, joined with OR.
std::string match_expr(const std::string& q) {
  std::string out, tok;
  auto flush = [&] {
    // The length is in bytes, so a lone ASCII letter is dropped while a single two-byte letter
    // such as "ż" stays. The query "a plan budget" becomes "plan" OR "budget", each in its own
    // quotes.
    if (tok.size() >= 2) {
      if (!out.empty()) out += " OR ";
      out += "\"" + tok + "\"";
    }
    tok.clear();
  };
  for (char c : q) {
    if (c == ' ') flush();
    else tok += c;
  }
  // The last token has no blank after it, so it needs its own flush.
  flush();
  // When no token was long enough, the whole query is matched as one quoted string, so MATCH never
  // gets an empty expression.
  return out.empty() ? "\"" + q + "\"" : out;
}

// Ranks first, then fetches snippets and chunk rows for the k winners only. The position in `ids`
// carries the bm25 order through the later statements.
int search(sqlite3* db, const std::string& query, int k) {
  std::string match = match_expr(query);
  sqlite3_stmt* st = prep(db,
                          "SELECT chunks_fts.rowid FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid JOIN files f "
                          "ON f.rel_path = c.rel_path WHERE chunks_fts MATCH ?1 AND IFNULL(f.state,'') <> 'archived' "
                          "ORDER BY bm25(chunks_fts) LIMIT ?2");
  sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 2, k);
  std::vector<sqlite3_int64> ids;
  while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  if (ids.empty()) {
    std::fputs("(brak wynik\u00f3w)\n", stdout);
    return 0;
  }
  std::string in;
  // One placeholder per id: three ids give "?,?,?".
  for (size_t i = 0; i < ids.size(); ++i) in += i ? ",?" : "?";

  std::vector<std::string> snippets(ids.size());
  st = prep(db, "SELECT chunks_fts.rowid, snippet(chunks_fts,0,'[',']','\u2026',12) FROM chunks_fts WHERE chunks_fts "
                "MATCH ?1 AND chunks_fts.rowid IN (" + in + ")");
  sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  // The match expression holds parameter 1, so the unnumbered placeholders after it start at 2.
  for (size_t i = 0; i < ids.size(); ++i) sqlite3_bind_int64(st, static_cast<int>(i + 2), ids[i]);
  // IN promises no row order, so each snippet is put in the slot of its id.
  while (sqlite3_step(st) == SQLITE_ROW)
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == sqlite3_column_int64(st, 0)) snippets[i] = col(st, 1);
  sqlite3_finalize(st);

  std::vector<std::string> lines(ids.size());
  st = prep(db, "SELECT c.id, c.rel_path, IFNULL(c.heading,''), c.text, IFNULL(c.char_start,0), IFNULL(c.char_end,0), "
                "IFNULL(c.source_uuid,''), IFNULL(c.section,''), f.resource FROM chunks c JOIN files f ON f.rel_path = "
                "c.rel_path WHERE c.id IN (" + in + ") AND IFNULL(f.state,'') <> 'archived'");
  // There is no match expression here, so the ids start at parameter 1.
  for (size_t i = 0; i < ids.size(); ++i) sqlite3_bind_int64(st, static_cast<int>(i + 1), ids[i]);
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] != sqlite3_column_int64(st, 0)) continue;
      std::string section = col(st, 7);
      lines[i] = "\u2022 " + col(st, 1) + " \u2014 " + col(st, 2) + "\n  " + snippets[i] + "\n  [" + col(st, 4) + ".." +
                 col(st, 5) + "] uuid=" + col(st, 6) + (section.empty() ? "" : " \u00a7" + section) + "\n";
    }
  }
  sqlite3_finalize(st);
  std::string out;
  for (const auto& l : lines) out += l;
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Collects outgoing edges, then incoming ones, and prints them in that order. A label starts as
// the raw target or the source path and is replaced by type and path when `files` has the other
// end.
int graph(sqlite3* db, const std::string& rel) {
  struct Edge {
    std::string kind, dir, other, label;
  };
  std::vector<Edge> edges;
  sqlite3_stmt* st = prep(db, "SELECT kind,dst_rel_path,raw_target FROM edges WHERE src_rel_path=?1");
  sqlite3_bind_text(st, 1, rel.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) edges.push_back({col(st, 0), "out", col(st, 1), col(st, 2)});
  sqlite3_finalize(st);
  st = prep(db, "SELECT kind,src_rel_path FROM edges WHERE dst_rel_path=?1");
  sqlite3_bind_text(st, 1, rel.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) edges.push_back({col(st, 0), "in", col(st, 1), col(st, 1)});
  sqlite3_finalize(st);
  st = prep(db, "SELECT IFNULL(type,'')||' '||rel_path FROM files WHERE rel_path=?1");
  std::string out;
  for (auto& e : edges) {
    // An outgoing edge with no destination path keeps its raw target as the label.
    if (!e.other.empty()) {
      // One lookup statement serves all edges. It must be reset before rebinding, as SQLite
      // refuses a bind on a statement that has been stepped and not reset.
      sqlite3_reset(st);
      sqlite3_bind_text(st, 1, e.other.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) e.label = col(st, 0);
    }
    out += e.kind + "\t" + e.dir + "\t" + e.other + "\t" + e.label + "\n";
  }
  sqlite3_finalize(st);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 2000);
  // Any first argument other than "graph" runs the search, with k = 8 when none is given.
  int rc = std::strcmp(argv[1], "graph") == 0 ? graph(db, argv[3]) : search(db, argv[3], argc > 4 ? std::atoi(argv[4]) : 8);
  sqlite3_close(db);
  return rc;
}
