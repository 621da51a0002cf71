// One session-scanner pass over 1,000 Claude Code transcripts with nothing
// new (every session harvested already, every digest ledger offset at the
// transcript's size, all fresh and in a curated project, so each goes the
// whole way through listing, harvest and pooling checks) beside the floor of
// one stat of each of the same files in-process. Prints each median and the
// ratio to the floor.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app_state.h"
#include "config.h"
#include "curation/state.h"
#include "friction/log.h"
#include "friction/scanner.h"
#include "timing.h"
#include "util/fs.h"
#include "util/json.h"

namespace {

namespace stdfs = std::filesystem;
using qvx::bench::time_ms;

constexpr int kSessions = 1'000;

std::string sid_of(int i) { return "0000" + std::to_string(1'000'000 + i) + "-0000-4000-8000-000000000000"; }

void write(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  if (!qvx::fs::write_atomic(p, bytes).ok()) std::abort();
}

}  // namespace

int main() {
  using namespace qvx;
  const stdfs::path root = stdfs::temp_directory_path() / "qvx-bench" / "friction-scan";
  stdfs::remove_all(root);
  const stdfs::path home = root / "home", ws = root / "ws";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("CODEX_HOME", (root / "codex").c_str(), 1);
  write(ws / "acme" / "_project.md", "---\nstatus: active\ncuration: on\n---\n# Acme\n");

  AppState app(platform::Folders::from_environment());
  AppConfig c = AppConfig::load(app.folders());
  c.workspace_root = ws;
  if (!c.save(app.folders()).ok()) return 1;

  // About 4 KB each: a first line with the working folder, then turns.
  const std::string cwd = (ws / "acme").string();
  std::string body = json({{"type", "user"}, {"cwd", cwd}, {"message", {{"content", "start"}}}}).dump() + "\n";
  for (int t = 0; t < 20; ++t)
    body += json({{"type", "assistant"}, {"message", {{"content", std::string(180, 'x')}}}}).dump() + "\n";
  std::vector<stdfs::path> files;
  json digest = json::object();
  for (int i = 0; i < kSessions; ++i) {
    files.push_back(home / ".claude" / "projects" / ("-ws-" + std::to_string(i % 20)) / (sid_of(i) + ".jsonl"));
    write(files.back(), body);
    digest[curation::ledger_key("acme", sid_of(i))] = body.size();
  }
  if (!curation::write_json_atomic(curation::ledger_path(ws), digest.dump()).ok()) return 1;
  // The first pass harvests everything; the ones timed find nothing new.
  friction::scan_pass(app);
  if (friction::load_ledger(ws).size() != kSessions) return 1;
  std::printf("%d transcripts of %zu bytes under %s\n", kSessions, body.size(), home.c_str());

  size_t sink = 0;
  double floor = time_ms([&] {
    struct stat st {};
    for (const auto& f : files)
      if (::stat(f.c_str(), &st) == 0) sink += static_cast<size_t>(st.st_size);
  });
  double pass = time_ms([&] { friction::scan_pass(app); }, 7);
  std::printf("stat of each (floor)  %8.2f ms\n", floor);
  std::printf("scan_pass             %8.2f ms  %.1fx\n", pass, pass / floor);
  if (stdfs::exists(curation::pool_path(ws, "acme"))) return 1;  // nothing new: nothing pooled
  app.shutdown();
  stdfs::remove_all(root);
  return sink == 0 ? 1 : 0;
}
