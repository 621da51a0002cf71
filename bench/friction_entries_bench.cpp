// `friction_entries` and `friction_summary` on a friction log of 100,000
// lines (about 30 MB, 1 in 50 lines torn or not JSON) beside the floor of
// reading the same file and splitting it into lines, which friction_entries
// does at each call and friction_summary at its first. friction_summary
// keeps its counts and then reads only what was appended: its call after
// 1,000 new lines is set beside reading and splitting those new bytes
// (goal <= 3x). Prints each median and its ratio to its floor.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "commands.h"
#include "config.h"
#include "friction/log.h"
#include "friction/summary.h"
#include "timing.h"
#include "util/fs.h"
#include "util/text.h"

namespace {

namespace stdfs = std::filesystem;
using qvx::bench::time_ms;

constexpr int kLines = 100'000;
// Both the entries' timestamps and the app's fake clock are based on this moment, so the seven-day
// window selects the same lines on whatever day the benchmark runs.
constexpr uint64_t kNow = 1'700'000'000;

const char* const kCategories[] = {"permissions", "access", "tooling", "context", "ux", "other"};
const char* const kSurfaces[] = {"project", "document", "external"};
const char* const kTools[] = {"Bash", "Read", "Write", "Edit", "Grep", "WebFetch"};

// Line i depends on i alone, so a call starting at kLines continues the log where the first one
// ended. Each run of 50 lines has one torn line: 2,000 in the full log and 20 in an append of
// 1,000.
std::string log_text(int from = 0, int count = kLines) {
  std::string out;
  for (int i = from; i < from + count; ++i) {
    if (i % 50 == 49) {
      out += "{\"ts\":17000";  // a torn line: an append caught halfway
      out += "\n";
      continue;
    }
    qvx::friction::FrictionEntry e;
    e.ts = kNow - static_cast<uint64_t>(kLines - i) * 60;  // one a minute: the last 10,080 within 7 days
    e.date = "2023-11-14";
    // The number cycles through 1000 to 1399, so the log holds 400 different sessions whose lines
    // are interleaved.
    e.sid = "0f3c9a2e-" + std::to_string(1000 + i % 400) + "-4000-8000";
    e.surface = kSurfaces[i % 3];
    // Every fourth entry has no project set, so the commands also meet entries without one.
    if (i % 4 != 0) e.project = "acme/project-" + std::to_string(i % 17);
    e.source = i % 5 == 0 ? "llm" : "signal";
    e.category = kCategories[i % 6];
    if (i % 2 == 0) {
      e.tool = kTools[i % 6];
      e.evidence = "Exit code 1: command not found: rg — ścieżka /home/u/projekty/acme/" + std::to_string(i);
    }
    e.description = "Narzędzie zwróciło błąd podczas pracy agenta nad zadaniem numer " + std::to_string(i);
    out += qvx::friction::log_line(e);
  }
  return out;
}

}  // namespace

int main() {
  using namespace qvx;
  const stdfs::path base = stdfs::temp_directory_path() / "qvx-bench" / "friction-entries";
  // Clears what an interrupted earlier run may have left, so the log starts from exactly the
  // generated lines.
  stdfs::remove_all(base);
  const stdfs::path ws = base / "ws";
  stdfs::create_directories(ws / ".quorvance" / "friction");
  {
    std::ofstream(friction::log_path(ws), std::ios::binary) << log_text();
  }
  const auto size = stdfs::file_size(friction::log_path(ws));
  std::printf("log %s: %d lines, %s MB\n", friction::log_path(ws).c_str(), kLines,
              text::fixed_decimal(static_cast<double>(size) / 1e6, 1).c_str());

  platform::Folders f;
  f.home = base / "home";
  f.config = base / "home" / "config";
  f.data = base / "home" / "data";
  stdfs::create_directories(f.config);
  // The clock must stand at kNow: against the real time, the days=7 call would find these 2023
  // entries outside its window.
  AppState app(f, std::make_shared<FakeClock>(static_cast<int64_t>(kNow)));
  if (!config::update(app.settings_lock().mu, f, [&](AppConfig& c) { c.workspace_root = ws; }).ok()) return 1;

  // Collects a size from the measured reads and commands, so their results are used and can't be
  // optimised away. A total of zero makes main return 1.
  size_t sink = 0;
  const double floor = time_ms([&] {
    auto text = fs::read_file(friction::log_path(ws));
    sink += text::lines(*text).size();
  });
  // Both commands share this signature, so one wrapper serves them. A failed call aborts, since
  // its time would mean nothing.
  const auto run = [&](Result<ordered_json> (*fn)(AppState&, const CommandArgs&), const json& args) {
    CommandArgs a(args);
    auto r = fn(app, a);
    if (!r) std::abort();
    sink += r->size();
  };
  const json none = json::object();
  const json week = {{"days", 7}};
  const double all = time_ms([&] { run(friction::friction_entries, none); });
  const double windowed = time_ms([&] { run(friction::friction_entries, week); });
  // Drops the counts kept in the app's state, under the mutex that guards them, so that the next
  // friction_summary has to read the whole log.
  const auto forget = [&] {
    std::lock_guard<std::mutex> lock(app.state<friction::LogSummary>().mu);
    app.state<friction::LogSummary>().log.clear();
  };
  // Clearing has to happen inside the timed function, as that is repeated: done once outside, it
  // would leave every round after the first with counts already kept.
  const double first = time_ms([&] {
    forget();
    run(friction::friction_summary, none);
  });
  // Relies on the previous measurement having left the counts in place, with nothing appended
  // since.
  const double unchanged = time_ms([&] { run(friction::friction_summary, none); });

  // 1,000 lines appended before each call, as the harvest appends them.
  constexpr int kNew = 1000;
  std::vector<double> after, new_floor;
  int next = kLines;
  for (int i = 0; i < 15; ++i) {
    // The text is built before the clock starts. Over the 15 rounds the line numbers run from
    // 100,000 to 114,999.
    const std::string more = log_text(next, kNew);
    next += kNew;
    // The size has to be taken before the append: it is the offset at which the new bytes begin,
    // used by the floor below.
    const uint64_t at = stdfs::file_size(friction::log_path(ws));
    std::ofstream(friction::log_path(ws), std::ios::binary | std::ios::app) << more;
    // Timed once per append, because a second call would find nothing new to read. The repetition
    // comes from the outer loop, whose single timings are reduced to a median.
    after.push_back(time_ms([&] { run(friction::friction_summary, none); }, 1));
    new_floor.push_back(time_ms([&] {
      // The floor opens the file anew and reads only the appended bytes, the least work that
      // friction_summary could do for them.
      const int fd = ::open(friction::log_path(ws).c_str(), O_RDONLY | O_CLOEXEC);
      std::string buf(more.size(), '\0');
      const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(at));
      ::close(fd);
      // A short read keeps just the bytes received, and a failed one, where n is -1, leaves an
      // empty buffer.
      buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
      sink += text::lines(buf).size();
    }, 1));
  }
  const double appended = qvx::bench::median(after), appended_floor = qvx::bench::median(new_floor);
  std::printf("read + split (floor)      %8s ms\n", text::fixed_decimal(floor, 2).c_str());
  std::printf("friction_entries          %8s ms  %sx\n", text::fixed_decimal(all, 2).c_str(), text::fixed_decimal(all / floor, 2).c_str());
  std::printf("friction_entries days=7   %8s ms  %sx\n", text::fixed_decimal(windowed, 2).c_str(), text::fixed_decimal(windowed / floor, 2).c_str());
  std::printf("friction_summary first    %8s ms  %sx (nothing kept: the whole log)\n", text::fixed_decimal(first, 2).c_str(), text::fixed_decimal(first / floor, 2).c_str());
  std::printf("read + split of %d new lines (floor) %8s ms\n", kNew, text::fixed_decimal(appended_floor, 3).c_str());
  std::printf("friction_summary +%d lines %8s ms  %sx (goal <= 3x)\n", kNew, text::fixed_decimal(appended, 3).c_str(), text::fixed_decimal(appended / appended_floor, 2).c_str());
  std::printf("friction_summary unchanged %8s ms\n", text::fixed_decimal(unchanged, 3).c_str());
  std::printf("\n| work | now | floor, in the same run | ratio | goal |\n|---|---|---|---|---|\n");
  qvx::bench::table_row("friction_summary, +" + std::to_string(kNew) + " lines", appended,
                        "reading and splitting the new lines once", appended_floor, "<= 3x");
  qvx::bench::table_row("friction_summary, first call", first, "reading and splitting the log once", floor, "-", 2);
  stdfs::remove_all(base);
  return sink == 0 ? 1 : 0;
}
