#include "util/json.h"

#include <algorithm>
#include <set>
#include <vector>

namespace qvx::jsonx {

namespace {

// Builds the value like nlohmann's DOM parser but refuses a key that an
// object already holds.
template <typename J>
class StrictSax : public nlohmann::json_sax<J> {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  J root;
  std::string error;

  bool null() override { return put(J(nullptr)); }
  bool boolean(bool v) override { return put(J(v)); }
  bool number_integer(number_integer_t v) override { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(J(v)); }
  bool string(string_t& v) override { return put(J(v)); }
  bool binary(binary_t&) override { error = "binary values are not JSON"; return false; }

  bool start_object(std::size_t) override {
    if (!put(J::object())) return false;
    stack_.push_back(last_);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) {
      error = "duplicate key `" + k + "`";
      return false;
    }
    key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!put(J::array())) return false;
    stack_.push_back(last_);
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    auto p = error.find("] ");
    if (p != std::string::npos && error.starts_with("[json.exception")) error = error.substr(p + 2);
    return false;
  }

 private:
  bool put(J v) {
    if (stack_.empty()) {
      root = std::move(v);
      last_ = &root;
      return true;
    }
    J* parent = stack_.back();
    if (parent->is_object()) {
      J& slot = (*parent)[key_];
      slot = std::move(v);
      last_ = &slot;
    } else {
      parent->push_back(std::move(v));
      last_ = &parent->back();
    }
    return true;
  }
  std::vector<J*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;
  J* last_ = nullptr;
};

template <typename J>
Result<J> parse_impl(std::string_view text) {
  StrictSax<J> sax;
  bool ok = false;
  try {
    ok = J::sax_parse(text.begin(), text.end(), &sax);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  if (!ok) return err(sax.error.empty() ? "invalid JSON" : sax.error);
  // The library's lexer takes a NUL byte for the end of the input even in
  // a range of known size, so a value followed by NUL and anything at all
  // parses as if it were the whole text. A NUL is never part of a JSON text
  // (inside a string it must be escaped, and the lexer refuses it there).
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return err("parse error at line " + std::to_string(line) + ", column " + std::to_string(nul - line_start + 1) +
               ": syntax error while parsing value - invalid character NUL; expected end of input");
  }
  return std::move(sax.root);
}

}  // namespace

Result<json> parse(std::string_view text) { return parse_impl<json>(text); }
Result<ordered_json> parse_ordered(std::string_view text) { return parse_impl<ordered_json>(text); }

bool strict_equal(const json& a, const json& b) {
  bool ai = a.is_number_integer(), bi = b.is_number_integer();
  if (a.is_number() && b.is_number()) {
    if (ai != bi) return false;
    if (!ai) return a.get<double>() == b.get<double>();
    // Compare signed and unsigned representations without overflow.
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
      const json& s = a.is_number_unsigned() ? b : a;
      const json& u = a.is_number_unsigned() ? a : b;
      int64_t sv = s.get<int64_t>();
      return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
    }
    return a.get<int64_t>() == b.get<int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!strict_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto jt = b.find(it.key());
      if (jt == b.end() || !strict_equal(*it, *jt)) return false;
    }
    return true;
  }
  return a == b;
}

std::string pretty(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }
std::string pretty(const ordered_json& j) { return j.dump(2, ' ', false, ordered_json::error_handler_t::replace); }
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string compact(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

std::string describe(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + j.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + j.dump() + "`";
    case json::value_t::number_float: return "floating point `" + j.dump() + "`";
    case json::value_t::string: return "string " + j.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a value";
  }
}

Result<int64_t> as_i64(const json& j, int64_t min, int64_t max) {
  if (j.is_number_unsigned()) {
    uint64_t v = j.get<uint64_t>();
    if (max < 0 || v > static_cast<uint64_t>(max))
      return err(describe(j) + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    return static_cast<int64_t>(v);
  }
  if (j.is_number_integer()) {
    int64_t v = j.get<int64_t>();
    if (v < min || v > max)
      return err(describe(j) + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    return v;
  }
  return err("invalid type: " + describe(j) + ", expected an integer");
}

Result<uint64_t> as_u64(const json& j, uint64_t max) {
  if (j.is_number_unsigned() || (j.is_number_integer() && j.get<int64_t>() >= 0)) {
    uint64_t v = j.get<uint64_t>();
    if (v > max) return err(describe(j) + " is out of range (0 to " + std::to_string(max) + ")");
    return v;
  }
  if (j.is_number_integer())
    return err("invalid value: " + describe(j) + ", expected a non-negative integer (0 to " + std::to_string(max) + ")");
  return err("invalid type: " + describe(j) + ", expected a non-negative integer");
}

}  // namespace qvx::jsonx
