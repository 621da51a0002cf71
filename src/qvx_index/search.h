// Searching one project's knowledge index: full-text matches ranked by
// BM25, nearest neighbours of the query's embedding, or both fused by
// reciprocal rank. Read-only: the command-line readers open the database
// through here and never write to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qvx_index/embed.h"
#include "qvx_index/database.h"
#include "util/sqlite.h"
#include "util/result.h"

namespace qvx::qvx_index {

// How the candidate list is built.
struct SearchMode {
  enum Value { Keyword, Semantic, Hybrid };
  constexpr SearchMode(Value v = Hybrid) : value(v) {}
  constexpr operator Value() const { return value; }
  // "kw", "bm25", "keyword" and "sem", "vec", "semantic" (ASCII letter case
  // ignored); anything else is Hybrid. Never fails.
  static SearchMode parse(std::string_view text);
  Value value;
};

// Restrictions on the files whose chunks may be returned. Values compare
// exactly; the command line lower-cases them first.
struct Filters {
  std::optional<std::string> type{};
  std::optional<std::string> state{};
  bool include_archived = false;
};

// One result, one chunk.
struct Hit {
  std::string rel_path;
  std::string heading;
  std::string snippet;
  double score = 0;  // 0-based rank in the candidate list, not a relevance value
  int64_t char_start = 0;
  int64_t char_end = 0;
  std::string source_uuid;
  std::string section;
  std::optional<std::string> resource;
};

inline constexpr double kRrfConstant = 60.0;
inline constexpr unsigned kHybridDepth = 50;
inline constexpr unsigned kScopeOverfetch = 4;
inline constexpr size_t kExcerptChars = 200;
// Larger requests are cut to this many hits.
inline constexpr unsigned kMaxHits = 1000;
// The most neighbours one vector query asks for (vec0 refuses more).
inline constexpr unsigned kMaxVectorCandidates = 4096;

// The --db path when given (also beside a project folder), else the index
// database of the project folder, else that of ".".
std::filesystem::path resolve_cli_db(const std::optional<std::filesystem::path>& project,
                                     const std::optional<std::filesystem::path>& db);

// The tokens of two or more characters, each an FTS5 string, joined with
// " OR "; without such a token the whole query as one phrase. User text is
// never read as query syntax.
std::string fts_match(std::string_view query);

// Chunk ids best first. Filters are applied inside the query, so `limit`
// counts matching chunks only.
Result<std::vector<int64_t>> keyword_ids(Db& db, std::string_view query, unsigned limit,
                                         const std::optional<std::string>& section, const Filters& filters = {});

// Chunk ids nearest first, at most k of them inside the section and the
// filters. Asks vec0 for more neighbours while too few of them qualify,
// up to kMaxVectorCandidates.
Result<std::vector<int64_t>> semantic_ids(Db& db, const Embedder& embedder, std::string_view query,
                                          unsigned k, const std::optional<std::string>& section,
                                          const Filters& filters = {});

// Reciprocal-rank fusion: each list adds 1/(c + position) per id (position
// 1-based); best score first, ties by the smaller id; at most k ids.
std::vector<int64_t> rrf_fuse(const std::vector<int64_t>& a, const std::vector<int64_t>& b, unsigned k, double c);

// The hits of `ids`, in that order, each scored by its position in `ids`.
// Snippets come from the full-text match when `keyword_ids` is not empty;
// other chunks get their normalised text cut at kExcerptChars.
Result<std::vector<Hit>> fetch_hits_in_order(Db& db, const std::vector<int64_t>& ids, std::string_view query,
                                             const std::unordered_set<int64_t>& keyword_ids, const Filters& filters);

// Without an embedder or a vector table every mode is a keyword search.
// A vector failure inside a hybrid search is reported on standard error and
// the search goes on with the keyword list alone.
Result<std::vector<Hit>> search(Db& db, std::string_view query, unsigned k, SearchMode mode,
                                const Embedder* embedder, const std::optional<std::string>& section,
                                const Filters& filters);

// Hands the search its embedder (null: none) when it first needs one, which
// in a hybrid search is after the keyword list is read: a caller can load
// the model meanwhile. Called at most once, and never in a keyword search or
// without a vector table.
using EmbedderSource = std::function<const Embedder*()>;

// The same results as with the embedder at hand.
Result<std::vector<Hit>> search(Db& db, std::string_view query, unsigned k, SearchMode mode,
                                const EmbedderSource& embedder, const std::optional<std::string>& section,
                                const Filters& filters);

}  // namespace qvx::qvx_index
