// session_context in one process on a generated 100 MB transcript of
// realistic lines (tool calls with large results, to-do lists, qvx-search
// runs, reads of 60 knowledge files), in a workspace with 200 pending digest
// proposals: the first call (4 MiB), the whole catch-up, and the call that
// follows 64 KiB of appended lines. Each beside reading the same new bytes
// in this process (open, seek, read) and beside `tail -c` (or `head -c`) of
// them; the fixed work of a call (proposals, knowledge heads, the board) is
// measured apart, by a call with nothing new.
// The proposals and knowledge heads a call shows are kept parsed between
// calls (of any session), so a first call of a session after another one
// reads only its 4 MiB; a first call with nothing kept is set beside
// reading its 4 MiB, the proposal files and the heads it shows once.
// Goals: catch-up ≤ 3× its read floor; a following call ≤ 3× reading its
// new bytes (its ratio to those bytes plus the fixed work is printed too).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "config.h"
#include "curation/records.h"
#include "curation/state.h"
#include "platform/folders.h"
#include "session_context/session_context.h"
#include "timing.h"
#include "util/json.h"
#include "util/text.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using namespace qvx;
using Steady = std::chrono::steady_clock;
using qvx::bench::time_ms;

const stdfs::path kRoot = "/tmp/qvx-bench/session-context";
const std::string kSid = "be5c0000-0000-4000-8000-000000000001";
constexpr size_t kTranscriptBytes = 100u * 1024 * 1024;
constexpr size_t kAppend = 64 * 1024;

stdfs::path ws() { return kRoot / "ws"; }
stdfs::path project() { return ws() / "Alpha"; }
stdfs::path transcript() { return kRoot / "home/.claude/projects/-ws-Alpha" / (kSid + ".jsonl"); }

std::string tool_use(const std::string& id, const std::string& name, const json& input) {
  json line = {{"type", "assistant"}, {"sessionId", kSid}, {"cwd", project().string()},
               {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}})}}}};
  return line.dump() + "\n";
}
std::string tool_result(const std::string& id, const std::string& content) {
  json line = {{"type", "user"}, {"sessionId", kSid},
               {"message", {{"role", "user"}, {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", content}, {"is_error", false}}})}}}};
  return line.dump() + "\n";
}
std::string text_line(const std::string& role, const std::string& text) {
  json line = {{"type", role}, {"sessionId", kSid}, {"message", {{"role", role}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}}};
  return line.dump() + "\n";
}

// One round of a working session, about 40 KiB: talk, a file read with a
// large result, a shell run, sometimes a search, a to-do list or a read of
// a knowledge file.
std::string round(int n) {
  const std::string id = "toolu_" + std::to_string(n);
  std::string out = text_line("user", "Please look at part " + std::to_string(n) + " of the plan and fix what is wrong.");
  out += text_line("assistant", std::string(600, 'a') + " I will read the sources first.");
  out += tool_use(id + "a", "Read", {{"file_path", project().string() + "/src/file" + std::to_string(n % 300) + ".ts"}});
  out += tool_result(id + "a", std::string(24 * 1024, 'r'));
  out += tool_use(id + "b", "Bash", {{"command", "npm test -- --grep part" + std::to_string(n)}});
  out += tool_result(id + "b", std::string(12 * 1024, 'b'));
  if (n % 5 == 0) {
    out += tool_use(id + "c", "Bash", {{"command", "qvx-search \"launch plan\" -n 8"}});
    std::string hits;
    for (int k = 0; k < 8; ++k) hits += "\xE2\x80\xA2 knowledge/k" + std::to_string((n + k) % 60) + ".md \xE2\x80\x94 a matching paragraph (0.8)\n";
    out += tool_result(id + "c", hits);
  }
  if (n % 7 == 0) {
    json todos = json::array();
    for (int k = 0; k < 6; ++k) todos.push_back({{"content", "Step " + std::to_string(k) + " of part " + std::to_string(n)}, {"status", k < 2 ? "completed" : "pending"}});
    out += tool_use(id + "d", "TodoWrite", {{"todos", todos}});
    out += tool_result(id + "d", "Todos have been modified successfully");
  }
  if (n % 11 == 0) {
    out += tool_use(id + "e", "Read", {{"file_path", project().string() + "/knowledge/k" + std::to_string(n % 60) + ".md"}});
    out += tool_result(id + "e", std::string(4 * 1024, 'k'));
  }
  return out;
}

void write_file(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

int next_round = 0;

void generate() {
  stdfs::remove_all(kRoot);
  write_file(project() / "_project.md", "---\nstatus: active\ncuration: on\n---\n# Alpha\n");
  write_file(project() / "TASKS.md", "## Todo\n- [ ] Step 3 of part 7\n\n## Done\n- [x] Ship\n");
  for (int k = 0; k < 60; ++k)
    write_file(project() / "knowledge" / ("k" + std::to_string(k) + ".md"),
               "---\ntitle: Knowledge " + std::to_string(k) + "\nauthor: Ola\n---\n" + std::string(20 * 1024, 'x') + "\n");
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  for (int i = 0; i < 200; ++i) {
    curation::DigestProposal p;
    p.id = "Alpha-d" + std::to_string(i);
    p.project = "Alpha";
    p.created_secs = now - 3600 - static_cast<uint64_t>(i);
    p.date = curation::proposal_day(p.created_secs);
    for (int f = 0; f < 5; ++f) {
      curation::Fact fact;
      fact.statement = "Fact " + std::to_string(f) + " of proposal " + std::to_string(i);
      fact.kind = "decision";
      fact.quote = "we agreed on it";
      fact.sid = f == 0 ? kSid : "other-session";
      p.reply.facts.push_back(fact);
    }
    write_file(curation::pending_dir(ws()) / (p.id + ".json"), curation::proposal_pretty(p));
  }
  stdfs::create_directories(transcript().parent_path());
  std::ofstream out(transcript(), std::ios::binary);
  for (size_t written = 0; written < kTranscriptBytes; ++next_round) {
    std::string r = round(next_round);
    out << r;
    written += r.size();
  }
}

void append(size_t bytes) {
  std::ofstream out(transcript(), std::ios::binary | std::ios::app);
  for (size_t written = 0; written < bytes; ++next_round) {
    std::string r = round(next_round);
    if (written + r.size() > bytes) r = text_line("assistant", std::string(bytes - written > 200 ? bytes - written - 200 : 1, 't'));
    out << r;
    written += r.size();
  }
}

// The floor of reading new bytes: open, seek, read in 4 MiB pieces.
size_t read_floor(uint64_t offset, uint64_t bytes) {
  int fd = ::open(transcript().c_str(), O_RDONLY | O_CLOEXEC);
  std::string buf(session_context::kReadPerCall, '\0');
  size_t total = 0;
  ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  while (total < bytes) {
    ssize_t n = ::read(fd, buf.data(), std::min<uint64_t>(buf.size(), bytes - total));
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  ::close(fd);
  return total;
}

void run_tool(const char* tool, const std::string& count) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::string f = transcript().string();
  const char* argv[] = {tool, "-c", count.c_str(), f.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, tool, &fa, nullptr, const_cast<char**>(argv), environ) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

}  // namespace

// A figure with a point whatever the locale.
std::string dec(double v, int decimals = 2) { return qvx::text::fixed_decimal(v, decimals); }

int main() {
  auto t0 = Steady::now();
  generate();
  const uint64_t size = stdfs::file_size(transcript());
  std::printf("transcript %s: %s MB, %d rounds; 200 pending proposals, 60 knowledge files (ready in %s s)\n",
              transcript().c_str(), dec(static_cast<double>(size) / 1e6, 1).c_str(), next_round, dec(ms_since(t0) / 1000, 1).c_str());
  setenv("HOME", (kRoot / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (kRoot / "home/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (kRoot / "home/.local/share").c_str(), 1);
  AppState app(platform::Folders::from_environment());
  AppConfig cfg = AppConfig::load(app.folders());
  cfg.workspace_root = ws();
  if (!cfg.save(app.folders()).ok()) return 1;
  auto& cursors = app.state<session_context::Cursors>();
  const std::optional<std::string> cwd = project().string();
  std::vector<std::string> shown;  // the knowledge files of the last call
  size_t answer_bytes = 0;
  auto call = [&] {
    auto v = session_context::build_view(app, kSid, cwd);
    if (!v) {
      std::fprintf(stderr, "session_context: %s\n", v.error().c_str());
      std::exit(1);
    }
    // The answer as the dispatcher passes it on.
    answer_bytes = session_context::to_text(*v).size();
    shown.clear();
    if (v->knowledge)
      for (const auto& k : *v->knowledge) shown.push_back((project() / k.rel_path).string());
    return v->catching_up;
  };
  auto forget_files = [&] {
    std::lock_guard<std::mutex> lock(cursors.files_mu);
    cursors.proposals.reset();
    cursors.heads.clear();
    cursors.parts.reset();
  };
  auto forget = [&] {
    std::lock_guard<std::mutex> lock(cursors.mu);
    cursors.by_session.clear();
  };
  const uint64_t chunk = session_context::kReadPerCall;

  // The first call of a session: 4 MiB.
  double first = time_ms([&] { forget(); call(); });
  double first_floor = time_ms([&] { read_floor(0, chunk); });
  double first_head = time_ms([&] { run_tool("head", std::to_string(chunk)); });
  std::printf("first call (4 MiB): %s ms; read floor %s ms (ratio %s); head -c %s ms\n", dec(first).c_str(), dec(first_floor).c_str(),
              dec(first / first_floor).c_str(), dec(first_head).c_str());
  double cold = time_ms([&] { forget(); forget_files(); call(); });
  const std::vector<std::string> heads = shown;
  double cold_floor = time_ms([&] {
    read_floor(0, chunk);
    std::string buf(session_context::kTitleHeadBytes, '\0');
    auto read_some = [&](const std::string& p, size_t n) {
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      while (n > 0) {
        ssize_t got = ::read(fd, buf.data(), std::min(n, buf.size()));
        if (got <= 0) break;
        n -= static_cast<size_t>(got);
      }
      ::close(fd);
    };
    for (const auto& e : stdfs::directory_iterator(curation::pending_dir(ws()))) read_some(e.path().string(), SIZE_MAX);
    for (const auto& h : heads) read_some(h, session_context::kTitleHeadBytes);
  });
  std::printf("first call, nothing kept (4 MiB, 200 proposals, %zu heads): %s ms; read floor %s ms (ratio %s)\n",
              heads.size(), dec(cold).c_str(), dec(cold_floor).c_str(), dec(cold / cold_floor).c_str());

  // The whole catch-up, poll after poll.
  int calls = 0;
  double catch_up = time_ms([&] {
    forget();
    calls = 0;
    while (true) {
      ++calls;
      if (!call()) break;
    }
  }, 3);
  double catch_floor = time_ms([&] { read_floor(0, size); }, 3);
  double catch_tail = time_ms([&] { run_tool("tail", std::to_string(size)); }, 3);
  std::printf("whole catch-up (%d calls): %s ms; read floor %s ms (ratio %s, goal <= 3); tail -c %s ms\n", calls,
              dec(catch_up, 1).c_str(), dec(catch_floor, 1).c_str(), dec(catch_up / catch_floor).c_str(), dec(catch_tail, 1).c_str());

  // The fixed work of every call: nothing new to read.
  double fixed = time_ms([&] { call(); });
  std::printf("fixed per-call work (200 pending proposals, 60 knowledge heads, the board): %s ms (answer %zu bytes)\n",
              dec(fixed).c_str(), answer_bytes);

  // A following call after 64 KiB more lines.
  std::vector<double> follow;
  for (int i = 0; i < 15; ++i) {
    append(kAppend);
    auto t = Steady::now();
    call();
    follow.push_back(ms_since(t));
  }
  const uint64_t now_size = stdfs::file_size(transcript());
  double follow_ms = qvx::bench::median(follow);
  double follow_floor = time_ms([&] { read_floor(now_size - kAppend, kAppend); });
  double follow_tail = time_ms([&] { run_tool("tail", std::to_string(kAppend)); });
  std::printf("following call (64 KiB new): %s ms; read floor %s ms (ratio %s, goal <= 3); tail -c %s ms; "
              "ratio to (floor + fixed) %s\n",
              dec(follow_ms).c_str(), dec(follow_floor, 3).c_str(), dec(follow_ms / follow_floor).c_str(), dec(follow_tail).c_str(),
              dec(follow_ms / (follow_floor + fixed)).c_str());
  std::printf("\n| work | now | floor, in the same run | ratio | goal |\n|---|---|---|---|---|\n");
  qvx::bench::table_row("session_context, following call (64 KiB new)", follow_ms, "reading the appended bytes once",
                        follow_floor, "<= 3x");
  qvx::bench::table_row("session_context, whole catch-up", catch_up, "reading the transcript once", catch_floor, "<= 3x", 1);
  qvx::bench::table_row("session_context, first call (4 MiB)", first, "reading its 4 MiB once", first_floor, "-", 2);
  app.shutdown();
  return 0;
}
