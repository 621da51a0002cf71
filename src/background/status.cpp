/*
 * Reads what the digest and scan workers left on disk under a workspace, adds one in-memory flag,
 * and turns it into JSON for a page. The command takes the config, names, clock and home folder on
 * the calling thread, then does the file reads on the blocking pool. There collect gives the
 * workspace-wide record and per_project the line of each live project, while sources looks at the
 * home folder alone. collect and per_project read the same files separately, so a write between
 * them can make the totals and the lines of one answer disagree.
 */
#include "background/status.h"

#include <algorithm>

#include "auth/identity.h"
#include "curation/state.h"
#include "curation/tick.h"
#include "workspace/projects.h"
#include "friction/scanner.h"
#include "daily/inbox_counts.h"
#include "sync/client/manager.h"
#include "util/clock.h"
#include "util/fs.h"

namespace qvx::background {

namespace stdfs = std::filesystem;

ordered_json BackgroundStatus::to_json() const {
  ordered_json j;
  j["last_scan_secs"] = last_scan_secs;
  j["last_digest_secs"] = last_digest_secs;
  j["live_projects"] = live_projects;
  j["curated_projects"] = curated_projects;
  j["digest_enabled"] = digest_enabled;
  j["scan_enabled"] = scan_enabled;
  j["work"] = work;
  j["facts_open"] = facts_open;
  j["digest_failed"] = digest_failed;
  j["digest_running"] = digest_running;
  j["digest_nothing"] = digest_nothing;
  j["today_items"] = today_items;
  j["overdue_items"] = overdue_items;
  return j;
}

ordered_json ProjectCuration::to_json() const {
  ordered_json j;
  j["name"] = name;
  j["path"] = path;
  j["curation"] = curation;
  j["last_digest_secs"] = last_digest_secs;
  j["failed"] = jsonx::or_null(failed);
  j["retry_secs"] = retry_secs;
  j["nothing"] = nothing;
  return j;
}

ordered_json SessionSource::to_json() const {
  ordered_json j;
  j["name"] = name;
  j["path"] = path;
  j["found"] = found;
  j["supported"] = supported;
  return j;
}

// The values in nothing are not compared with those in last; having an entry is enough. With
// curated {a, b}, last {a: 100, b: 0} and nothing {a: 100}, b is left out for its zero and a has
// an entry, so the result is true. With b: 50 in last it would be false.
bool nothing_worth(const std::vector<std::string>& curated, const std::map<std::string, uint64_t>& last,
                   const std::map<std::string, uint64_t>& nothing) {
  std::vector<std::string> digested;
  for (const auto& name : curated)
    if (auto it = last.find(name); it != last.end() && it->second != 0) digested.push_back(name);
  // all_of over an empty list is true, so without this test a workspace with no digest yet would
  // be reported as having nothing worth keeping.
  if (digested.empty() || nothing.empty()) return false;
  return std::all_of(digested.begin(), digested.end(), [&](const std::string& n) { return nothing.contains(n); });
}

BackgroundStatus collect(AppState& app, const stdfs::path& ws, bool digest_enabled, bool scan_enabled, uint64_t work,
                         uint64_t facts_open) {
  const std::vector<projects::Project> live = projects::live_projects(ws);
  const curation::FailureMap failures = curation::read_failures(ws);
  const curation::TimeMap last = curation::read_last_digest(ws);
  std::vector<std::string> curated;
  for (const auto& p : live)
    if (curation::read_project_curation(p.path)) curated.push_back(p.name);

  BackgroundStatus s;
  s.last_scan_secs = friction::read_last_scan(ws);
  // Takes in every entry, also those of projects that are not live or no longer curated, unlike
  // the failure count below. An empty map leaves 0.
  for (const auto& [name, secs] : last) s.last_digest_secs = std::max(s.last_digest_secs, secs);
  s.live_projects = live.size();
  s.curated_projects = curated.size();
  // Only curated live projects count: a failure of an archived project, of
  // one with curation off, or of the agent itself ("*agent") is not a
  // project's summary failing now.
  for (const auto& name : curated)
    if (failures.contains(name)) ++s.digest_failed;
  s.digest_running = app.state<curation::CurationFlags>().distilling.load();
  s.digest_nothing = nothing_worth(curated, last, curation::read_nothing(ws));
  s.digest_enabled = digest_enabled;
  s.scan_enabled = scan_enabled;
  s.work = work;
  s.facts_open = facts_open;
  return s;
}

std::vector<ProjectCuration> per_project(const stdfs::path& ws) {
  const curation::TimeMap last = curation::read_last_digest(ws);
  const curation::FailureMap failures = curation::read_failures(ws);
  const curation::TimeMap nothing = curation::read_nothing(ws);
  std::vector<ProjectCuration> out;
  for (const auto& p : projects::live_projects(ws)) {
    ProjectCuration line;
    line.name = p.name;
    line.path = fs::lossy(p.path);
    line.curation = curation::read_project_curation(p.path);
    line.nothing = nothing.contains(p.name);
    if (auto it = last.find(p.name); it != last.end()) line.last_digest_secs = it->second;
    // A failure is reported whatever the project's curation switch says. retry_secs is the
    // failure's time plus the wait, so it is a point in time and not a duration.
    if (auto it = failures.find(p.name); it != failures.end()) {
      line.failed = it->second.error;
      // The curation thread's own back-off: an hour after the first failure,
      // doubling per further one, at most a day.
      line.retry_secs = it->second.at + curation::failure_wait_secs(it->second.count);
    }
    out.push_back(std::move(line));
  }
  return out;
}

// found tells only that the folder exists, not that it holds a session. The path text is for
// display and is not the path tested.
std::vector<SessionSource> sources(const stdfs::path& home) {
  return {
      SessionSource{"Claude Code", "~/.claude/projects", fs::is_dir(home / ".claude" / "projects"), true},
      SessionSource{"Codex", "~/.codex/sessions", fs::is_dir(home / ".codex" / "sessions"), true},
  };
}

Result<ordered_json> cmd_background_overview(AppState& app, const CommandArgs&) {
  const AppConfig c = AppConfig::load(app.folders());
  std::vector<std::string> names = auth::me_full_names(app);
  const int64_t now = app.clock().now_unix();
  const stdfs::path home = app.folders().home;
  // A raw pointer is enough for the closure because on_blocking_pool does not return until the
  // task has answered.
  AppState* a = &app;
  return on_blocking_pool(app, "background_overview", [a, c, names = std::move(names), now, home] {
    const stdfs::path& ws = c.workspace_root;
    const bool has_ws = !ws.empty() && fs::is_dir(ws);
    // Without a usable workspace the record keeps its defaults: zero counts and both enabled flags
    // false, whatever the config says.
    BackgroundStatus status;
    if (has_ws) {
      const inbox::InboxCounts counts =
          inbox::combine(inbox::inbox_counts_for(ws, names, now), manager::portal_work_counts(*a, ws));
      // The scan flag is on when either the digest or the friction log is, so switching off just
      // one of them does not show the scan as off.
      status = collect(*a, ws, c.curation_digest, c.curation_digest || c.friction_log, counts.work, counts.facts_open);
    }
    ordered_json j;
    j["status"] = status.to_json();
    j["next_digest_secs"] = curation::next_digest_secs(unsigned_secs(now),
                                                       c.digest_interval_hours, status.last_digest_secs);
    j["digest_hour"] = 18;
    // 24 is sent as null and other intervals as the number: 6 gives 6, 24 gives null.
    j["digest_every_hours"] =
        c.digest_interval_hours == 24 ? ordered_json(nullptr) : ordered_json(c.digest_interval_hours);
    ordered_json projects = ordered_json::array();
    if (has_ws)
      for (const auto& p : per_project(ws)) projects.push_back(p.to_json());
    j["projects"] = std::move(projects);
    ordered_json list = ordered_json::array();
    if (!home.empty())
      for (const auto& s : sources(home)) list.push_back(s.to_json());
    j["sources"] = std::move(list);
    return Result<ordered_json>(std::move(j));
  });
}

}  // namespace qvx::background
