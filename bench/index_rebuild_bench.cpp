// Index rebuilds on generated projects of Polish and English documents with
// wikilinks (1,000 and 10,000 documents; --docs N for others, e.g. 50000):
//   - a full keyword-only rebuild into a new database, beside a bare SQLite
//     program's floor: the same texts inserted into one FTS5 table in one
//     transaction (the least any full-text index of them costs);
//   - a rebuild with nothing changed, beside `cat` of the same files to
//     /dev/null (the least any reader of every file costs);
//   - a full rebuild with a generated model of the shipped model's shape,
//     on one thread and on four, beside the keyword-only rebuild.
// Figures and ratios are printed; nothing is asserted.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qvx_index/embed.h"
#include "qvx_index/extract.h"
#include "gen_model.h"
#include "gen_project.h"
#include "qvx_index/ingest.h"
#include "qvx_index/database.h"
#include "util/sqlite.h"
#include "util/fs.h"
#include "util/text.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Steady = std::chrono::steady_clock;

double since_ms(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

std::vector<stdfs::path> markdown_files(const stdfs::path& project) {
  std::vector<stdfs::path> out;
  for (const auto& e : stdfs::recursive_directory_iterator(project))
    if (e.is_regular_file() && e.path().extension() == ".md" && e.path().filename() != "_project.md") out.push_back(e.path());
  return out;
}

// The floor: every text into one FTS5 table, one transaction.
double fts_floor_ms(const std::vector<stdfs::path>& files, const stdfs::path& db_path) {
  stdfs::remove(db_path);
  auto t0 = Steady::now();
  auto db = qvx::qvx_index::Db::open(db_path, {false, true, 5000});
  if (!db) return -1;
  (void)(*db)->exec("CREATE VIRTUAL TABLE t USING fts5(path, body); BEGIN;");
  auto ins = (*db)->prepare("INSERT INTO t(path, body) VALUES(?1, ?2)");
  if (!ins) return -1;
  for (const auto& f : files) {
    auto text = qvx::fs::read_file(f);
    if (!text) continue;
    ins->reset();
    ins->bind(1, f.string()).bind(2, *text);
    (void)ins->run();
  }
  (void)(*db)->exec("COMMIT;");
  return since_ms(t0);
}

double cat_ms(const std::vector<stdfs::path>& files) {
  std::vector<std::string> args{"cat"};
  for (const auto& f : files) args.push_back(f.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Steady::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cat", &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
  return since_ms(t0);
}

std::shared_ptr<qvx::qvx_index::Model2VecEmbedder> load_model() {
  const stdfs::path dir = stdfs::temp_directory_path() / "qvx-bench" / "model-unigram-250000x256";
  qvx::bench::ensure_unigram_model(
      dir, {".", ",", ":", ";", "!", "?", "-", "(", ")", "#", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
      {{"type", "Sequence"},
       {"normalizers", qvx::json::array({{{"type", "NFKC"}}, {{"type", "Replace"}, {"pattern", {{"Regex", " {2,}"}}}, {"content", " "}}})}});
  auto m = qvx::qvx_index::Model2VecEmbedder::load(dir);
  if (!m) {
    std::fprintf(stderr, "model: %s\n", m.error().c_str());
    return nullptr;
  }
  return *m;
}

// A full rebuild into a new database with the model on `threads` threads.
struct ModelRebuild {
  double ms = -1;
  qvx::qvx_index::RebuildStats stats;
};

ModelRebuild model_rebuild(const stdfs::path& base, const stdfs::path& project, const qvx::qvx_index::Embedder& model,
                           size_t threads, int64_t* chunks) {
  const stdfs::path db_file = base / ("model-" + std::to_string(threads)) / "knowledge.db";
  stdfs::remove_all(db_file.parent_path());
  auto conn = qvx::qvx_index::open_db(db_file);
  if (!conn) return {};
  qvx::qvx_index::FullExtractor extractor;
  auto t0 = Steady::now();
  auto r = qvx::qvx_index::rebuild(**conn, project, extractor, &model, threads);
  const double ms = since_ms(t0);
  if (!r) {
    std::fprintf(stderr, "rebuild with the model: %s\n", r.error().c_str());
    return {};
  }
  auto st = (*conn)->prepare("SELECT (SELECT count(*) FROM chunks) - (SELECT count(*) FROM chunks_vec)");
  if (st && *st->step() && st->int64(0) != 0) std::fprintf(stderr, "chunks without a vector: %lld\n", static_cast<long long>(st->int64(0)));
  auto n = (*conn)->prepare("SELECT count(*) FROM chunks");
  if (n && *n->step()) *chunks = n->int64(0);
  return {ms, *r};
}

// A figure with a point whatever the locale, right-aligned in `width`.
std::string dec(double v, int decimals = 0, size_t width = 0) {
  std::string s = qvx::text::fixed_decimal(v, decimals);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

void run(size_t docs, const qvx::qvx_index::Embedder* model) {
  const stdfs::path base = stdfs::temp_directory_path() / "qvx-bench" / ("rebuild-" + std::to_string(docs));
  const stdfs::path project = base / "proj";
  qvx::bench::generate_project(project, docs);
  ::setenv("QVX_DB_ROOT", (base / "db").c_str(), 1);
  const stdfs::path db_file = qvx::qvx_index::project_index_db(project);
  stdfs::remove_all(db_file.parent_path());
  const auto files = markdown_files(project);
  qvx::qvx_index::FullExtractor extractor;

  auto conn = qvx::qvx_index::open_db_for(base, project);
  if (!conn) {
    std::fprintf(stderr, "open: %s\n", conn.error().c_str());
    return;
  }
  // Keyword-only on one thread first, into a database of its own; then the
  // rebuild as qvx-index runs it (the default threads), which the rows
  // below compare with.
  double one_ms = 0;
  {
    const stdfs::path one_db = base / "keyword-1" / "knowledge.db";
    stdfs::remove_all(one_db.parent_path());
    auto one = qvx::qvx_index::open_db(one_db);
    if (!one) return;
    auto t1 = Steady::now();
    (void)qvx::qvx_index::rebuild(**one, project, extractor, nullptr, 1);
    one_ms = since_ms(t1);
  }
  const size_t threads = qvx::qvx_index::default_ingest_threads();
  auto t0 = Steady::now();
  auto full = qvx::qvx_index::rebuild(**conn, project, extractor, nullptr, threads);
  const double full_ms = since_ms(t0);
  t0 = Steady::now();
  auto again = qvx::qvx_index::rebuild(**conn, project, extractor, nullptr, threads);
  const double again_ms = since_ms(t0);
  if (!full || !again) {
    std::fprintf(stderr, "rebuild: %s\n", (!full ? full.error() : again.error()).c_str());
    return;
  }
  const double floor_ms = fts_floor_ms(files, base / "floor.db");
  cat_ms(files);  // warm the page cache the same way for both
  const double cat = cat_ms(files);

  std::printf("%zu documents (%llu indexed, %llu unchanged on the second pass):\n", docs, static_cast<unsigned long long>(full->indexed), static_cast<unsigned long long>(again->unchanged));
  std::printf("  full keyword-only rebuild %s ms   FTS5 floor %s ms   ratio %s (goal <= 2.5)   %zu threads\n", dec(full_ms, 0, 9).c_str(),
              dec(floor_ms, 0, 7).c_str(), dec(full_ms / floor_ms, 2).c_str(), threads);
  std::printf("  the same on one thread    %s ms                        ratio %s\n", dec(one_ms, 0, 9).c_str(), dec(one_ms / floor_ms, 2).c_str());
  std::printf("  rebuild, nothing changed  %s ms   cat        %s ms   ratio %s\n", dec(again_ms, 0, 9).c_str(), dec(cat, 0, 7).c_str(),
              dec(again_ms / cat, 2).c_str());
  if (!model) return;
  int64_t chunks = 0;
  const ModelRebuild one = model_rebuild(base, project, *model, 1, &chunks);
  const ModelRebuild four = model_rebuild(base, project, *model, 4, &chunks);
  std::printf("  with the model (%lld chunks): 1 thread %s ms (%sx keyword-only), 4 threads %s ms (%sx keyword-only; goal <= 1.5x)\n",
              static_cast<long long>(chunks), dec(one.ms, 0, 7).c_str(), dec(one.ms / full_ms, 2).c_str(), dec(four.ms, 0, 7).c_str(),
              dec(four.ms / full_ms, 2).c_str());
  // Where the four threads' pass loses its time.
  std::printf("  4 threads: the writer waited %s ms for embeddings; the pool was idle %s thread-ms (%s%% of 4 x the pass), waiting for the writer\n",
              dec(static_cast<double>(four.stats.writer_wait_us) / 1000).c_str(), dec(static_cast<double>(four.stats.pool_idle_us) / 1000).c_str(),
              dec(100.0 * static_cast<double>(four.stats.pool_idle_us) / 1000 / (4 * four.ms)).c_str());
  // The writer bounds the four-thread pass; its processor time is what a
  // busy machine does not blur.
  const double kw_cpu = static_cast<double>(full->writer_cpu_us) / 1000, four_cpu = static_cast<double>(four.stats.writer_cpu_us) / 1000;
  std::printf("  4 threads: the writer's processor time %s ms with the model beside %s ms keyword-only (%sx)\n", dec(four_cpu).c_str(),
              dec(kw_cpu).c_str(), dec(kw_cpu > 0 ? four_cpu / kw_cpu : 0, 2).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes{1000, 10000};
  bool with_model = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--docs") == 0 && i + 1 < argc) sizes = {std::stoul(argv[++i])};
    else if (std::strcmp(argv[i], "--keyword-only") == 0) with_model = false;
  }
  auto model = with_model ? load_model() : nullptr;
  for (size_t n : sizes) run(n, model.get());
  return 0;
}
