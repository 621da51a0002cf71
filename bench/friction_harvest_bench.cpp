// What a session's end reads of a long session: a 100 MB Claude Code
// transcript whose ledgers leave its last 1 MB new.
//
//   harvest_transcript        the friction harvest from the stored offset
//                             (the log appended, the ledger saved)
//   distillation, read step   stat, read from the memory ledger's offset,
//                             split and digest: the distillation's own work
//   distill_session           the whole run with the fake one-shot agent
//                             answering "skip" at once (its start-up is
//                             most of this figure)
//
// each beside `tail -c 1048576` of the same file as a process, the least a
// reader of the new part must do. The transcript is written once to
// /tmp/qvx-bench/friction and reused. Prints medians and ratios.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "config.h"
#include "friction/harvest.h"
#include "friction/log.h"
#include "agent/transcript_digest.h"
#include "memory/distill.h"
#include "platform/folders.h"
#include "timing.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace {

namespace stdfs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace qvx;

const stdfs::path kRoot = "/tmp/qvx-bench/friction";
const std::string kSid = "be7c0000-0000-4000-8000-000000000001";
constexpr uint64_t kSize = 100ull << 20;
constexpr uint64_t kNew = 1ull << 20;

// A working session: the user asks, the agent calls a tool, some calls fail.
std::string lines_for(int n) {
  const std::string id = "toolu_" + std::to_string(n);
  std::string out =
      json({{"type", "user"}, {"message", {{"role", "user"}, {"content", "Krok " + std::to_string(n) + ": " + std::string(200, 'u')}}}})
          .dump() +
      "\n";
  out += json({{"type", "assistant"},
               {"message", {{"content", json::array({{{"type", "tool_use"}, {"id", id}, {"name", "Bash"},
                                                      {"input", {{"command", "ls " + std::string(80, 'a')}}}}})}}}})
             .dump() +
         "\n";
  const bool failed = n % 7 == 0;
  json result = {{"type", "tool_result"}, {"tool_use_id", id}, {"is_error", failed},
                 {"content", failed ? "bash: tool" + std::to_string(n % 50) + ": command not found" : std::string(300, 'o')}};
  out += json({{"type", "user"}, {"message", {{"content", json::array({result})}}}}).dump() + "\n";
  return out;
}

stdfs::path transcript(const stdfs::path& home) { return home / ".claude" / "projects" / "-bench" / (kSid + ".jsonl"); }

void ensure_transcript(const stdfs::path& file) {
  if (stdfs::exists(kRoot / "done")) return;
  stdfs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  uint64_t written = 0;
  for (int n = 0; written < kSize; ++n) {
    const std::string l = lines_for(n);
    out << l;
    written += l.size();
  }
  out.close();
  std::ofstream(kRoot / "done") << "1";
}

// Just past the last line break at least 1 MB before the end, as a harvest
// would have left it.
uint64_t offset_before_end(const stdfs::path& p) {
  const uint64_t size = stdfs::file_size(p);
  const uint64_t from = size - kNew - 4096;
  std::ifstream in(p, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::string chunk(4096, '\0');
  in.read(chunk.data(), 4096);
  return from + chunk.rfind('\n') + 1;
}

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

template <typename Setup, typename Run>
double timed(Setup setup, Run run, int runs = 9) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    setup();
    const auto t0 = Steady::now();
    run();
    t.push_back(ms_since(t0));
  }
  return bench::median(t);
}

}  // namespace

int main() {
  const stdfs::path home = kRoot / "home";
  const stdfs::path file = transcript(home);
  auto t0 = Steady::now();
  ensure_transcript(file);
  const uint64_t size = stdfs::file_size(file);
  const uint64_t offset = offset_before_end(file);
  std::printf("transcript %s: %.1f MB, %.2f MB after the offset (ready in %.1f s)\n", file.c_str(), size / 1e6,
              (size - offset) / 1e6, ms_since(t0) / 1000);

  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  const stdfs::path fakes = stdfs::path(QVX_SOURCE_DIR) / "tests/fakes/oneshot";
  setenv("PATH", (fakes.string() + ":/usr/bin:/bin").c_str(), 1);
  const stdfs::path reply = kRoot / "reply.json";
  std::ofstream(reply) << R"({"type":"result","is_error":false,"result":"{\"skip\": true}","session_id":"x"})";
  setenv("FAKE_CLAUDE_STDOUT", reply.c_str(), 1);

  const stdfs::path ws = kRoot / "ws";
  stdfs::remove_all(ws);
  stdfs::create_directories(ws / "acme");
  AppState app(platform::Folders::from_environment());
  AppConfig cfg = AppConfig::load(app.folders());
  cfg.workspace_root = ws;
  if (!cfg.save(app.folders()).ok()) return 1;

  const std::string tail = "tail -c " + std::to_string(kNew) + " '" + file.string() + "' > /dev/null";
  const double floor = timed([] {}, [&] {
    if (std::system(tail.c_str()) != 0) std::abort();
  });

  size_t entries = 0;
  const double harvest = timed(
      [&] {
        stdfs::remove(friction::log_path(ws));
        friction::Ledger ledger;
        ledger[kSid] = friction::LedgerEntry{offset, 1, "project"};
        if (!friction::save_ledger(ws, ledger).ok()) std::abort();
      },
      [&] {
        auto n = friction::harvest_transcript(app.state<friction::HarvestLock>(), ws, kSid, file, "project", std::string("acme"));
        if (!n) std::abort();
        entries = *n;
      });

  size_t digest_chars = 0;
  const double read_step = timed(
      [] {},
      [&] {
        std::error_code ec;
        const uint64_t now_size = stdfs::file_size(file, ec);
        auto bytes = fs::read_from(file, offset);
        if (!bytes || ec) std::abort();
        if (bytes->size() > now_size - offset) bytes->resize(now_size - offset);
        const std::string delta = text::repair_utf8(*bytes);
        std::vector<std::string> lines;
        for (std::string_view l : text::lines(delta)) lines.emplace_back(l);
        digest_chars = text::char_count(agent::build_digest(lines).text);
      });

  const double distill = timed(
      [&] {
        if (!memory::advance_ledger(app.state<memory::LedgerLock>(), ws, kSid, offset, 1).ok()) std::abort();
      },
      [&] { memory::distill_session(app, kSid, fs::lossy(ws / "acme")); });
  if (memory::load_ledger(ws)[kSid].offset != size) std::fprintf(stderr, "distill_session did not advance the ledger\n");

  std::printf("tail -c 1 MB (floor)        %8.2f ms\n", floor);
  std::printf("harvest_transcript          %8.2f ms  %.2fx  (%zu entries)\n", harvest, harvest / floor, entries);
  std::printf("distillation, read step     %8.2f ms  %.2fx  (digest of %zu characters)\n", read_step,
              read_step / floor, digest_chars);
  std::printf("distill_session, fake agent %8.2f ms  %.2fx\n", distill, distill / floor);
  return 0;
}
