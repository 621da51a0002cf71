// The workspace's live projects and the small readers the overviews share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "auth/identity.h"
#include "commands.h"
#include "convention/convention.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::daily {

struct Project {
  std::string name;             // the folder's name
  std::filesystem::path path;   // root / name
  convention::Frontmatter frontmatter;
};

// Top-level folders holding a _project.md with front matter in its first
// 16 KiB whose status is not "archived", reserved names excluded, sorted by
// lower-cased name (stable).
std::vector<Project> live_projects(const std::filesystem::path& root);

// The first 16 KiB of a file, cut to its longest valid UTF-8 prefix.
std::optional<std::string> read_head(const std::filesystem::path& p);

struct Date {
  int year = 0, month = 0, day = 0;
  bool operator==(const Date&) const = default;
};

struct Milestone {
  Date date;
  std::string label;
};

// "2025-03-01 — Launch" → (2025-03-01, "Launch"); none without a date first.
std::optional<Milestone> parse_milestone(std::string_view entry);

// "%Y-%m-%d" as the whole text.
std::optional<Date> parse_date(std::string_view text);

// The statement of a fact card: the first trimmed body line that is not
// empty and does not begin with ">" (a quote line holds the source, not the
// fact); "" when there is none. The body follows a front matter that opens
// the text with a "---" line (LF or CR LF) and closes at the next LF +
// "---", and starts right after that mark; without the closing mark the
// whole text is the body, so the statement is "---".
std::string fact_statement(std::string_view text);

// Reserved top-level names, never projects: a leading ".", "_archive",
// "decisions", "scratchpad", "node_modules".
bool reserved_name(std::string_view name);

// ---- team facts ------------------------------------------------------------
//
// A project's shared knowledge is its "knowledge" folder: one Markdown card
// per fact, front matter saying who wrote it and when it was shared or
// captured, the fact on the first body line. These readers never write and
// report nothing: a card they cannot use is left out.

// One fact written by somebody other than the user (never serialised).
struct TeamFact {
  std::string project;                 // the project's name
  std::string file;                    // the card's file name (invalid UTF-8 replaced)
  std::string path;                    // the card's full path as text
  std::string author;                  // `author` as written, untrimmed
  std::string statement;               // fact_statement of the card's head
  std::optional<std::string> captured; // `captured` as "%Y-%m-%d" when it parses
  std::optional<std::string> kind;     // `kind` as written
  int64_t ts = 0;                      // Unix seconds of the fact
  bool source_session = false;         // `source_session` present and not blank
};

// The cards of `project`'s knowledge folder ("*.md", no leading ".") whose
// non-blank `author` is none of `my_names` (normalised, as
// auth::me_full_names gives them). ts is `shared_at` when that is a signed
// decimal integer, else 23:59:59 local time of the `captured` day (the
// earlier one when the clock shows that time twice; a day without it skips
// the card), else the card is skipped; a ts after `now` becomes `now`.
// Newest first, then by file name in byte order.
std::vector<TeamFact> team_facts_by_others(const Project& project, const std::vector<std::string>& my_names,
                                           int64_t now);

// A `captured` value, trimmed: "d" and a signed count of days since
// 1970-01-01, or "%Y-%m-%d" in its first 10 bytes (the whole value when it
// is shorter or byte 10 is inside a character). None when neither reads or
// the day lies outside years -32767 … 32767.
std::optional<Date> parse_captured(std::string_view value);

// "%Y-%m-%d" (years below 1000 zero-padded to four digits).
std::string format_date(const Date& d);

// ---- overview items --------------------------------------------------------

// A dictionary message: a key of the `day` namespace and its text arguments
// (written in ascending order of the names).
struct Msg {
  std::string key;
  std::map<std::string, std::string> args;
  ordered_json to_json() const;
};

// One entry of the Today overview. JSON keys in field order; the two
// messages are left out when absent, every other optional field is null.
struct DayItem {
  std::string key;          // 12 lower-case hex characters
  std::string kind;         // "due", "milestone", "deadline", "review", "comment", "fact", "task_done"
  std::string title;
  std::string project;      // the project's folder name
  std::string project_path; // its _project.md as text
  std::string target_kind;  // "task", "project", "file" or "inbox"
  std::string target_path;  // empty for "inbox"
  std::optional<std::string> task_text;
  std::optional<std::string> date;  // "%Y-%m-%d"
  std::optional<int64_t> ts;
  std::optional<int64_t> day_offset;
  bool overdue = false;
  std::optional<std::string> meta;
  std::optional<Msg> title_msg;
  std::optional<Msg> meta_msg;
  ordered_json to_json() const;
};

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

// A message of the `day` namespace.
Msg msg(std::string key, std::vector<std::pair<std::string, std::string>> args = {});

// The first 12 lower-case hex characters of BLAKE3 over project, U+001F,
// kind, U+001F, source.
std::string item_key(std::string_view project, std::string_view kind, std::string_view source);

// A fresh item keyed by its title; optional fields absent, not overdue.
DayItem item(std::string kind, std::string title, std::string project, std::string target_kind,
             std::string target_path);

// Trimmed, line feeds as blanks; over 90 characters: the first 90 with
// trailing white space removed, then "…".
std::string truncate(std::string_view text);

// Files directly in `dir` named "?*.md" (longer than 2 bytes, no leading
// "."); 0 when the folder cannot be read.
uint64_t md_count(const std::filesystem::path& dir);

// dir/_project.md as text.
std::string project_md_path(const std::filesystem::path& dir);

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
  Date today;         // the local date of `now`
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
