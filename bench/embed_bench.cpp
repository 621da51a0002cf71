// Embedding throughput of the Model2Vec runtime on a generated model of the
// shipped model's shape (250,000 Unigram tokens x 256 dimensions, f32), with
// its load time (without the tables' cache, cold and warm) and resident
// memory. The model is written once to /tmp/qvx-bench/ and reused by later
// runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "qvx_index/chunk.h"
#include "qvx_index/embed.h"
#include "gen_model.h"
#include "qvx_index/safetensors.h"
#include "qvx_index/tokenizer.h"
#include "util/json.h"

namespace {

namespace stdfs = std::filesystem;

std::string word(std::mt19937& rng) { return qvx::bench::syllable_word(rng); }

stdfs::path ensure_model() {
  stdfs::path dir = "/tmp/qvx-bench/model-unigram-250000x256";
  qvx::bench::ensure_unigram_model(
      dir, {".", ",", ":", ";", "!", "?", "-", "(", ")", "#", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
      {{"type", "Sequence"},
       {"normalizers", qvx::json::array({{{"type", "NFKC"}}, {{"type", "Replace"}, {"pattern", {{"Regex", " {2,}"}}}, {"content", " "}}})}});
  return dir;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::shared_ptr<qvx::qvx_index::Model2VecEmbedder> g_model;
std::vector<std::string> g_chunks, g_zipf_chunks;

// Chunks as the index makes them: generated notes with headings, cut by the
// chunker. `pick` draws each word: fresh random words (almost none repeats:
// the worst case for any per-word work), or words of a fixed lexicon drawn
// by Zipf's law, as words of real text are.
template <typename Pick>
void make_chunks(std::vector<std::string>& chunks, Pick word) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> para(1, 8), sent(40, 220);
  for (int doc = 0; chunks.size() < 4000; ++doc) {
    std::string text = "# " + word(rng) + " " + word(rng) + "\n\n";
    for (int p = para(rng); p > 0; --p) {
      if (p % 3 == 0) text += "## " + word(rng) + "\n";
      for (int s = sent(rng); s > 0; --s) {
        text += word(rng);
        text += s % 7 == 0 ? ", " : " ";
        if (s % 11 == 0) text += std::to_string(s * 13) + " ";
      }
      text += ".\n\n";
    }
    for (auto& c : qvx::qvx_index::chunk_text(text)) chunks.push_back(qvx::qvx_index::normalize_chunk(c.text));
  }
}

void make_all_chunks() {
  make_chunks(g_chunks, [](std::mt19937& rng) { return word(rng); });
  std::mt19937 lex_rng(5);
  std::vector<std::string> lexicon(50000);
  for (auto& w : lexicon) w = word(lex_rng);
  std::vector<double> weights(lexicon.size());
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / std::pow(static_cast<double>(i + 1), 1.07);
  std::discrete_distribution<size_t> zipf(weights.begin(), weights.end());
  make_chunks(g_zipf_chunks, [&](std::mt19937& rng) { return lexicon[zipf(rng)]; });
}

double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Per-thread figures: chunks_per_s over real time, and chunks_per_cpu_s
// over the thread's own processor time, which a machine busy with other
// work disturbs far less.
template <typename Batch>
void run_batches(benchmark::State& state, const std::vector<std::string>& chunks, Batch batch_of) {
  size_t at = 0, bytes = 0, done = 0;
  double cpu = 0;
  for (auto _ : state) {
    const size_t from = at;
    for (size_t i = 0; i < 64; ++i, at = (at + 1) % chunks.size()) bytes += chunks[at].size();
    const double c0 = thread_cpu_s();
    batch_of(from);
    cpu += thread_cpu_s() - c0;
    done += 64;
  }
  state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  state.counters["chunks_per_cpu_s"] = benchmark::Counter(static_cast<double>(done) / std::max(cpu, 1e-9), benchmark::Counter::kAvgThreads);
  state.counters["avg_chunk_bytes"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(std::max<size_t>(done, 1)), benchmark::Counter::kAvgThreads);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void embed_batches(benchmark::State& state, const std::vector<std::string>& chunks) {
  run_batches(state, chunks, [&](size_t from) {
    std::vector<std::string> batch;
    for (size_t i = 0; i < 64; ++i) batch.push_back(chunks[(from + i) % chunks.size()]);
    auto v = g_model->embed(batch);
    benchmark::DoNotOptimize(v);
  });
}

// The floor: the mean of the same chunks' rows with their token ids worked
// out beforehand, the part of the work that no tokenizer speed removes.
std::unique_ptr<qvx::qvx_index::SafetensorsFile> g_table;
std::vector<std::vector<uint32_t>> g_ids, g_zipf_ids;

void row_means(benchmark::State& state, const std::vector<std::string>& chunks, const std::vector<std::vector<uint32_t>>& ids) {
  const auto* t = g_table->find("embeddings");
  const size_t dim = t->shape[1];
  run_batches(state, chunks, [&](size_t from) {
    for (size_t i = 0; i < 64; ++i) {
      std::vector<float> sum(dim, 0.0f);
      for (uint32_t id : ids[(from + i) % ids.size()]) {
        const uint8_t* row = t->data + size_t{id} * dim * 4;
        for (size_t d = 0; d < dim; ++d) {
          float x;
          std::memcpy(&x, row + d * 4, 4);
          sum[d] += x;
        }
      }
      benchmark::DoNotOptimize(sum);
    }
  });
}

void BM_FloorRowMeans(benchmark::State& state) { row_means(state, g_chunks, g_ids); }
void BM_FloorRowMeansZipf(benchmark::State& state) { row_means(state, g_zipf_chunks, g_zipf_ids); }
BENCHMARK(BM_FloorRowMeans)->Unit(benchmark::kMillisecond)->Threads(1)->UseRealTime();
BENCHMARK(BM_FloorRowMeansZipf)->Unit(benchmark::kMillisecond)->Threads(1)->UseRealTime();

void BM_EmbedBatch64(benchmark::State& state) { embed_batches(state, g_chunks); }
void BM_EmbedBatch64Zipf(benchmark::State& state) { embed_batches(state, g_zipf_chunks); }
BENCHMARK(BM_EmbedBatch64)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_EmbedBatch64Zipf)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4)->UseRealTime();

double load_ms(const stdfs::path& dir, const std::optional<stdfs::path>& cache,
               std::shared_ptr<qvx::qvx_index::Model2VecEmbedder>* keep = nullptr) {
  auto t0 = std::chrono::steady_clock::now();
  auto m = qvx::qvx_index::Model2VecEmbedder::load(dir, cache);
  auto t1 = std::chrono::steady_clock::now();
  if (!m.ok()) {
    std::fprintf(stderr, "load failed: %s\n", m.error().c_str());
    std::exit(1);
  }
  if (keep) *keep = *m;
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  auto t0 = std::chrono::steady_clock::now();
  stdfs::path dir = ensure_model();
  auto t1 = std::chrono::steady_clock::now();
  std::printf("model %s (generated/checked in %.1f s)\n", dir.c_str(), std::chrono::duration<double>(t1 - t0).count());
  // The tables' cache in a folder of its own, emptied first: cold is the
  // first process after the model changed (it builds the tables and
  // writes them), warm every later one.
  const stdfs::path cache = "/tmp/qvx-bench/embed-bench-cache";
  stdfs::remove_all(cache);
  long before = rss_kib();
  const double none = load_ms(dir, std::nullopt, &g_model);
  long after = rss_kib();
  const double cold = load_ms(dir, cache);
  double warm = 1e9;
  for (int i = 0; i < 5; ++i) warm = std::min(warm, load_ms(dir, cache));
  make_all_chunks();
  {
    auto tok = qvx::qvx_index::Tokenizer::load(dir / "tokenizer.json");
    auto table = qvx::qvx_index::SafetensorsFile::open(dir / "model.safetensors");
    if (!tok.ok() || !table.ok()) return 1;
    g_table = std::move(*table);
    // As the embedder takes them: without the unknown token, at most 512.
    auto ids_of = [&](const std::string& c) {
      std::vector<uint32_t> ids = (*tok)->encode(c);
      if (auto unk = (*tok)->unk_id()) std::erase(ids, *unk);
      if (ids.size() > 512) ids.resize(512);
      return ids;
    };
    for (const auto& c : g_chunks) g_ids.push_back(ids_of(c));
    for (const auto& c : g_zipf_chunks) g_zipf_ids.push_back(ids_of(c));
  }
  std::printf("model load without a cache: %.0f ms; resident memory %ld MiB before, %ld MiB after load (+%ld MiB)\n", none,
              before / 1024, after / 1024, (after - before) / 1024);
  std::printf("model load cold (builds and writes the cache): %.0f ms; warm (cache present, best of 5): %.1f ms "
              "(goal: warm <= 2x the keyword search's ~45 ms of a whole process)\n",
              cold, warm);
  std::printf("goals per thread: >= 8,000 chunks/s (Zipf words), >= 4,000 chunks/s (rarely repeating words)\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("resident memory after the runs: %ld MiB (the embedding table is mapped; rows touched count)\n",
              rss_kib() / 1024);
  return 0;
}
