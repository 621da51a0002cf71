#include "convention/slug.h"

#include <vector>

#include "util/text.h"

namespace qvx {

std::string translit_pl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text::decode(text)) text::append_utf8(out, text::polish_base(c));
  return out;
}

std::string slug(std::string_view input, const SlugRule& rule) {
  std::string folded = translit_pl(input);
  if (rule.lower_first) folded = text::to_lower(folded);
  // Every character that cannot stay in a slug separates pieces, exactly as
  // white space does, so one pass splits and joins.
  std::string joined;
  bool in_piece = false;
  for (char32_t c : text::decode(folded)) {
    if (!text::is_alnum(c) && !(rule.keep_joiners && (c == U'-' || c == U'_'))) {
      in_piece = false;
      continue;
    }
    if (!in_piece && !joined.empty()) joined += '-';
    in_piece = true;
    text::append_utf8(joined, c);
  }
  // Lower-casing can lengthen the text (İ becomes i + a combining dot), so
  // the cap applies afterwards.
  std::string out = rule.lower_first ? std::move(joined) : text::to_lower(joined);
  if (text::char_count(out) > rule.max_chars) {
    out = text::truncate_chars(out, rule.max_chars);
    if (rule.trim_cut)
      while (!out.empty() && out.back() == '-') out.pop_back();
  }
  if (out.empty()) return std::string(rule.fallback);
  return out;
}

std::string slugify(std::string_view input) { return slug(input, kFileSlug); }

}  // namespace qvx
