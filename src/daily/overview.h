// The Today overview: what concerns the user across the live projects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_state.h"
#include "auth/identity.h"
#include "command_args.h"
#include "convention/cards.h"
#include "util/json.h"
#include "util/result.h"
#include "workspace/day_items.h"

namespace qvx::daily {

// ---- the daily overview ------------------------------------------------------
//
// What concerns the user across the live projects, read afresh on every
// call; nothing is kept or written. Every file that is missing, unreadable
// or unparsable contributes nothing, so the overview never fails.

// Unsigned counts for the Today screen's circles; JSON keys in field order.
struct Circles {
  uint64_t projects = 0;
  uint64_t shared_projects = 0;  // `sharing` exactly "team"
  uint64_t private_facts = 0;    // md_count of .quorvance/knowledge
  uint64_t team_facts = 0;       // md_count of knowledge
  ordered_json to_json() const;
};

struct DailyOverview {
  std::string today;  // "%Y-%m-%d" local; "" for the empty overview
  std::optional<std::string> me;
  std::vector<DayItem> now;         // in gathering order; the page ranks it
  std::vector<DayItem> waiting_on;  // by date, then title
  std::vector<DayItem> week;        // by day_offset, then title
  std::optional<DayItem> beyond;    // nearest milestone or deadline 7..120 days ahead
  std::vector<DayItem> since;       // newest ts first
  uint64_t shareable_facts = 0;
  std::vector<std::string> shareable_projects;
  Circles circles;
  ordered_json to_json() const;
};

// The names that recognise the user as assignee or reviewer: the display
// name, each of its words, the e-mail before its first "@", each
// normalised (auth::normalise_name), empty ones and repeats dropped.
std::vector<std::string> my_names(const std::optional<std::string>& display_name, const std::string& email);

struct OverviewInput {
  bool signed_in = false;
  int64_t identity_id = 0;
  std::vector<std::string> names;       // my_names
  std::vector<std::string> full_names;  // auth::my_full_names
  int64_t since = 0;
  int64_t now = 0;    // Unix seconds
  convention::Date today;  // the local date of `now`
};

// The overview without `me` and without hiding read knowledge.
DailyOverview build_overview(const std::filesystem::path& workspace, const OverviewInput& in);

// The whole overview for `identity` (none: not signed in) at `now`, the
// read knowledge items hidden for the identity's user key.
DailyOverview overview_for(const std::filesystem::path& workspace, const std::optional<auth::Identity>& identity,
                           int64_t since, int64_t now);

// (distinct items of the now list, how many of them are overdue) for the
// stored identity at the app clock's time.
std::pair<uint64_t, uint64_t> day_counts(AppState& app, const std::filesystem::path& workspace);

// The empty overview: no workspace folder.
DailyOverview empty_overview();

Result<ordered_json> cmd_daily_overview(AppState& app, const CommandArgs& args);

}  // namespace qvx::daily
