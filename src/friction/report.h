// The AI report of the friction log: the entries of the last days condensed
// into a digest, handed to the read-only agent, and its answer held as the
// one pending report of the workspace until the user accepts it (a Markdown
// file in the workspace root) or rejects it.
//
// `.quorvance/friction/pending-report.json` holds at most one ReportProposal,
// two-space indented, in field order; a newer generation replaces it, and a
// file that does not read as a proposal counts as none.
//
// An accepted report is "obserwacje-ai-{day}.md" in the workspace root, or
// "obserwacje-ai-{day}-{n}.md" (n = 2, 3, …) when that name is taken. The
// day comes from the proposal's `date` only when it has the form
// YYYY-MM-DD: the proposal travels through the page, so any other value
// (a "/", a "..") would reach the path; such a report is named by today.
// The report's own header line still shows `date` as it came.
//
// Nothing here changes the log. Every successful generate, apply and
// reject emits "friction-changed".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::friction {

inline constexpr uint64_t kDefaultReportDays = 7;
inline constexpr uint64_t kMaxReportDays = 90;
inline constexpr size_t kMaxDigestEntries = 400;

struct ReportProposal {
  uint64_t created_at = 0;  // Unix seconds of the generation
  std::string date;         // local "%Y-%m-%d" of the generation
  std::string title;
  std::string body;         // Markdown
  uint64_t entries = 0;     // log entries given to the agent
  uint64_t days = 0;        // length of the window
};

ordered_json to_json(const ReportProposal& p);
// Any subset of the keys (missing ones empty); unknown keys ignored; a
// value of the wrong type refuses the record.
Result<ReportProposal> report_from_json(const json& j);

std::filesystem::path report_path(const std::filesystem::path& workspace);

struct ReportDigest {
  std::string text;  // one line per entry, no final line break
  size_t entries = 0;
};

// The entries of the log lines at or after now − days × 86,400, in log
// order, the last 400 of them, one "- {date} [{category}/{surface}
// proj:{project}] {description} | {evidence}" line each (the project and
// evidence parts only when not empty).
ReportDigest build_report_digest(const std::vector<std::string_view>& lines, uint64_t days, uint64_t now);

std::string build_report_prompt(uint64_t days, const ReportDigest& digest);

// The first JSON object of the reply as a ReportProposal (only its title
// and body count); "report_malformed" when either is blank.
Result<ReportProposal> parse_report_reply(std::string_view reply);

Status write_report_pending(const std::filesystem::path& workspace, const ReportProposal& p);

// The day that names an accepted report: `date` trimmed when it is
// YYYY-MM-DD (digits and two dashes), else `today`.
std::string report_day(std::string_view date, std::string_view today);
// "# {title}", the header line and the trimmed body; the title collapsed to
// one line of at most 120 characters, "Obserwacje środowiska AI" when blank.
std::string render_report(const ReportProposal& p);

Result<ordered_json> generate_friction_report(AppState& app, const CommandArgs& args);
Result<ordered_json> list_friction_report(AppState& app, const CommandArgs& args);
Result<ordered_json> apply_friction_report(AppState& app, const CommandArgs& args);
Result<ordered_json> reject_friction_report(AppState& app, const CommandArgs& args);

}  // namespace qvx::friction
