// The hosted judging service's settings side: the background-analysis mode
// the user chooses. The service client itself arrives with portal access.
#pragma once

#include "app_state.h"
#include "commands.h"

namespace qvx::ulvo {

// Stores the mode ("ulvo", "agent" or "off", blanks around it ignored);
// choosing "ulvo" counts as having read the service's notice.
Status set_background_analysis(AppState& app, const std::string& mode);

Result<ordered_json> cmd_set_background_analysis(AppState& app, const CommandArgs& args);

}  // namespace qvx::ulvo
