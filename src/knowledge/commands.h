// The knowledge commands of the pages: the enabled local collections, which
// collections the sync downloads, and whether an agent tab talks to the
// portal's tool server.
//
// All three read the settings fresh; `set_enabled_collections` changes them
// under the application's settings lock, so a concurrent settings write in
// this process is never lost. Nothing here writes the knowledge tree.
#pragma once

#include "app_state.h"
#include "command_args.h"

namespace qvx::knowledge {

// The local collections (cards included) whose id is enabled in the
// settings, in the order of `list_collections`. Never fails.
Result<ordered_json> cmd_list_knowledge(AppState& app, const CommandArgs& args);

// {ids}: replaces `enabled_collection_ids` with the list exactly as given;
// a non-empty list also sets `setup_complete`. Null, or the settings
// file's write error.
Result<ordered_json> cmd_set_enabled_collections(AppState& app, const CommandArgs& args);

// {tabId}: {attached, url}; `url` is the portal address without trailing
// "/" plus "/mcp" for an attached tab, else null. Never fails.
Result<ordered_json> cmd_agent_knowledge(AppState& app, const CommandArgs& args);

}  // namespace qvx::knowledge
