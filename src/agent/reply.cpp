#include "agent/reply.h"

namespace qvx::organize {

Result<std::string> extract_json_object(std::string_view reply) {
  size_t start = reply.find('{');
  if (start == std::string_view::npos) return err("agent_reply_malformed");
  // Quotes of the surrounding prose before the first "{" are not seen: the
  // scan starts outside a string at that brace.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = start; i < reply.size(); ++i) {
    char c = reply[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return std::string(reply.substr(start, i - start + 1));
      --depth;
    }
  }
  return err("agent_reply_malformed");
}

}  // namespace qvx::organize
