// Transcript lines and one-shot agent answers for the digest's tests.
#pragma once

#include <string>

#include "support/tree.h"
#include "util/json.h"

namespace qvx::testing {

const std::string kOneshotFakes = std::string(qvx::testing::source_dir()) + "/tests/fakes/oneshot";

// One Claude Code transcript line, with its line break.
inline std::string user_line(const std::string& text) {
  return json({{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}}).dump() + "\n";
}
inline std::string assistant_line(const std::string& text) {
  return json({{"type", "assistant"},
               {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}}})
             .dump() +
         "\n";
}
// One Codex session line of a user message.
inline std::string codex_user_line(const std::string& text) {
  return json({{"type", "response_item"},
               {"payload",
                {{"type", "message"}, {"role", "user"}, {"content", json::array({{{"type", "input_text"}, {"text", text}}})}}}})
             .dump() +
         "\n";
}

// The agent's answer as the one-shot CLI prints it.
inline std::string agent_says(const json& reply) {
  return json({{"type", "result"}, {"is_error", false}, {"result", reply.dump()}, {"session_id", "x"}}).dump();
}

}  // namespace qvx::testing
