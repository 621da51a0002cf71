// Bringing one project file, or a whole project, up to date in its index
// database. Chunks carry a stable identity (path, position, normalised
// text), so unchanged chunks keep their row, vector and first-filed time,
// chunks that leave get a tombstone, and only new chunks are embedded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convention/links.h"
#include "qvx_index/embed.h"
#include "qvx_index/extract.h"
#include "util/sqlite.h"
#include "util/result.h"

namespace qvx::qvx_index {

struct IngestOutcome {
  enum class Kind { Indexed, Unchanged, Skipped };
  Kind kind = Kind::Unchanged;
  std::string reason;  // Skipped only
};

struct RebuildStats {
  uint64_t indexed = 0;
  uint64_t unchanged = 0;
  uint64_t skipped = 0;
  uint64_t removed = 0;
  uint64_t errors = 0;  // files that failed; the rebuild went on past them
  std::vector<std::string> failures;  // "{rel_path}: {error}", one per failed file
  // Where a rebuild on several threads loses time, in microseconds: the
  // writing thread waiting for a file to be worked out, and the pool's
  // thread time with no file to work out (its threads times the pass,
  // less the time they worked), mostly waiting for the writer to move on.
  uint64_t writer_wait_us = 0;
  uint64_t pool_idle_us = 0;
  // The writing thread's processor time over the pass.
  uint64_t writer_cpu_us = 0;
};

// Skip reasons decided before extraction.
inline constexpr std::string_view kExportRenderReason = "render eksportu — .md jest źródłem (poza indeksem wiedzy)";
inline constexpr std::string_view kBoardReason = "plik strukturalny (TASKS/STATUS) — poza indeksem wiedzy";
inline constexpr std::string_view kManagedReason = "quorvance_managed: config file excluded from index";

// First 32 hex digits of BLAKE3 over rel, NUL, ord, NUL, normalised text.
std::string source_uuid(std::string_view rel, uint64_t ord, std::string_view text);

// Indexes one file (`rel` '/'-separated below `project`). A file whose
// content hash is unchanged is left alone; with `retry_failed` a file whose
// last attempt failed ('error') or was interrupted ('indexing') is tried
// again. A failure after the file's row exists marks it 'error' with the
// message as its reason, so the status shows why.
// `links` resolves the file's links (a rebuild shares one); none: its own.
Result<IngestOutcome> ingest_file(Db& db, const std::filesystem::path& project, const std::string& rel,
                                  const Extractor& extractor, const Embedder* embedder, bool retry_failed = false,
                                  convention::LinkResolver* links = nullptr);

// Every indexable file of the project, failed files retried; a file that
// fails is counted and reported, and the rebuild goes on. Files no longer on
// disk are removed, then missing vectors are filled. With `threads` > 1 the
// files' texts are extracted, chunked and embedded on that many threads at
// once (the extractor and embedder must then allow concurrent calls); this
// thread alone writes, in path order, so the result does not depend on it.
Result<RebuildStats> rebuild(Db& db, const std::filesystem::path& project, const Extractor& extractor,
                             const Embedder* embedder, size_t threads = 1);

// Threads for a rebuild's text work: the cores, at most four.
size_t default_ingest_threads();

// Tombstones, chunks, the file's row and its outgoing edges.
Status delete_file(Db& db, const std::string& rel);

// A tombstone for every identified chunk of the file; deletes nothing.
Status tombstone_chunks(Db& db, const std::string& rel);

// The file's front matter state, or none.
std::optional<std::string> file_state(Db& db, const std::string& rel);

}  // namespace qvx::qvx_index
