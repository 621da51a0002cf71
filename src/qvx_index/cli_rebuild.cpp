#include "qvx_index/cli_rebuild.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "qvx_index/embed.h"
#include "qvx_index/extract.h"
#include "qvx_index/ingest.h"
#include "qvx_index/database.h"
#include "util/fs.h"

namespace qvx::qvx_index {

namespace stdfs = std::filesystem;

namespace {
void put(FILE* f, std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); }
}  // namespace

int index_main(const std::vector<std::string>& args, FILE* out, FILE* err) {
  std::optional<std::string> project;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--project") continue;  // everything else is ignored
    project = i + 1 < args.size() ? std::optional<std::string>(args[++i]) : std::nullopt;
  }
  if (!project || project->empty()) {
    put(err, "usage: qvx-index --project <dir>\n");
    return 2;
  }
  // A folder that is not there would get an empty database of its own and a
  // run that looks successful.
  if (!fs::is_dir(*project)) {
    put(err, "project dir not found: " + *project + "\n");
    return 2;
  }

  stdfs::path path = *project;
  auto conn = open_db_for(path.parent_path(), path);
  if (!conn) {
    put(err, "db error: " + conn.error() + "\n");
    return 1;
  }

  std::shared_ptr<Model2VecEmbedder> embedder;
  if (auto dir = resolve_model_dir()) {
    auto loaded = Model2VecEmbedder::load(*dir);
    if (loaded) embedder = std::move(*loaded);
    else put(err, "warning: embedder load failed (" + loaded.error() + ") \u2192 keyword-only index\n");
  }

  FullExtractor extractor;
  auto stats = rebuild(**conn, path, extractor, embedder.get(), default_ingest_threads());
  if (!stats) {
    put(err, "rebuild error: " + stats.error() + "\n");
    return 1;
  }
  // The rebuild goes on past a file that fails, so the counters of what was
  // done are printed either way; a failed file is named with its reason, is
  // counted after the four counters, and makes the run a failed one, so an
  // agent sees at once that the index is incomplete.
  for (const auto& f : stats->failures) put(err, "index error: " + f + "\n");
  std::string line = "indexed=" + std::to_string(stats->indexed) + " unchanged=" + std::to_string(stats->unchanged) +
                     " skipped=" + std::to_string(stats->skipped) + " removed=" + std::to_string(stats->removed);
  if (stats->errors > 0) line += " errors=" + std::to_string(stats->errors);
  put(out, line + "\n");
  return stats->errors > 0 ? 1 : 0;
}

}  // namespace qvx::qvx_index
