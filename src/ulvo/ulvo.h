// The hosted judging service: small typed questions answered with a JSON
// verdict. The client checks the question, answers from the decision cache
// when it can, keeps a daily budget and a back-off after failures, finds a
// server and a credential, and remembers good answers. Session text leaves
// the machine only when the user chose the service (or acknowledged its
// notice) and only for an address the settings name.
//
// This is what the rest of the program calls; the client's own pieces are
// in ulvo/internal.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app_state.h"
#include "command_args.h"
#include "config.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::ulvo {

enum class UlvoError { off, disabled, rate_limited, unavailable, no_portal, invalid_input, notice_pending };
const char* to_text(UlvoError e);

struct UlvoDecision {
  std::string kind;
  json result;
  double confidence = 0;
  std::string decision_id;
  ordered_json to_json() const;
};

struct ServiceStatus {
  bool enabled = false;
  std::string region = "us";
  std::optional<uint32_t> daily_limit;
  std::optional<uint32_t> used_today;
  UlvoError code = UlvoError::unavailable;  // when disabled
};

// Whether the calling window is visible and not minimised; the window
// shell installs the real question. Without one the answer is "unknown",
// which counts as not visible.
using WindowQuery = std::function<std::optional<bool>()>;

Result<UlvoDecision> decide(AppState& app, const std::string& kind, const json& input,
                            const std::optional<std::filesystem::path>& project);
ordered_json status(AppState& app);
// The service can take work now: past its back-off, with a known status
// that does not mark it unavailable (for the configuration `c`).
bool usable(AppState& app, const AppConfig& c, int64_t now);

// The settings side.
Status set_background_analysis(AppState& app, const std::string& mode);
Status dismiss_ulvo_notice(AppState& app);
void set_window_query(AppState& app, WindowQuery q);
Result<bool> mark_ulvo_notice_shown(AppState& app);

Result<ordered_json> cmd_set_background_analysis(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_dismiss_ulvo_notice(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_mark_ulvo_notice_shown(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_ulvo_status(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_ulvo_decide(AppState& app, const CommandArgs& args);

}  // namespace qvx::ulvo
