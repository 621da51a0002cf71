// The read-only view of a team project the user does not have locally: the
// portal lists the files of the project's shared copy page by page, and a
// single text-like file can be previewed. Nothing is kept: the file list
// goes to the page unchanged, and a previewed file's bytes live only for
// the call (streamed through a private temporary folder that is removed
// before the call returns, and never more than the preview limit of them).
//
// Errors are the portal client's texts ("Unauthorized" before any request
// when there is no usable token), the id and path checks' "invalid_input"
// and "invalid_path", and for the file download "file_not_found",
// "offline", "unknown", "RateLimited", "Unauthorized", "API error: {status}"
// and "hash_mismatch". A file too large, not text or of unknown size is no
// failure: its preview simply carries no text.
#pragma once

#include <cstdint>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::desktop_project {

// The most of a file a preview ever holds (2 MiB).
inline constexpr uint64_t kPreviewLimit = 2'097'152;

// Command `project_view` {cloudId, cursor?}: GET
// "/api/v1/desktop/projects/{cloudId}/view" ("cursor" sent as given when
// not null); the answer as the portal wrote it.
Result<ordered_json> cmd_project_view(AppState& app, const CommandArgs& args);

// Command `project_view_file` {cloudId, path}: the file's description from
// "/api/v1/desktop/projects/{cloudId}/view/file?path=..." and, for a
// text-like file within the limit, its bytes from the description's `url`
// (https only, or the loopback test entry; sent without any portal
// credential). Answers {relPath, sizeBytes, kind, text}.
Result<ordered_json> cmd_project_view_file(AppState& app, const CommandArgs& args);

}  // namespace qvx::desktop_project
