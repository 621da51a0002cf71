#include "convention/slug.h"

#include <vector>

#include "util/text.h"

namespace qvx {

namespace {

bool keeps_in_slug(char32_t c) { return text::is_alnum(c) || c == U'-' || c == U'_'; }

}  // namespace

std::string translit_pl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text::decode(text)) text::append_utf8(out, text::polish_base(c));
  return out;
}

std::string slugify(std::string_view input) {
  // Every character that cannot stay in a slug separates pieces, exactly as
  // white space does, so one pass splits and joins.
  std::string joined;
  bool in_piece = false;
  for (char32_t c : text::decode(input)) {
    c = text::polish_base(c);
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
