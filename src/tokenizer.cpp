/*
 * Turns text into token ids as a tokenizer.json describes. Parsing builds three parts from the
 * JSON: a normalizer, a pre-tokenizer and a model (WordPiece, Unigram or BPE), the first two as
 * plain function objects that stay empty when nothing is configured. Encoding first cuts the raw
 * text at the added tokens; each stretch between them is normalized, split into pieces and handed
 * to the model piece by piece, which appends ids to one output vector. Offsets are byte offsets
 * into UTF-8 throughout. A parsed tokenizer is not changed by encoding; the scratch buffers and
 * the word cache belong to the thread.
 */
#include "tokenizer.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <atomic>
#include <unordered_map>

#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace qvx::tokenizer {
namespace {

// ---- UTF-8 helpers -------------------------------------------------------

// Decodes one code point at `i`; invalid bytes decode as U+FFFD of length 1.
size_t next_cp(std::string_view s, size_t i, char32_t& cp) {
  // `i` must be below s.size(). The returned length is at least 1 even for bad bytes, so loops
  // that add it to `i` always advance.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  // The lead byte gives the length: 0xC3 means 2, 0xE4 means 3. A lone continuation byte (0x80 to
  // 0xBF) gives 0, and a sequence cut off by the end of the text is treated the same way, so
  // nothing is read past the end.
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  // Removes the length marker of the lead byte: for n = 2 the mask is 0x1F, for n = 3 it is 0x0F.
  // Each following byte then adds six bits, so C3 A9 becomes 3 << 6 | 0x29 = 0xE9.
  char32_t v = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    v = v << 6 | (c & 0x3F);
  }
  cp = v;
  return n;
}

// Hands f the code point and the raw bytes it came from. Callers that copy `raw` keep invalid
// bytes as they were, although the code point they see is U+FFFD.
template <typename F>
void for_each_cp(std::string_view s, F f) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = next_cp(s, i, cp);
    f(cp, s.substr(i, n));
    i += n;
  }
}

// Keeps the raw bytes of the code points that `keep` accepts and drops the rest; nothing is
// converted.
template <typename Pred>
std::string filter_map(std::string_view s, Pred keep) {
  std::string out;
  out.reserve(s.size());
  for_each_cp(s, [&](char32_t cp, std::string_view raw) {
    if (keep(cp)) out.append(raw);
  });
  return out;
}

// The ASCII part is blank plus 9 to 13 (tab to carriage return), tested first because most text is
// decided there without a Unicode lookup.
bool is_ws(char32_t c) { return c < 0x80 ? (c == ' ' || (c >= 9 && c <= 13)) : text::is_space(c); }
int category(char32_t c) { return u_charType(static_cast<UChar32>(c)); }
bool is_mn(char32_t c) { return category(c) == U_NON_SPACING_MARK; }
// In ASCII this is wider than the Unicode punctuation classes: std::ispunct also takes symbols
// such as "$", "+" and "=". Beyond ASCII just the P categories count, so a currency sign like "€"
// is not punctuation here.
bool is_punct(char32_t c) {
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
// Beyond ASCII just decimal digits (Nd) count; a superscript two or a Roman numeral sign is not a
// digit here.
bool is_digit(char32_t c) { return c < 0x80 ? (c >= '0' && c <= '9') : category(c) == U_DECIMAL_DIGIT_NUMBER; }

// If ICU fails, the text comes back unnormalized rather than being lost, so callers have no error
// to handle.
std::string icu_normalize(std::string_view s, const icu::Normalizer2* n) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  UErrorCode st = U_ZERO_ERROR;
  icu::UnicodeString r = n->normalize(u, st);
  std::string out;
  if (U_FAILURE(st)) return std::string(s);
  r.toUTF8String(out);
  return out;
}

// A regex over UTF-8 whose match positions are byte offsets.
class Regex {
 public:
  // The compiled pattern is shared by pointer because the function objects that hold it get
  // copied. A pattern ICU rejects becomes an error that quotes it.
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
    // A new matcher is made for each call, as a matcher carries search state while the pattern
    // does not; that lets one const Regex serve several callers at once.
    UErrorCode st = U_ZERO_ERROR;
    // ICU reads the UTF-8 bytes in place through the UText, which is why start64 and end64 are
    // byte offsets and need no conversion. `s` has to stay alive and unchanged until the loop is
    // done.
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &st);
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(st));
    if (U_FAILURE(st)) {
      utext_close(ut);
      return;
    }
    m->reset(ut);
    while (m->find(st) && U_SUCCESS(st)) {
      int64_t b = m->start64(st), e = m->end64(st);
      // Patterns such as "x*" match the empty string between characters; those matches are
      // dropped, so callers can rely on begin < end.
      if (e > b) f(static_cast<size_t>(b), static_cast<size_t>(e));
    }
    utext_close(ut);
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

// ---- a byte trie over the vocabulary --------------------------------------

class ByteTrie {
 public:
  // Takes (key, id) pairs in any order. For "a", "ab" and "b" the root 0 gets children 1 ("a") and
  // 2 ("b") next to each other, and node 1 then gets child 3 ("ab"). An empty key would put its
  // value on the root, which `prefixes` never reports.
  void build(std::vector<std::pair<std::string, uint32_t>> entries) {
    std::sort(entries.begin(), entries.end());
    // Breadth-first over ranges of the sorted keys that share a prefix: a
    // node's children are appended side by side as its range is split by
    // the next byte, with no per-node lists (the vocabularies are large).
    // Of equal keys the first in order (the smallest id) keeps the value.
    nodes_.assign(1, Node{});
    // labels_ runs parallel to nodes_: labels_[n] is the byte that leads to node n. The root's
    // entry is a filler that keeps the two aligned.
    labels_.assign(1, 0);
    dense_.clear();
    struct Range {
      uint32_t node;
      size_t begin, end, depth;
    };
    std::deque<Range> queue{{0, 0, entries.size(), 0}};
    while (!queue.empty()) {
      const Range r = queue.front();
      queue.pop_front();
      size_t i = r.begin;
      // Sorting puts a key that ends at this depth before the longer ones sharing its prefix, so
      // the node's own value can only be at the front of the range. The loop below then skips its
      // duplicates, which have no next byte to read.
      if (i < r.end && entries[i].first.size() == r.depth) nodes_[r.node].value = entries[i].second;
      while (i < r.end && entries[i].first.size() == r.depth) ++i;
      // The children are appended from here on without a gap, because no other node's children are
      // added while this range is being split. Lookups depend on that: child k is first + k.
      const auto first = static_cast<uint32_t>(nodes_.size());
      // Needs 16 bits: a node can have 256 children, one more than a byte can count.
      uint16_t count = 0;
      while (i < r.end) {
        const auto c = static_cast<unsigned char>(entries[i].first[r.depth]);
        size_t g = i;
        while (g < r.end && static_cast<unsigned char>(entries[g].first[r.depth]) == c) ++g;
        queue.push_back({static_cast<uint32_t>(nodes_.size()), i, g, r.depth + 1});
        nodes_.push_back(Node{});
        labels_.push_back(c);
        ++count;
        i = g;
      }
      // The node is indexed again rather than held by reference, since the push_back calls above
      // may have moved nodes_.
      nodes_[r.node].first = first;
      nodes_[r.node].count = count;
    }
    // Nodes with many children (the root, the word-start marker) are met by
    // almost every lookup: give them a direct table instead of a search.
    for (uint32_t n = 0; n < nodes_.size(); ++n) {
      Node& nd = nodes_[n];
      if (nd.count <= kDenseFrom) continue;
      // The row number is the count of rows so far. A row has 256 slots, one for each byte value,
      // filled with kNone so that a byte without a child reads as "no child". With kDenseFrom = 16
      // a node needs at least 17 children to get a row.
      nd.dense = static_cast<uint32_t>(dense_.size() / 256);
      dense_.resize(dense_.size() + 256, kNone);
      for (uint32_t k = 0; k < nd.count; ++k) dense_[nd.dense * 256 + labels_[nd.first + k]] = nd.first + k;
    }
  }
  // f(byte length, id) for every entry that is a prefix of s, shortest first.
  template <typename F>
  void prefixes(std::string_view s, F f) const {
    // Starts at the root, so `build` must have run before. The walk stops at the first byte
    // without a child, which bounds the cost by the longest entry and not by the length of s.
    uint32_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      n = child(n, static_cast<uint8_t>(s[i]));
      if (n == kNone) return;
      if (nodes_[n].value != kNone) f(i + 1, nodes_[n].value);
    }
  }
  // The one marker for "nothing": no value on a node, no dense row, no child. It is therefore not
  // usable as an id.
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

 private:
  static constexpr uint16_t kDenseFrom = 16;
  struct Node {
    // Index of the first child; it means something only when count is above 0.
    uint32_t first = 0;
    uint32_t value = kNone;
    uint32_t dense = kNone;  // row of dense_ when the node has many children
    uint16_t count = 0;
  };
  // Uses the direct table if the node has one, otherwise searches the few child labels. A leaf has
  // an empty label range, so the search ends at once with kNone.
  uint32_t child(uint32_t n, uint8_t c) const {
    const Node& nd = nodes_[n];
    if (nd.dense != kNone) return dense_[nd.dense * 256 + c];
    const uint8_t* b = labels_.data() + nd.first;
    const uint8_t* e = b + nd.count;
    const uint8_t* it = std::find(b, e, c);
    if (it == e || *it != c) return kNone;
    return nd.first + static_cast<uint32_t>(it - b);
  }
  std::vector<Node> nodes_;
  std::vector<uint8_t> labels_;
  std::vector<uint32_t> dense_;
};

// ---- Precompiled (SentencePiece's compiled normalisation rules) ------------

class Precompiled {
 public:
  // Decodes the base64 text, then cuts it up: 4 bytes with the trie's size in bytes, the trie as
  // 32-bit units, and the replacement texts, each ended by a NUL. The numbers are copied in the
  // machine's byte order.
  static Result<Precompiled> from_base64(const std::string& b64) {
    std::string bytes;
    // `bits` is how many bits beyond one full byte are waiting, so -8 means none. For "TWFu": T
    // leaves -2, W brings 4 and emits 1238 >> 4 = 77 ("M"), F brings 2 and emits "a", u brings 0
    // and emits "n". Characters outside the alphabet, such as "=" and line breaks, are skipped.
    int val = 0, bits = -8;
    for (unsigned char c : b64) {
      int d;
      if (c >= 'A' && c <= 'Z') d = c - 'A';
      else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
      else if (c >= '0' && c <= '9') d = c - '0' + 52;
      else if (c == '+') d = 62;
      else if (c == '/') d = 63;
      else continue;
      val = (val << 6) + d;
      bits += 6;
      if (bits >= 0) {
        bytes.push_back(static_cast<char>((val >> bits) & 0xFF));
        bits -= 8;
      }
    }
    if (bytes.size() < 4) return err("precompiled_charsmap too short");
    uint32_t trie_size;
    std::memcpy(&trie_size, bytes.data(), 4);
    // Comparing with size - 4 avoids adding to an untrusted number; the check above ensures that
    // the subtraction cannot wrap.
    if (trie_size % 4 != 0 || trie_size > bytes.size() - 4) return err("precompiled_charsmap malformed");
    Precompiled p;
    p.units_.resize(trie_size / 4);
    std::memcpy(p.units_.data(), bytes.data() + 4, trie_size);
    p.normalized_ = bytes.substr(4 + trie_size);
    // A size of 0 passes the check above, but `transform` reads units_[0] without asking, so an
    // empty trie has to be refused here.
    if (p.units_.empty()) return err("precompiled_charsmap malformed");
    return p;
  }
  // The replacement of the shortest rule that is a prefix of `chunk`.
  std::optional<std::string_view> transform(std::string_view chunk) const {
    // Walks a double-array trie: the position is XORed with the input byte, and the unit found
    // there must carry that byte as its label, otherwise there is no such path. Each position is
    // checked against the array before it is read.
    size_t pos = 0;
    uint32_t unit = units_[0];
    pos ^= offset(unit);
    for (unsigned char c : chunk) {
      if (c == 0) break;
      pos ^= c;
      if (pos >= units_.size()) return std::nullopt;
      unit = units_[pos];
      if (label(unit) != c) return std::nullopt;
      pos ^= offset(unit);
      if (pos >= units_.size()) return std::nullopt;
      // Bit 8 says that a rule ends here; the unit at the new position then holds the start of its
      // text in normalized_. Returning at once is what makes the shortest rule win.
      if ((unit >> 8) & 1) {
        size_t v = units_[pos] & 0x7FFFFFFFu;
        if (v >= normalized_.size()) return std::nullopt;
        size_t e = normalized_.find('\0', v);
        if (e == std::string::npos) e = normalized_.size();
        // The view points into normalized_ and lives as long as this object. An empty view is a
        // real result, a rule that deletes its input, and differs from nullopt, which means that
        // no rule applies.
        return std::string_view(normalized_).substr(v, e - v);
      }
    }
    return std::nullopt;
  }
  std::string apply(std::string_view s) const {
    std::string out;
    out.reserve(s.size());
    auto per_char = [&](std::string_view g) {
      for_each_cp(g, [&](char32_t, std::string_view raw) {
        if (auto t = transform(raw)) out.append(*t);
        else out.append(raw);
      });
    };
    // A cluster under 6 bytes is first looked up as a whole, so that a rule for a base letter with
    // its mark can apply. If none does, or the cluster is longer, its code points are looked up
    // one by one and those without a rule are copied.
    auto grapheme = [&](std::string_view g) {
      if (g.size() < 6) {
        if (auto t = transform(g)) {
          out.append(*t);
          return;
        }
      }
      per_char(g);
    };
    // ASCII other than CR is a grapheme of its own; only the rest needs ICU.
    size_t i = 0;
    // Alternates between plain ASCII stretches and runs that need ICU. For "aé b" the first run is
    // "aé " with cuts 0, 1, 3, 4; the last cluster (the blank) is held back, "a" and "é" are
    // handled, and the next round takes " b" as plain ASCII.
    while (i < s.size()) {
      size_t j = i;
      while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80 && s[j] != '\r') ++j;
      // The last ASCII character may begin a cluster with what follows.
      if (j < s.size() && j > i) --j;
      for (size_t k = i; k < j; ++k) grapheme(s.substr(k, 1));
      if (j >= s.size()) break;
      // The run takes in CR and LF along with the non-ASCII bytes, because CR LF forms one cluster
      // and must not be cut between the two.
      size_t e = j + 1;
      while (e < s.size() && (static_cast<unsigned char>(s[e]) >= 0x80 || s[e] == '\r' || s[e] == '\n')) ++e;
      if (e < s.size()) ++e;  // include one ASCII character for a cluster across the edge
      std::string_view run = s.substr(j, e - j);
      // The cuts include both ends of the run, so n clusters give n + 1 cuts. More than 2 cuts
      // means at least two clusters, and then the held-back one starts above 0; that guarantees
      // that `i` moves forward.
      std::vector<size_t> cuts = graphemes(run);
      // Keep the last cluster for the next round unless the run reaches the end.
      size_t stop = e < s.size() && cuts.size() > 2 ? cuts[cuts.size() - 2] : run.size();
      for (size_t c = 0; c + 1 < cuts.size() && cuts[c] < stop; ++c) grapheme(run.substr(cuts[c], cuts[c + 1] - cuts[c]));
      i = j + stop;
    }
    return out;
  }

 private:
  // Bit 31 is kept in the label on purpose: a unit with that bit set can never equal an input
  // byte, so a value unit is not mistaken for a step in the trie.
  static uint32_t label(uint32_t u) { return u & ((1u << 31) | 0xFF); }
  // The distance to the children sits in the bits from 10 up. With bit 9 set it is shifted left by
  // 8 more (512 >> 6 = 8): a stored 3 then means 768, otherwise 3.
  static uint32_t offset(uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); }
  // Byte offsets of the cluster boundaries, beginning with 0 and ending with s.size(). If ICU
  // fails the whole text counts as one cluster, which keeps that promise to `apply`.
  static std::vector<size_t> graphemes(std::string_view s) {
    std::vector<size_t> cuts;
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), st));
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &st);
    if (U_FAILURE(st)) {
      utext_close(ut);
      return {0, s.size()};
    }
    bi->setText(ut, st);
    for (int32_t p = bi->first(); p != icu::BreakIterator::DONE; p = bi->next()) cuts.push_back(static_cast<size_t>(p));
    utext_close(ut);
    if (cuts.empty() || cuts.back() != s.size()) cuts.push_back(s.size());
    return cuts;
  }
  std::vector<uint32_t> units_;
  std::string normalized_;
};

// ---- pipeline pieces -----------------------------------------------------

using Normalizer = std::function<std::string(std::string_view)>;

// The unit that pre-tokenizers split and rewrite. After them, a piece is what the model gets as a
// word.
struct Piece {
  std::string text;
  bool at_start = false;  // begins at offset 0 of the whole input
};
using PreTokenizer = std::function<void(std::vector<Piece>&)>;

// For "a--b" with each "-" as a match of its own: Removed gives "a", "b"; Isolated "a", "-", "-",
// "b"; MergedWithPrevious "a-", "-", "b"; MergedWithNext "a", "-", "-b"; Contiguous "a", "--",
// "b".
enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// A missing key gives the caller's default, which differs between steps; an unknown name is an
// error and does not fall back to it.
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

// Splits each piece at the spans `find` reports, as `b` says.
void split_pieces(std::vector<Piece>& pieces, Behavior b,
                  const std::function<void(std::string_view, std::vector<std::pair<size_t, size_t>>&)>& find) {
  // `find` must report its spans in ascending order without overlap, as byte offsets into the
  // piece. The buffers are declared outside the loop so that their memory is reused from piece to
  // piece.
  std::vector<Piece> out;
  out.reserve(pieces.size() * 2);
  std::vector<std::pair<size_t, size_t>> spans;
  // (begin, end, is_match) runs covering a piece, and the parts kept of it.
  std::vector<std::tuple<size_t, size_t, bool>> runs;
  std::vector<std::pair<size_t, size_t>> parts;
  for (auto& p : pieces) {
    spans.clear();
    runs.clear();
    parts.clear();
    find(p.text, spans);
    size_t pos = 0;
    // Fills the gaps between matches with non-match runs, so the runs cover the piece without
    // holes. The merging cases below rely on that: extending the last part to `re` stays
    // contiguous because the previous run ended at `rb`.
    for (auto [mb, me] : spans) {
      if (mb > pos) runs.emplace_back(pos, mb, false);
      runs.emplace_back(mb, me, true);
      pos = me;
    }
    if (pos < p.text.size()) runs.emplace_back(pos, p.text.size(), false);
    for (size_t r = 0; r < runs.size(); ++r) {
      auto [rb, re, m] = runs[r];
      switch (b) {
        case Behavior::Removed:
          if (!m) parts.emplace_back(rb, re);
          break;
        case Behavior::Isolated: parts.emplace_back(rb, re); break;
        case Behavior::Contiguous:
          if (m && !parts.empty() && r > 0 && std::get<2>(runs[r - 1])) parts.back().second = re;
          else parts.emplace_back(rb, re);
          break;
        case Behavior::MergedWithPrevious:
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
    // Empty parts are dropped. at_start passes on only to a part that begins at offset 0: if a
    // leading blank was removed, the first part left is no longer at the start of the input.
    for (auto [pb, pe] : parts)
      if (pe > pb) out.push_back(Piece{p.text.substr(pb, pe - pb), p.at_start && pb == 0});
  }
  pieces = std::move(out);
}

// Spans of single code points for which `pred` holds.
auto char_spans(std::function<bool(char32_t)> pred) {
  return [pred](std::string_view s, std::vector<std::pair<size_t, size_t>>& spans) {
    size_t i = 0;
    for_each_cp(s, [&](char32_t cp, std::string_view raw) {
      if (pred(cp)) spans.emplace_back(i, i + raw.size());
      i += raw.size();
    });
  };
}

// Spans of maximal runs of code points for which `pred` holds.
auto run_spans(std::function<bool(char32_t)> pred) {
  return [pred](std::string_view s, std::vector<std::pair<size_t, size_t>>& spans) {
    size_t i = 0;
    // Tells whether the previous code point was a hit, in which case the last span is extended
    // instead of a new one being opened.
    bool open = false;
    for_each_cp(s, [&](char32_t cp, std::string_view raw) {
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

// Maps a byte to a visible character so that a vocabulary of printable strings can stand for
// arbitrary bytes. The mapping is one to one, and the table is built once, on first use.
const std::string& byte_unicode(uint8_t b) {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    int n = 0;
    for (int c = 0; c < 256; ++c) {
      // These printable bytes stand for themselves. The others are numbered from U+0100 in byte
      // order: a line feed (10) becomes U+010A and a blank (32) becomes U+0120. Changing a range
      // would shift the later numbers and break the match with the vocabulary.
      bool direct = (c >= 33 && c <= 126) || (c >= 161 && c <= 172) || (c >= 174 && c <= 255);
      char32_t cp = direct ? static_cast<char32_t>(c) : static_cast<char32_t>(256 + n++);
      text::append_utf8(t[c], cp);
    }
    return t;
  }();
  return table[b];
}

// Alternatives are tried from left to right. A word takes one blank before it along, and
// `\s+(?!\S)` leaves the last blank of a run to the next word: "a  b" gives "a", " ", " b".
const char* kGpt2Pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

Result<std::string> pattern_of(const json& j) {
  const json& p = j.at("pattern");
  if (p.contains("Regex")) return p["Regex"].get<std::string>();
  if (p.contains("String")) {
    std::string s = p["String"].get<std::string>(), out;
    // A "String" pattern is literal text, so characters with a meaning in a regex are escaped:
    // "a.b" becomes "a\.b". A "Regex" pattern is passed on untouched above.
    for (char c : s) {
      if (std::strchr("\\^$.|?*+()[]{}-#&~", c)) out.push_back('\\');
      out.push_back(c);
    }
    return out;
  }
  return err("unsupported pattern in tokenizer");
}

// Ideograph blocks only. Kana and Hangul lie outside these ranges, so BertNormalizer puts no
// blanks around them.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Builds a function from the JSON description, calling itself for a Sequence. An empty function
// means "nothing to do", and callers must test for it before calling. Missing keys read with at()
// throw, which Tokenizer::parse turns into an error.
Result<Normalizer> make_normalizer(const json& j) {
  if (j.is_null()) return Normalizer{};
  std::string type = j.at("type").get<std::string>();
  if (type == "Sequence") {
    std::vector<Normalizer> parts;
    for (const auto& n : j.at("normalizers")) {
      auto p = make_normalizer(n);
      if (!p.ok()) return p.take_error();
      // Steps that do nothing are left out, because calling an empty std::function throws.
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
    // These instances are owned by ICU and live on, so the lambda can keep the bare pointer.
    const icu::Normalizer2* n = type == "NFC"    ? icu::Normalizer2::getNFCInstance(st)
                                : type == "NFD"  ? icu::Normalizer2::getNFDInstance(st)
                                : type == "NFKC" ? icu::Normalizer2::getNFKCInstance(st)
                                                 : icu::Normalizer2::getNFKDInstance(st);
    if (U_FAILURE(st)) return err("ICU normalizer unavailable: " + type);
    return Normalizer([n](std::string_view s) { return icu_normalize(s, n); });
  }
  // Removes separate marks and does not decompose: a precomposed "é" passes unchanged unless an
  // earlier step such as NFD has split it.
  if (type == "StripAccents")
    return Normalizer([](std::string_view s) { return filter_map(s, [](char32_t c) { return !is_mn(c); }); });
  if (type == "Strip") {
    bool left = j.value("strip_left", true), right = j.value("strip_right", true);
    return Normalizer([left, right](std::string_view s) {
      std::string_view t = text::trim(s);
      // The trimmed view gives both ends at once, and each side is used only if it is switched on.
      // With strip_left alone, "  ab " has b = 2 and e = 5 and gives "ab ".
      size_t b = left ? static_cast<size_t>(t.data() - s.data()) : 0;
      size_t e = right ? static_cast<size_t>(t.data() - s.data()) + t.size() : s.size();
      // For text that is blank throughout, the offsets are set by hand: stripping on either side
      // leaves nothing, and with both sides off the text stays as it is.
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
    auto re = Regex::compile(*pat);
    if (!re.ok()) return re.take_error();
    std::string content = j.at("content").get<std::string>();
    auto rx = *re;
    return Normalizer([rx, content](std::string_view s) {
      std::string out;
      size_t pos = 0;
      // Copies the text between matches and puts `content` in place of each match. It is inserted
      // as literal text; group references in it are not expanded.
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
    // When strip_accents is absent or null it follows `lowercase`; an explicit true or false wins.
    bool strip = j.contains("strip_accents") && !j["strip_accents"].is_null() ? j["strip_accents"].get<bool>() : lower;
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
    if (U_FAILURE(st)) return err("ICU normalizer unavailable: NFD");
    return Normalizer([=](std::string_view s) {
      std::string cur;
      cur.reserve(s.size());
      for_each_cp(s, [&](char32_t c, std::string_view raw) {
        if (clean) {
          // Invalid bytes decode as U+FFFD, so this drops them as well.
          if (c == 0 || c == 0xFFFD) return;
          // Has to come before the category test: tab, line feed and carriage return are control
          // characters and would be deleted below, joining the words on both sides.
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
        // Blanks on both sides make each ideograph a word of its own once the text is split at
        // white space: "中文" becomes " 中  文 ".
        if (chinese && is_cjk(c)) {
          cur.push_back(' ');
          cur.append(raw);
          cur.push_back(' ');
          return;
        }
        cur.append(raw);
      });
      // NFD first splits "é" into "e" and a combining mark, so that removing the marks leaves "e".
      // The text is not composed again afterwards.
      if (strip) cur = filter_map(icu_normalize(cur, nfd), [](char32_t c) { return !is_mn(c); });
      if (lower) cur = text::to_lower(cur);
      return cur;
    });
  }
  if (type == "Precompiled") {
    const json& m = j.at("precompiled_charsmap");
    if (m.is_null()) return Normalizer{};
    auto p = Precompiled::from_base64(m.get<std::string>());
    if (!p.ok()) return p.take_error();
    // Shared because std::function copies what it captures, and the tables would otherwise be
    // copied with it.
    auto shared = std::make_shared<Precompiled>(std::move(*p));
    return Normalizer([shared](std::string_view s) { return shared->apply(s); });
  }
  return err("unsupported normalizer: " + type);
}

// The counterpart of make_normalizer, with the same meaning of an empty function. The functions
// change the vector of pieces in place, and in a Sequence each step works on the pieces the step
// before left.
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
        for_each_cp(s, [&](char32_t cp, std::string_view raw) {
          // Sorts a character into word (1), white space (0) or other (2). A span grows while the
          // kind stays the same, so "ab, c" gives the spans "ab", "," and "c"; white space opens
          // none.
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
        for_each_cp(p.text, [&](char32_t c, std::string_view) { blank = blank && is_ws(c); });
        return blank;
      });
    });
  }
  if (type == "BertPreTokenizer")
    return PreTokenizer([](std::vector<Piece>& ps) {
      // White space goes first and is dropped; then punctuation marks are cut out one by one and
      // kept: "it's ok" gives "it", "'", "s", "ok".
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
    // With individual_digits "a12" gives "a", "1", "2"; without it "a", "12".
    bool single = j.value("individual_digits", false);
    return PreTokenizer([single](std::vector<Piece>& ps) {
      if (single) split_pieces(ps, Behavior::Isolated, char_spans(is_digit));
      else split_pieces(ps, Behavior::Isolated, run_spans(is_digit));
    });
  }
  if (type == "Metaspace") {
    std::string rep = j.value("replacement", std::string("\u2581"));
    std::string scheme = j.value("prepend_scheme", std::string());
    // Descriptions without prepend_scheme are read through add_prefix_space: true means "always",
    // false means "never".
    if (scheme.empty()) scheme = j.value("add_prefix_space", true) ? "always" : "never";
    bool split = j.value("split", true);
    return PreTokenizer([rep, scheme, split](std::vector<Piece>& ps) {
      for (auto& p : ps) {
        std::string t;
        t.reserve(p.text.size() + rep.size());
        for (char c : p.text) {
          if (c == ' ') t += rep;
          else t.push_back(c);
        }
        // With "first" the mark goes only before the piece that begins the whole input, which is
        // what at_start is carried along for: text following an added token gets none. The next
        // line avoids doubling a mark that is already there.
        bool prepend = scheme == "always" || (scheme == "first" && p.at_start);
        if (prepend && t.compare(0, rep.size(), rep) != 0) t = rep + t;
        p.text = std::move(t);
      }
      // The mark stays with the word after it: for the default mark, "▁a▁b" splits into "▁a" and
      // "▁b".
      if (split)
        split_pieces(ps, Behavior::MergedWithNext, [rep](std::string_view s, std::vector<std::pair<size_t, size_t>>& spans) {
          for (size_t i = s.find(rep); i != std::string_view::npos; i = s.find(rep, i + rep.size()))
            spans.emplace_back(i, i + rep.size());
        });
    });
  }
  if (type == "ByteLevel") {
    bool prefix = j.value("add_prefix_space", true), use_regex = j.value("use_regex", true);
    auto re = Regex::compile(kGpt2Pattern);
    if (!re.ok()) return re.take_error();
    auto rx = *re;
    return PreTokenizer([prefix, use_regex, rx](std::vector<Piece>& ps) {
      if (prefix)
        for (auto& p : ps)
          if (!p.text.empty() && p.text[0] != ' ') p.text = " " + p.text;
      if (use_regex)
        split_pieces(ps, Behavior::Isolated, [rx](std::string_view s, std::vector<std::pair<size_t, size_t>>& spans) {
          rx->matches(s, [&](size_t b, size_t e) { spans.emplace_back(b, e); });
        });
      // Works byte by byte, so a character of several bytes becomes several characters: "é" (C3
      // A9) turns into "Ã©".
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
    auto b = behavior_of(j, Behavior::Removed);
    if (!b.ok()) return b.take_error();
    bool invert = j.value("invert", false);
    auto rx = *re;
    Behavior bh = *b;
    return PreTokenizer([rx, bh, invert](std::vector<Piece>& ps) {
      split_pieces(ps, bh, [rx, invert](std::string_view s, std::vector<std::pair<size_t, size_t>>& spans) {
        rx->matches(s, [&](size_t mb, size_t me) { spans.emplace_back(mb, me); });
        // Inverted, the pattern describes what to keep apart and the text between the matches
        // becomes the spans. With `\d+` and Removed, "a12b" has the gaps "a" and "b", which are
        // dropped, and "12" remains.
        if (!invert) return;
        std::vector<std::pair<size_t, size_t>> gaps;
        size_t pos = 0;
        for (auto [mb, me] : spans) {
          if (mb > pos) gaps.emplace_back(pos, mb);
          pos = me;
        }
        if (pos < s.size()) gaps.emplace_back(pos, s.size());
        spans = std::move(gaps);
      });
    });
  }
  return err("unsupported pre_tokenizer: " + type);
}

// ---- models --------------------------------------------------------------

struct Model {
  virtual ~Model() = default;
  virtual void tokenize(std::string_view word, std::vector<uint32_t>& out) const = 0;
  std::unordered_map<std::string, uint32_t> vocab;
  std::optional<uint32_t> unk;
};

// The vocabulary's spelling of a raw byte, with two upper-case hex digits: 10 gives "<0x0A>".
std::string byte_token(unsigned char b) {
  static const char* hex = "0123456789ABCDEF";
  return std::string("<0x") + hex[b >> 4] + hex[b & 15] + ">";
}

// Greedy longest match: "unable" with "un" and "##able" in the vocabulary gives those two. `start`
// serves the beginning of the word, `cont` the rest, with its keys stored without the continuation
// prefix.
struct WordPiece : Model {
  ByteTrie start, cont;
  size_t max_chars = 100;
  void tokenize(std::string_view word, std::vector<uint32_t>& out) const override {
    // The limit counts characters, not bytes. A longer word becomes a single unknown token without
    // any matching.
    if (text::char_count(word) > max_chars) {
      if (unk) out.push_back(*unk);
      return;
    }
    // Remembers where this word's ids begin: if some later part has no match, its pieces so far
    // are taken back and the whole word becomes one unknown token.
    size_t mark = out.size(), pos = 0;
    while (pos < word.size()) {
      // The trie reports matches shortest first, so the last call leaves the longest one in
      // best_len and best.
      size_t best_len = 0;
      uint32_t best = 0;
      (pos == 0 ? start : cont).prefixes(word.substr(pos), [&](size_t len, uint32_t id) {
        best_len = len;
        best = id;
      });
      if (best_len == 0) {
        out.resize(mark);
        if (unk) out.push_back(*unk);
        return;
      }
      out.push_back(best);
      pos += best_len;
    }
  }
};

// Finds the split with the highest sum of scores. With "a" -1, "b" -2 and "ab" -2.5, the word "ab"
// reaches its end with -2.5 as one token and -3 as two, so "ab" wins.
struct Unigram : Model {
  ByteTrie trie;
  std::vector<double> scores;
  double unk_score = 0;
  bool byte_fallback = false;
  void tokenize(std::string_view word, std::vector<uint32_t>& out) const override {
    const size_t n = word.size();
    // best[e] describes the best way to cover the word up to byte e: its total score, where its
    // last token starts, and that token's id.
    struct Best {
      double score = -std::numeric_limits<double>::infinity();
      size_t from = 0;
      uint32_t id = 0;
      bool unknown = false;
    };
    // Scratch kept per thread: a chunk has hundreds of words.
    thread_local std::vector<Best> best;
    thread_local std::vector<std::pair<size_t, size_t>> spans;  // (from, to) of unknown or token
    thread_local std::vector<uint32_t> ids;
    thread_local std::vector<char> unknown;
    // The buffers survive between calls, so their old contents must be cleared first. There is one
    // entry more than bytes, since position n, the end, needs one too.
    best.assign(n + 1, Best{});
    spans.clear();
    ids.clear();
    unknown.clear();
    best[0].score = 0;
    for (size_t i = 0; i < n;) {
      char32_t cp;
      size_t clen = next_cp(word, i, cp);
      // No path ends at this position, so none can continue from it.
      if (best[i].score == -std::numeric_limits<double>::infinity()) {
        i += clen;
        continue;
      }
      bool single = false;
      trie.prefixes(word.substr(i), [&](size_t len, uint32_t id) {
        // Only whole characters count as pieces.
        if (i + len < n && (static_cast<unsigned char>(word[i + len]) & 0xC0) == 0x80) return;
        double s = best[i].score + scores[id];
        if (len == clen) single = true;
        // Strictly greater: on a tie the path found first stays, and as starts are visited from
        // left to right, that is the one with the longer last token.
        if (s > best[i + len].score) best[i + len] = Best{s, i, id, false};
      });
      // The unknown step is offered only where no token covers exactly this one character, and it
      // spans that single character. It keeps the end of the word reachable.
      if (!single) {
        double s = best[i].score + unk_score;
        if (s > best[i + clen].score) best[i + clen] = Best{s, i, unk.value_or(0), true};
      }
      i += clen;
    }
    // Follows the links from the end back to 0, which lists the tokens in reverse; the loop after
    // it therefore counts down.
    for (size_t e = n; e > 0;) {
      const Best& b = best[e];
      spans.emplace_back(b.from, e);
      ids.push_back(b.id);
      unknown.push_back(b.unknown);
      e = b.from;
    }
    bool prev_unk = false;
    for (size_t k = ids.size(); k-- > 0;) {
      if (!unknown[k]) {
        out.push_back(ids[k]);
        prev_unk = false;
        continue;
      }
      // Spells an unknown character as byte tokens, but only if the vocabulary has one for each of
      // its bytes. The ids are collected apart so that a failure halfway leaves nothing in `out`.
      if (byte_fallback) {
        bool all = true;
        std::vector<uint32_t> bytes;
        for (size_t p = spans[k].first; p < spans[k].second; ++p) {
          auto it = vocab.find(byte_token(static_cast<unsigned char>(word[p])));
          if (it == vocab.end()) {
            all = false;
            break;
          }
          bytes.push_back(it->second);
        }
        if (all) {
          out.insert(out.end(), bytes.begin(), bytes.end());
          prev_unk = false;
          continue;
        }
      }
      // Runs of unknown characters become one unknown token.
      if (!prev_unk && unk) out.push_back(*unk);
      prev_unk = true;
    }
  }
};

struct Bpe : Model {
  // The key packs two ids into 64 bits, the left one in the upper half, so (a, b) and (b, a)
  // differ.
  std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> merges;  // pair -> (rank, merged id)
  std::string prefix, suffix;
  bool byte_fallback = false, fuse_unk = false, ignore_merges = false;
  void tokenize(std::string_view word, std::vector<uint32_t>& out) const override {
    // Tries the word as a whole first; if it is not in the vocabulary, the merging below still
    // runs.
    if (ignore_merges) {
      auto it = vocab.find(std::string(word));
      if (it != vocab.end()) {
        out.push_back(it->second);
        return;
      }
    }
    struct Sym {
      uint32_t id;
      bool unknown;
    };
    std::vector<Sym> syms;
    std::vector<size_t> starts;
    // The number of characters has to be known beforehand, because the suffix goes on the last one
    // only.
    size_t ncp = 0;
    for_each_cp(word, [&](char32_t, std::string_view) { ++ncp; });
    size_t k = 0;
    bool prev_unk = false;
    for_each_cp(word, [&](char32_t, std::string_view raw) {
      std::string s(raw);
      // Characters after the first carry the prefix and the last one the suffix: with the suffix
      // "</w>" and no prefix, "ab" is looked up as "a" and "b</w>".
      if (k > 0) s = prefix + s;
      if (k + 1 == ncp) s += suffix;
      ++k;
      auto it = vocab.find(s);
      if (it != vocab.end()) {
        syms.push_back({it->second, false});
        prev_unk = false;
        return;
      }
      if (byte_fallback) {
        std::vector<uint32_t> bytes;
        for (unsigned char c : raw) {
          auto bt = vocab.find(byte_token(c));
          if (bt == vocab.end()) break;
          bytes.push_back(bt->second);
        }
        // Taken only when each byte of the character was found; the bytes are looked up without
        // prefix or suffix and can take part in merges like other symbols.
        if (bytes.size() == raw.size()) {
          for (uint32_t b : bytes) syms.push_back({b, false});
          prev_unk = false;
          return;
        }
      }
      // With fuse_unk, neighbouring unknown characters share one unknown token.
      if (unk && !(fuse_unk && prev_unk)) syms.push_back({*unk, true});
      prev_unk = true;
    });
    // Apply the lowest-ranked merge until none applies.
    while (syms.size() > 1) {
      // Rank counts, not position: with b+c ranked 0, a+bc ranked 1 and a+b ranked 2, "abc" first
      // becomes a, bc and then abc. Among equal ranks the leftmost pair is taken, as the
      // comparison is strict.
      uint32_t best_rank = std::numeric_limits<uint32_t>::max(), best_id = 0;
      size_t at = 0;
      for (size_t i = 0; i + 1 < syms.size(); ++i) {
        // Unknown symbols stand for lost text, so they never merge with a neighbour.
        if (syms[i].unknown || syms[i + 1].unknown) continue;
        auto it = merges.find(static_cast<uint64_t>(syms[i].id) << 32 | syms[i + 1].id);
        if (it != merges.end() && it->second.first < best_rank) {
          best_rank = it->second.first;
          best_id = it->second.second;
          at = i;
        }
      }
      if (best_rank == std::numeric_limits<uint32_t>::max()) break;
      // The merged symbol replaces the left one and the right one is removed, so the list shrinks
      // by one per round and the loop must end.
      syms[at] = {best_id, false};
      syms.erase(syms.begin() + static_cast<long>(at) + 1);
    }
    for (const auto& s : syms) out.push_back(s.id);
  }
};

// Reads the vocabulary and builds the lookup structures for one model type. Errors it finds itself
// are returned; missing keys or wrong JSON types throw and are caught in Tokenizer::parse.
Result<std::unique_ptr<Model>> make_model(const json& j) {
  std::string type = j.value("type", std::string());
  if (type.empty()) {  // older files leave the type out
    if (j.contains("merges")) type = "BPE";
    else if (j.contains("vocab") && j["vocab"].is_array()) type = "Unigram";
    else type = "WordPiece";
  }
  if (type == "WordPiece") {
    auto m = std::make_unique<WordPiece>();
    std::string cp = j.value("continuing_subword_prefix", std::string("##"));
    m->max_chars = j.value("max_input_chars_per_word", size_t{100});
    std::vector<std::pair<std::string, uint32_t>> s, c;
    for (auto& [tok, id] : j.at("vocab").items()) {
      uint32_t v = id.get<uint32_t>();
      m->vocab.emplace(tok, v);
      s.emplace_back(tok, v);
      // The prefix is cut off here so that `tokenize` can match the rest of the word directly.
      // "##able" is stored as "able" in `cont`, and in full in `start`.
      if (!cp.empty() && tok.compare(0, cp.size(), cp) == 0) c.emplace_back(tok.substr(cp.size()), v);
    }
    // Without a prefix, a token may stand anywhere in a word. The copy has to be made before `s`
    // is moved into the first trie.
    if (cp.empty()) c = s;
    m->start.build(std::move(s));
    m->cont.build(std::move(c));
    std::string unk = j.value("unk_token", std::string("[UNK]"));
    if (auto it = m->vocab.find(unk); it != m->vocab.end()) m->unk = it->second;
    return std::unique_ptr<Model>(std::move(m));
  }
  if (type == "Unigram") {
    auto m = std::make_unique<Unigram>();
    std::vector<std::pair<std::string, uint32_t>> entries;
    double min_score = std::numeric_limits<double>::infinity();
    uint32_t id = 0;
    // A Unigram vocabulary is a list of [token, score] pairs, and the id is the position in it. A
    // score is stored for each entry, repeated tokens included, so that scores[id] stays aligned.
    for (const auto& e : j.at("vocab")) {
      std::string tok = e.at(0).get<std::string>();
      double score = e.at(1).get<double>();
      m->vocab.emplace(tok, id);
      m->scores.push_back(score);
      min_score = std::min(min_score, score);
      entries.emplace_back(std::move(tok), id);
      ++id;
    }
    if (j.contains("unk_id") && !j["unk_id"].is_null()) {
      uint32_t u = j["unk_id"].get<uint32_t>();
      // Refuses an unknown id that does not point at an entry of the list just read.
      if (u >= id) return err("unigram unk_id outside the vocabulary");
      m->unk = u;
    }
    m->byte_fallback = j.value("byte_fallback", false);
    // An unknown character costs 10 more than the worst token: with a lowest score of -12.5 it is
    // -22.5. Known tokens are thereby preferred wherever they can cover the text.
    m->unk_score = (id ? min_score : 0.0) - 10.0;
    m->trie.build(std::move(entries));
    return std::unique_ptr<Model>(std::move(m));
  }
  if (type == "BPE") {
    auto m = std::make_unique<Bpe>();
    for (auto& [tok, id] : j.at("vocab").items()) m->vocab.emplace(tok, id.get<uint32_t>());
    // Reads a key that may be missing or null; both give an empty string, which switches the
    // prefix, the suffix or the unknown token off.
    auto str_or = [&](const char* k) {
      return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string();
    };
    m->prefix = str_or("continuing_subword_prefix");
    m->suffix = str_or("end_of_word_suffix");
    m->byte_fallback = j.value("byte_fallback", false);
    m->fuse_unk = j.value("fuse_unk", false);
    m->ignore_merges = j.value("ignore_merges", false);
    std::string unk = str_or("unk_token");
    if (auto it = m->vocab.find(unk); !unk.empty() && it != m->vocab.end()) m->unk = it->second;
    uint32_t rank = 0;
    for (const auto& e : j.at("merges")) {
      std::string a, b;
      if (e.is_array()) {
        a = e.at(0).get<std::string>();
        b = e.at(1).get<std::string>();
      } else {
        std::string s = e.get<std::string>();
        // Searching from index 1 lets the left token itself begin with a blank; the first blank
        // after that separates the two.
        size_t sp = s.find(' ', 1);
        if (sp == std::string::npos) return err("invalid BPE merge: " + s);
        a = s.substr(0, sp);
        b = s.substr(sp + 1);
      }
      auto ia = m->vocab.find(a), ib = m->vocab.find(b);
      // The right token's prefix disappears inside a merged token: "a" and "##b" give "ab". With
      // no prefix set, the two are simply joined.
      std::string merged = a + (b.compare(0, m->prefix.size(), m->prefix) == 0 ? b.substr(m->prefix.size()) : b);
      auto im = m->vocab.find(merged);
      if (ia == m->vocab.end() || ib == m->vocab.end() || im == m->vocab.end())
        return err("BPE merge of tokens not in the vocabulary: " + a + " " + b);
      // The rank is the position in the list, earlier meaning stronger. If a pair occurs twice,
      // emplace keeps the first one and so the better rank.
      m->merges.emplace(static_cast<uint64_t>(ia->second) << 32 | ib->second, std::make_pair(rank++, im->second));
    }
    return std::unique_ptr<Model>(std::move(m));
  }
  return err("unsupported tokenizer model: " + type);
}

// A token that `encode` finds in the raw text, before normalization, and turns straight into its
// id.
struct Added {
  std::string content;
  uint32_t id;
};

}  // namespace

struct Tokenizer::Impl {
  Normalizer normalizer;
  PreTokenizer pre_tokenizer;
  std::unique_ptr<Model> model;
  std::vector<Added> added;  // longest first
  size_t vocab_size = 0;
  size_t median_bytes = 1;

  // Words repeat (text follows Zipf's law), and a word's tokens depend on
  // its text only: each thread keeps the tokens of the short words it met,
  // per tokenizer (told apart by a serial number, never by an address that a
  // later tokenizer could reuse).
  const uint64_t serial = next_serial();
  static uint64_t next_serial() {
    static std::atomic<uint64_t> n{0};
    // Counts from 1, so the owner 0 of a fresh cache matches no tokenizer.
    return ++n;
  }
  // Longer words are seldom repeated enough to be worth keeping; the two limits bound the memory
  // of a thread's cache.
  static constexpr size_t kCachedWordBytes = 48, kCacheWords = 1 << 16;
  struct WordCache {
    uint64_t owner = 0;
    std::unordered_map<std::string, std::vector<uint32_t>> words;
  };

  void tokenize_word(const std::string& word, std::vector<uint32_t>& out) const {
    if (word.size() > kCachedWordBytes) return model->tokenize(word, out);
    thread_local WordCache cache;
    // A thread has one cache for all tokenizers, so the entries of another one must go before this
    // one looks anything up: the same word has other ids there. Switching back and forth on one
    // thread empties the cache each time.
    if (cache.owner != serial) {
      cache.words.clear();
      cache.owner = serial;
    }
    auto it = cache.words.find(word);
    if (it == cache.words.end()) {
      // A full cache is emptied at once instead of dropping single entries, which needs no record
      // of their use.
      if (cache.words.size() >= kCacheWords) cache.words.clear();
      // The ids go into a vector of their own first, because `out` already holds other words and
      // the cache must keep this word's ids only.
      std::vector<uint32_t> ids;
      model->tokenize(word, ids);
      it = cache.words.emplace(word, std::move(ids)).first;
    }
    out.insert(out.end(), it->second.begin(), it->second.end());
  }

  // Runs one stretch without added tokens through the whole chain. `at_start` tells the
  // pre-tokenizer whether the stretch opens the input.
  void encode_segment(std::string_view seg, bool at_start, std::vector<uint32_t>& out) const {
    std::string norm = normalizer ? normalizer(seg) : std::string(seg);
    std::vector<Piece> pieces{Piece{std::move(norm), at_start}};
    if (pre_tokenizer) pre_tokenizer(pieces);
    for (const auto& p : pieces)
      if (!p.text.empty()) tokenize_word(p.text, out);
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::~Tokenizer() = default;

Result<std::unique_ptr<Tokenizer>> Tokenizer::parse(std::string_view json_text) {
  // The JSON library reports bad syntax, missing keys and wrong types by throwing, here and in the
  // make_ functions; the handler below turns that into an error result.
  try {
    json j = json::parse(json_text);
    auto impl = std::make_unique<Impl>();
    // A missing key gives a JSON null, which make_normalizer answers with an empty function; the
    // same holds for the pre-tokenizer. The model is required.
    auto n = make_normalizer(j.value("normalizer", json()));
    if (!n.ok()) return n.take_error();
    impl->normalizer = *n;
    auto p = make_pre_tokenizer(j.value("pre_tokenizer", json()));
    if (!p.ok()) return p.take_error();
    impl->pre_tokenizer = *p;
    auto m = make_model(j.at("model"));
    if (!m.ok()) return m.take_error();
    impl->model = std::move(*m);
    size_t top = 0;
    std::vector<size_t> lens;
    lens.reserve(impl->model->vocab.size());
    for (const auto& [tok, id] : impl->model->vocab) {
      // The size is the highest id plus one, not the number of tokens: the ids 0, 1 and 5 give 6,
      // so an array of that size can be indexed by any id.
      top = std::max<size_t>(top, id + 1);
      lens.push_back(tok.size());
    }
    if (j.contains("added_tokens") && j["added_tokens"].is_array())
      for (const auto& a : j["added_tokens"]) {
        std::string c = a.at("content").get<std::string>();
        uint32_t id = a.at("id").get<uint32_t>();
        top = std::max<size_t>(top, id + 1);
        // An empty token would match everywhere without moving `encode` forward, so it is left out
        // of the list; its id still counts for the size.
        if (!c.empty()) impl->added.push_back({std::move(c), id});
      }
    // `encode` takes the first token that fits, so the longest has to come first, or "<a>" would
    // hide "<a><b>". Among equal lengths the file's order is kept.
    std::stable_sort(impl->added.begin(), impl->added.end(),
                     [](const Added& a, const Added& b) { return a.content.size() > b.content.size(); });
    impl->vocab_size = top;
    if (!lens.empty()) {
      // Puts just the middle element in place, which is cheaper than sorting. For the lengths 1,
      // 2, 3, 9 it is index 2, so 3. The result is held at 1 or more; added tokens are not part of
      // it.
      std::nth_element(lens.begin(), lens.begin() + static_cast<long>(lens.size() / 2), lens.end());
      impl->median_bytes = std::max<size_t>(1, lens[lens.size() / 2]);
    }
    return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(impl)));
  } catch (const std::exception& e) {
    return err(std::string("tokenizer.json: ") + e.what());
  }
}

Result<std::unique_ptr<Tokenizer>> Tokenizer::load(const std::filesystem::path& file) {
  auto text = fs::read_file(file);
  if (!text.ok()) return text.take_error();
  return parse(*text);
}

// `seg` is where the text not yet encoded begins, `pos` where an added token is looked for. With
// "<s>" added, "hi<s>yo" encodes "hi" as the start of the input, appends the id of "<s>", and then
// encodes "yo" as not at the start.
std::vector<uint32_t> Tokenizer::encode(std::string_view text) const {
  std::vector<uint32_t> out;
  size_t pos = 0, seg = 0;
  // Without added tokens the search is skipped and the whole text is encoded as one segment below.
  while (!impl_->added.empty() && pos < text.size()) {
    const Added* hit = nullptr;
    for (const auto& a : impl_->added)
      if (text.compare(pos, a.content.size(), a.content) == 0) {
        hit = &a;
        break;
      }
    if (!hit) {
      ++pos;
      continue;
    }
    // Guards against an empty segment when two added tokens touch or one opens the text.
    if (pos > seg) impl_->encode_segment(text.substr(seg, pos - seg), seg == 0, out);
    out.push_back(hit->id);
    pos += hit->content.size();
    seg = pos;
  }
  if (seg < text.size()) impl_->encode_segment(text.substr(seg), seg == 0, out);
  return out;
}

// Normalizes the text as a whole; unlike `encode`, it does not cut out added tokens first.
std::string Tokenizer::normalize(std::string_view text) const {
  return impl_->normalizer ? impl_->normalizer(text) : std::string(text);
}

// Expects text that has been through `normalize` and treats it as the start of an input.
std::vector<std::string> Tokenizer::pre_tokenize(std::string_view normalized) const {
  std::vector<Piece> pieces{Piece{std::string(normalized), true}};
  if (impl_->pre_tokenizer) impl_->pre_tokenizer(pieces);
  std::vector<std::string> out;
  for (auto& p : pieces) out.push_back(std::move(p.text));
  return out;
}

// The model's vocabulary takes precedence; added tokens are searched only when it lacks the text.
std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  auto it = impl_->model->vocab.find(std::string(token));
  if (it != impl_->model->vocab.end()) return it->second;
  for (const auto& a : impl_->added)
    if (a.content == token) return a.id;
  return std::nullopt;
}

std::optional<uint32_t> Tokenizer::unk_id() const { return impl_->model->unk; }
size_t Tokenizer::vocab_size() const { return impl_->vocab_size; }
size_t Tokenizer::median_token_bytes() const { return impl_->median_bytes; }

}  // namespace qvx::tokenizer
