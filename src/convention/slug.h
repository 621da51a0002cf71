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

// How slug() cuts a name from a text. Every slug folds the Polish letters
// to ASCII, lower-cases, turns every character it does not keep into a
// separator and joins the pieces with "-"; the rules differ in the rest.
struct SlugRule {
  // The longest slug, in characters.
  size_t max_chars;
  // "-" and "_" stay inside pieces; otherwise they separate like a blank.
  bool keep_joiners;
  // Lower-cased before the split, so a character that lower-cases to
  // something other than a letter or digit (the dot of İ) separates;
  // otherwise the joined pieces are lower-cased.
  bool lower_first;
  // A "-" the cut leaves at the end is dropped.
  bool trim_cut;
  // The slug of a text with nothing to keep.
  std::string_view fallback;
};

// Task stubs, captured notes, comment folders: see slugify.
inline constexpr SlugRule kFileSlug{kMaxSlugChars, true, false, true, "task"};
// Fact cards: 60 characters, only letters and digits kept, the cut as it
// falls (it may end in "-"), and empty for a text without letters or digits.
inline constexpr SlugRule kFactSlug{60, false, true, false, ""};

std::string slug(std::string_view text, const SlugRule& rule);

// A non-empty, lower-case file-name slug: Polish letters transliterated,
// anything but letters, digits, "-" and "_" turned into separators, pieces
// joined with "-", at most kMaxSlugChars characters. Falls back to "task".
std::string slugify(std::string_view text);

}  // namespace qvx
