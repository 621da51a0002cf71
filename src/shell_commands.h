// The shell's own commands: the settings record to and from the pages, the
// main window's two web views, the folder pickers, the system's default
// handlers and the main window.
#pragma once

#include "app_state.h"
#include "command_args.h"

namespace qvx::shell {

Result<ordered_json> get_config(AppState& app, const CommandArgs& args);
Result<ordered_json> save_config(AppState& app, const CommandArgs& args);
// Stores the page's language for the back end's own texts ("en" or "pl").
Result<ordered_json> set_ui_locale(AppState& app, const CommandArgs& args);

Result<ordered_json> switch_view(AppState& app, const CommandArgs& args);
Result<ordered_json> pick_workspace(AppState& app, const CommandArgs& args);
Result<ordered_json> pick_folder(AppState& app, const CommandArgs& args);
Result<ordered_json> open_external(AppState& app, const CommandArgs& args);
Result<ordered_json> open_url(AppState& app, const CommandArgs& args);
Result<ordered_json> take_pending_view(AppState& app, const CommandArgs& args);
Result<ordered_json> open_main_window(AppState& app, const CommandArgs& args);

// Whether open_url lets an address through (http, https, mailto).
bool url_allowed(const std::string& url);
// Whether a link clicked in a page may go to the system's handler
// (http, https, mailto, tel).
bool link_allowed(const std::string& url);

}  // namespace qvx::shell
