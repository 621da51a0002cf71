/*
 * Digests pooled project sessions from a background thread. The thread calls tick, which lets one
 * pass run at a time. A pass loads the settings and the last-digest, failure and nothing-found
 * maps afresh, walks the pools in order, and writes a map back soon after changing it, so the next
 * pass starts from the files. digest_due and backing_off decide which projects are skipped, and
 * record_failure feeds backing_off. An agent failure is also kept under a key of its own and ends
 * the digests of that pass.
 */
#include "curation/tick.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <system_error>

#include "agent/run.h"
#include "config.h"
#include "curation/digest.h"
#include "curation/judge.h"
#include "workspace/projects.h"
#include "event_names.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::curation {

namespace stdfs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr uint64_t kBackoffBase = 3600;
constexpr uint64_t kBackoffCap = 86'400;
constexpr size_t kErrorChars = 160;

// Clears the pass flag on every way out of a pass.
struct Ticking {
  // Built only after tick has won the flag, so a call that is turned away cannot clear the flag of
  // the pass still running.
  std::atomic<bool>& flag;
  ~Ticking() { flag.store(false, std::memory_order_release); }
};

// Local midnight-to-now of a local time.
seconds time_of_day(local_seconds t) { return t - floor<days>(t); }

// The Unix time of a local date and time; none when the clocks skip it.
std::optional<uint64_t> from_local(local_seconds t) {
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(hms.hours().count());
  tm.tm_min = static_cast<int>(hms.minutes().count());
  tm.tm_sec = static_cast<int>(hms.seconds().count());
  tm.tm_isdst = -1;
  // mktime writes its corrected time back into tm, so the fields asked for are copied first. If
  // the clocks jump from 02:00 to 03:00, asking for 02:30 reads back with another hour and gives
  // none.
  const std::tm asked = tm;
  const std::time_t secs = std::mktime(&tm);
  if (secs == static_cast<std::time_t>(-1) || secs <= 0) return std::nullopt;
  // mktime moves a time the clocks skip; such a time does not exist.
  if (tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min || tm.tm_mday != asked.tm_mday) return std::nullopt;
  return static_cast<uint64_t>(secs);
}

void write_failures_and_tell(AppState& app, const stdfs::path& ws, const FailureMap& failures) {
  (void)write_failures(ws, failures);
  app.events().emit(event_names::kBackgroundChanged);
}

void pass(AppState& app) {
  const AppConfig cfg = AppConfig::load(app.folders());
  const stdfs::path& ws = cfg.workspace_root;
  if (!cfg.curation_digest || ws.empty() || !fs::is_dir(ws)) return;
  const uint64_t hours = cfg.digest_interval_hours;

  // In the order the folder lists them.
  const std::vector<fs::DirEntry> pools = fs::list_dir(memory_dir(ws) / "digest-pool");
  TimeMap last = read_last_digest(ws);
  FailureMap failures = read_failures(ws);
  TimeMap nothing = read_nothing(ws);

  // A setting left unset counts as ulvo, but the judge stays off until its notice has been seen or
  // shown.
  const BackgroundAnalysis mode = cfg.background_analysis.value_or(BackgroundAnalysis::ulvo);
  const bool judging = mode == BackgroundAnalysis::ulvo && (cfg.ulvo_notice_seen || cfg.ulvo_notice_shown);
  std::optional<std::vector<Card>> team_cards;  // read on the first adapter of the pass
  const stdfs::path cwd = agent::agent_working_folder(app, kAgentFolder);

  for (const auto& pool : pools) {
    if (pool.path.extension() != ".json") continue;
    const std::string project = fs::lossy(pool.path.stem());
    if (!read_project_curation(ws / project)) continue;
    // Read anew for each pool, since the digests before it may have taken long. The records below
    // store this value, the time before the digest ran.
    const uint64_t now = app.clock().now_secs();
    const auto l = last.find(project);
    if (!digest_due(l == last.end() ? 0 : l->second, now, hours)) continue;
    if (auto f = failures.find(project); f != failures.end() && backing_off(f->second, now)) continue;
    // An agent failure holds back every project, so this ends the loop, where a project's own
    // back-off skips just that project. Unpooled projects are still handled below.
    if (auto f = failures.find(kAgentFailureKey); f != failures.end() && backing_off(f->second, now)) break;

    std::optional<Judge> judge;
    if (judging) {
      if (!team_cards) team_cards = company_cards(cfg);
      Judge j;
      j.cards = project_cards(ws / project);
      j.cards.insert(j.cards.end(), team_cards->begin(), team_cards->end());
      const stdfs::path project_dir = ws / project;
      // The closure outlives this block inside judge, so it holds its own copy of project_dir.
      j.ask = [&app, project_dir](const std::string& kind, const json& input) {
        return ask_blocking(app, kind, input, project_dir);
      };
      judge = std::move(j);
    }

    AgentCall call{app, cwd};
    auto outcome = run_digest_judged(ws, project, call, judge);
    if (outcome && *outcome == DigestOutcome::stored) {
      if (mark_nothing(nothing, project, true, now)) (void)write_nothing(ws, nothing);
      log::line("curation", "digest gotowy: " + project);
      // Adding the two results makes both erasures run; with || the agent's entry would stay
      // whenever the project had one of its own.
      const bool had = failures.erase(project) + failures.erase(kAgentFailureKey) > 0;
      if (had) write_failures_and_tell(app, ws, failures);
      last[project] = now;
      (void)write_last_digest(ws, last);
      app.events().emit(event_names::kCurationChanged);
    } else if (outcome) {
      // A digest that ends without a stored proposal still gets the stamp below, or the project
      // would be due again at the next pass. The agent's failure entry is left as it is.
      mark_nothing(nothing, project, false, now);
      (void)write_nothing(ws, nothing);
      if (failures.erase(project) > 0) write_failures_and_tell(app, ws, failures);
      last[project] = now;
      (void)write_last_digest(ws, last);
    } else {
      log::line("curation", project + ": digest nieudany: " + outcome.error());
      // When the agent itself did not fail, the record gets a fixed code, and the detailed error
      // goes only to the log line above.
      const std::string text = call.agent_failed ? outcome.error() : std::string("agent_reply_malformed");
      record_failure(failures, project, text, now);
      if (call.agent_failed) record_failure(failures, kAgentFailureKey, text, now);
      write_failures_and_tell(app, ws, failures);
      if (call.agent_failed) break;
    }
  }

  // Opted-in projects with nothing pooled still move on when they fall due.
  const uint64_t now = app.clock().now_secs();
  bool stamped = false;
  for (const auto& p : projects::live_projects(ws)) {
    // A project with a pool file belongs to the loop above; stamping it here would put off a
    // digest that failed or was not reached.
    if (!read_project_curation(p.path) || fs::exists(pool_path(ws, p.name))) continue;
    const auto l = last.find(p.name);
    if (!digest_due(l == last.end() ? 0 : l->second, now, hours)) continue;
    last[p.name] = now;
    nothing[p.name] = now;
    stamped = true;
  }
  if (stamped) {
    (void)write_last_digest(ws, last);
    (void)write_nothing(ws, nothing);
  }
}

}  // namespace

// In a rhythm the whole span must have passed: with hours 6 and last 100000, it is due from 121600
// on. A last later than now counts as no time passed.
bool digest_due(uint64_t last, uint64_t now, uint64_t hours) {
  if (hours != 24) {
    if (last == 0) return true;
    const uint64_t elapsed = now > last ? now - last : 0;
    return elapsed >= hours * 3600;
  }
  const auto here = local_naive(now);
  if (!here) return false;
  const bool after_slot = time_of_day(*here) >= seconds(kDailySlotSecs);
  const auto then = local_naive(last);
  if (!then) return after_slot;
  // The latest 18:00 already behind us. On Tuesday at 17:00 that is Monday 18:00, so a digest from
  // Monday noon makes the project due and one from Monday 19:00 does not.
  const local_seconds slot = floor<days>(*here) - (after_slot ? days(0) : days(1)) + seconds(kDailySlotSecs);
  return *then < slot;
}

// A rhythm never answers with a time before now: with hours 6, now 100000 and last 0, from is
// 78400 and the result 100000; with last 90000 it is 111600. The daily case ignores last, and at
// exactly 18:00 it names tomorrow's slot.
uint64_t next_digest_secs(uint64_t now, uint64_t hours, uint64_t last) {
  if (hours != 24) {
    const uint64_t span = hours * 3600;
    const uint64_t from = std::max(last, now > span ? now - span : 0);
    return from + span;
  }
  const auto here = local_naive(now);
  if (!here) return 0;
  const bool after_slot = time_of_day(*here) >= seconds(kDailySlotSecs);
  const local_seconds slot = floor<days>(*here) + (after_slot ? days(1) : days(0)) + seconds(kDailySlotSecs);
  return from_local(slot).value_or(0);
}

// The waits are 1, 2, 4, 8, 16 and then 24 hours: the sixth failure gives 3600 << 5 = 115200, cut
// to 86400. Holding the shift at 5 keeps a large count from overflowing it.
uint64_t failure_wait_secs(uint32_t count) {
  const uint32_t doublings = std::min<uint32_t>(count > 0 ? count - 1 : 0, 5);
  return std::min<uint64_t>(kBackoffBase << doublings, kBackoffCap);
}

// A failure stamped later than now, as after the clock is set back, counts as just made, so the
// full wait applies.
bool backing_off(const DigestFailure& f, uint64_t now) {
  const uint64_t elapsed = now > f.at ? now - f.at : 0;
  return elapsed < failure_wait_secs(f.count);
}

void record_failure(FailureMap& failures, const std::string& key, std::string_view error, uint64_t at) {
  const auto old = failures.find(key);
  const uint32_t count = old == failures.end() ? 1 : old->second.count + 1;
  std::string message;
  for (std::string_view line : text::lines(error)) {
    line = text::trim(line);
    if (!line.empty()) {
      message = std::string(line);
      break;
    }
  }
  if (message.empty()) message = "unknown_error";
  // The ellipsis comes on top of the limit, so a clipped message has 161 characters.
  if (text::char_count(message) > kErrorChars) message = text::truncate_chars(message, kErrorChars) + "…";
  failures[key] = DigestFailure{at, count, message};
}

void tick(AppState& app) {
  auto& flag = app.state<curation::CurationFlags>().ticking;
  if (flag.exchange(true)) return;
  Ticking clear{flag};
  // An exception leaving the thread function would end the whole process, so it stops here and
  // later passes still run.
  try {
    pass(app);
  } catch (const std::exception& e) {
    log::line("curation", std::string("pass failed: ") + e.what());
  } catch (...) {
    log::line("curation", "pass failed");
  }
}

// The thread keeps a reference to app, so app must outlive it; the caller must join or detach the
// returned handle before destroying it.
std::thread spawn_curation(AppState& app) {
  return std::thread([&app] {
    if (!app.clock().sleep_ms(kFirstPassSecs * 1000)) return;
    for (;;) {
      tick(app);
      if (!app.clock().sleep_ms(kPassEverySecs * 1000)) return;
    }
  });
}

}  // namespace qvx::curation
