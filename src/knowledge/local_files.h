// The card editor's file panel: every card and source file the knowledge
// sync left under the settings' `sync_dir`, read fresh on every call.
//
// Layout: <sync_dir>/<team>/<collection>/ with the collection's `.config`
// (JSON, optional text `callbackId`), card files `*.md` beside it and source
// files under `sources/`. Dot entries are never listed, so the editor's own
// `.editor/` folder (versions and chat kept beside card files) stays out of
// the panel. Nothing here writes, caches or locks: a sync pass writing the
// tree meanwhile shows as fewer files.
//
// Answer: an array of team records
//   {collections: [{callbackId, files: [{name, path, type}], name, path}], team}
// with the keys of every object in byte order and the records in the order
// the file system lists them. A team without collections and a collection
// without files are left out. `type` is "card" or "source".
#pragma once

#include <filesystem>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::knowledge {

// The file tree below `root`; an empty array when `root` does not exist.
// A folder that cannot be listed gives the file system's error text; an
// entry whose kind cannot be told is skipped.
Result<ordered_json> local_file_tree(const std::filesystem::path& root);

// `list_local_files`: the tree below the settings' `sync_dir`.
Result<ordered_json> cmd_list_local_files(AppState& app, const CommandArgs& args);

}  // namespace qvx::knowledge
