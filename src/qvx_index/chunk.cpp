#include "qvx_index/chunk.h"

#include <algorithm>

#include "util/text.h"

namespace qvx::qvx_index {
namespace {

struct Sec {
  std::string_view heading;
  std::string_view section;
  size_t start;
  size_t end;
};

size_t next_boundary(std::string_view s, size_t i) {
  while (i < s.size() && !text::is_char_start(s, i)) ++i;
  return std::min(i, s.size());
}

std::vector<Sec> sections(std::string_view text) {
  std::vector<Sec> out;
  std::string_view heading, section;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t line_end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view l = text::trim(text.substr(pos, line_end - pos));
    if (!l.empty() && l.front() == '#') {
      size_t level = l.find_first_not_of('#');
      if (level == std::string_view::npos) level = l.size();
      std::string_view title = text::trim(l.substr(level));
      if (!title.empty()) {
        if (start < pos) out.push_back({heading, section, start, pos});
        heading = title;
        if (level == 1) section = title;
        start = pos;
      }
    }
    pos = line_end;
  }
  if (start < text.size()) out.push_back({heading, section, start, text.size()});
  if (out.empty()) out.push_back({{}, {}, 0, text.size()});
  return out;
}

}  // namespace

std::vector<Chunk> chunk_text(std::string_view text) {
  std::vector<Chunk> out;
  uint64_t ord = 0;
  auto emit = [&](const Sec& sec, size_t u, size_t e) {
    std::string_view body = text::trim(text.substr(u, e - u));
    if (body.empty()) return;
    out.push_back(Chunk{std::string(sec.heading), std::string(sec.section), std::string(body), ord++, u, e});
  };
  for (const Sec& sec : sections(text)) {
    std::string_view s = text.substr(sec.start, sec.end - sec.start);
    if (text::trim(s).empty()) continue;
    if (s.size() <= kChunkMaxBytes) {
      emit(sec, sec.start, sec.end);
      continue;
    }
    size_t u = sec.start;
    while (u < sec.end) {
      size_t e = std::min(next_boundary(text, u + kChunkMaxBytes), sec.end);
      emit(sec, u, e);
      if (e >= sec.end) break;
      size_t next = next_boundary(text, e - std::min(e - u, kChunkOverlapBytes));
      u = next > u ? next : e;
    }
  }
  return out;
}

std::string normalize_chunk(std::string_view text) {
  // Every chunk of every changed file passes through here (its identity and
  // its embedding input), so runs of ordinary characters are copied whole
  // rather than one character at a time.
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  auto space_at = [&](size_t at, size_t& len) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      len = 1;
      return (b >= 0x09 && b <= 0x0D) || b == 0x20;
    }
    char32_t cp;
    len = text::next_char_multibyte(text, at, cp);
    return text::is_space(cp);
  };
  while (i < n) {
    size_t len = 0;
    const size_t word = i;
    while (i < n && !space_at(i, len)) i += len;
    if (i > word) {
      if (!out.empty()) out.push_back(' ');
      out.append(text, word, i - word);
    }
    while (i < n && space_at(i, len)) i += len;
  }
  return out;
}

}  // namespace qvx::qvx_index
