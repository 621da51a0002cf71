#include "memory/journal.h"

#include "util/text.h"

namespace qvx::memory {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// `s` without its trailing Unicode white space.
std::string_view trim_end(std::string_view s) {
  const std::string_view t = text::trim(s);
  if (t.empty()) return s.substr(0, 0);
  return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

// Bytes of `journal` that form its head (see the header).
size_t head_length(std::string_view journal) {
  bool in_comment = false;
  size_t pos = 0;
  while (pos < journal.size()) {
    const size_t lf = journal.find('\n', pos);
    const size_t next = lf == std::string_view::npos ? journal.size() : lf + 1;
    const std::string_view line = text::trim(journal.substr(pos, next - pos));
    if (in_comment) {
      in_comment = line.find("-->") == std::string_view::npos;
    } else if (starts_with(line, "## ")) {
      break;
    } else if (line.empty() || line.front() == '#' || line.front() == '>') {
      // a title, a quote, a spacer
    } else if (starts_with(line, "<!--")) {
      in_comment = line.find("-->") == std::string_view::npos;
    } else {
      break;
    }
    pos = next;
  }
  return pos;
}

}  // namespace

std::string insert_entry(std::string_view journal, std::string_view entry) {
  const size_t split = head_length(journal);
  std::string_view head = journal.substr(0, split);
  while (!head.empty() && head.back() == '\n') head.remove_suffix(1);
  std::string_view rest = journal.substr(split);
  while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);

  std::string out(head);
  if (!head.empty()) out += "\n\n";
  out += trim_end(entry);
  out += '\n';
  if (!text::trim(rest).empty()) {
    out += '\n';
    out += rest;
  }
  return out;
}

}  // namespace qvx::memory
