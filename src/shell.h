// The shell's own commands: the settings record to and from the pages.
#pragma once

#include "app_state.h"
#include "commands.h"

namespace qvx::shell {

Result<ordered_json> get_config(AppState& app, const CommandArgs& args);
Result<ordered_json> save_config(AppState& app, const CommandArgs& args);
// Stores the page's language for the back end's own texts ("en" or "pl").
Result<ordered_json> set_ui_locale(AppState& app, const CommandArgs& args);

}  // namespace qvx::shell
