// The normalizers and pre-tokenizers a tokenizer.json names, each made
// into a function once at load.

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

#include "qvx_index/tokenizer/internal.h"
#include "util/text.h"

namespace qvx::qvx_index::tokenizer {
namespace {

// ---- characters ------------------------------------------------------------

template <typename Pred>
std::string filter_map(std::string_view s, Pred keep) {
  // The raw bytes of a kept character are copied rather than re-encoded from the code point. The
  // result can't be longer than the input, so one reserve is enough.
  std::string out;
  out.reserve(s.size());
  text::for_each_char(s, [&](char32_t cp, std::string_view raw) {
    if (keep(cp)) out.append(raw);
  });
  return out;
}

// The ASCII range 9 to 13 is tab, line feed, vertical tab, form feed and carriage return. The
// table lookup is left to characters from 0x80 up.
bool is_ws(char32_t c) { return c < 0x80 ? (c == ' ' || (c >= 9 && c <= 13)) : text::is_space(c); }
int category(char32_t c) { return u_charType(static_cast<UChar32>(c)); }
bool is_mn(char32_t c) { return category(c) == U_NON_SPACING_MARK; }
bool is_punct(char32_t c) {
  // ASCII goes by ispunct, which also takes in symbols such as '$', '+' and '<' that Unicode
  // doesn't class as punctuation. From 0x80 up the general category must be one of the P classes,
  // so a euro sign is not punctuation here.
  if (c < 0x80) return std::ispunct(static_cast<int>(c)) != 0;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}
// \w as Unicode regexes define it.
bool is_word(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) || c == '_';
  UChar32 u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) ||
         u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL);
}
// Beyond ASCII this means decimal digits (Nd), so fractions and Roman numeral characters don't
// count.
bool is_digit(char32_t c) { return c < 0x80 ? (c >= '0' && c <= '9') : category(c) == U_DECIMAL_DIGIT_NUMBER; }

// Takes text through UTF-16 and back. Malformed UTF-8 becomes U+FFFD in the conversion, and if ICU
// reports an error the input comes back unchanged.
std::string icu_normalize(std::string_view s, const icu::Normalizer2* n) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  UErrorCode st = U_ZERO_ERROR;
  icu::UnicodeString r = n->normalize(u, st);
  std::string out;
  if (U_FAILURE(st)) return std::string(s);
  r.toUTF8String(out);
  return out;
}

// The same, but text already in the form (nearly all text, and all ASCII
// text in every form) comes back without the round trip through UTF-16.
std::string normalize_form(std::string_view s, const icu::Normalizer2* n) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) return std::string(s);
  // The bytes before i are ASCII, so the rest alone decides whether the text is valid. Ill-formed
  // text skips the quick check and goes to icu_normalize, so it can't be returned as it stands.
  if (text::is_valid_utf8(s.substr(i))) {
    UErrorCode st = U_ZERO_ERROR;
    if (n->isNormalizedUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), st) && U_SUCCESS(st))
      return std::string(s);
  }
  return icu_normalize(s, n);
}

// A regex over UTF-8 whose match positions are byte offsets.
class Regex {
 public:
  // Handed out as a shared_ptr because the closures that use it are copied, and the copies then
  // share one compiled pattern.
  static Result<std::shared_ptr<Regex>> compile(const std::string& pattern) {
    UErrorCode st = U_ZERO_ERROR;
    UParseError pe;
    auto* p = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, pe, st);
    if (U_FAILURE(st)) return err("invalid regex in tokenizer: " + pattern);
    auto r = std::make_shared<Regex>();
    r->pattern_.reset(p);
    return r;
  }
  // Calls f(begin, end) for each non-empty match, left to right.
  void matches(std::string_view s, const std::function<void(size_t, size_t)>& f) const {
    // One status runs through both set-up calls. ICU functions do nothing once it holds a failure,
    // so the single check below covers both, and on failure the text counts as having no matches.
    UErrorCode st = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &st);
    // The compiled pattern doesn't change while matching; the search position lives in the
    // matcher. A new one for each call is what lets this method be const.
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(st));
    if (U_FAILURE(st)) {
      utext_close(ut);
      return;
    }
    m->reset(ut);
    while (m->find(st) && U_SUCCESS(st)) {
      // The native index of a UTF-8 UText is a byte offset, so b and e can be used directly on s.
      // With "éa", a match of "a" is reported as (2, 3).
      int64_t b = m->start64(st), e = m->end64(st);
      if (e > b) f(static_cast<size_t>(b), static_cast<size_t>(e));
    }
    utext_close(ut);
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

// ---- normalizers and pre-tokenizers ---------------------------------------

enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// An absent key gives the caller's default, which differs by type: Punctuation passes Isolated and
// Split passes Removed. An unknown name is an error, so it stops the load instead of changing how
// text is split.
Result<Behavior> behavior_of(const json& j, Behavior dflt) {
  if (!j.contains("behavior")) return dflt;
  std::string b = j["behavior"].get<std::string>();
  if (b == "Removed") return Behavior::Removed;
  if (b == "Isolated") return Behavior::Isolated;
  if (b == "MergedWithPrevious") return Behavior::MergedWithPrevious;
  if (b == "MergedWithNext") return Behavior::MergedWithNext;
  if (b == "Contiguous") return Behavior::Contiguous;
  return err("unsupported split behavior: " + b);
}

// Splits each piece at the spans `find` reports, as `b` says. A piece is
// first cut into runs: each span one run, each stretch between spans one
// run. `invert` swaps which runs count as matches, so the spans become the
// kept pieces, each on its own even where two spans touch.
void split_pieces(std::vector<Piece>& pieces, Behavior b,
                  const std::function<void(std::string_view, std::vector<std::pair<size_t, size_t>>&)>& find,
                  bool invert = false) {
  std::vector<Piece> out;
  out.reserve(pieces.size() * 2);
  // These buffers are declared outside the loop and cleared for each piece, so their memory is
  // reused.
  std::vector<std::pair<size_t, size_t>> spans;
  // (begin, end, is_match) runs covering a piece, and the parts kept of it.
  std::vector<std::tuple<size_t, size_t, bool>> runs;
  std::vector<std::pair<size_t, size_t>> parts;
  for (auto& p : pieces) {
    spans.clear();
    runs.clear();
    parts.clear();
    // `find` must append byte spans in ascending order and without overlap. The walk below moves
    // pos to the end of each span and would otherwise produce runs that cover some bytes twice.
    find(p.text, spans);
    size_t pos = 0;
    for (auto [mb, me] : spans) {
      if (mb > pos) runs.emplace_back(pos, mb, invert);
      runs.emplace_back(mb, me, !invert);
      pos = me;
    }
    if (pos < p.text.size()) runs.emplace_back(pos, p.text.size(), invert);
    // Example: "a--b" with a span at each '-' gives the runs a, -, -, b. Removed yields a, b;
    // Isolated a, -, -, b; Contiguous a, --, b; MergedWithPrevious a-, -, b; MergedWithNext a, -,
    // -b.
    for (size_t r = 0; r < runs.size(); ++r) {
      auto [rb, re, m] = runs[r];
      switch (b) {
        case Behavior::Removed:
          if (!m) parts.emplace_back(rb, re);
          break;
        case Behavior::Isolated: parts.emplace_back(rb, re); break;
        case Behavior::Contiguous:
          // Neighbours of the same kind join; when inverted, that joins
          // touching spans too.
          if (r > 0 && std::get<2>(runs[r - 1]) == m) parts.back().second = re;
          else parts.emplace_back(rb, re);
          break;
        case Behavior::MergedWithPrevious:
          // A match joins what precedes it only if that is not itself a match, so of two touching
          // matches the second starts a part of its own.
          if (m && !parts.empty() && r > 0 && !std::get<2>(runs[r - 1])) parts.back().second = re;
          else parts.emplace_back(rb, re);
          break;
        case Behavior::MergedWithNext:
          if (!m && r > 0 && std::get<2>(runs[r - 1])) parts.back().second = re;
          else parts.emplace_back(rb, re);
          break;
      }
    }
    if (parts.size() == 1 && parts[0].first == 0 && parts[0].second == p.text.size()) {
      out.push_back(std::move(p));  // unchanged: no copy
      continue;
    }
    // A piece keeps at_start only if it begins at byte 0 of a piece that had it. When Removed
    // drops leading text, the first part left has pb > 0 and loses the mark. An empty piece has no
    // runs and so disappears here.
    for (auto [pb, pe] : parts)
      if (pe > pb) out.push_back(Piece{p.text.substr(pb, pe - pb), p.at_start && pb == 0});
  }
  pieces = std::move(out);
}

// Spans of single code points for which `pred` holds.
auto char_spans(std::function<bool(char32_t)> pred) {
  return [pred](std::string_view s, std::vector<std::pair<size_t, size_t>>& spans) {
    // The byte offset is kept by adding up the raw lengths, so it has to advance for characters
    // that don't match as well.
    size_t i = 0;
    text::for_each_char(s, [&](char32_t cp, std::string_view raw) {
      if (pred(cp)) spans.emplace_back(i, i + raw.size());
      i += raw.size();
    });
  };
}

// Spans of maximal runs of code points for which `pred` holds.
auto run_spans(std::function<bool(char32_t)> pred) {
  return [pred](std::string_view s, std::vector<std::pair<size_t, size_t>>& spans) {
    size_t i = 0;
    // True while the previous character matched. The last span is then extended rather than a new
    // one begun, so spans.back() is never reached with an empty list.
    bool open = false;
    text::for_each_char(s, [&](char32_t cp, std::string_view raw) {
      if (pred(cp)) {
        if (open) spans.back().second = i + raw.size();
        else spans.emplace_back(i, i + raw.size());
        open = true;
      } else {
        open = false;
      }
      i += raw.size();
    });
  };
}

// Gives each byte a printable character of its own, so any byte string can be written as text and
// mapped back. The table is built on the first call and shared afterwards.
const std::string& byte_unicode(uint8_t b) {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    int n = 0;
    for (int c = 0; c < 256; ++c) {
      // These bytes stand for the code point of the same number. The other 68 take 256 and up in
      // order: the space, byte 32, comes after 32 others and becomes 256 + 32 = U+0120, and byte
      // 173 comes last as U+0143.
      bool direct = (c >= 33 && c <= 126) || (c >= 161 && c <= 172) || (c >= 174 && c <= 255);
      char32_t cp = direct ? static_cast<char32_t>(c) : static_cast<char32_t>(256 + n++);
      text::append_utf8(t[c], cp);
    }
    return t;
  }();
  return table[b];
}

// The order of the alternatives matters. A single space goes with the word after it, and
// `\s+(?!\S)` gives back the last blank of a run for that purpose: "a  b" splits into "a", " " and
// " b".
const char* kGpt2Pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Returns regex source in both cases. A "Regex" entry is passed on as written, while a "String"
// entry has its special characters escaped so that it matches literally: "a.b" becomes "a\.b".
Result<std::string> pattern_of(const json& j) {
  const json& p = j.at("pattern");
  if (p.contains("Regex")) return p["Regex"].get<std::string>();
  if (p.contains("String")) {
    std::string s = p["String"].get<std::string>(), out;
    for (char c : s) {
      if (std::strchr("\\^$.|?*+()[]{}-#&~", c)) out.push_back('\\');
      out.push_back(c);
    }
    return out;
  }
  return err("unsupported pattern in tokenizer");
}

// A regex that matches runs of one ASCII character: `c`, `c+` or `c{n,}`,
// with c a letter, a digit, a space or an escaped punctuation mark.
struct CharRun {
  char c;
  size_t min;  // shortest run that matches
  bool whole;  // a match takes the whole run (else each character alone)
};

// Reads the regex source and returns nullopt for whatever it doesn't recognise, which sends the
// caller to the regex engine. " {2,}" gives c = ' ', min = 2, whole = true.
std::optional<CharRun> char_run_of(std::string_view p) {
  if (p.empty()) return std::nullopt;
  CharRun r{p[0], 1, false};
  size_t i = 1;
  if (p[0] == '\\') {
    // An escaped letter or digit, such as \s or \d, is a class or a reference and not one
    // character, so it's refused.
    if (p.size() < 2 || !std::ispunct(static_cast<unsigned char>(p[1]))) return std::nullopt;
    r.c = p[1];
    i = 2;
  } else if (!(std::isalnum(static_cast<unsigned char>(p[0])) || p[0] == ' ')) {
    return std::nullopt;
  }
  std::string_view q = p.substr(i);
  if (q.empty()) return r;
  if (q == "+") return CharRun{r.c, 1, true};
  // The shortest count form is "{2,}", four characters. Anything else left over, such as a second
  // letter or "{2,5}", is refused.
  if (q.size() < 4 || q.front() != '{' || q.substr(q.size() - 2) != ",}") return std::nullopt;
  size_t n = 0;
  for (char d : q.substr(1, q.size() - 3)) {
    // Testing n before the multiplication keeps it from overflowing: it can't pass 1000 * 10 + 9,
    // and one more digit after a value above 1000 gives up.
    if (d < '0' || d > '9' || n > 1000) return std::nullopt;
    n = n * 10 + static_cast<size_t>(d - '0');
  }
  if (n == 0) return std::nullopt;  // a match of zero characters is a case for the engine
  return CharRun{r.c, n, true};
}

// Works on bytes, which can't cut a character in two because an ASCII byte never occurs inside a
// multi-byte UTF-8 sequence. pos marks the end of the text already copied or replaced.
std::string replace_runs(std::string_view s, const CharRun& r, const std::string& content) {
  std::string out;
  size_t pos = 0;
  for (size_t i = s.find(r.c); i != std::string_view::npos; i = s.find(r.c, i)) {
    size_t e = i + 1;
    if (r.whole)
      while (e < s.size() && s[e] == r.c) ++e;
    // A run that is too short leaves pos alone, so it's copied with the next stretch. With min 2,
    // "a b   c" passes over the space at 1, replaces bytes 3 to 6 and gives "a b", the content,
    // then "c".
    if (e - i >= r.min) {
      if (out.empty()) out.reserve(s.size());
      out.append(s.substr(pos, i - pos));
      out.append(content);
      pos = e;
    }
    i = e;
  }
  // A replacement always moves pos past at least one character, so 0 means that nothing was
  // replaced.
  if (pos == 0) return std::string(s);
  out.append(s.substr(pos));
  return out;
}

// lit must not be empty: an empty one is found at pos without moving it, and the loop would never
// end. Matches don't overlap, so "aa" is replaced once in "aaa".
std::string replace_literal(std::string_view s, const std::string& lit, const std::string& content) {
  std::string out;
  size_t pos = 0;
  for (size_t i = s.find(lit); i != std::string_view::npos; i = s.find(lit, pos)) {
    out.append(s.substr(pos, i - pos));
    out.append(content);
    pos = i + lit.size();
  }
  if (pos == 0) return std::string(s);
  out.append(s.substr(pos));
  return out;
}

// Covers ideographs and not all East Asian scripts: kana and Hangul lie outside these ranges and
// stay joined to their neighbours.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

}  // namespace

// An empty Normalizer means that there is nothing to do. The Sequence branch tests for it and
// leaves it out, so the closure calls only real steps, in the listed order. The first step that
// fails to build fails the whole sequence.
Result<Normalizer> make_normalizer(const json& j) {
  if (j.is_null()) return Normalizer{};
  std::string type = j.at("type").get<std::string>();
  if (type == "Sequence") {
    std::vector<Normalizer> parts;
    for (const auto& n : j.at("normalizers")) {
      auto p = make_normalizer(n);
      if (!p.ok()) return p.take_error();
      if (*p) parts.push_back(*p);
    }
    return Normalizer([parts](std::string_view s) {
      std::string cur(s);
      for (const auto& p : parts) cur = p(cur);
      return cur;
    });
  }
  if (type == "Lowercase") return Normalizer([](std::string_view s) { return text::to_lower(s); });
  if (type == "NFC" || type == "NFD" || type == "NFKC" || type == "NFKD") {
    UErrorCode st = U_ZERO_ERROR;
    // ICU owns these instances and keeps them for the life of the process, so the closure can hold
    // the bare pointer.
    const icu::Normalizer2* n = type == "NFC"    ? icu::Normalizer2::getNFCInstance(st)
                                : type == "NFD"  ? icu::Normalizer2::getNFDInstance(st)
                                : type == "NFKC" ? icu::Normalizer2::getNFKCInstance(st)
                                                 : icu::Normalizer2::getNFKDInstance(st);
    if (U_FAILURE(st)) return err("ICU normalizer unavailable: " + type);
    return Normalizer([n](std::string_view s) { return normalize_form(s, n); });
  }
  // Removes marks that are characters of their own. A precomposed "é" is a letter and stays,
  // unless an earlier step such as NFD has split it.
  if (type == "StripAccents")
    return Normalizer([](std::string_view s) { return filter_map(s, [](char32_t c) { return !is_mn(c); }); });
  if (type == "Strip") {
    bool left = j.value("strip_left", true), right = j.value("strip_right", true);
    return Normalizer([left, right](std::string_view s) {
      // The trimmed view points into s, so pointer differences give byte offsets. For " a " with
      // the left side alone, b = 1 and e = 3, which leaves "a ".
      std::string_view t = text::trim(s);
      size_t b = left ? static_cast<size_t>(t.data() - s.data()) : 0;
      size_t e = right ? static_cast<size_t>(t.data() - s.data()) + t.size() : s.size();
      // For blank text the offsets are set without the position of the empty view. Three spaces
      // become empty if either side is stripped and stay as they are if neither is.
      if (t.empty()) b = left ? s.size() : 0, e = right ? b : s.size();
      return std::string(s.substr(b, e > b ? e - b : 0));
    });
  }
  if (type == "Prepend") {
    std::string pre = j.at("prepend").get<std::string>();
    return Normalizer([pre](std::string_view s) { return s.empty() ? std::string() : pre + std::string(s); });
  }
  if (type == "Replace") {
    auto pat = pattern_of(j);
    if (!pat.ok()) return pat.take_error();
    // Compiled even when a shortcut below is taken, so an invalid pattern is an error at load on
    // either path.
    auto re = Regex::compile(*pat);
    if (!re.ok()) return re.take_error();
    std::string content = j.at("content").get<std::string>();
    // The usual patterns (a literal string, or runs of one character such
    // as " {2,}") are replaced without the regex engine: it costs more
    // than all the rest of a chunk's normalisation.
    if (const json& p = j.at("pattern"); p.contains("String")) {
      std::string lit = p["String"].get<std::string>();
      // (A backslash is left to the engine, which reads it as an escape.)
      if (!lit.empty() && lit.find('\\') == std::string::npos)
        return Normalizer([lit, content](std::string_view s) { return replace_literal(s, lit, content); });
    } else if (auto run = char_run_of(*pat)) {
      return Normalizer([r = *run, content](std::string_view s) { return replace_runs(s, r, content); });
    }
    auto rx = *re;
    // The content is inserted as plain text: a "$1" in it is not expanded to a group. With no
    // match, pos stays 0 and the last append copies all of s.
    return Normalizer([rx, content](std::string_view s) {
      std::string out;
      size_t pos = 0;
      rx->matches(s, [&](size_t b, size_t e) {
        out.append(s.substr(pos, b - pos));
        out.append(content);
        pos = e;
      });
      out.append(s.substr(pos));
      return out;
    });
  }
  if (type == "BertNormalizer") {
    bool clean = j.value("clean_text", true), chinese = j.value("handle_chinese_chars", true);
    bool lower = j.value("lowercase", true);
    // A missing or null strip_accents follows lowercase; an explicit true or false overrides that.
    bool strip = j.contains("strip_accents") && !j["strip_accents"].is_null() ? j["strip_accents"].get<bool>() : lower;
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
    if (U_FAILURE(st)) return err("ICU normalizer unavailable: NFD");
    return Normalizer([=](std::string_view s) {
      std::string cur;
      cur.reserve(s.size());
      text::for_each_char(s, [&](char32_t c, std::string_view raw) {
        if (clean) {
          // U+FFFD needs naming because its category is a symbol, which the category test below
          // lets through.
          if (c == 0 || c == 0xFFFD) return;
          // This must come before the category test: tab, line feed and carriage return are
          // control characters and would be dropped there, joining the words on both sides. "a\tb"
          // becomes "a b".
          bool bert_ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || category(c) == U_SPACE_SEPARATOR;
          if (bert_ws) {
            cur.push_back(' ');
            return;
          }
          int gc = category(c);
          if (gc == U_CONTROL_CHAR || gc == U_FORMAT_CHAR || gc == U_UNASSIGNED || gc == U_PRIVATE_USE_CHAR ||
              gc == U_SURROGATE)
            return;
        }
        // The added spaces make a later split on white space give each ideograph a piece of its
        // own.
        if (chinese && is_cjk(c)) {
          cur.push_back(' ');
          cur.append(raw);
          cur.push_back(' ');
          return;
        }
        cur.append(raw);
      });
      // Decomposing first turns "é" into "e" and a combining mark, which the filter then drops.
      // The text is not recomposed, so it stays in decomposed form.
      if (strip) cur = filter_map(normalize_form(cur, nfd), [](char32_t c) { return !is_mn(c); });
      if (lower) cur = text::to_lower(cur);
      return cur;
    });
  }
  if (type == "Precompiled") {
    const json& m = j.at("precompiled_charsmap");
    if (m.is_null()) return Normalizer{};
    return make_precompiled(m.get<std::string>());
  }
  return err("unsupported normalizer: " + type);
}

// The functions built here rewrite the list of pieces in place, so in a Sequence each works on
// what the one before it left. As with normalizers, an empty one means no step and is skipped.
Result<PreTokenizer> make_pre_tokenizer(const json& j) {
  if (j.is_null()) return PreTokenizer{};
  std::string type = j.at("type").get<std::string>();
  if (type == "Sequence") {
    std::vector<PreTokenizer> parts;
    for (const auto& n : j.at("pretokenizers")) {
      auto p = make_pre_tokenizer(n);
      if (!p.ok()) return p.take_error();
      if (*p) parts.push_back(*p);
    }
    return PreTokenizer([parts](std::vector<Piece>& ps) {
      for (const auto& p : parts) p(ps);
    });
  }
  if (type == "WhitespaceSplit")
    return PreTokenizer([](std::vector<Piece>& ps) { split_pieces(ps, Behavior::Removed, run_spans(is_ws)); });
  if (type == "Whitespace") {
    // \w+|[^\w\s]+ : words and runs of other non-blank characters.
    return PreTokenizer([](std::vector<Piece>& ps) {
      split_pieces(ps, Behavior::Isolated, [](std::string_view s, std::vector<std::pair<size_t, size_t>>& spans) {
        size_t i = 0;
        int open = 0;  // 1 word run, 2 other run
        text::for_each_char(s, [&](char32_t cp, std::string_view raw) {
          int k = is_word(cp) ? 1 : is_ws(cp) ? 0 : 2;
          if (k != 0 && k == open) spans.back().second = i + raw.size();
          else if (k != 0) spans.emplace_back(i, i + raw.size());
          open = k;
          i += raw.size();
        });
      });
      // What lies between the runs is white space only: drop it.
      std::erase_if(ps, [](const Piece& p) {
        bool blank = true;
        text::for_each_char(p.text, [&](char32_t c, std::string_view) { blank = blank && is_ws(c); });
        return blank;
      });
    });
  }
  if (type == "BertPreTokenizer")
    return PreTokenizer([](std::vector<Piece>& ps) {
      // "hi, you" is first cut at the space into "hi," and "you"; the second split then makes
      // "hi", "," and "you".
      split_pieces(ps, Behavior::Removed, run_spans(is_ws));
      split_pieces(ps, Behavior::Isolated, char_spans(is_punct));
    });
  if (type == "Punctuation") {
    auto b = behavior_of(j, Behavior::Isolated);
    if (!b.ok()) return b.take_error();
    Behavior bh = *b;
    return PreTokenizer([bh](std::vector<Piece>& ps) { split_pieces(ps, bh, char_spans(is_punct)); });
  }
  if (type == "Digits") {
    bool single = j.value("individual_digits", false);
    return PreTokenizer([single](std::vector<Piece>& ps) {
      // "a12" gives "a", "1", "2" with single digits and "a", "12" with runs.
      if (single) split_pieces(ps, Behavior::Isolated, char_spans(is_digit));
      else split_pieces(ps, Behavior::Isolated, run_spans(is_digit));
    });
  }
  if (type == "Metaspace") {
    std::string rep = j.value("replacement", std::string("\u2581"));
    std::string scheme = j.value("prepend_scheme", std::string());
    // Without a prepend_scheme, add_prefix_space decides between "always" and "never". Any scheme
    // other than "always" and "first" prepends nothing.
    if (scheme.empty()) scheme = j.value("add_prefix_space", true) ? "always" : "never";
    bool split = j.value("split", true);
    return PreTokenizer([rep, scheme, split](std::vector<Piece>& ps) {
      for (auto& p : ps) {
        std::string t;
        // Nothing is prepended to an empty piece (a text the normalizer
        // took away entirely): it stays empty and gives no token.
        bool prepend = !p.text.empty() && (scheme == "always" || (scheme == "first" && p.at_start));
        t.reserve(p.text.size() + 8 * rep.size());
        size_t pos = 0;
        for (size_t sp = p.text.find(' '); sp != std::string::npos; sp = p.text.find(' ', pos)) {
          t.append(p.text, pos, sp - pos);
          t += rep;
          pos = sp + 1;
        }
        t.append(p.text, pos);
        // Text that already starts with the replacement gets no second one: " hi" and "hi" both
        // end up with a single mark in front.
        if (prepend && t.compare(0, rep.size(), rep) != 0) t.insert(0, rep);
        p.text = std::move(t);
      }
      // An empty replacement must stop here, because the search below would find it at the same
      // place again without end.
      if (!split || rep.empty()) return;
      // Each replacement character begins a piece, with what follows it up
      // to the next one (the split MergedWithNext at each of them).
      std::vector<Piece> out;
      out.reserve(ps.size() * 8);
      for (auto& p : ps) {
        const std::string_view t = p.text;
        if (t.empty()) continue;
        size_t from = 0;
        // A mark at the start of the piece has i == from and makes no cut, so no empty piece
        // arises. For two marks followed by "a", the second mark cuts, giving one mark alone and
        // then the mark with "a".
        for (size_t i = t.find(rep); i != std::string_view::npos; i = t.find(rep, i + rep.size()))
          if (i > from) {
            out.push_back(Piece{std::string(t.substr(from, i - from)), p.at_start && from == 0});
            from = i;
          }
        if (from == 0) out.push_back(std::move(p));
        else out.push_back(Piece{std::string(t.substr(from)), false});
      }
      ps = std::move(out);
    });
  }
  if (type == "ByteLevel") {
    bool prefix = j.value("add_prefix_space", true), use_regex = j.value("use_regex", true);
    auto re = Regex::compile(kGpt2Pattern);
    if (!re.ok()) return re.take_error();
    auto rx = *re;
    return PreTokenizer([prefix, use_regex, rx](std::vector<Piece>& ps) {
      // The space goes before each non-empty piece that lacks one, whatever its at_start says.
      if (prefix)
        for (auto& p : ps)
          if (!p.text.empty() && p.text[0] != ' ') p.text = " " + p.text;
      if (use_regex)
        split_pieces(ps, Behavior::Isolated, [rx](std::string_view s, std::vector<std::pair<size_t, size_t>>& spans) {
          rx->matches(s, [&](size_t b, size_t e) { spans.emplace_back(b, e); });
        });
      // This has to follow the regex split. The pattern looks for real spaces and letters, and
      // after the mapping a space is U+0120, which is itself a letter.
      for (auto& p : ps) {
        std::string t;
        for (unsigned char c : p.text) t += byte_unicode(c);
        p.text = std::move(t);
      }
    });
  }
  if (type == "Split") {
    auto pat = pattern_of(j);
    if (!pat.ok()) return pat.take_error();
    auto re = Regex::compile(*pat);
    if (!re.ok()) return re.take_error();
    // Pattern and behavior are both checked while loading, so the closure has no error to report
    // when it runs.
    auto b = behavior_of(j, Behavior::Removed);
    if (!b.ok()) return b.take_error();
    bool invert = j.value("invert", false);
    auto rx = *re;
    Behavior bh = *b;
    return PreTokenizer([rx, bh, invert](std::vector<Piece>& ps) {
      split_pieces(
          ps, bh,
          [rx](std::string_view s, std::vector<std::pair<size_t, size_t>>& spans) {
            rx->matches(s, [&](size_t mb, size_t me) { spans.emplace_back(mb, me); });
          },
          invert);
    });
  }
  return err("unsupported pre_tokenizer: " + type);
}

}  // namespace qvx::qvx_index::tokenizer
