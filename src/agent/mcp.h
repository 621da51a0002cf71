// The agents' tool-server configuration: one file telling the Claude Code
// CLI where the portal's MCP server is and which bearer token to send, and
// the process-wide set of agent tabs that were started with it.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace qvx {
class AppState;
}

namespace qvx::agent {

// {config_dir}/mcp/quorvance.json
std::filesystem::path config_path(const std::filesystem::path& config_dir);

// Rewrites the file whole (mode 0600, through an exclusive 0600 temporary
// sibling and a rename) and returns its path.
Result<std::filesystem::path> write_config(const std::filesystem::path& config_dir,
                                           const std::string& portal_url, const std::string& token);

// Deletes the file; a missing file or any failure is ignored.
void remove_config(const std::filesystem::path& config_dir);

// Removes the file of the app's configuration folder whenever the portal
// token is given up (auth's token-drop listeners), so no agent started
// later finds a token that is gone: a missing file is no error, any other
// failure the system's text. Start-up registers it once.
void listen_to_token_drops(AppState& app);

void mark_attached(AppState& app, const std::string& tab_id, bool attached);
bool is_attached(AppState& app, const std::string& tab_id);

}  // namespace qvx::agent
