// The tray texts: recomputed on the refresher thread, pushed to the menu
// only when they changed.
#include <cstdlib>
#include <tuple>

#include "auth/identity.h"
#include "background/status.h"
#include "config.h"
#include "daily/overview.h"
#include "daily/inbox_counts.h"
#include "sync/client/manager.h"
#include "event_names.h"
#include "i18n.h"
#include "tray/tray.h"
#include "tray/runtime.h"
#include "ulvo/ulvo.h"
#include "util/fs.h"
#include "util/log.h"

namespace qvx::tray {

namespace stdfs = std::filesystem;

// An empty function in `sources` leaves the earlier one in place, so the two can be set in
// separate calls. Day counts already cached stay in use until their minute is over.
void set_tray_sources(AppState& app, TraySources sources) {
  Runtime& rt = app.state<tray::Runtime>();
  std::lock_guard<std::mutex> lock(rt.sources_mu);
  if (sources.day_counts) rt.sources.day_counts = std::move(sources.day_counts);
  if (sources.tray_text) rt.sources.tray_text = std::move(sources.tray_text);
}

namespace {

// An explicit choice wins over `curation_digest`, which decides only while none is stored.
BackgroundAnalysis analysis_mode(const AppConfig& c) {
  if (c.background_analysis) return *c.background_analysis;
  return c.curation_digest ? BackgroundAnalysis::ulvo : BackgroundAnalysis::off;
}

// (today, overdue) for `ws`: kept for a minute per workspace folder, since
// the overview reads every project's files.
std::pair<uint64_t, uint64_t> cached_day_counts(AppState& app, Runtime& rt, const TraySources& src,
                                                const stdfs::path& ws, int64_t now) {
  // Held while the counts are computed, so a second caller waits and then reuses the result
  // instead of reading the projects again.
  std::lock_guard<std::mutex> lock(rt.day_mu);
  // A clock that went backwards counts as no time passed.
  const bool fresh = rt.day_cache && fs::same_path(rt.day_cache->workspace, ws) &&
                     std::max<int64_t>(0, now - rt.day_cache->computed_at) < 60;
  // Computed at 100, the counts still serve at 159 (59 s) and are renewed at 160. At 90 the
  // difference of -10 is raised to 0, so they serve too. Another workspace renews them at once.
  if (!fresh) {
    auto [today, overdue] = src.day_counts ? src.day_counts(ws) : daily::day_counts(app, ws);
    rt.day_cache = DayCountCache{ws, now, today, overdue};
  }
  return {rt.day_cache->today, rt.day_cache->overdue};
}

TrayText compute(AppState& app, Runtime& rt, const AppConfig& c, int64_t now, const std::string& locale) {
  TraySources src;
  {
    // Copied so that the functions run without `sources_mu`; one that called `set_tray_sources`
    // would otherwise block on it.
    std::lock_guard<std::mutex> lock(rt.sources_mu);
    src = rt.sources;
  }
  const stdfs::path ws = c.workspace_root;
  // Returns before any counting, and the `tray_text` seam is not asked either.
  if (ws.empty() || !fs::is_dir(ws)) return background::no_workspace_text(locale);

  const std::vector<std::string> names = auth::me_full_names(app);
  const inbox::InboxCounts counts =
      inbox::combine(inbox::inbox_counts_for(ws, names, now), manager::portal_work_counts(app, ws));
  background::BackgroundStatus s = background::collect(app, ws, c.curation_digest, c.curation_digest || c.friction_log,
                                                       counts.work, counts.facts_open);
  std::tie(s.today_items, s.overdue_items) = cached_day_counts(app, rt, src, ws, now);
  s.analysis_mode = analysis_mode(c);
  // `ulvo::usable` is asked only when ulvo is the chosen mode.
  s.ulvo_active = s.analysis_mode == BackgroundAnalysis::ulvo && ulvo::usable(app, c, now);
  return src.tray_text ? src.tray_text(s, now, locale) : background::tray_text(s, now, locale);
}

}  // namespace

void refresh_tray(AppState& app) {
  // Without a tray there is nothing to show the texts on.
  auto tray = app.desktop().tray;
  if (!tray) return;
  Runtime* rt = &app.state<tray::Runtime>();
  const AppConfig c = AppConfig::load(app.folders());
  const int64_t now = static_cast<int64_t>(app.clock().now_secs());
  const std::string locale = c.ui_locale.value_or("pl");
  TrayText t = compute(app, *rt, c, now, locale);
  {
    // Released before the tray is called; only the comparison and the stored copy need it.
    std::lock_guard<std::mutex> lock(rt->text_mu);
    if (rt->last_text && *rt->last_text == t) return;
    rt->last_text = t;
  }
  bool items;
  {
    std::lock_guard<std::mutex> lock(rt->mu);
    items = rt->status_items;
  }
  if (items) {
    // The two arrays pair up by position: `kIds[5]`, "open_today", takes `texts[5]`,
    // `t.open_today`. A new item needs a place in both, the loop's bound of 10 raised, and an id
    // that `menu_model` creates.
    static const char* kIds[] = {"st_scan", "st_curation", "st_analysis", "st_projects", "st_pending",
                                 "open_today", "open_inbox", "open_app", "scan_now", "quit"};
    const std::string* texts[] = {&t.st_scan,    &t.st_curation, &t.st_analysis, &t.st_projects, &t.st_pending,
                                  &t.open_today, &t.open_inbox,  &t.open_app,    &t.scan_now,    &t.quit};
    for (size_t i = 0; i < 10; ++i) (void)tray->set_item_text(kIds[i], *texts[i]);
  }
  if (!tray->exists(kIconId)) return;
  (void)tray->set_title(t.title);
  (void)tray->set_tooltip(t.tooltip);
}

// `elapsed_` is a plain int because only the refresher thread calls `due` and `slept`. `dirty_`
// starts true, so the first tick refreshes.
bool RefreshSchedule::due() {
  bool go;
  if (elapsed_ < 10) {
    // The files flag is left set here: a file change 4 s after a refresh waits until `elapsed_`
    // reaches 10. A status refresh in between restarts that count.
    go = dirty_.exchange(false);
  } else {
    // Both flags are taken, so neither is left for a later tick.
    const bool files = files_dirty_.exchange(false);
    const bool status = dirty_.exchange(false);
    // Both exchanges are done before this line, since `||` would skip the second when the first
    // was true.
    go = files || status || elapsed_ >= 60;
  }
  if (go) elapsed_ = 0;
  return go;
}

void spawn_tray_refresher(AppState& app) {
  Runtime* rt = &app.state<tray::Runtime>();
  // Held until the thread is stored, so two concurrent calls cannot both find `refresher` empty
  // and start one each.
  std::unique_lock<std::mutex> lock(rt->mu);
  if (rt->refresher.joinable()) return;
  Runtime* r = rt;
  rt->subscriptions.push_back(app.events().subscribe([r](const std::string& name, const std::optional<json>&) {
    using namespace event_names;
    if (name == kFilesChanged) {
      r->schedule.mark_files_dirty();
    } else if (name == kCurationChanged || name == kFrictionChanged || name == kMemoryProposalsChanged ||
               name == kBackgroundChanged || name == kInboxCountsChanged) {
      r->schedule.mark_dirty();
    }
  }));
  AppState* a = &app;
  try {
    rt->refresher = std::thread([a, r] {
      for (;;) {
        if (r->schedule.due()) refresh_tray(*a);
        if (!a->clock().sleep_ms(2000)) return;  // the program is stopping
        // Must match the 2000 ms above, since `due` counts in these seconds.
        r->schedule.slept(2);
      }
    });
  } catch (const std::system_error&) {
    log::line("app", "failed to spawn thread");
    std::abort();
  }
  // `stop_refresher` takes `mu` itself, so it is not held while the callback is handed over.
  lock.unlock();
  // The refresher wakes from its sleep once the clock stops.
  app.on_shutdown([a] { stop_refresher(*a); });
}

void stop_refresher(AppState& app) {
  Runtime& rt = app.state<tray::Runtime>();
  std::thread refresher;
  {
    std::lock_guard<std::mutex> lock(rt.mu);
    for (int id : rt.subscriptions) app.events().unsubscribe(id);
    rt.subscriptions.clear();
    // The thread is moved out and joined after `mu` is released: `refresh_tray` locks `mu` on that
    // thread, and a join under the lock could wait forever. A second call finds nothing to join.
    refresher = std::move(rt.refresher);
  }
  if (refresher.joinable()) refresher.join();
}

}  // namespace qvx::tray
