// The pages' view of the workspace's folders: the project tree with each
// project's facts, the Markdown files and folders of one folder, and the
// new-folder action. Nothing here reads beyond _project.md, writes an
// activity entry or emits an event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app_state.h"
#include "command_args.h"
#include "util/result.h"

namespace qvx::listing {

// A name of at least three bytes ending in ".md" (case-sensitive).
bool markdown_name(std::string_view name);

// Markdown files anywhere below `folder`, hidden entries, "_archive" and
// "node_modules" left out; link cycles end.
uint32_t count_md(const std::filesystem::path& folder);

Result<ordered_json> workspace_folders(AppState& app, const CommandArgs& args);
Result<ordered_json> list_dir(AppState& app, const CommandArgs& args);
Result<ordered_json> list_workspace_md(AppState& app, const CommandArgs& args);
Result<ordered_json> create_folder(AppState& app, const CommandArgs& args);

}  // namespace qvx::listing
