// Agent terminals: the Claude Code or Codex CLI running interactively in a
// pseudo-terminal behind an Agent tab. Keystrokes go in by command, output
// comes back as "agent-output:{id}" events (raw bytes) and one
// "agent-exit:{id}" event when the output ends.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/shared.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx {
class AppState;
class CommandArgs;
}  // namespace qvx

namespace qvx::agent {

// The running agent terminals by the id the page chose (each entry one of
// terminal.cpp's terminals; dropping the last handle joins its reader).
struct Terminals {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<void>> sessions;  // guarded by mu
  std::once_flag stop_registered;
  // Ends the terminals still open (a late one, opened after the stop ran,
  // included).
  ~Terminals();
  // Takes every terminal out under `mu` and drops them outside it, since a
  // reader being joined may take `mu` itself.
  void end_all();
};

// The application's terminals (its state<Terminals>()). The first call
// registers their end with the application's shutdown.
Terminals& terminals(AppState& app);

struct StartRequest {
  std::string id;
  std::string tool;
  uint16_t rows = 24;
  uint16_t cols = 80;
  std::optional<std::string> cwd;
  std::optional<std::string> session_id;
};

// Ends a running terminal of the same id (killed and reaped), then starts
// the agent. Blocking: may wait for the pinned CLI to download.
Status start_terminal(AppState& app, const StartRequest& req);
Status send_input(AppState& app, const std::string& id, const std::string& data);
Status resize_terminal(AppState& app, const std::string& id, uint16_t rows, uint16_t cols);
void stop_terminal(AppState& app, const std::string& id);
// {"tool", "found", "path"}
ordered_json tool_status(AppState& app, const std::string& tool);

// Commands.
Result<ordered_json> agent_start(AppState& app, const CommandArgs& args);
Result<ordered_json> agent_input(AppState& app, const CommandArgs& args);
Result<ordered_json> agent_resize(AppState& app, const CommandArgs& args);
Result<ordered_json> agent_stop(AppState& app, const CommandArgs& args);
Result<ordered_json> agent_status(AppState& app, const CommandArgs& args);

}  // namespace qvx::agent
