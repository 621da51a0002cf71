// The tray's texts from the background status, in the user's language.
#include "background/status.h"
#include "i18n.h"

namespace qvx::background {

namespace {

std::string num(uint64_t n) { return std::to_string(n); }

// Both tests come before the subtraction because it is unsigned: a negative now would cast to a
// huge number, and 1000 - 1060 would wrap instead of giving 0. With now 1000 and stored 940 the
// result is 60.
uint64_t elapsed(int64_t now, uint64_t stored) {
  // A stored time in the future (clock skew) reads as just now.
  return now > 0 && static_cast<uint64_t>(now) > stored ? static_cast<uint64_t>(now) - stored : 0;
}

std::string curation_line(const BackgroundStatus& s, int64_t now, const std::string& l) {
  // Running comes first: a digest started before curation was switched off
  // is still at work.
  if (s.digest_running) return i18n::tr(l, "tray.curationRunning");
  if (!s.digest_enabled) return i18n::tr(l, "tray.curationOff");
  // A zero here has two causes with different texts: no live project at all, or live projects that
  // all have curation off.
  if (s.curated_projects == 0)
    return i18n::tr(l, s.live_projects == 0 ? "tray.curationNoProjects" : "tray.curationOffProjects");
  // The first match wins: a failure hides a nothing-found result, and that hides the time of the
  // last digest. With no digest yet, last stays empty and the line carries just the count.
  std::string last;
  if (s.digest_failed > 0) last = i18n::tr(l, "tray.curationFailed");
  else if (s.digest_nothing) last = i18n::tr(l, "tray.curationNothing");
  else if (s.last_digest_secs != 0)
    last = i18n::tr(l, "tray.curationLast", {{"ago", ago(elapsed(now, s.last_digest_secs), l)}});
  return i18n::tr(l, "tray.curation", {{"count", num(s.curated_projects)}, {"last", last}});
}

std::string analysis_line(const BackgroundStatus& s, const std::string& l) {
  // The mode alone is not enough. When it is ulvo but not active, the checks below decide as for
  // the agent, so such a status can still read as running.
  if (s.analysis_mode == BackgroundAnalysis::ulvo && s.ulvo_active) return i18n::tr(l, "bg.labelUlvo");
  if (s.analysis_mode == BackgroundAnalysis::off) return i18n::tr(l, "bg.labelOff");
  if (s.digest_running) return i18n::tr(l, "bg.labelRunning");
  if (s.digest_enabled && s.curated_projects > 0) return i18n::tr(l, "bg.labelAgent");
  return i18n::tr(l, "bg.labelOff");
}

std::string projects_line(const BackgroundStatus& s, const std::string& l) {
  if (s.live_projects == 0) return i18n::tr(l, "tray.projectsNone");
  if (s.today_items == 0) return i18n::tr(l, "tray.projectsQuiet", {{"n", num(s.live_projects)}});
  // A finished phrase for the larger text, or empty so that nothing is added when no item is
  // overdue.
  const std::string late =
      s.overdue_items > 0 ? i18n::tr(l, "tray.projectsLate", {{"n", num(s.overdue_items)}}) : std::string();
  return i18n::tr(l, "tray.projectsNow",
                  {{"n", num(s.live_projects)}, {"count", num(s.today_items)}, {"late", late}});
}

// The work count goes in as n and the facts count as count, in the single texts and in the
// combined one alike.
std::string pending_line(uint64_t work, uint64_t facts, const std::string& l) {
  if (work == 0 && facts == 0) return i18n::tr(l, "tray.nothingPending");
  if (work == 0) return i18n::tr(l, "tray.pendingFacts", {{"count", num(facts)}});
  if (facts == 0) return i18n::tr(l, "tray.pendingWork", {{"n", num(work)}});
  return i18n::tr(l, "tray.pendingBoth", {{"n", num(work)}, {"count", num(facts)}});
}

}  // namespace

// Divisions round down: 119 seconds are 1 minute, 7199 are 1 hour. Yesterday means 24 to under 48
// elapsed hours, not the previous calendar day, so the days text starts at 172800 seconds with 2.
std::string ago(uint64_t s, const std::string& l) {
  if (s < 60) return i18n::tr(l, "time.justNow");
  if (s < 3600) return i18n::tr(l, "time.minutesAgo", {{"n", num(s / 60)}});
  if (s < 86'400) return i18n::tr(l, "time.hoursAgo", {{"n", num(s / 3600)}});
  if (s < 172'800) return i18n::tr(l, "time.yesterday");
  return i18n::tr(l, "time.daysAgo", {{"n", num(s / 86'400)}});
}

TrayText tray_text(const BackgroundStatus& s, int64_t now, const std::string& l) {
  TrayText t;
  if (!s.scan_enabled) t.st_scan = i18n::tr(l, "tray.scanOff");
  else if (s.last_scan_secs == 0) t.st_scan = i18n::tr(l, "tray.scanFirst");
  else t.st_scan = i18n::tr(l, "tray.scanAgo", {{"ago", ago(elapsed(now, s.last_scan_secs), l)}});
  t.st_curation = curation_line(s, now, l);
  t.st_analysis = analysis_line(s, l);
  t.st_projects = projects_line(s, l);
  t.st_pending = pending_line(s.work, s.facts_open, l);
  // Stays unset at zero, so there is no title rather than a "0".
  if (s.work > 0) t.title = num(s.work);
  // Running comes first, as in curation_line; the work count it hides here is still in the title.
  if (s.digest_running) t.tooltip = i18n::tr(l, "tray.tooltipRunning");
  else if (s.work > 0) t.tooltip = i18n::tr(l, "tray.tooltipWork", {{"n", num(s.work)}});
  else t.tooltip = i18n::tr(l, "tray.tooltipIdle");
  t.open_today = s.today_items > 0 ? i18n::tr(l, "tray.openTodayCount", {{"n", num(s.today_items)}})
                                   : i18n::tr(l, "tray.openToday");
  t.open_inbox =
      s.work > 0 ? i18n::tr(l, "tray.openInboxCount", {{"n", num(s.work)}}) : i18n::tr(l, "tray.openInbox");
  t.open_app = i18n::tr(l, "tray.openApp");
  t.scan_now = i18n::tr(l, "tray.scanNow");
  t.quit = i18n::tr(l, "tray.quit");
  return t;
}

// The title is left unset, and the today and inbox entries use their texts without a count, as
// tray_text does at zero.
TrayText no_workspace_text(const std::string& l) {
  TrayText t;
  t.st_scan = i18n::tr(l, "tray.noWorkspace.scan");
  t.st_curation = i18n::tr(l, "tray.noWorkspace.curation");
  t.st_analysis = i18n::tr(l, "tray.noWorkspace.analysis");
  t.st_projects = i18n::tr(l, "tray.noWorkspace.projects");
  t.st_pending = i18n::tr(l, "tray.nothingPending");
  t.tooltip = "Quorvance";  // the product's name, in every language
  t.open_today = i18n::tr(l, "tray.openToday");
  t.open_inbox = i18n::tr(l, "tray.openInbox");
  t.open_app = i18n::tr(l, "tray.openApp");
  t.scan_now = i18n::tr(l, "tray.scanNow");
  t.quit = i18n::tr(l, "tray.quit");
  return t;
}

}  // namespace qvx::background
