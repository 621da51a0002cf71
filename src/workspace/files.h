// Plain file access for the pages, confined to the user's own folders: the
// workspace and, for the card editor, the knowledge sync folder. Every path
// arrives absolute from a page and is checked before anything is touched,
// through symbolic links as well as lexically.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app_state.h"
#include "command_args.h"
#include "util/result.h"

namespace qvx::files {

// HTML previews larger than this are refused.
inline constexpr uint64_t kMaxHtmlBytes = 5u * 1024 * 1024;

// The text of invalid UTF-8 content.
inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

Result<ordered_json> read_local_file(AppState& app, const CommandArgs& args);
Result<ordered_json> write_local_file(AppState& app, const CommandArgs& args);
Result<ordered_json> delete_local_file(AppState& app, const CommandArgs& args);
Result<ordered_json> read_html_file(AppState& app, const CommandArgs& args);
Result<ordered_json> paths_exist(AppState& app, const CommandArgs& args);

}  // namespace qvx::files
