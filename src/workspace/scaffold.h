// The fixed method layout of a workspace and of its projects, and the agent
// instruction files and skills the program keeps current in them.
//
// Scaffolding only ever creates what is missing: a file that exists, of any
// kind, is never overwritten. The instruction files the program owns carry
// "quorvance_managed: true" and "quorvance_version: N" among their first
// eight lines; the refresh replaces such a file only when N is below
// kTemplateVersion, and never touches a file without the marker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/result.h"

namespace qvx::scaffold {

inline constexpr uint32_t kTemplateVersion = 10;

// The fixed texts. Placeholders "{{PROJECT}}" and "{{WORKSPACE}}" are
// replaced by plain substitution; the skills and the permission file have
// none. Defined in scaffold_templates.cpp.
namespace templates {
extern const std::string_view kProjectMd;
extern const std::string_view kTasksMd;
extern const std::string_view kStatusMd;
extern const std::string_view kContextMd;
extern const std::string_view kJournalMd;
extern const std::string_view kClaudeMd;
extern const std::string_view kAgentsMd;
extern const std::string_view kMethodSkill;
extern const std::string_view kKnowledgeSkill;
// .claude/settings.json: the three index tools pre-allowed.
extern const std::string_view kSettingsJson;
// The earlier default without qvx-graph, upgraded in place when found.
extern const std::string_view kPreviousSettingsJson;
}  // namespace templates

// Every "{{WORKSPACE}}", then every "{{PROJECT}}", replaced by `name`.
std::string fill(std::string_view tpl, std::string_view name);

// Keeps letters and digits of any script, " ", "-" and "_", trims the
// ends; nothing when no character is left.
std::optional<std::string> sanitize_name(std::string_view name);

// The top-level names the workspace keeps for itself ("_archive",
// "decisions", "scratchpad", "node_modules", hidden names), exactly as the
// project listing skips them: a project or folder of that name would never
// be listed. Another letter case ("Decisions") is an ordinary name; where
// the reserved folder exists, the letter-case clash refusal covers it.
bool reserved_project_name(std::string_view name);

// Writes `content` at `path` only when no entry of that name exists (a
// dangling symbolic link counts as existing), creating missing parent
// folders, and appends the path to `written`. The file appears complete or
// not at all, and a file created meanwhile by someone else is kept.
Status write_if_absent(const std::filesystem::path& path, std::string_view content,
                       std::vector<std::string>& written);

// Folders scratchpad and decisions, context.md and journal.md, and the
// instruction files of the named tools ("claude", "codex", any ASCII case).
// Returns the files actually written, in writing order.
Result<std::vector<std::string>> scaffold_workspace(const std::filesystem::path& root,
                                                    const std::vector<std::string>& tools);

// Creates (or completes) the project named by the cleaned `name` directly
// under the workspace root; returns its folder. Refuses names that clean to
// nothing ("Pusta nazwa projektu"), reserved names ("bad_project_name") and
// names that differ from an existing top-level folder only in letter case
// ("folder_exists: {existing name}").
Result<std::string> scaffold_project(const std::filesystem::path& root, std::string_view name);

// Adds what a project folder lacks; returns the names of the files added
// and "STATUS.md (sections)" when status headings were appended.
Result<std::vector<std::string>> fix_project(const std::filesystem::path& project);

// Whether a managed file is up to date, from its text.
enum class Managed { No, Outdated, Current };
Managed managed_state(std::string_view text);

// Rewrites every outdated managed instruction file under the workspace
// (depth first, skipping node_modules, _archive and .git); returns the files
// rewritten. A root that is not a folder gives an empty list.
Result<std::vector<std::string>> update_agent_configs(const std::filesystem::path& root);

// Writes the project's knowledge skill and .claude/settings.json when
// missing, and upgrades a settings file that holds the earlier default.
Status ensure_knowledge_assets(const std::filesystem::path& project);

// Commands.
Result<ordered_json> cmd_scaffold_workspace(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_scaffold_project(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_fix_project(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_update_agent_configs(AppState& app, const CommandArgs& args);

}  // namespace qvx::scaffold
