// Finding outside programs the way the user's login shell does, and the
// one-shot, non-interactive Claude Code call (`claude -p`, JSON reply) that
// the file chat, the analysis and the curation rest on. Blocking code, no
// shared state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx {
class AppState;
class CommandArgs;
}  // namespace qvx

namespace qvx::agent {

// The login shell runs `command`; its trimmed standard output, or none when
// it cannot start, fails or prints nothing.
std::optional<std::string> run_login_shell(const std::string& command);

// The login shell's environment in the order `env` printed it; empty when
// the shell fails. Not cached.
std::vector<std::pair<std::string, std::string>> load_user_env();

// An executable's absolute path: what the login shell finds, accepted only
// when it is an absolute path to an executable regular file; else the first
// executable regular file of that name along our own PATH.
std::optional<std::string> find_bin(const std::string& name);

// find_bin for exactly "claude" or "codex"; none for any other name.
std::optional<std::string> find_agent_bin(const std::string& name);

struct Reply {
  std::string result;
  std::string session_id;  // empty when the agent reported none
};

// Agent output beyond this is refused rather than held in memory.
inline constexpr size_t kMaxAgentOutput = 50u << 20;

// `{bin} -p --output-format json {extra...}` in `cwd`, the prompt on
// standard input. Errors: "agent_start_failed: …", "agent_timeout: {s}",
// "claude: …", the agent's own stderr/stdout on a failed exit,
// "Niepoprawny JSON z claude. stdout=… stderr=…", "Błąd agenta" or the
// result text of an is_error reply, "agent_reply_shape: …",
// "agent_output_too_large: {bytes}".
Result<Reply> run_claude_print(std::string bin, std::string cwd, std::string prompt,
                               const std::vector<std::string>& extra, int timeout_secs);

// Plan mode, no tools, no settings files, no tool servers, a fixed model;
// 180 s. The session id is dropped.
Result<std::string> run_claude_readonly(std::string bin, std::string cwd, std::string prompt);

// May edit files in `cwd`; resumes `session_id` when given; 120 s.
// A given session id must pass `valid_session_id` ("bad_session_id").
Result<Reply> run_claude_headless(std::string bin, std::string cwd, std::string prompt,
                                  std::optional<std::string> session_id);

// Trimmed; when longer than `n` characters, its first n and "…".
std::string trunc(const std::string& text, size_t n);

// The one session-id rule. Ids arrive from pages and files and become file
// names, ledger keys and CLI arguments: 1 to 128 characters, each an ASCII
// letter, digit or "-", the first not "-". Nothing is trimmed.
bool valid_session_id(std::string_view id);

// Command `agent_chat`: one headless run about a workspace document;
// reply {"reply", "sessionId"}.
Result<ordered_json> agent_chat(AppState& app, const CommandArgs& args);

}  // namespace qvx::agent
