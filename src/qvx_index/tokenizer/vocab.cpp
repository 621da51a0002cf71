// Taking the vocabulary out of tokenizer.json without building a document
// tree of it, and the same vocabulary from a document when that is needed.

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "qvx_index/tokenizer/internal.h"
#include "util/text.h"

namespace qvx::qvx_index::tokenizer {
namespace {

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
    char32_t cp;
    const size_t n = text::next_char(std::string_view(p_, static_cast<size_t>(e_ - p_)), 0, cp);
    return n > 1 ? n : 0;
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

}  // namespace

std::optional<std::string> take_vocab(std::string_view json_text, Vocab& vocab) {
  return VocabScanner(json_text).split(vocab);
}

uint32_t token_id(const json& j) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  if (j.is_number_integer()) {
    auto id = jsonx::as_u64(j, kMax);
    if (!id) throw std::out_of_range("token id: " + id.error());
    return static_cast<uint32_t>(*id);
  }
  // A whole number written as a float (1.0) is read as the reader reads it.
  if (j.is_number_float() && !(j.get<double>() >= 0 && j.get<double>() <= kMax))
    throw std::out_of_range("token id: " + jsonx::describe(j) + " is out of range (0 to " + std::to_string(kMax) + ")");
  return j.get<uint32_t>();
}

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
    uint32_t id = token_id(item.value());
    std::string_view text = item.key();
    if (!v.is_object()) text = out.owned.emplace_back(item.key());  // an array's keys are made on the fly
    out.entries.push_back({text, id, 0});
  }
  return out;
}

}  // namespace qvx::qvx_index::tokenizer
