// A project's known blockers: one-line entries in the "## Known blockers"
// section of its _project.md. An addition returns a receipt that says
// exactly what it changed, so the same change can be taken back later (from
// the page right away, or from History through the activity log) while the
// file still shows it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::blockers {

struct BlockerReceipt {
  std::string project;
  std::string line;            // "- " and the entry text
  bool created = false;        // the section was created with this line
  bool newline_added = false;  // a line break was added to end the file's last line first
};

ordered_json to_json(const BlockerReceipt& r);
// All four keys required.
Result<BlockerReceipt> receipt_from_json(const json& j);

// The lines of a text cut at LF (a CR just before the LF dropped), and
// whether the text ended with a LF.
struct Lines {
  std::vector<std::string> lines;
  bool final_lf = false;
};
Lines split_lines(std::string_view content);
std::string rejoin(const std::vector<std::string>& lines, bool final_break, std::string_view lb);
// "\r\n" when the text holds one anywhere, else "\n".
std::string_view line_break_of(std::string_view content);

// [first, end) line indexes of the section, the heading first.
std::optional<std::pair<size_t, size_t>> section(const std::vector<std::string>& lines);

// The entry text made one line: control characters blanked, white space
// collapsed, leading list markers and hashes dropped, at most 300
// characters plus "…". Empty when nothing is left.
std::string one_line(std::string_view text);

Result<std::filesystem::path> project_md(const std::filesystem::path& ws, const std::string& project);

// The new file content and the receipt of adding `text`; no disk access.
struct Addition {
  std::string content;
  BlockerReceipt receipt;
};
Result<Addition> add_line(std::string_view content, const std::string& project, std::string_view text);
// The file content with the receipt's change taken back; no disk access.
Result<std::string> remove_line(std::string_view content, const BlockerReceipt& r);

Result<ordered_json> cmd_append_project_blocker(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_undo_project_blocker(AppState& app, const CommandArgs& args);

}  // namespace qvx::blockers
