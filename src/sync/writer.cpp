#include "sync/writer.h"

namespace qvx::sync::writer {

std::string yaml_quote(std::string_view text) {
  if (text.empty()) return {};
  const bool special = text.find_first_of(":#[]{}") != std::string_view::npos;
  if (!special && text.front() != ' ' && text.front() != '"') return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  out += '"';
  return out;
}

}  // namespace qvx::sync::writer
