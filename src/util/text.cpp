/*
 * Decodes, checks, classifies and reshapes UTF-8 text, and converts numbers to and from it. Most
 * functions that walk characters rest on decode_one, which reports a malformed sequence as length
 * 0 and leaves the reaction to its caller: replace it, stop there, or step over one byte.
 * Character classes and lower-casing come from ICU. The functions share no changing state, and
 * those that return a string_view point into their argument, which must outlive the result.
 */
#include "util/text.h"

#include <charconv>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace qvx::text {

namespace {

// Decodes one code point at s[i]; returns its length, or 0 when the bytes
// there do not start a valid sequence.
size_t decode_one(std::string_view s, size_t i, char32_t& out) {
  // Bytes are read as unsigned, since a plain char may be negative and would fail the range tests
  // below.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { out = c; return 1; }
  size_t len;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF, so neither is
  // accepted as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // `min` catches overlong forms: E0 80 80 has the right shape but gives 0, below 0x800. `out` is
  // written only after this check, so on failure it keeps its old value.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// How many bytes at s[i], where no well-formed sequence starts, one U+FFFD
// stands for: the longest start of a well-formed sequence (the "maximal
// subpart", as the usual decoders replace it), at least the one byte.
size_t maximal_subpart(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong form
    if (c == 0xED) hi = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // no overlong form
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if (cc < lo || cc > hi) break;
    // Only the second byte has a narrowed range; later ones may be any continuation byte. E2 82
    // before "A" thus counts as 2 bytes and one U+FFFD, while ED A0 80 stops after ED and ends up
    // as three.
    lo = 0x80;
    hi = 0xBF;
  }
  return k;
}

}  // namespace

size_t next_char_multibyte(std::string_view s, size_t i, char32_t& cp) {
  if (size_t n = decode_one(s, i, cp)) return n;
  // decode_one leaves `cp` untouched on failure, so it must be set here.
  cp = 0xFFFD;
  return 1;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode_one(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// `cp` is not checked: it must be a Unicode scalar value, as decode() yields, because a surrogate
// would be written as three bytes that decode_one rejects. Example: U+0142 becomes C5 82.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode_one(s, i, cp);
    if (n == 0) { out += U'\uFFFD'; i += maximal_subpart(s, i); continue; }
    out += cp;
    i += n;
  }
  return out;
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

std::string repair_utf8(std::string_view s) {
  // Valid text comes back byte for byte. Repaired text can be longer than the input, since a
  // single bad byte becomes the three bytes of U+FFFD.
  if (is_valid_utf8(s)) return std::string(s);
  return encode(decode(s));
}

bool is_alnum(char32_t cp) {
  // The numeric type admits more than decimal digits, for example "½", and the alphabetic property
  // adds marks that are not letters by category, such as dependent vowel signs.
  return u_isalpha(static_cast<UChar32>(cp)) || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

std::string to_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless "ı". The full mapping may change the text's length, unlike lower_char,
  // which gives one code point for one.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

char32_t lower_char(char32_t cp) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))); }

char32_t polish_base(char32_t cp) {
  switch (cp) {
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
    case U'Ź': case U'Ż': return U'Z';
    case U'ź': case U'ż': return U'z';
    default: return cp;
  }
}

std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type keeps `c >> 4` within 0 to 15 as an index. Multi-byte characters are written
  // byte by byte, so "ł" gives %C5%82, and "%" itself becomes %25, so encoding twice changes the
  // text again.
  for (unsigned char c : s) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string one_line(std::string_view s) {
  auto is_control = [](char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); };
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  for (char32_t c : decode(s)) {
    if (is_control(c) || is_space(c)) {
      // The space is only noted here and written before the next visible character. Leading white
      // space is dropped because `out` is still empty, and trailing white space because nothing
      // follows it.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    append_utf8(out, c);
  }
  return out;
}

std::string collapse_line_breaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Works on bytes: CR and LF never occur inside a multi-byte UTF-8 sequence. Breaks at either end
  // also leave a space, and spaces next to a break are kept, unlike in one_line.
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\r' || s[i] == '\n') {
      out += ' ';
      while (i < s.size() && (s[i] == '\r' || s[i] == '\n')) ++i;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  // Decode from both ends; white space in UTF-8 is at most 3 bytes.
  size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    size_t n = decode_one(s, b, cp);
    if (n == 0 || !is_space(cp)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    size_t n = decode_one(s, start, cp);
    // The sequence must end exactly at `e`. In a space followed by a stray 80 byte, `start` steps
    // back to the space, but its length 1 is not 2, so the trim stops and the bad byte stays.
    if (n != e - start || !is_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string_view trim_end(std::string_view s) {
  const std::string_view t = trim(s);
  // For text that is all white space, trim returns an empty view at the end of `s`, and the
  // subtraction below would then give back the whole text.
  if (t.empty()) return s.substr(0, 0);
  return s.substr(0, static_cast<size_t>(t.data() + t.size() - s.data()));
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t k = decode_one(s, i, cp);
    // A malformed sequence counts once per byte here, whereas decode merges a truncated one: E2 82
    // alone counts as 2 but decodes to one U+FFFD.
    i += k ? k : 1;
    ++n;
  }
  return n;
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) nl = s.size();
    std::string_view line = s.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Without a final LF, `nl` is the size and this moves past the end, which stops the loop.
    // "a\n\nb\n" gives "a", "" and "b"; empty text gives no lines.
    pos = nl + 1;
  }
  return out;
}

std::string_view valid_prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = decode_one(s, i, cp);
    if (n == 0) break;
    i += n;
  }
  return s.substr(0, i);
}

std::string_view frontmatter_body(std::string_view s) {
  if (!s.starts_with("---\n") && !s.starts_with("---\r\n")) return s;
  // The search starts behind the opening dashes so that they cannot match themselves. The line
  // break after the closing ones stays in the result: "---\na: 1\n---\nBody" gives "\nBody".
  size_t close = s.find("---", 3);
  if (close == std::string_view::npos) return s;
  return s.substr(close + 3);
}

std::optional<int64_t> parse_int64(std::string_view t) {
  size_t digits_from = 0;
  // from_chars does not accept a plus, so it is removed first. The minus branch is then skipped,
  // which makes "+-5" fail the digit check.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  else if (!t.empty() && t.front() == '-') digits_from = 1;  // from_chars reads the minus itself
  if (t.size() == digits_from) return std::nullopt;
  for (size_t i = digits_from; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Values beyond 64 bits are refused rather than clamped.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Long enough for any double in fixed notation (309 digits before the
// point) with the decimals callers ask for.
constexpr size_t kDecimalBuffer = 400;

std::string fixed_decimal(double v, int decimals) {
  char buf[kDecimalBuffer];
  // At the largest magnitudes a sign, 309 digits and the point leave room for 89 decimals; a
  // result that does not fit gives "0". to_chars writes no terminating null, hence the length
  // taken from `r.ptr`.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string shortest_decimal(double v) {
  char buf[kDecimalBuffer];
  // Very small values fit as well: 5e-324 takes 326 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::optional<double> parse_double(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // from_chars would read a minus left after the plus, so "+-1" has to be refused here.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Requiring the whole input to be used rejects "0,8", where reading stops at the comma, and
  // "1e"; an out-of-range value such as "1e999" fails through `ec`.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Bytes are copied unrepaired, and each byte that starts no valid sequence uses up one of
// `max_chars`. The limit counts code points, so a letter can be parted from a combining mark
// behind it.
std::string truncate_chars(std::string_view s, size_t max_chars) {
  size_t i = 0, n = 0;
  while (i < s.size() && n < max_chars) {
    char32_t cp;
    size_t k = decode_one(s, i, cp);
    i += k ? k : 1;
    ++n;
  }
  return std::string(s.substr(0, i));
}

}  // namespace qvx::text
