// The tray texts: recomputed on the refresher thread, pushed to the menu
// only when they changed.
#include <cstdlib>

#include "config.h"
#include "i18n.h"
#include "tray/tray.h"
#include "tray/runtime.h"
#include "ulvo/ulvo.h"
#include "util/fs.h"
#include "util/log.h"

namespace qvx::tray {

namespace stdfs = std::filesystem;

TrayText no_workspace_text(const std::string& locale) {
  TrayText t;
  t.status = {i18n::tr(locale, "tray.noWorkspace.scan"), i18n::tr(locale, "tray.noWorkspace.curation"),
              i18n::tr(locale, "tray.noWorkspace.analysis"), i18n::tr(locale, "tray.noWorkspace.projects"),
              i18n::tr(locale, "tray.nothingPending")};
  t.tooltip = "Quorvance";
  t.labels = {i18n::tr(locale, "tray.openToday"), i18n::tr(locale, "tray.openInbox"), i18n::tr(locale, "tray.openApp"),
              i18n::tr(locale, "tray.scanNow"), i18n::tr(locale, "tray.quit")};
  return t;
}

Runtime::Runtime() {
  sources.day_counts = [](const stdfs::path&) { return std::pair<int64_t, int64_t>{0, 0}; };
  sources.tray_text = [](const TrayStatus&, int64_t, const std::string& locale) { return no_workspace_text(locale); };
}

void set_tray_sources(AppState& app, TraySources sources) {
  Runtime& rt = app.tray();
  std::lock_guard<std::mutex> lock(rt.sources_mu);
  if (sources.day_counts) rt.sources.day_counts = std::move(sources.day_counts);
  if (sources.tray_text) rt.sources.tray_text = std::move(sources.tray_text);
}

namespace {

std::string analysis_mode(const AppConfig& c) {
  if (c.background_analysis) {
    switch (*c.background_analysis) {
      case BackgroundAnalysis::off: return "off";
      case BackgroundAnalysis::ulvo: return "ulvo";
      case BackgroundAnalysis::agent: return "agent";
    }
  }
  return c.curation_digest ? "ulvo" : "off";
}

TrayText compute(AppState& app, Runtime& rt, const AppConfig& c, int64_t now, const std::string& locale) {
  TraySources src;
  {
    std::lock_guard<std::mutex> lock(rt.sources_mu);
    src = rt.sources;
  }
  const stdfs::path ws = c.workspace_root;
  if (ws.empty() || !fs::is_dir(ws)) return no_workspace_text(locale);

  TrayStatus s;
  s.workspace = ws;
  s.digest_enabled = c.curation_digest;
  s.scan_enabled = c.curation_digest || c.friction_log;
  // Inbox and portal work are counted by their own modules once they exist.
  s.work = 0;
  s.open_facts = 0;
  {
    std::lock_guard<std::mutex> lock(rt.day_mu);
    const bool fresh = rt.day_cache && fs::same_path(rt.day_cache->workspace, ws) &&
                       std::max<int64_t>(0, now - rt.day_cache->computed_at) < 60;
    if (!fresh) {
      auto [today, overdue] = src.day_counts(ws);
      rt.day_cache = DayCountCache{ws, now, today, overdue};
    }
    s.today = rt.day_cache->today;
    s.overdue = rt.day_cache->overdue;
  }
  s.analysis_mode = analysis_mode(c);
  s.judging_usable = s.analysis_mode == "ulvo" && ulvo::usable(app, c, now);
  return src.tray_text(s, now, locale);
}

}  // namespace

void refresh_tray(AppState& app) {
  // Without a tray there is nothing to show the texts on.
  auto tray = app.desktop().tray;
  if (!tray) return;
  Runtime* rt = &app.tray();
  const AppConfig c = AppConfig::load(app.folders());
  const int64_t now = std::max<int64_t>(0, app.clock().now_unix());
  const std::string locale = c.ui_locale.value_or("pl");
  TrayText t = compute(app, *rt, c, now, locale);
  {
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
    static const char* kIds[] = {"st_scan", "st_curation", "st_analysis", "st_projects", "st_pending",
                                 "open_today", "open_inbox", "open_app", "scan_now", "quit"};
    for (size_t i = 0; i < 10; ++i) (void)tray->set_item_text(kIds[i], i < 5 ? t.status[i] : t.labels[i - 5]);
  }
  if (!tray->exists(kIconId)) return;
  (void)tray->set_title(t.title);
  (void)tray->set_tooltip(t.tooltip);
}

bool RefreshSchedule::due() {
  bool go;
  if (elapsed_ < 10) {
    go = dirty_.exchange(false);
  } else {
    // Both flags are taken, so neither is left for a later tick.
    const bool files = files_dirty_.exchange(false);
    const bool status = dirty_.exchange(false);
    go = files || status || elapsed_ >= 60;
  }
  if (go) elapsed_ = 0;
  return go;
}

void spawn_tray_refresher(AppState& app) {
  Runtime* rt = &app.tray();
  std::lock_guard<std::mutex> lock(rt->mu);
  if (rt->refresher.joinable()) return;
  Runtime* r = rt;
  rt->subscriptions.push_back(app.events().subscribe([r](const std::string& name, const std::optional<json>&) {
    if (name == "files-changed") {
      r->schedule.mark_files_dirty();
    } else if (name == "curation-changed" || name == "friction-changed" || name == "memory-proposals-changed" ||
               name == "background-changed" || name == "inbox-counts-changed") {
      r->schedule.mark_dirty();
    }
  }));
  AppState* a = &app;
  try {
    rt->refresher = std::thread([a, r] {
      for (;;) {
        if (r->schedule.due()) refresh_tray(*a);
        if (!a->clock().sleep_ms(2000)) return;  // the program is stopping
        r->schedule.slept(2);
      }
    });
  } catch (const std::system_error&) {
    log::line("app", "failed to spawn thread");
    std::abort();
  }
}

void stop_refresher(AppState& app) {
  Runtime& rt = app.tray();
  std::thread refresher;
  {
    std::lock_guard<std::mutex> lock(rt.mu);
    for (int id : rt.subscriptions) app.events().unsubscribe(id);
    rt.subscriptions.clear();
    refresher = std::move(rt.refresher);
  }
  if (refresher.joinable()) refresher.join();
}

}  // namespace qvx::tray
