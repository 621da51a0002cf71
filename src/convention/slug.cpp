#include "convention/slug.h"

#include <vector>

#include "util/text.h"

namespace qvx {

namespace {

char32_t translit_char(char32_t c) {
  switch (c) {
    case U'Ą': return U'A';
    case U'ą': return U'a';
    case U'Ć': return U'C';
    case U'ć': return U'c';
    case U'Ę': return U'E';
    case U'ę': return U'e';
    case U'Ł': return U'L';
    case U'ł': return U'l';
    case U'Ń': return U'N';
    case U'ń': return U'n';
    case U'Ó': return U'O';
    case U'ó': return U'o';
    case U'Ś': return U'S';
    case U'ś': return U's';
    case U'Ź': return U'Z';
    case U'ź': return U'z';
    case U'Ż': return U'Z';
    case U'ż': return U'z';
    default: return c;
  }
}

bool keeps_in_slug(char32_t c) { return text::is_alnum(c) || c == U'-' || c == U'_'; }

}  // namespace

std::string translit_pl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text::decode(text)) text::append_utf8(out, translit_char(c));
  return out;
}

std::string slugify(std::string_view input) {
  // Every character that cannot stay in a slug separates pieces, exactly as
  // white space does, so one pass splits and joins.
  std::string joined;
  bool in_piece = false;
  for (char32_t c : text::decode(input)) {
    c = translit_char(c);
    if (!keeps_in_slug(c)) {
      in_piece = false;
      continue;
    }
    if (!in_piece && !joined.empty()) joined += '-';
    in_piece = true;
    text::append_utf8(joined, c);
  }
  // Lower-casing can lengthen the text (İ becomes i + a combining dot), so
  // the cap applies afterwards.
  std::string slug = text::to_lower(joined);
  if (text::char_count(slug) > kMaxSlugChars) {
    slug = text::truncate_chars(slug, kMaxSlugChars);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  if (slug.empty()) return "task";
  return slug;
}

}  // namespace qvx
