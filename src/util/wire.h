// Readers for JSON records: the portal's answers and the app's own files
// (identity, install key, decision cache). Every record follows the same
// rules: unknown keys are ignored, a required member must be present and of
// its type, an optional one may be missing or null, a defaulted one may be
// missing but not null, integers must fit their width (no fractions), and a
// duplicate key fails the whole document (the strict reader sees to that).
//
// The readers throw `wire::Bad` internally; `wire::decode` turns that into
// an error text at the record's edge, so nothing escapes.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx::wire {

struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A view of one JSON object under a path used in messages ("teams[0]").
class Obj {
 public:
  Obj(const json& j, std::string where);

  bool present(const char* key) const;  // present and not null
  bool has(const char* key) const { return find(key) != nullptr; }  // null too

  std::string req_str(const char* key) const;
  std::optional<std::string> opt_str(const char* key) const;
  std::string def_str(const char* key, std::string fallback) const;

  bool req_bool(const char* key) const;
  std::optional<bool> opt_bool(const char* key) const;
  bool def_bool(const char* key, bool fallback) const;

  double req_f64(const char* key) const;

  int64_t req_i64(const char* key) const;
  std::optional<int64_t> opt_i64(const char* key) const;
  int64_t def_i64(const char* key, int64_t fallback) const;

  uint64_t req_u(const char* key, uint64_t max) const;
  std::optional<uint64_t> opt_u(const char* key, uint64_t max) const;
  uint64_t def_u(const char* key, uint64_t max, uint64_t fallback) const;

  // The raw member: required (any JSON, null included), optional (missing
  // or null gives none).
  const json& req_any(const char* key) const;
  std::optional<json> opt_any(const char* key) const;

  // Arrays of records: each element read by `one` under "key[i]".
  template <typename T>
  std::vector<T> req_list(const char* key, const std::function<T(const json&, const std::string&)>& one) const {
    return list_of<T>(need(key), key, one);
  }
  template <typename T>
  std::optional<std::vector<T>> opt_list(const char* key,
                                         const std::function<T(const json&, const std::string&)>& one) const {
    const json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return list_of<T>(*v, key, one);
  }
  template <typename T>
  std::vector<T> def_list(const char* key, const std::function<T(const json&, const std::string&)>& one) const {
    const json* v = find(key);
    if (!v) return {};
    return list_of<T>(*v, key, one);
  }

  const std::string& where() const { return where_; }

 private:
  const json* find(const char* key) const;
  const json& need(const char* key) const;
  [[noreturn]] void wrong(const char* key, const char* want, const json& v) const;
  std::string at(const char* key) const;

  template <typename T>
  std::vector<T> list_of(const json& v, const char* key,
                         const std::function<T(const json&, const std::string&)>& one) const {
    if (!v.is_array()) wrong(key, "an array", v);
    std::vector<T> out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) out.push_back(one(v[i], at(key) + "[" + std::to_string(i) + "]"));
    return out;
  }

  const json& j_;
  std::string where_;
};

// Element readers for lists of plain values.
std::string str_at(const json& v, const std::string& where);
int64_t i32_at(const json& v, const std::string& where);
inline json any_at(const json& v, const std::string&) { return v; }

// Runs a reader and turns `Bad` (and any JSON library exception) into an
// error text.
template <typename T>
Result<T> decode(const std::function<T()>& read) {
  try {
    return read();
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// Parses a whole body strictly, then reads it.
template <typename T>
Result<T> decode_body(std::string_view body, const std::function<T(const json&)>& read) {
  auto j = jsonx::parse(body);
  if (!j.ok()) return j.take_error();
  return decode<T>([&] { return read(*j); });
}

}  // namespace qvx::wire
