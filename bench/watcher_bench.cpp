// The watcher's idle pass (nothing changed since the last pass) over
// generated workspaces, beside `find DIR -printf '%T@ %s\n'` over the same
// tree: the least any poller that lists sizes and times must do. Also the
// memory the watcher keeps between passes, its file map.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "gen_workspace.h"
#include "workspace/watcher.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Seconds one run of find takes, output to /dev/null.
double time_find(const stdfs::path& dir) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::string d = dir.string();
  const char* argv[] = {"find", d.c_str(), "-printf", "%T@ %s\n", nullptr};
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "find", &fa, nullptr, const_cast<char* const*>(argv), environ) != 0) return 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto t1 = Clock::now();
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double>(t1 - t0).count();
}

size_t heap_in_use() { return mallinfo2().uordblks; }

void BM_IdleWatcherPass(benchmark::State& state) {
  size_t files = static_cast<size_t>(state.range(0));
  stdfs::path dir = qvx::bench::cached_workspace(files);

  size_t before = heap_in_use();
  auto prev = std::make_unique<qvx::watcher::FileMap>();
  qvx::watcher::collect_map(dir, dir, *prev);
  size_t map_bytes = heap_in_use() - before;

  size_t snapshots = 0, jobs = 0;
  qvx::watcher::PassContext ctx;
  ctx.send = [&](qvx::watcher::SourceChange) { ++jobs; };
  ctx.snapshot = [&](const stdfs::path&, const stdfs::path&) { ++snapshots; };
  int64_t now = std::time(nullptr);

  (void)qvx::watcher::run_pass(dir, *prev, now, ctx);  // warm the caches as find's first run does
  std::vector<double> pass_s;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = qvx::watcher::run_pass(dir, *prev, now, ctx);
    pass_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(r);
    if (!r || r->changed) state.SkipWithError("an idle pass saw a change");
  }

  time_find(dir);
  std::vector<double> find_s;
  for (size_t i = 0; i < std::max<size_t>(5, pass_s.size()) && i < 50; ++i) find_s.push_back(time_find(dir));

  double p = median(pass_s), f = median(find_s);
  state.counters["files"] = static_cast<double>(prev->size());
  state.counters["pass_ms"] = p * 1e3;
  state.counters["find_ms"] = f * 1e3;
  state.counters["ratio"] = f > 0 ? p / f : 0;
  state.counters["map_KiB"] = static_cast<double>(map_bytes) / 1024.0;
  state.counters["B/file"] = static_cast<double>(map_bytes) / static_cast<double>(std::max<size_t>(1, prev->size()));
  state.counters["snapshots"] = static_cast<double>(snapshots);
  state.counters["jobs"] = static_cast<double>(jobs);
}

BENCHMARK(BM_IdleWatcherPass)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
