// The agent CLI's slash commands offered while the user types in an agent
// terminal: the built-ins with descriptions in the user's language, the
// user's command files and skills under ~/.claude, and the command files of
// the folder the agent works in.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx {
class AppState;
class CommandArgs;
}  // namespace qvx

namespace qvx::agent {

struct SlashCmd {
  std::string name;  // "/compact"
  std::string description;
};

ordered_json to_json(const SlashCmd& c);

// Sorted by name. `cwd`'s command files are read only when it lies in the
// workspace (or is the workspace folder).
std::vector<SlashCmd> list_slash_commands(AppState& app, const std::optional<std::string>& cwd);

std::vector<SlashCmd> builtins(std::string_view lang);

// Appends the `md` command files directly in `folder` whose names are not taken.
void scan_commands(const std::filesystem::path& folder, std::vector<SlashCmd>& list, std::set<std::string>& taken);

std::optional<std::string> frontmatter_field(std::string_view text, std::string_view key);

Result<ordered_json> cmd_list_slash_commands(AppState& app, const CommandArgs& args);

}  // namespace qvx::agent
