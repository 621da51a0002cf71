// The background status: what the session scanner and the curation thread
// left behind (the last-scan time, the digest-last, digest-failures and
// digest-nothing files of <workspace>/.quorvance/memory, the distilling
// flag), as one record for the tray and, with a line per project and the
// transcript sources, for the pages. And the tray's texts made from it.
//
// Everything is read afresh; nothing is written and no lock is taken. A
// file that is missing or does not parse counts as empty, so nothing here
// fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "config.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::background {

struct BackgroundStatus {
  uint64_t last_scan_secs = 0;    // 0: the scanner never finished a pass
  uint64_t last_digest_secs = 0;  // the latest value of digest-last
  uint64_t live_projects = 0;
  uint64_t curated_projects = 0;
  bool digest_enabled = false;
  bool scan_enabled = false;
  uint64_t work = 0;        // given by the caller
  uint64_t facts_open = 0;  // given by the caller
  uint64_t digest_failed = 0;  // curated live projects with a failure entry
  bool digest_running = false;
  bool digest_nothing = false;
  uint64_t today_items = 0;    // the tray fills these two from day_counts
  uint64_t overdue_items = 0;
  // Not written to JSON; the tray sets them before asking for its texts.
  BackgroundAnalysis analysis_mode = BackgroundAnalysis::ulvo;
  bool ulvo_active = false;
  ordered_json to_json() const;
};

struct ProjectCuration {
  std::string name;
  std::string path;
  bool curation = false;
  uint64_t last_digest_secs = 0;
  std::optional<std::string> failed;  // the failure entry's error
  uint64_t retry_secs = 0;            // when the curation thread tries again; 0 without a failure
  bool nothing = false;
  ordered_json to_json() const;
};

struct SessionSource {
  std::string name;
  std::string path;  // as shown to the user
  bool found = false;
  bool supported = true;
  ordered_json to_json() const;
};

// The status for `workspace` with the caller's counts; today and overdue 0,
// the hidden fields neutral. `app` gives the distilling flag.
BackgroundStatus collect(AppState& app, const std::filesystem::path& workspace, bool digest_enabled,
                         bool scan_enabled, uint64_t work, uint64_t facts_open);

// True when every curated project that was ever digested (a non-zero
// digest-last value) found nothing at its last due digest, and there is at
// least one such project.
bool nothing_worth(const std::vector<std::string>& curated, const std::map<std::string, uint64_t>& last,
                   const std::map<std::string, uint64_t>& nothing);

// One line per live project, in live_projects order.
std::vector<ProjectCuration> per_project(const std::filesystem::path& workspace);

// Claude Code, then Codex, looked up under `home` (always ~/.codex, whatever
// CODEX_HOME says).
std::vector<SessionSource> sources(const std::filesystem::path& home);

Result<ordered_json> cmd_background_overview(AppState& app, const CommandArgs& args);

// ---- tray texts --------------------------------------------------------------

// One text per tray menu item, named by the item's id, plus the tooltip and
// the optional title beside the icon.
struct TrayText {
  std::string st_scan, st_curation, st_analysis, st_projects, st_pending;
  std::string tooltip;
  std::string open_today, open_inbox, open_app, scan_now, quit;
  std::optional<std::string> title;
  bool operator==(const TrayText&) const = default;
};

// "just now", "N min ago", "N h ago", "yesterday", "N days ago" in `locale`.
std::string ago(uint64_t elapsed_secs, const std::string& locale);

TrayText tray_text(const BackgroundStatus& status, int64_t now, const std::string& locale);
TrayText no_workspace_text(const std::string& locale);

}  // namespace qvx::background
