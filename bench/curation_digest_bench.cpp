// A digest run's local work on a pool of 20 sessions whose transcripts hold
// 500 MB (one of 100 MB), each a few KB past its ledger offset, beside
// `tail -c` of exactly those bytes (the least any reader of the new part
// must do); the agent is the fake one-shot CLI answering at once.
// The transcripts are written once to /tmp/qvx-bench/curation and reused.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "config.h"
#include "curation/digest.h"
#include "curation/state.h"
#include "platform/folders.h"
#include "util/fs.h"

namespace {

namespace stdfs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace qvx;

// Times a digest run against shell `tail` calls over the same unread bytes, five rounds of each,
// and prints both medians and their ratio. The transcripts are made first and the offset of each
// is worked out once. HOME, the XDG folders and PATH then point at a scratch home before the app's
// folders are read from the environment. Each round enters the sessions in the pool and the ledger
// before its clock starts, so that setup is in neither figure.
const stdfs::path kRoot = "/tmp/qvx-bench/curation";
constexpr int kSessions = 20;
constexpr size_t kNewBytes = 4096;

std::string line(int n, size_t pad) {
  return R"({"type":")" + std::string(n % 2 ? "assistant" : "user") +
         R"(","message":{"role":"user","content":"wiadomość )" + std::to_string(n) + " " + std::string(pad, 'x') +
         "\"}}\n";
}

stdfs::path transcript(int i) { return kRoot / "sessions" / ("s" + std::to_string(i) + ".jsonl"); }

// Session 0 is 100 MB, the other 19 share 400 MB.
void ensure_transcripts() {
  // The marker is written after the last transcript, so a run cut short leaves none and the next
  // one starts from an empty folder. It records nothing about sizes or line format: after changing
  // either, delete it, or the old files stay in use.
  if (stdfs::exists(kRoot / "done")) return;
  stdfs::remove_all(kRoot / "sessions");
  stdfs::create_directories(kRoot / "sessions");
  for (int i = 0; i < kSessions; ++i) {
    const size_t size = i == 0 ? 100u << 20 : (400u << 20) / 19;
    std::ofstream out(transcript(i), std::ios::binary);
    size_t written = 0;
    for (int n = 0; written < size; ++n) {
      const std::string l = line(n, 300);
      out << l;
      written += l.size();
    }
  }
  std::ofstream(kRoot / "done") << "1";
}

// The offset just past the last line break at least kNewBytes before the end.
uint64_t offset_before_end(const stdfs::path& p) {
  // The 1,024-byte window ends exactly kNewBytes before the end, and generated lines are under 400
  // bytes, so it holds a line break. With size 104,857,900, from is 104,852,780; a last break at
  // index 900 gives offset 104,853,681 and leaves 4,219 new bytes. The file must hold at least
  // 5,120 bytes, or the unsigned subtraction wraps.
  const uint64_t size = stdfs::file_size(p);
  std::ifstream in(p, std::ios::binary);
  const uint64_t from = size - kNewBytes - 1024;
  in.seekg(static_cast<std::streamoff>(from));
  std::string chunk(1024, '\0');
  in.read(chunk.data(), 1024);
  return from + chunk.rfind('\n') + 1;
}

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Five rounds give index 2, the third smallest. An even count would give the upper of the two
  // middle values; the list must not be empty.
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const auto t0 = Steady::now();
  ensure_transcripts();
  std::printf("transcripts %s: %d sessions, 500 MB (ready in %.1f s)\n", kRoot.c_str(), kSessions, ms_since(t0) / 1000);

  const stdfs::path home = kRoot / "home";
  stdfs::remove_all(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  const stdfs::path fakes = stdfs::path(QVX_SOURCE_DIR) / "tests/fakes/oneshot";
  // The fakes folder comes first so that its CLI is found before an installed one; /usr/bin and
  // /bin stay for the shell and `tail`.
  setenv("PATH", (fakes.string() + ":/usr/bin:/bin").c_str(), 1);
  const stdfs::path reply = home / "reply.json";
  stdfs::create_directories(home);
  std::ofstream(reply) << R"({"type":"result","is_error":false,"result":"{\"journal\":\"j\",\"status_suggestions\":[],\"facts\":[]}","session_id":"x"})";
  setenv("FAKE_CLAUDE_STDOUT", reply.c_str(), 1);

  AppState app(platform::Folders::from_environment());
  const stdfs::path ws = home / "ws";
  stdfs::create_directories(ws / "acme");
  std::ofstream(ws / "acme" / "_project.md") << "---\ncuration: on\n---\n# Acme\n";

  std::vector<uint64_t> offsets;
  for (int i = 0; i < kSessions; ++i) offsets.push_back(offset_before_end(transcript(i)));

  std::vector<double> run_ms, tail_ms;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < kSessions; ++i) {
      const std::string sid = "s" + std::to_string(i);
      (void)curation::pool_upsert(ws, "acme", sid, transcript(i));
      (void)curation::ledger_advance(app.state<curation::LedgerLock>(), ws, "acme", sid, offsets[i]);
    }
    auto t = Steady::now();
    curation::AgentCall call{app, home};
    auto r = curation::run_digest_judged(ws, "acme", call, std::nullopt);
    run_ms.push_back(ms_since(t));
    if (!r.ok()) std::fprintf(stderr, "digest: %s\n", r.error().c_str());

    t = Steady::now();
    // The clock also covers starting a shell for each session, so the floor includes 20 process
    // launches besides the reading.
    for (int i = 0; i < kSessions; ++i) {
      const uint64_t bytes = stdfs::file_size(transcript(i)) - offsets[i];
      const std::string cmd = "tail -c " + std::to_string(bytes) + " " + transcript(i).string() + " > /dev/null";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "tail failed\n");
    }
    tail_ms.push_back(ms_since(t));
  }
  const double run = median(run_ms), tail = median(tail_ms);
  std::printf("digest run (20 sessions, 500 MB, ~%zu KB new each, instant agent): %.1f ms; tail -c of the new bytes: "
              "%.1f ms; ratio %.2f (goal <= 3)\n",
              kNewBytes / 1024, run, tail, run / tail);

  return 0;
}
