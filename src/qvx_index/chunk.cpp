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
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  text::for_each_char(text, [&](char32_t cp, std::string_view piece) {
    const bool space = cp < 0x80 ? (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 : text::is_space(cp);
    if (space) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(piece);
    }
  });
  return out;
}

}  // namespace qvx::qvx_index
