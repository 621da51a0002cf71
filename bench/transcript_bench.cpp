// Transcript reading on a generated ~/.claude/projects tree of 2,000 sessions
// in 40 project folders, one of them 100 MB: `transcript_last` of the big
// session beside `tail -c 65536` of the same file (the least any reader of
// the last 64 KiB must do), `last_session` of the folder holding it, and the
// CPU the live tails cost while nothing is written (20 open tails, waiting
// for changes and, as the fallback does, polling), beside the CPU of the
// same application state with no tail open.
// The tree is written once to /tmp/qvx-bench/claude-home and reused.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "platform/folders.h"
#include "agent/transcript.h"
#include "timing.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Steady = std::chrono::steady_clock;
using qvx::bench::time_ms;

constexpr int kFolders = 40, kSessions = 2000;
const stdfs::path kHome = "/tmp/qvx-bench/claude-home";

std::string session_id(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", 0xbe000000u + static_cast<unsigned>(i), i);
  return buf;
}
std::string cwd_of(int folder) { return "/work/bench/project-" + std::to_string(folder); }
stdfs::path folder_dir(int folder) { return kHome / ".claude" / "projects" / ("-work-bench-project-" + std::to_string(folder)); }

std::string line(const std::string& cwd, const std::string& sid, int n, size_t pad) {
  std::string text(pad, 'x');
  return R"({"type":"assistant","uuid":"u)" + std::to_string(n) + R"(","sessionId":")" + sid + R"(","cwd":")" + cwd +
         R"(","message":{"role":"assistant","content":[{"type":"text","text":")" + text + R"("}]}})" + "\n";
}

// Session 0 (folder 0) is the 100 MB one and the newest.
void ensure_tree() {
  if (stdfs::exists(kHome / "done")) return;
  stdfs::remove_all(kHome);
  auto past = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = kSessions - 1; i >= 0; --i) {
    int folder = i % kFolders;
    stdfs::create_directories(folder_dir(folder));
    stdfs::path p = folder_dir(folder) / (session_id(i) + ".jsonl");
    std::ofstream out(p, std::ios::binary);
    const std::string sid = session_id(i);
    if (i == 0) {
      size_t written = 0;
      for (int n = 0; written < 100u * 1024 * 1024; ++n) {
        std::string l = line(cwd_of(folder), sid, n, 400);
        out << l;
        written += l.size();
      }
    } else {
      for (int n = 0; n < 20; ++n) out << line(cwd_of(folder), sid, n, 200);
      out.close();
      stdfs::last_write_time(p, past + std::chrono::seconds(i));
    }
  }
  std::ofstream(kHome / "done") << "1";
}

void run_tail(const stdfs::path& file) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::string f = file.string();
  const char* argv[] = {"tail", "-c", "65536", f.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "tail", &fa, nullptr, const_cast<char**>(argv), environ) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Percent of one core the process used over 10 s with `tails` idle tails
// open (after a second for their first reads).
double idle_percent(int tails, const qvx::agent::TailOptions& options) {
  using namespace qvx;
  AppState app(platform::Folders::from_environment());
  for (int i = 1; i <= tails; ++i) {
    auto st = agent::transcript_tail(app, agent::transcripts(app), "view-" + std::to_string(i), session_id(i), options);
    if (!st.ok()) std::fprintf(stderr, "tail %d: %s\n", i, st.error().c_str());
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the first read of each file
  double c0 = cpu_seconds();
  auto w0 = Steady::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  double cpu = cpu_seconds() - c0;
  double wall = std::chrono::duration<double>(Steady::now() - w0).count();
  for (int i = 1; i <= tails; ++i) agent::transcript_stop(agent::transcripts(app), "view-" + std::to_string(i));
  app.shutdown();
  return cpu / wall * 100;
}

}  // namespace

int main() {
  using namespace qvx;
  auto t0 = Steady::now();
  ensure_tree();
  std::printf("tree %s: %d sessions in %d folders, one of 100 MB (ready in %.1f s)\n", kHome.c_str(), kSessions,
              kFolders, std::chrono::duration<double>(Steady::now() - t0).count());
  setenv("HOME", kHome.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (kHome / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (kHome / ".local/share").c_str(), 1);

  const stdfs::path big = folder_dir(0) / (session_id(0) + ".jsonl");
  size_t lines = 0;
  double last_ms = time_ms([&] {
    auto r = agent::transcript_last(session_id(0));
    lines = r.ok() ? r->size() : 0;
  });
  double tail_ms = time_ms([&] { run_tail(big); });
  std::printf("transcript_last (100 MB session): %.2f ms, %zu lines; tail -c 65536: %.2f ms; ratio %.2f\n", last_ms,
              lines, tail_ms, last_ms / tail_ms);

  std::optional<std::string> found;
  double ls_ms = time_ms([&] { found = agent::last_session(cwd_of(0)); });
  std::printf("last_session (folder of %d sessions, %d in the tree): %.2f ms -> %s\n", kSessions / kFolders, kSessions,
              ls_ms, found ? found->c_str() : "none");

  const double waiting = idle_percent(20, {});
  const double polling = idle_percent(20, {false});
  const double floor = idle_percent(0, {});
  std::printf("20 idle tails: %.3f%% of one core (polling every 200 ms: %.3f%%; no tail open: %.3f%%)\n", waiting,
              polling, floor);
  return 0;
}
