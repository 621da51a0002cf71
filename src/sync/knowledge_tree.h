// The knowledge tree of the workspace, `.quorvance/knowledge`: one folder
// per portal team, one folder per collection inside it.
//
//   <knowledge>/<team>/.config                    team description
//   <knowledge>/<team>/<collection>/.config       collection description
//   <knowledge>/<team>/<collection>/.sync-state.json
//   <knowledge>/<team>/<collection>/ card files, _index.md, sources/ (sync/writer.h)
//
// The three JSON files are written with their keys in byte order, two
// blanks of indent and no line feed after the closing brace, in place
// (created or truncated, then written): one pass writes at a time, and the
// readers (knowledge/collections.h) take a half-written file for a missing
// one. Nothing here ever removes a folder.
//
// Team and collection names come from the server. Each becomes one folder
// name (`safe_folder_name`), and the folder is checked to sit directly in
// the knowledge folder or its team folder before anything is created, so
// no name can reach outside the tree or into another team's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sync/records.h"
#include "util/result.h"

namespace qvx::sync {

// A name from the server as a single folder name: "/", "\", NUL and the
// other control characters (below U+0020, and DEL) become "_"; "" becomes
// "_", "." becomes "_." and ".." becomes "_.."; everything else is kept.
std::string safe_folder_name(std::string_view name);

// `parent` joined with `safe_folder_name(name)`, or an error when the result
// would not be a direct child of `parent` (defence in depth: the name rule
// already makes it one).
Result<std::filesystem::path> child_folder(const std::filesystem::path& parent, std::string_view name);

// The team's folder in the knowledge folder. Creates nothing.
Result<std::filesystem::path> team_dir(const std::filesystem::path& knowledge_dir,
                                       const TeamWithCollections& team);

// The team's `.config`: `dashboardUrl` (the setting as the pass found it),
// `id`, `name`, `slug`. The folder must exist.
Status write_team_config(const std::filesystem::path& team_dir, const TeamWithCollections& team,
                         std::string_view dashboard_url);

// The collection's folder in its team folder, created by nobody here:
//   1. a sub-folder whose `.config` has this collection's `id` (a JSON
//      integer), so a collection renamed on the server keeps its folder;
//   2. else the safe name, when nothing exists there;
//   3. else "{name}-2" … "{name}-99", the first free one;
//   4. else "Could not find available folder name for '{name}'".
Result<std::filesystem::path> resolve_collection_dir(const std::filesystem::path& team_dir,
                                                     const CollectionInfo& collection);

// The collection's `.config`: `callbackId`, `id`, `name`, `status`. The
// folder must exist.
Status write_collection_config(const std::filesystem::path& collection_dir, const CollectionInfo& collection);

// What one completed download leaves in `.sync-state.json`.
struct SyncStateFile {
  uint64_t cards_count = 0;
  std::string last_sync;                           // RFC 3339, "+00:00"
  std::optional<std::string> server_last_modified;  // null when the manifest had none
  uint64_t sources_count = 0;
};
Status write_sync_state(const std::filesystem::path& collection_dir, const SyncStateFile& state);

// False only when the stored `serverLastModified` is a non-empty string
// equal, byte for byte, to the collection's non-empty `lastModified`; any
// missing, unreadable or unparsable state means "download again".
bool needs_sync(const std::filesystem::path& collection_dir, const CollectionInfo& collection);

}  // namespace qvx::sync
