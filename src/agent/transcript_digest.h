// The transcript digest: a transcript's lines compressed into short plain
// text for an agent prompt, one line per user message ("U: "), assistant
// text ("A: "), tool call ("T: ") and knowledge item read through the
// program's own tool server ("S: [key] "), plus the deliverables the
// session mentioned and its number of user messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace qvx::agent {

struct Digest {
  std::string text;
  std::vector<std::string> artifacts;  // "deliverables/…" paths, first mention first
  size_t user_messages = 0;
};

// Lines in the Claude Code transcript shape (Codex lines converted first).
Digest build_digest(const std::vector<std::string>& lines);

// White-space runs collapsed to one blank, none at the ends; longer than
// `max` characters: the first `max` and "…".
std::string cap_line(std::string_view text, size_t max);

// The longest prefix of at most `count` characters.
std::string char_prefix(std::string_view text, size_t count);

// A string itself; an array's "text" blocks joined with "\n"; else empty.
std::string as_text_blocks(const json& content);

}  // namespace qvx::agent
