// UTF-8 handling for text that comes from outside (files, processes, pages):
// decoding never fails, invalid bytes become U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::text {

bool is_valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD.
std::string repair_utf8(std::string_view s);

// Decodes to code points (invalid bytes become U+FFFD).
std::u32string decode(std::string_view s);

// The code point that starts at s[i] (i < s.size()) into `cp`, and its
// length in bytes. A byte that does not start a well-formed sequence
// decodes as U+FFFD of length 1, so a loop that steps by the length never
// stalls and never skips a byte.
size_t next_char_multibyte(std::string_view s, size_t i, char32_t& cp);
inline size_t next_char(std::string_view s, size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  return next_char_multibyte(s, i, cp);
}

// Calls f(code point, its bytes in `s`) for each character, left to right,
// as next_char steps.
template <typename F>
void for_each_char(std::string_view s, F f) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t n = next_char(s, i, cp);
    f(cp, s.substr(i, n));
    i += n;
  }
}
std::string encode(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);

// Unicode classes (any script).
bool is_alnum(char32_t cp);
bool is_space(char32_t cp);
// Full Unicode lower-casing of a whole text (ICU, root locale).
std::string to_lower(std::string_view s);
// First code point of the simple lower-case mapping.
char32_t lower_char(char32_t cp);
// The ASCII letter under one of the 18 Polish letters with a diacritic, in
// the same case (Ż gives Z, ł gives l); any other character as it is.
char32_t polish_base(char32_t cp);

// Every run of CR and LF becomes one space, so the text stays on one line.
std::string collapse_line_breaks(std::string_view s);

// The text as one line: control characters (C0, DEL, C1) count as white
// space, every run of white space becomes one space, and nothing leads or
// trails. Invalid UTF-8 is decoded as `decode` does.
std::string one_line(std::string_view s);

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX"
// (uppercase hex), so a blank is %20 and a slash %2F: the form links of
// other programs' schemes ("obsidian://…") take their values in.
std::string percent_encode(std::string_view s);

// A decimal integer: an optional "+" or "-", then digits only, within the
// signed 64-bit range. No white space is skipped.
std::optional<int64_t> parse_int64(std::string_view s);

// Decimal numbers as files, results and pages carry them: always with a
// point, whatever the process locale says (the desktop program runs under
// its user's locale, where printf and strtod use a comma).
// `v` with exactly `decimals` digits after the point, rounded to nearest
// ("0.86"): the bytes printf("%.*f") gives in the C locale.
std::string fixed_decimal(double v, int decimals);
// The shortest decimal that reads back as `v`, never with an exponent:
// 1 gives "1", 0.75 "0.75".
std::string shortest_decimal(double v);
// A decimal float: an optional "+" or "-", digits with an optional point
// and exponent ("0.8", "+1", "1e-3"). Nothing else, white space or a comma
// included, is a number.
std::optional<double> parse_double(std::string_view s);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);
// Trims Unicode white space at the end only.
std::string_view trim_end(std::string_view s);

// The first `max_chars` code points of `s` (never cuts inside a character).
std::string truncate_chars(std::string_view s, size_t max_chars);
size_t char_count(std::string_view s);

// The lines of a text split at LF, a CR before the LF dropped; a final LF
// gives no extra empty line. The views point into `s`.
std::vector<std::string_view> lines(std::string_view s);

// Stepping over UTF-8 bytes, for code that cuts or walks text by position.
// The length of the sequence `lead` starts: 1 for ASCII and for a byte that
// cannot start one (a continuation byte), else what the lead byte announces.
inline size_t sequence_length(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}
// Whether a character starts at `i` (or `i` is the end): no continuation byte.
inline bool is_char_start(std::string_view s, size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}
// The longest prefix of `s` that is valid UTF-8: it ends before the first
// invalid sequence, so a character cut off at the end is dropped whole.
std::string_view valid_prefix(std::string_view s);

// The body after a front-matter block, found loosely: when the text opens
// with a "---" line, everything after the next "---" (wherever it stands);
// otherwise, or without a closing one, the whole text.
std::string_view frontmatter_body(std::string_view s);

}  // namespace qvx::text
