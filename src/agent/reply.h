// Organising the workspace with an agent: journal distillation, friction
// reports.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace qvx::organize {

// The first complete JSON object in an agent's free-text reply, from its
// first "{" through the brace that closes it (braces inside JSON strings
// are skipped). The text is not checked to be valid JSON; callers parse it.
// Fails with "agent_reply_malformed" when there is no "{" or it is never
// closed.
Result<std::string> extract_json_object(std::string_view reply);

}  // namespace qvx::organize
