// The Precompiled normalizer: SentencePiece's compiled normalisation rules,
// a double-array trie of byte sequences and their replacements, applied
// per grapheme cluster as SentencePiece does.

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <cstring>

#include "qvx_index/tokenizer/internal.h"
#include "util/text.h"

namespace qvx::qvx_index::tokenizer {
namespace {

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
      text::for_each_char(g, [&](char32_t, std::string_view raw) {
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

}  // namespace

Result<Normalizer> make_precompiled(const std::string& charsmap_base64) {
  auto p = Precompiled::from_base64(charsmap_base64);
  if (!p.ok()) return p.take_error();
  auto shared = std::make_shared<Precompiled>(std::move(*p));
  return Normalizer([shared](std::string_view s) { return shared->apply(s); });
}

}  // namespace qvx::qvx_index::tokenizer
