// Downloaded collections as Obsidian vaults: which collection folders hold a
// finished download, and opening one in Obsidian (its `.obsidian` settings
// folder, its entry in Obsidian's vault list, an "obsidian://" link for the
// system's opener).
//
// Obsidian's vault list is `obsidian/obsidian.json` in $XDG_CONFIG_HOME
// (default ~/.config), else the Flatpak copy under
// ~/.var/app/md.obsidian.Obsidian/config. Obsidian rewrites that file while
// it runs, so it is replaced whole through a temporary sibling and a
// rename: a reader never sees half a file, and a write that fails leaves
// the old one. Every member of the file is kept; the keys come out sorted.
// No lock is taken: Obsidian does not share one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "command_args.h"
#include "platform/folders.h"

namespace qvx::sync {

// Every team/collection folder holding a `.sync-state.json`, in listing
// order: {hasObsidianVault, name, path, team}. An empty list without a
// knowledge folder; the file system's error text when a folder of the tree
// cannot be listed.
Result<ordered_json> cmd_list_synced_collections(AppState& app, const CommandArgs& args);

// {collectionPath}: a collection folder of the workspace's knowledge tree
// (team/collection, no symbolic link leading out). Creates its `.obsidian`
// when missing, registers it as a vault and asks the opener for the link.
// Null, or "Path outside knowledge directory", "Not a collection folder",
// "Collection folder not found — sync first", or the error text of creating
// `.obsidian`.
Result<ordered_json> cmd_open_collection_in_obsidian(AppState& app, const CommandArgs& args);

// The vault list this machine's Obsidian reads, when one exists.
std::optional<std::filesystem::path> obsidian_vault_list(const platform::Folders& folders);

// "obsidian://open?path=" and the path text percent-encoded byte by byte.
std::string obsidian_open_link(std::string_view path);

}  // namespace qvx::sync

namespace qvx::sync::scheduler {

enum class VaultRegistration {
  no_vault_list,       // Obsidian's vault list was not found
  unreadable,          // not JSON, or without an object `vaults`
  already_registered,  // an entry has this path text, byte for byte
  registered,
  write_failed,        // the list on disk is unchanged
};

// 64 random bits; the default reads the system's random source.
using RandomBits = std::function<uint64_t()>;

// Adds {path, ts (Unix milliseconds)} for `collection_path` under a fresh
// id of 16 lowercase hex digits, drawn again while an entry has that id.
// Logs what it did on standard error.
VaultRegistration register_obsidian_vault(const platform::Folders& folders, const std::string& collection_path,
                                          const RandomBits& random = nullptr);

}  // namespace qvx::sync::scheduler
