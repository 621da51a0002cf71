#include "friction/scanner.h"

#include <sys/stat.h>
#include <map>

#include <exception>
#include <optional>

#include "agent/agent.h"
#include "agent/codex.h"
#include "agent/transcript.h"
#include "config.h"
#include "curation/state.h"
#include "curation/tick.h"
#include "event_names.h"
#include "friction/harvest.h"
#include "friction/log.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::friction {

namespace stdfs = std::filesystem;
using std::chrono::system_clock;

stdfs::path last_scan_path(const stdfs::path& workspace) {
  return workspace / ".quorvance" / "friction" / "last-scan";
}

uint64_t read_last_scan(const stdfs::path& workspace) {
  auto bytes = fs::read_file(last_scan_path(workspace));
  if (!bytes) return 0;
  std::string_view s = text::trim(*bytes);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

std::vector<std::string> sessions_projects(const stdfs::path& workspace,
                                           const std::vector<linked_roots::LinkedRoot>& roots, const stdfs::path& cwd) {
  std::vector<std::string> linked = linked_roots::projects_for_cwd(workspace, roots, cwd);
  if (!linked.empty()) return linked;
  if (auto p = project_of(workspace, cwd)) return {*p};
  return {};
}

namespace {

struct FileState {
  uint64_t size = 0;
  bool fresh = false;
};

std::optional<FileState> file_state(const stdfs::path& transcript) {
  struct stat st {};
  if (::stat(transcript.c_str(), &st) != 0) return std::nullopt;
  const auto mtime = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto now = system_clock::now();
  // A time ahead of the clock says nothing about how recent the session is.
  const bool fresh = mtime <= now && now - mtime <= kPoolFreshness;
  return FileState{static_cast<uint64_t>(st.st_size), fresh};
}

// The ledger's offset for the session is the transcript's size.
bool harvested_whole(const Ledger& seen, const std::string& sid, const stdfs::path& transcript) {
  const auto it = seen.find(sid);
  if (it == seen.end()) return false;
  struct stat st {};
  return ::stat(transcript.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == it->second.offset;
}

// What pooling looks up for every session, read once per pass: the digest
// ledger (a parse of the whole file per session made a pass grow with the
// square of the session count) and each project's curation switch. A digest
// that advances the ledger meanwhile only makes the snapshot pool a session
// it would have skipped; the digest reads from the ledger's own offset.
struct PoolLookups {
  curation::LedgerOffsets ledger;
  std::map<std::string, bool> curated;
};

void pool_with(PoolLookups& lookups, const stdfs::path& workspace, const std::vector<std::string>& projects,
               const std::string& sid, const stdfs::path& transcript) {
  const auto file = file_state(transcript);
  if (!file || !file->fresh) return;
  for (const auto& project : projects) {
    auto [it, fresh] = lookups.curated.try_emplace(project, false);
    if (fresh) it->second = curation::read_project_curation(workspace / project);
    if (!it->second) continue;
    if (curation::ledger_offset(lookups.ledger, project, sid) >= file->size) continue;
    (void)curation::pool_upsert(workspace, project, sid, transcript);
  }
}

// Clears the scan flag on every way out of a pass.
struct Scanning {
  std::atomic<bool>& flag;
  ~Scanning() { flag.store(false); }
};

void run_pass(AppState& app) {
  const AppConfig c = AppConfig::load(app.folders());
  if (!c.friction_log && !c.curation_digest) return;
  const stdfs::path ws = c.workspace_root;
  if (ws.empty() || !fs::is_dir(ws)) return;
  auto projects_root = agent::claude_projects_root();
  if (!projects_root) return;

  const std::vector<linked_roots::LinkedRoot> linked = linked_roots::load_roots(ws);
  std::vector<stdfs::path> search_roots{ws};
  for (const auto& r : linked) search_roots.push_back(r.path);

  // Read once per pass, so a session with nothing new costs a stat instead
  // of a parse of the whole ledger under the lock. A session harvested
  // meanwhile by its session-end hook only moved its offset on; when the
  // snapshot misses that, the harvest itself finds nothing new.
  const Ledger seen = c.friction_log ? load_ledger(ws) : Ledger{};
  PoolLookups lookups;
  if (c.curation_digest) lookups.ledger = curation::read_ledger(ws);
  size_t total = 0;
  for (const auto& s : agent::recent_sessions_in(*projects_root, search_roots, kClaudeLookBack)) {
    if (!agent::valid_session_id(s.session_id)) continue;
    const std::vector<std::string> projects = sessions_projects(ws, linked, s.cwd);
    if (c.friction_log && !harvested_whole(seen, s.session_id, s.path)) {
      std::optional<std::string> project;
      if (!projects.empty()) project = projects.front();
      auto harvested = harvest_transcript(app.state<HarvestLock>(), ws, s.session_id, s.path, "external", project);
      if (harvested)
        total += *harvested;
      else
        log::line("friction", s.session_id + ": scan harvest nieudany: " + harvested.error());
    }
    if (c.curation_digest) pool_with(lookups, ws, projects, s.session_id, s.path);
  }

  if (c.curation_digest) {
    if (auto codex_root = agent::sessions_root()) {
      for (const auto& s : agent::recent_sessions(*codex_root, search_roots, kPoolFreshness)) {
        if (!agent::valid_session_id(s.session_id)) continue;
        pool_with(lookups, ws, sessions_projects(ws, linked, s.cwd), s.session_id, s.path);
      }
    }
  }

  if (total > 0) {
    log::line("friction", "skaner: " + std::to_string(total) + " nowych sygnałów tarcia");
    app.events().emit(event_names::kFrictionChanged);
  }

  const stdfs::path stamp = last_scan_path(ws);
  (void)fs::write_atomic(stamp, std::to_string(app.clock().now_secs()), fs::kMakeParents);
}

}  // namespace

void pool_for(const stdfs::path& workspace, const std::vector<std::string>& projects, const std::string& sid,
              const stdfs::path& transcript) {
  PoolLookups lookups{curation::read_ledger(workspace), {}};
  pool_with(lookups, workspace, projects, sid, transcript);
}

void scan_pass(AppState& app) {
  auto& flag = app.state<friction::FrictionScan>().scanning;
  if (flag.exchange(true)) return;
  Scanning clear{flag};
  try {
    run_pass(app);
  } catch (const std::exception& e) {
    log::line("friction", std::string("scan pass failed: ") + e.what());
  } catch (...) {
    log::line("friction", "scan pass failed");
  }
}

bool scan_now(AppState& app) {
  if (app.state<friction::FrictionScan>().scanning.load()) return false;
  // A thread of its own, not a pool's: the digest of the tick may wait on
  // the judging service, which a pool thread never does. Counted by the
  // app, so shutting down waits for it instead of leaving it a dead state.
  return app.background()
      .spawn([&app] {
        scan_pass(app);
        curation::tick(app);
        app.events().emit(event_names::kBackgroundChanged);
      })
      .ok();
}

std::thread spawn_scanner(AppState& app) {
  return std::thread([&app] {
    if (!app.clock().sleep_ms(kScanFirstSecs * 1000)) return;
    for (;;) {
      scan_pass(app);
      if (!app.clock().sleep_ms(kScanPauseSecs * 1000)) return;
    }
  });
}

Result<ordered_json> cmd_scan_sessions_now(AppState& app, const CommandArgs&) {
  return ordered_json(scan_now(app));
}

Result<ordered_json> cmd_friction_last_scan(AppState& app, const CommandArgs&) {
  const AppConfig c = AppConfig::load(app.folders());
  // An unset workspace would read a relative path in the process's folder.
  if (c.workspace_root.empty()) return ordered_json(uint64_t{0});
  return ordered_json(read_last_scan(c.workspace_root));
}

}  // namespace qvx::friction
