#include "qvx_index/tokenizer.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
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
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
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

template <typename F>
void for_each_cp(std::string_view s, F f) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = next_cp(s, i, cp);
    f(cp, s.substr(i, n));
    i += n;
  }
}

template <typename Pred>
std::string filter_map(std::string_view s, Pred keep) {
  std::string out;
  out.reserve(s.size());
  for_each_cp(s, [&](char32_t cp, std::string_view raw) {
    if (keep(cp)) out.append(raw);
  });
  return out;
}

bool is_ws(char32_t c) { return c < 0x80 ? (c == ' ' || (c >= 9 && c <= 13)) : text::is_space(c); }
int category(char32_t c) { return u_charType(static_cast<UChar32>(c)); }
bool is_mn(char32_t c) { return category(c) == U_NON_SPACING_MARK; }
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
bool is_digit(char32_t c) { return c < 0x80 ? (c >= '0' && c <= '9') : category(c) == U_DECIMAL_DIGIT_NUMBER; }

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
    UErrorCode st = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &st);
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(st));
    if (U_FAILURE(st)) {
      utext_close(ut);
      return;
    }
    m->reset(ut);
    while (m->find(st) && U_SUCCESS(st)) {
      int64_t b = m->start64(st), e = m->end64(st);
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
  struct Key {
    std::string_view text;
    uint32_t id;
  };
  // Of equal keys the first given keeps the value, or the last one when
  // `last_wins` (a JSON object's later duplicate replaces the earlier).
  // `lens` receives the byte length of each distinct key; `top` one more
  // than the largest value kept.
  void build(const std::vector<Key>& given, bool last_wins = false, std::vector<size_t>* lens = nullptr,
             size_t* top = nullptr) {
    // The keys are views of a large file in its own order: reading them
    // byte by byte would jump all over it. The first bytes of each key,
    // kept beside it, serve nearly every step.
    struct Item {
      uint64_t head[2];  // the first 16 bytes, big-endian, zero-padded
      const char* text;
      uint32_t len, id;
      // The byte at d plus one, or 0 where the key ends: keys that end sort first.
      unsigned at(size_t d) const {
        if (d >= len) return 0;
        return 1u + (d < 16 ? static_cast<unsigned char>(head[d / 8] >> (56 - 8 * (d % 8)))
                            : static_cast<unsigned char>(text[d]));
      }
    };
    std::vector<Item> items(given.size()), scratch(given.size());
    size_t bytes = 0;
    for (size_t k = 0; k < given.size(); ++k) {
      bytes += given[k].text.size();
      Item& o = items[k];
      o.text = given[k].text.data();
      o.len = static_cast<uint32_t>(given[k].text.size());
      o.id = given[k].id;
      unsigned char b[16] = {};
      std::memcpy(b, o.text, std::min<size_t>(16, o.len));
      uint64_t h0 = 0, h1 = 0;
      for (int i = 0; i < 8; ++i) h0 = h0 << 8 | b[i];
      for (int i = 8; i < 16; ++i) h1 = h1 << 8 | b[i];
      o.head[0] = h0;
      o.head[1] = h1;
    }
    // Breadth-first over ranges of keys that share a prefix, each range
    // sorted by its next byte as it is met (stably, so equal keys keep the
    // order they were given in): a node's children are appended side by
    // side, with no per-node lists (the vocabularies are large).
    nodes_.assign(1, Node{});
    labels_.assign(1, 0);
    dense_.clear();
    // A node per byte at most; pages never reached are never touched.
    nodes_.reserve(bytes + 1);
    labels_.reserve(bytes + 1);
    if (lens) lens->reserve(lens->size() + given.size());
    struct Range {
      uint32_t node;
      uint32_t begin, end, depth;
    };
    std::deque<Range> queue{{0, 0, static_cast<uint32_t>(items.size()), 0}};
    std::vector<uint32_t> crowded;
    auto add_child = [&](unsigned char c) {
      nodes_.push_back(Node{});
      labels_.push_back(c);
      return static_cast<uint32_t>(nodes_.size() - 1);
    };
    while (!queue.empty()) {
      const Range r = queue.front();
      queue.pop_front();
      Item* const b = items.data() + r.begin;
      const size_t n = r.end - r.begin, depth = r.depth;
      if (n == 1 && b[0].len > depth) {
        // One key left: a chain of single children down to its end.
        uint32_t node = r.node;
        const Item& it = b[0];
        for (size_t d = depth; d < it.len; ++d) {
          const uint32_t child = add_child(static_cast<unsigned char>(it.at(d) - 1));
          nodes_[node].first = child;
          nodes_[node].count = 1;
          node = child;
        }
        nodes_[node].value = it.id;
        if (lens) lens->push_back(it.len);
        if (top) *top = std::max<size_t>(*top, size_t{it.id} + 1);
        continue;
      }
      // Sorted by the next byte, stably; keys that end here come first.
      if (n <= 32) {
        for (size_t k = 1; k < n; ++k) {  // insertion sort: stable, and no buffer per range
          const Item it = b[k];
          const unsigned c = it.at(depth);
          size_t j = k;
          for (; j > 0 && b[j - 1].at(depth) > c; --j) b[j] = b[j - 1];
          b[j] = it;
        }
      } else {
        size_t count[258] = {};
        for (size_t k = 0; k < n; ++k) ++count[b[k].at(depth) + 1];
        for (int c = 0; c < 257; ++c) count[c + 1] += count[c];
        for (size_t k = 0; k < n; ++k) scratch[count[b[k].at(depth)]++] = b[k];
        std::copy(scratch.begin(), scratch.begin() + static_cast<long>(n), b);
      }
      size_t ended = 0;
      while (ended < n && b[ended].len == depth) ++ended;
      if (ended) {
        const uint32_t v = b[last_wins ? ended - 1 : 0].id;
        nodes_[r.node].value = v;
        if (lens) lens->push_back(depth);
        if (top) *top = std::max<size_t>(*top, size_t{v} + 1);
      }
      Item* const rest = b + ended;
      const size_t m = n - ended;
      if (m == 0) continue;
      const auto first = static_cast<uint32_t>(nodes_.size());
      uint16_t kids = 0;
      for (size_t i = 0; i < m;) {
        const unsigned c = rest[i].at(depth);
        size_t g = i + 1;
        while (g < m && rest[g].at(depth) == c) ++g;
        const uint32_t child = add_child(static_cast<unsigned char>(c - 1));
        queue.push_back({child, static_cast<uint32_t>(r.begin + ended + i), static_cast<uint32_t>(r.begin + ended + g),
                         static_cast<uint32_t>(depth + 1)});
        ++kids;
        i = g;
      }
      nodes_[r.node].first = first;
      nodes_[r.node].count = kids;
      if (kids > kDenseFrom) crowded.push_back(r.node);
    }
    // Nodes with many children (the root, the word-start marker) are met by
    // almost every lookup: give them a direct table instead of a search.
    for (uint32_t n : crowded) {
      Node& nd = nodes_[n];
      nd.dense = static_cast<uint32_t>(dense_.size() / 256);
      dense_.resize(dense_.size() + 256, kNone);
      for (uint32_t k = 0; k < nd.count; ++k) dense_[nd.dense * 256 + labels_[nd.first + k]] = nd.first + k;
    }
  }
  // The value of exactly `s`.
  std::optional<uint32_t> find(std::string_view s) const {
    if (nodes_.empty()) return std::nullopt;
    uint32_t n = 0;
    for (char c : s) {
      n = child(n, static_cast<uint8_t>(c));
      if (n == kNone) return std::nullopt;
    }
    if (nodes_[n].value == kNone) return std::nullopt;
    return nodes_[n].value;
  }
  // f(byte length, id) for every entry that is a prefix of s, shortest first.
  template <typename F>
  void prefixes(std::string_view s, F f) const {
    uint32_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      n = child(n, static_cast<uint8_t>(s[i]));
      if (n == kNone) return;
      if (nodes_[n].value != kNone) f(i + 1, nodes_[n].value);
    }
  }
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

 private:
  static constexpr uint16_t kDenseFrom = 16;
  struct Node {
    uint32_t first = 0;
    uint32_t value = kNone;
    uint32_t dense = kNone;  // row of dense_ when the node has many children
    uint16_t count = 0;
  };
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
  static Result<Precompiled> from_base64(const std::string& b64) {
    std::string bytes;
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
    if (trie_size % 4 != 0 || trie_size > bytes.size() - 4) return err("precompiled_charsmap malformed");
    Precompiled p;
    p.units_.resize(trie_size / 4);
    std::memcpy(p.units_.data(), bytes.data() + 4, trie_size);
    p.normalized_ = bytes.substr(4 + trie_size);
    if (p.units_.empty()) return err("precompiled_charsmap malformed");
    return p;
  }
  // The replacement of the shortest rule that is a prefix of `chunk`.
  std::optional<std::string_view> transform(std::string_view chunk) const {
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
      if ((unit >> 8) & 1) {
        size_t v = units_[pos] & 0x7FFFFFFFu;
        if (v >= normalized_.size()) return std::nullopt;
        size_t e = normalized_.find('\0', v);
        if (e == std::string::npos) e = normalized_.size();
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
    while (i < s.size()) {
      size_t j = i;
      while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80 && s[j] != '\r') ++j;
      // The last ASCII character may begin a cluster with what follows.
      if (j < s.size() && j > i) --j;
      for (size_t k = i; k < j; ++k) grapheme(s.substr(k, 1));
      if (j >= s.size()) break;
      size_t e = j + 1;
      while (e < s.size() && (static_cast<unsigned char>(s[e]) >= 0x80 || s[e] == '\r' || s[e] == '\n')) ++e;
      if (e < s.size()) ++e;  // include one ASCII character for a cluster across the edge
      std::string_view run = s.substr(j, e - j);
      std::vector<size_t> cuts = graphemes(run);
      // Keep the last cluster for the next round unless the run reaches the end.
      size_t stop = e < s.size() && cuts.size() > 2 ? cuts[cuts.size() - 2] : run.size();
      for (size_t c = 0; c + 1 < cuts.size() && cuts[c] < stop; ++c) grapheme(run.substr(cuts[c], cuts[c + 1] - cuts[c]));
      i = j + stop;
    }
    return out;
  }

 private:
  static uint32_t label(uint32_t u) { return u & ((1u << 31) | 0xFF); }
  static uint32_t offset(uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); }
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

struct Piece {
  std::string text;
  bool at_start = false;  // begins at offset 0 of the whole input
};
using PreTokenizer = std::function<void(std::vector<Piece>&)>;

enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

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
    for (auto [mb, me] : spans) {
      if (mb > pos) runs.emplace_back(pos, mb, invert);
      runs.emplace_back(mb, me, !invert);
      pos = me;
    }
    if (pos < p.text.size()) runs.emplace_back(pos, p.text.size(), invert);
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

const std::string& byte_unicode(uint8_t b) {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    int n = 0;
    for (int c = 0; c < 256; ++c) {
      bool direct = (c >= 33 && c <= 126) || (c >= 161 && c <= 172) || (c >= 174 && c <= 255);
      char32_t cp = direct ? static_cast<char32_t>(c) : static_cast<char32_t>(256 + n++);
      text::append_utf8(t[c], cp);
    }
    return t;
  }();
  return table[b];
}

const char* kGpt2Pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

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

bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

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
    const icu::Normalizer2* n = type == "NFC"    ? icu::Normalizer2::getNFCInstance(st)
                                : type == "NFD"  ? icu::Normalizer2::getNFDInstance(st)
                                : type == "NFKC" ? icu::Normalizer2::getNFKCInstance(st)
                                                 : icu::Normalizer2::getNFKDInstance(st);
    if (U_FAILURE(st)) return err("ICU normalizer unavailable: " + type);
    return Normalizer([n](std::string_view s) { return icu_normalize(s, n); });
  }
  if (type == "StripAccents")
    return Normalizer([](std::string_view s) { return filter_map(s, [](char32_t c) { return !is_mn(c); }); });
  if (type == "Strip") {
    bool left = j.value("strip_left", true), right = j.value("strip_right", true);
    return Normalizer([left, right](std::string_view s) {
      std::string_view t = text::trim(s);
      size_t b = left ? static_cast<size_t>(t.data() - s.data()) : 0;
      size_t e = right ? static_cast<size_t>(t.data() - s.data()) + t.size() : s.size();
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
    bool strip = j.contains("strip_accents") && !j["strip_accents"].is_null() ? j["strip_accents"].get<bool>() : lower;
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
    if (U_FAILURE(st)) return err("ICU normalizer unavailable: NFD");
    return Normalizer([=](std::string_view s) {
      std::string cur;
      cur.reserve(s.size());
      for_each_cp(s, [&](char32_t c, std::string_view raw) {
        if (clean) {
          if (c == 0 || c == 0xFFFD) return;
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
        if (chinese && is_cjk(c)) {
          cur.push_back(' ');
          cur.append(raw);
          cur.push_back(' ');
          return;
        }
        cur.append(raw);
      });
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
    auto shared = std::make_shared<Precompiled>(std::move(*p));
    return Normalizer([shared](std::string_view s) { return shared->apply(s); });
  }
  return err("unsupported normalizer: " + type);
}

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
      if (single) split_pieces(ps, Behavior::Isolated, char_spans(is_digit));
      else split_pieces(ps, Behavior::Isolated, run_spans(is_digit));
    });
  }
  if (type == "Metaspace") {
    std::string rep = j.value("replacement", std::string("\u2581"));
    std::string scheme = j.value("prepend_scheme", std::string());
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
        // Nothing is prepended to an empty piece (a text the normalizer
        // took away entirely): it stays empty and gives no token.
        bool prepend = !t.empty() && (scheme == "always" || (scheme == "first" && p.at_start));
        if (prepend && t.compare(0, rep.size(), rep) != 0) t = rep + t;
        p.text = std::move(t);
      }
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

// ---- the vocabulary ------------------------------------------------------

// A model's `vocab`: [[token, score], ...] (Unigram) or {token: id, ...}.
struct VocabEntry {
  std::string_view text;
  uint32_t id = 0;
  double score = 0;
};
struct Vocab {
  bool is_array = false;
  std::vector<VocabEntry> entries;  // in the file's order
  std::deque<std::string> owned;    // texts that are not views of the input
};

// The vocabulary is nearly all of a tokenizer.json (a multilingual Unigram
// model's file is 9 MB, 250,000 tokens): building a document tree of it
// costs most of a model's load. This scanner reads the file's structure,
// takes `model.vocab` out with tokens as views of the input, and leaves the
// small rest to the JSON reader. It is strict: anything it does not
// recognise as plainly valid (a shape other than the usual, a duplicate
// key, an escape it cannot decode, a number out of range) makes it give up,
// and the whole file goes to the JSON reader, which then decides.
class VocabScanner {
 public:
  explicit VocabScanner(std::string_view text) : b_(text.data()), p_(text.data()), e_(text.data() + text.size()) {}

  // The text with the vocabulary replaced by an empty one of its kind.
  std::optional<std::string> split(Vocab& vocab) {
    if (!eat('{')) return std::nullopt;
    const char *vb = nullptr, *ve = nullptr;
    bool seen_model = false;
    if (!eat('}')) {
      do {
        std::string_view key;
        std::deque<std::string> keys;
        if (!string(key, &keys) || !eat(':')) return std::nullopt;
        if (key != "model") {
          if (!skip(0)) return std::nullopt;
          continue;
        }
        if (seen_model || !eat('{')) return std::nullopt;
        seen_model = true;
        if (eat('}')) continue;
        do {
          if (!string(key, &keys) || !eat(':')) return std::nullopt;
          if (key != "vocab") {
            if (!skip(1)) return std::nullopt;
            continue;
          }
          if (vb) return std::nullopt;
          ws();
          vb = p_;
          if (!read_vocab(vocab)) return std::nullopt;
          ve = p_;
        } while (eat(','));
        if (!eat('}')) return std::nullopt;
      } while (eat(','));
      if (!eat('}')) return std::nullopt;
    }
    ws();
    if (p_ != e_ || !vb) return std::nullopt;
    std::string rest;
    rest.reserve(static_cast<size_t>((vb - b_) + (e_ - ve)) + 2);
    rest.append(b_, vb);
    rest.append(vocab.is_array ? "[]" : "{}");
    rest.append(ve, e_);
    return rest;
  }

 private:
  static constexpr int kMaxDepth = 256;

  void ws() {
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool eat(char c) {
    ws();
    if (p_ < e_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // Length of the well-formed UTF-8 sequence at p_ (not ASCII), or 0.
  size_t utf8_len() const {
    auto at = [&](size_t k) { return p_ + k < e_ ? static_cast<unsigned char>(p_[k]) : 0u; };
    const unsigned c = at(0);
    auto in = [&](size_t k, unsigned lo, unsigned hi) { return at(k) >= lo && at(k) <= hi; };
    if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      return in(1, lo, hi) && in(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      return in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  bool hex4(uint32_t& v) {
    if (e_ - p_ < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = *p_++;
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    return true;
  }

  // A string's text: a view of the input when it holds no escape, else
  // decoded into `owned` (left empty when `owned` is null: skipping).
  bool string(std::string_view& out, std::deque<std::string>* owned) {
    if (!eat('"')) return false;
    const char* s = p_;
    for (;;) {
      if (p_ >= e_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(s, static_cast<size_t>(p_ - s));
        ++p_;
        return true;
      }
      if (c == '\\') break;
      if (c < 0x20) return false;
      if (c < 0x80) {
        ++p_;
        continue;
      }
      size_t n = utf8_len();
      if (!n) return false;
      p_ += n;
    }
    std::string buf(s, static_cast<size_t>(p_ - s));
    for (;;) {
      if (p_ >= e_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        break;
      }
      if (c < 0x20) return false;
      if (c < 0x80 && c != '\\') {
        buf.push_back(static_cast<char>(c));
        ++p_;
        continue;
      }
      if (c >= 0x80) {
        size_t n = utf8_len();
        if (!n) return false;
        buf.append(p_, n);
        p_ += n;
        continue;
      }
      if (++p_ >= e_) return false;
      switch (*p_++) {
        case '"': buf.push_back('"'); break;
        case '\\': buf.push_back('\\'); break;
        case '/': buf.push_back('/'); break;
        case 'b': buf.push_back('\b'); break;
        case 'f': buf.push_back('\f'); break;
        case 'n': buf.push_back('\n'); break;
        case 'r': buf.push_back('\r'); break;
        case 't': buf.push_back('\t'); break;
        case 'u': {
          uint32_t u;
          if (!hex4(u)) return false;
          if (u >= 0xDC00 && u <= 0xDFFF) return false;
          if (u >= 0xD800 && u <= 0xDBFF) {
            uint32_t lo;
            if (e_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          }
          text::append_utf8(buf, static_cast<char32_t>(u));
          break;
        }
        default: return false;
      }
    }
    if (!owned) {
      out = {};
      return true;
    }
    owned->push_back(std::move(buf));
    out = owned->back();
    return true;
  }

  // A number by the JSON grammar, read as the JSON reader reads it.
  bool number(double& v) {
    ws();
    const char* s = p_;
    auto digits = [&] {
      const char* d = p_;
      while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ > d;
    };
    if (p_ < e_ && *p_ == '-') ++p_;
    if (p_ < e_ && *p_ == '0') ++p_;
    else if (!digits()) return false;
    if (p_ < e_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < e_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    auto [end, ec] = std::from_chars(s, p_, v);
    return ec == std::errc() && end == p_ && std::isfinite(v);
  }

  // A plain non-negative integer id.
  bool id(uint32_t& v) {
    ws();
    const char* s = p_;
    uint64_t n = 0;
    while (p_ < e_ && *p_ >= '0' && *p_ <= '9' && n <= std::numeric_limits<uint32_t>::max()) n = n * 10 + static_cast<uint64_t>(*p_++ - '0');
    if (p_ == s || (*s == '0' && p_ - s > 1) || n > std::numeric_limits<uint32_t>::max()) return false;
    if (p_ < e_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))) return false;
    v = static_cast<uint32_t>(n);
    return true;
  }

  // Steps over any value; the JSON reader checks what it holds later.
  bool skip(int depth) {
    ws();
    if (p_ >= e_ || depth > kMaxDepth) return false;
    std::string_view unused;
    if (*p_ == '"') return string(unused, nullptr);
    if (*p_ == '[' || *p_ == '{') {
      const bool object = *p_++ == '{';
      if (eat(object ? '}' : ']')) return true;
      do {
        if (object && (!string(unused, nullptr) || !eat(':'))) return false;
        if (!skip(depth + 1)) return false;
      } while (eat(','));
      return eat(object ? '}' : ']');
    }
    const char* s = p_;
    while (p_ < e_ && (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '-' || *p_ == '+' || *p_ == '.')) ++p_;
    return p_ > s;
  }

  bool read_vocab(Vocab& v) {
    ws();
    if (p_ >= e_) return false;
    v.is_array = *p_ == '[';
    if (*p_ != '[' && *p_ != '{') return false;
    ++p_;
    // Tokens average well over 20 bytes of the file each.
    v.entries.reserve(static_cast<size_t>(e_ - p_) / 24);
    if (eat(v.is_array ? ']' : '}')) return true;
    do {
      VocabEntry e;
      if (v.is_array) {
        if (!eat('[') || !string(e.text, &v.owned) || !eat(',') || !number(e.score) || !eat(']')) return false;
        e.id = static_cast<uint32_t>(v.entries.size());
      } else if (!string(e.text, &v.owned) || !eat(':') || !id(e.id)) {
        return false;
      }
      v.entries.push_back(e);
    } while (eat(','));
    return eat(v.is_array ? ']' : '}');
  }

  const char* b_;
  const char* p_;
  const char* e_;
};

// The vocabulary from the document tree, as the scanner would give it.
Vocab vocab_of(const json& v, bool unigram) {
  Vocab out;
  out.is_array = v.is_array();
  if (unigram) {
    for (const auto& e : v) {
      const json& t = e.at(0);
      if (!t.is_string()) (void)t.get<std::string>();  // the reader's own type error
      double score = e.at(1).get<double>();
      out.entries.push_back({t.get_ref<const std::string&>(), static_cast<uint32_t>(out.entries.size()), score});
    }
    return out;
  }
  for (const auto& item : v.items()) {
    uint32_t id = item.value().get<uint32_t>();
    std::string_view text = item.key();
    if (!v.is_object()) text = out.owned.emplace_back(item.key());  // an array's keys are made on the fly
    out.entries.push_back({text, id, 0});
  }
  return out;
}

// Thrown when the vocabulary the scanner took does not suit the model: the
// whole file is then read again as a document.
struct ReadAsDocument {};

// ---- models --------------------------------------------------------------

struct Model {
  virtual ~Model() = default;
  virtual void tokenize(std::string_view word, std::vector<uint32_t>& out) const = 0;
  virtual std::optional<uint32_t> find(std::string_view token) const = 0;
  std::optional<uint32_t> unk;
  size_t top = 0;                  // one more than the largest id of the vocabulary
  std::vector<size_t> token_lens;  // byte length of each distinct token, until the load is done
};

std::string byte_token(unsigned char b) {
  static const char* hex = "0123456789ABCDEF";
  return std::string("<0x") + hex[b >> 4] + hex[b & 15] + ">";
}

struct WordPiece : Model {
  ByteTrie start, cont;
  size_t max_chars = 100;
  std::optional<uint32_t> find(std::string_view token) const override { return start.find(token); }
  void tokenize(std::string_view word, std::vector<uint32_t>& out) const override {
    if (text::char_count(word) > max_chars) {
      if (unk) out.push_back(*unk);
      return;
    }
    size_t mark = out.size(), pos = 0;
    while (pos < word.size()) {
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

struct Unigram : Model {
  ByteTrie trie;
  std::vector<double> scores;
  double unk_score = 0;
  bool byte_fallback = false;
  std::array<uint32_t, 256> byte_ids{};  // id of "<0xHH>", or kNone
  std::optional<uint32_t> find(std::string_view token) const override { return trie.find(token); }
  void tokenize(std::string_view word, std::vector<uint32_t>& out) const override {
    const size_t n = word.size();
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
    best.assign(n + 1, Best{});
    spans.clear();
    ids.clear();
    unknown.clear();
    best[0].score = 0;
    for (size_t i = 0; i < n;) {
      char32_t cp;
      size_t clen = next_cp(word, i, cp);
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
        if (s > best[i + len].score) best[i + len] = Best{s, i, id, false};
      });
      if (!single) {
        double s = best[i].score + unk_score;
        if (s > best[i + clen].score) best[i + clen] = Best{s, i, unk.value_or(0), true};
      }
      i += clen;
    }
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
      if (byte_fallback) {
        bool all = true;
        std::vector<uint32_t> bytes;
        for (size_t p = spans[k].first; p < spans[k].second; ++p) {
          uint32_t b = byte_ids[static_cast<unsigned char>(word[p])];
          if (b == ByteTrie::kNone) {
            all = false;
            break;
          }
          bytes.push_back(b);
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
  std::unordered_map<std::string, uint32_t> vocab;
  std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> merges;  // pair -> (rank, merged id)
  std::optional<uint32_t> find(std::string_view token) const override {
    auto it = vocab.find(std::string(token));
    if (it == vocab.end()) return std::nullopt;
    return it->second;
  }
  std::string prefix, suffix;
  bool byte_fallback = false, fuse_unk = false, ignore_merges = false;
  void tokenize(std::string_view word, std::vector<uint32_t>& out) const override {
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
    size_t ncp = 0;
    for_each_cp(word, [&](char32_t, std::string_view) { ++ncp; });
    size_t k = 0;
    bool prev_unk = false;
    for_each_cp(word, [&](char32_t, std::string_view raw) {
      std::string s(raw);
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
        if (bytes.size() == raw.size()) {
          for (uint32_t b : bytes) syms.push_back({b, false});
          prev_unk = false;
          return;
        }
      }
      if (unk && !(fuse_unk && prev_unk)) syms.push_back({*unk, true});
      prev_unk = true;
    });
    // Apply the lowest-ranked merge until none applies.
    while (syms.size() > 1) {
      uint32_t best_rank = std::numeric_limits<uint32_t>::max(), best_id = 0;
      size_t at = 0;
      for (size_t i = 0; i + 1 < syms.size(); ++i) {
        if (syms[i].unknown || syms[i + 1].unknown) continue;
        auto it = merges.find(static_cast<uint64_t>(syms[i].id) << 32 | syms[i + 1].id);
        if (it != merges.end() && it->second.first < best_rank) {
          best_rank = it->second.first;
          best_id = it->second.second;
          at = i;
        }
      }
      if (best_rank == std::numeric_limits<uint32_t>::max()) break;
      syms[at] = {best_id, false};
      syms.erase(syms.begin() + static_cast<long>(at) + 1);
    }
    for (const auto& s : syms) out.push_back(s.id);
  }
};

// `scanned` is the vocabulary the scanner took out of the file (the
// document then holds an empty one), or null to read it from `j`.
Result<std::unique_ptr<Model>> make_model(const json& j, const Vocab* scanned) {
  std::string type = j.value("type", std::string());
  if (type.empty()) {  // older files leave the type out
    if (j.contains("merges")) type = "BPE";
    else if (j.contains("vocab") && j["vocab"].is_array()) type = "Unigram";
    else type = "WordPiece";
  }
  const bool unigram = type == "Unigram";
  Vocab from_doc;
  auto vocab = [&]() -> const Vocab& {
    if (!scanned) return from_doc = vocab_of(j.at("vocab"), unigram);
    if (scanned->is_array != unigram) throw ReadAsDocument{};
    return *scanned;
  };
  if (type == "WordPiece") {
    auto m = std::make_unique<WordPiece>();
    std::string cp = j.value("continuing_subword_prefix", std::string("##"));
    m->max_chars = j.value("max_input_chars_per_word", size_t{100});
    const Vocab& v = vocab();
    std::vector<ByteTrie::Key> s, c;
    s.reserve(v.entries.size());
    for (const auto& e : v.entries) {
      s.push_back({e.text, e.id});
      if (!cp.empty() && e.text.substr(0, cp.size()) == cp) c.push_back({e.text.substr(cp.size()), e.id});
    }
    if (cp.empty()) c = s;
    m->start.build(std::move(s), true, &m->token_lens, &m->top);
    m->cont.build(std::move(c), true);
    m->unk = m->start.find(j.value("unk_token", std::string("[UNK]")));
    return std::unique_ptr<Model>(std::move(m));
  }
  if (unigram) {
    auto m = std::make_unique<Unigram>();
    const Vocab& v = vocab();
    std::vector<ByteTrie::Key> keys;
    keys.reserve(v.entries.size());
    m->scores.reserve(v.entries.size());
    double min_score = std::numeric_limits<double>::infinity();
    for (const auto& e : v.entries) {
      m->scores.push_back(e.score);
      min_score = std::min(min_score, e.score);
      keys.push_back({e.text, e.id});
    }
    const auto count = static_cast<uint32_t>(v.entries.size());
    if (j.contains("unk_id") && !j["unk_id"].is_null()) {
      uint32_t u = j["unk_id"].get<uint32_t>();
      if (u >= count) return err("unigram unk_id outside the vocabulary");
      m->unk = u;
    }
    m->byte_fallback = j.value("byte_fallback", false);
    m->unk_score = (count ? min_score : 0.0) - 10.0;
    m->trie.build(std::move(keys), false, &m->token_lens, &m->top);
    for (int b = 0; b < 256; ++b)
      m->byte_ids[b] = m->trie.find(byte_token(static_cast<unsigned char>(b))).value_or(ByteTrie::kNone);
    return std::unique_ptr<Model>(std::move(m));
  }
  if (type == "BPE") {
    auto m = std::make_unique<Bpe>();
    const Vocab& v = vocab();
    m->vocab.reserve(v.entries.size());
    for (const auto& e : v.entries) m->vocab.insert_or_assign(std::string(e.text), e.id);
    for (const auto& [tok, id] : m->vocab) {
      m->top = std::max<size_t>(m->top, size_t{id} + 1);
      m->token_lens.push_back(tok.size());
    }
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
        size_t sp = s.find(' ', 1);
        if (sp == std::string::npos) return err("invalid BPE merge: " + s);
        a = s.substr(0, sp);
        b = s.substr(sp + 1);
      }
      auto ia = m->vocab.find(a), ib = m->vocab.find(b);
      std::string merged = a + (b.compare(0, m->prefix.size(), m->prefix) == 0 ? b.substr(m->prefix.size()) : b);
      auto im = m->vocab.find(merged);
      if (ia == m->vocab.end() || ib == m->vocab.end() || im == m->vocab.end())
        return err("BPE merge of tokens not in the vocabulary: " + a + " " + b);
      m->merges.emplace(static_cast<uint64_t>(ia->second) << 32 | ib->second, std::make_pair(rank++, im->second));
    }
    return std::unique_ptr<Model>(std::move(m));
  }
  return err("unsupported tokenizer model: " + type);
}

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
    return ++n;
  }
  static constexpr size_t kCachedWordBytes = 48, kCacheWords = 1 << 16;
  struct WordCache {
    uint64_t owner = 0;
    std::unordered_map<std::string, std::vector<uint32_t>> words;
  };

  void tokenize_word(const std::string& word, std::vector<uint32_t>& out) const {
    if (word.size() > kCachedWordBytes) return model->tokenize(word, out);
    thread_local WordCache cache;
    if (cache.owner != serial) {
      cache.words.clear();
      cache.owner = serial;
    }
    auto it = cache.words.find(word);
    if (it == cache.words.end()) {
      if (cache.words.size() >= kCacheWords) cache.words.clear();
      std::vector<uint32_t> ids;
      model->tokenize(word, ids);
      it = cache.words.emplace(word, std::move(ids)).first;
    }
    out.insert(out.end(), it->second.begin(), it->second.end());
  }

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

namespace {

Result<std::unique_ptr<Tokenizer::Impl>> build_impl(const json& j, const Vocab* scanned) {
  auto impl = std::make_unique<Tokenizer::Impl>();
  auto n = make_normalizer(j.value("normalizer", json()));
  if (!n.ok()) return n.take_error();
  impl->normalizer = *n;
  auto p = make_pre_tokenizer(j.value("pre_tokenizer", json()));
  if (!p.ok()) return p.take_error();
  impl->pre_tokenizer = *p;
  auto m = make_model(j.at("model"), scanned);
  if (!m.ok()) return m.take_error();
  impl->model = std::move(*m);
  size_t top = impl->model->top;
  std::vector<size_t> lens = std::move(impl->model->token_lens);
  impl->model->token_lens = {};
  if (j.contains("added_tokens") && j["added_tokens"].is_array())
    for (const auto& a : j["added_tokens"]) {
      std::string c = a.at("content").get<std::string>();
      uint32_t id = a.at("id").get<uint32_t>();
      top = std::max<size_t>(top, id + 1);
      if (!c.empty()) impl->added.push_back({std::move(c), id});
    }
  std::stable_sort(impl->added.begin(), impl->added.end(),
                   [](const Added& a, const Added& b) { return a.content.size() > b.content.size(); });
  impl->vocab_size = top;
  if (!lens.empty()) {
    std::nth_element(lens.begin(), lens.begin() + static_cast<long>(lens.size() / 2), lens.end());
    impl->median_bytes = std::max<size_t>(1, lens[lens.size() / 2]);
  }
  return impl;
}

}  // namespace

Result<std::unique_ptr<Tokenizer>> Tokenizer::parse(std::string_view json_text) {
  // The quick way first: the vocabulary by the scanner, the rest as a
  // document. Whatever it cannot take, the whole document decides, errors
  // included.
  {
    Vocab vocab;
    std::optional<std::string> rest = VocabScanner(json_text).split(vocab);
    if (rest) {
      try {
        json j = json::parse(*rest);
        auto impl = build_impl(j, &vocab);
        if (impl.ok()) return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(*impl)));
      } catch (const std::exception&) {
      } catch (const ReadAsDocument&) {
      }
    }
  }
  try {
    json j = json::parse(json_text);
    auto impl = build_impl(j, nullptr);
    if (!impl.ok()) return impl.take_error();
    return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(*impl)));
  } catch (const std::exception& e) {
    return err(std::string("tokenizer.json: ") + e.what());
  }
}

Result<std::unique_ptr<Tokenizer>> Tokenizer::load(const std::filesystem::path& file) {
  // Mapped rather than read: the file is large, and nothing of it is kept.
  if (int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    struct stat st {};
    void* m = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
      m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (m != MAP_FAILED) {
      auto t = parse(std::string_view(static_cast<const char*>(m), static_cast<size_t>(st.st_size)));
      ::munmap(m, static_cast<size_t>(st.st_size));
      return t;
    }
  }
  auto text = fs::read_file(file);
  if (!text.ok()) return text.take_error();
  return parse(*text);
}

std::vector<uint32_t> Tokenizer::encode(std::string_view text) const {
  std::vector<uint32_t> out;
  size_t pos = 0, seg = 0;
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
    if (pos > seg) impl_->encode_segment(text.substr(seg, pos - seg), seg == 0, out);
    out.push_back(hit->id);
    pos += hit->content.size();
    seg = pos;
  }
  if (seg < text.size()) impl_->encode_segment(text.substr(seg), seg == 0, out);
  return out;
}

std::string Tokenizer::normalize(std::string_view text) const {
  return impl_->normalizer ? impl_->normalizer(text) : std::string(text);
}

std::vector<std::string> Tokenizer::pre_tokenize(std::string_view normalized) const {
  std::vector<Piece> pieces{Piece{std::string(normalized), true}};
  if (impl_->pre_tokenizer) impl_->pre_tokenizer(pieces);
  std::vector<std::string> out;
  for (auto& p : pieces) out.push_back(std::move(p.text));
  return out;
}

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  if (auto id = impl_->model->find(token)) return id;
  for (const auto& a : impl_->added)
    if (a.content == token) return a.id;
  return std::nullopt;
}

std::optional<uint32_t> Tokenizer::unk_id() const { return impl_->model->unk; }
size_t Tokenizer::vocab_size() const { return impl_->vocab_size; }
size_t Tokenizer::median_token_bytes() const { return impl_->median_bytes; }

}  // namespace qvx::tokenizer
