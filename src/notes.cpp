#include "notes.h"

#include "util/text.h"

namespace qvx::notes {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string one_line(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  bool pending_space = false;
  for (char32_t c : text::decode(input)) {
    if (is_control(c) || text::is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    text::append_utf8(out, c);
  }
  return out;
}

}  // namespace qvx::notes
