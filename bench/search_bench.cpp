// The search tools as whole processes on a generated project index, each
// beside its floor measured in the same run:
//   - qvx-search keyword against qvx_search_floor (same SQLite, same
//     statements, same rows printed);
//   - qvx-search semantic and hybrid with a generated 256-dimension model
//     of the shipped model's shape: p50, p95 and the share of model loading;
//   - qvx-graph against the floor's neighbour query.
// The project (Markdown documents of generated words with headings, front
// matter and wikilinks) and its index are built once under
// /tmp/qvx-bench/search-<docs>/ and reused.
//
//   qvx_search_bench [--docs N] [--rounds R]     (default 14300 documents, about 50,000 chunks)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qvx_index/embed.h"
#include "gen_model.h"
#include "platform/folders.h"
#include "qvx_index/database.h"
#include "qvx_index/safetensors.h"
#include "util/json.h"
#include "util/process.h"
#include "util/text.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string word(std::mt19937& rng) { return qvx::bench::syllable_word(rng); }

// A Unigram model over the same syllables, 250,000 tokens x 256 dimensions.
stdfs::path ensure_model(const stdfs::path& base) {
  stdfs::path dir = base / "search-model-unigram-250000x256";
  qvx::bench::ensure_unigram_model(dir, {".", ",", ":", "#", "-", "[", "]", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
                                   {{"type", "NFKC"}});
  return dir;
}

const char* const kTypes[] = {"note", "topic", "person", "event"};
const char* const kStates[] = {"captured", "organized", "organized", "organized", "organized", "organized",
                               "organized", "organized", "organized", "archived"};

std::string doc_name(size_t i) {
  char b[32];
  std::snprintf(b, sizeof b, "doc-%05zu", i);
  return b;
}

std::string doc_dir(size_t i) { return i % 2 ? "notes/" : "sources/"; }
std::string doc_rel(size_t i) { return doc_dir(i) + doc_name(i) + ".md"; }
// A link by path: a bare name is looked up across the whole project for
// every link, which would make building the index quadratic.
std::string link(size_t i) { return "[[" + doc_dir(i) + doc_name(i) + "]]"; }

// Documents of 150 to 600 generated words under two or three top-level
// headings, with front matter and links to two other documents.
void ensure_project(const stdfs::path& proj, size_t docs) {
  if (stdfs::exists(proj / ".done")) return;
  std::fprintf(stderr, "generating %zu documents in %s\n", docs, proj.c_str());
  stdfs::create_directories(proj / "sources");
  stdfs::create_directories(proj / "notes");
  std::ofstream(proj / "_project.md") << "---\nstatus: active\n---\n# Bench\n";
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> sections(2, 3), words(50, 200), other(0, docs - 1);
  for (size_t i = 0; i < docs; ++i) {
    std::string t = "---\ntype: " + std::string(kTypes[i % 4]) + "\nstate: " + kStates[i % 10] +
                    "\nbelongs_to: \"" + link(other(rng)) + "\"\n---\n";
    for (size_t s = sections(rng); s > 0; --s) {
      t += "# " + word(rng) + " " + word(rng) + "\n\n";
      for (size_t w = words(rng); w > 0; --w) t += word(rng) + (w % 13 == 0 ? ".\n" : " ");
      t += "\n\n";
    }
    t += "See " + link(other(rng)) + ".\n";
    std::ofstream(proj / doc_rel(i)) << t;
  }
  std::ofstream(proj / ".done") << docs << "\n";
}

// Wall time of one whole process, output to /dev/null.
double time_run(const std::vector<std::string>& argv, char** env) {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), env) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&fa);
  return ms;
}

struct Stats {
  double p50 = 0, p95 = 0, mean = 0;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Stats s;
  if (v.empty()) return s;
  s.p50 = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(v.size() * 0.95)) - 1)];
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  return s;
}
// A figure with a point whatever the locale, right-aligned in `width`.
std::string dec(double v, int decimals, size_t width = 0) {
  std::string s = qvx::text::fixed_decimal(v, decimals);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}
void print(const char* what, const Stats& s) {
  std::printf("  %-34s p50 %s ms  p95 %s ms  mean %s ms\n", what, dec(s.p50, 2, 8).c_str(), dec(s.p95, 2, 8).c_str(),
              dec(s.mean, 2, 8).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  size_t docs = 14300;  // about 3.5 chunks a document: the 50,000 chunks the hybrid goal is set at
  int rounds = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--docs") == 0) docs = std::stoul(argv[++i]);
    else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[++i]);
  }
  const stdfs::path bin = qvx::platform::executable_dir();
  const stdfs::path base = stdfs::temp_directory_path() / "qvx-bench";
  const stdfs::path root = base / ("search-" + std::to_string(docs));
  const stdfs::path proj = root / "proj";
  stdfs::path model = ensure_model(base);
  ensure_project(proj, docs);

  // The tools find the database by the location rule under this root.
  ::setenv("QVX_DB_ROOT", (root / "db").c_str(), 1);
  ::setenv("QVX_MODEL_DIR", model.c_str(), 1);
  const std::string db = qvx::qvx_index::project_index_db(proj).string();
  if (!stdfs::exists(root / ".indexed")) {
    std::fprintf(stderr, "indexing (qvx-index, with the model)\n");
    auto t0 = Clock::now();
    auto r = qvx::process::run({.argv = {(bin / "qvx-index").string(), "--project", proj.string()}});
    if (!r.ok() || !r->success()) {
      std::fprintf(stderr, "qvx-index failed: %s\n", r.ok() ? r->err.c_str() : r.error().c_str());
      return 1;
    }
    std::printf("qvx-index of %zu documents: %s s (%s)\n", docs,
                dec(std::chrono::duration<double>(Clock::now() - t0).count(), 1).c_str(), r->out.c_str());
    std::ofstream(root / ".indexed") << r->out;
  }
  int64_t chunks = 0;
  {
    auto conn = qvx::qvx_index::open_db_reader(db);
    if (!conn) return std::fprintf(stderr, "%s\n", conn.error().c_str()), 1;
    auto st = (*conn)->prepare("SELECT count(*) FROM chunks");
    if (st && *st->step()) chunks = st->int64(0);
  }
  std::printf("index: %zu documents, %lld chunks, %s\n", docs, static_cast<long long>(chunks), db.c_str());

  // Queries: one, two and three words of the documents' vocabulary.
  std::mt19937 rng(5);
  std::vector<std::string> queries;
  for (int i = 0; i < 12; ++i) {
    std::string q = word(rng);
    for (int extra = i % 3; extra > 0; --extra) q += " " + word(rng);
    queries.push_back(q);
  }
  const std::string search = (bin / "qvx-search").string(), graph = (bin / "qvx-graph").string(),
                    floor = (bin / "qvx_search_floor").string();

  // The floor must print what the tool prints, or the comparison means nothing.
  for (const auto& q : queries) {
    auto a = qvx::process::run({.argv = {search, "--db", db, q, "--mode", "keyword"}});
    auto b = qvx::process::run({.argv = {floor, "search", db, q, "8"}});
    if (!a.ok() || !b.ok() || a->out != b->out) {
      std::fprintf(stderr, "floor and qvx-search differ for \"%s\"\n", q.c_str());
      return 1;
    }
  }

  // An index without chunks: a semantic run on it is the process, the model
  // load and nothing to search, which gives the load's share of a real run.
  const stdfs::path empty_db = root / "empty" / "knowledge.db";
  if (!stdfs::exists(empty_db) && !qvx::qvx_index::open_db(empty_db)) return 1;

  std::vector<double> kw, fl, sem, hyb, gr, gfl, load;
  for (int r = 0; r < rounds; ++r) {
    for (const auto& q : queries) {
      fl.push_back(time_run({floor, "search", db, q, "8"}, environ));
      kw.push_back(time_run({search, "--project", proj.string(), q, "--mode", "keyword"}, environ));
      sem.push_back(time_run({search, "--project", proj.string(), q, "--mode", "semantic"}, environ));
      hyb.push_back(time_run({search, "--project", proj.string(), q}, environ));
      load.push_back(time_run({search, "--db", empty_db.string(), q, "--mode", "semantic"}, environ));
    }
    for (size_t i = 0; i < 12; ++i) {
      std::string rel = doc_rel((i * 7919 + static_cast<size_t>(r)) % docs);
      gfl.push_back(time_run({floor, "graph", db, rel}, environ));
      gr.push_back(time_run({graph, "--project", proj.string(), rel}, environ));
    }
  }

  // Model loading on its own, in this process, as qvx-search does it.
  std::vector<double> loads;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    auto m = qvx::qvx_index::Model2VecEmbedder::load(model);
    loads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!m) return std::fprintf(stderr, "%s\n", m.error().c_str()), 1;
  }

  Stats skw = stats(kw), sfl = stats(fl), ssem = stats(sem), shyb = stats(hyb), sgr = stats(gr), sgfl = stats(gfl),
        sload = stats(loads), sstart = stats(load);
  std::printf("whole processes, %d rounds x %zu queries (k = 8):\n", rounds, queries.size());
  print("floor (keyword statements)", sfl);
  print("qvx-search --mode keyword", skw);
  print("qvx-search --mode semantic", ssem);
  print("qvx-search (hybrid)", shyb);
  print("qvx-search on an empty index", sstart);
  print("model load (in process)", sload);
  print("floor (neighbour query)", sgfl);
  print("qvx-graph", sgr);
  // Every figure beside its floor from this run and its goal.
  std::printf("ratios (each against its floor above):\n");
  std::printf("  keyword / floor        p50 %sx  mean %sx   (goal <= 1.15x)\n", dec(skw.p50 / sfl.p50, 2).c_str(),
              dec(skw.mean / sfl.mean, 2).c_str());
  std::printf("  qvx-graph / floor      p50 %sx  mean %sx   (goal <= 1.3x)\n", dec(sgr.p50 / sgfl.p50, 2).c_str(),
              dec(sgr.mean / sgfl.mean, 2).c_str());
  std::printf("  empty index / keyword  p50 %sx  (process start and model load beside a keyword search; goal <= 2x)\n",
              dec(sstart.p50 / skw.p50, 2).c_str());
  std::printf("  start and model load   %s%% of semantic p50, %s%% of hybrid p50 (in process: %s%%, %s%%)\n",
              dec(100 * sstart.p50 / ssem.p50, 0).c_str(), dec(100 * sstart.p50 / shyb.p50, 0).c_str(),
              dec(100 * sload.p50 / ssem.p50, 0).c_str(), dec(100 * sload.p50 / shyb.p50, 0).c_str());
  // The empty index is the floor of a hybrid run: the same process and model
  // load with nothing to search, so the difference is the search's own share.
  std::printf("  hybrid p95             %s ms at %lld chunks beside %s ms on the empty index: search %s ms"
              "   (goal <= 60 ms at 50,000 chunks)\n",
              dec(shyb.p95, 1).c_str(), static_cast<long long>(chunks), dec(sstart.p95, 1).c_str(), dec(shyb.p95 - sstart.p95, 1).c_str());
  std::printf("  hybrid p50             %s ms beside %s ms on the empty index: search %s ms\n", dec(shyb.p50, 1).c_str(),
              dec(sstart.p50, 1).c_str(), dec(shyb.p50 - sstart.p50, 1).c_str());
  return 0;
}
