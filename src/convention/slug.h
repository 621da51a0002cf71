// File-name slugs for task stubs, captured notes and comment folders.
#pragma once

#include <string>
#include <string_view>

namespace qvx {

// Replaces the 18 Polish letters with diacritics (ą ć ę ł ń ó ś ź ż and
// their capitals) by their plain ASCII letters; everything else is kept.
std::string translit_pl(std::string_view text);

// Longest slug slugify returns, in characters.
inline constexpr size_t kMaxSlugChars = 80;

// A non-empty, lower-case file-name slug: Polish letters transliterated,
// anything but letters, digits, "-" and "_" turned into separators, pieces
// joined with "-", at most kMaxSlugChars characters. Falls back to "task".
std::string slugify(std::string_view text);

}  // namespace qvx
