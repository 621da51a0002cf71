// The knowledge-index commands of the pages: queueing a rebuild, the index
// status, a file's neighbours in the link graph and the knowledge map. The
// readers open connections of their own; the status and the neighbours
// never create a database that does not exist yet.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "command_args.h"
#include "util/sqlite.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::qvx_index {

// The project folder an index command names (a folder, or its _project.md),
// when it is the configured workspace root or confined inside it; else
// "outside_workspace".
Result<std::filesystem::path> project_arg(AppState& app, const std::string& arg);

// {files, indexed, last, skipped}. A file's status is 'ok', 'skipped' or
// 'indexing'; one that failed is 'skipped' with the failure as its reason.
Result<json> status_json(Db& db);

// {belongs_to, related_to, backlinks} of a file; the empty answer when the
// file lies in no project or its project has no index yet.
Result<json> compute_file_neighbors(const std::filesystem::path& root, const std::filesystem::path& file);

// rebuild_index {project}: queues a Rebuild job and returns at once.
Result<ordered_json> rebuild_index(AppState& app, const CommandArgs& args);
Result<ordered_json> index_status(AppState& app, const CommandArgs& args);
// generate_index {project}: the written index.md path.
Result<ordered_json> cmd_generate_index(AppState& app, const CommandArgs& args);
Result<ordered_json> file_neighbors(AppState& app, const CommandArgs& args);

}  // namespace qvx::qvx_index
