/*
 * Reads one named field of a JSON object into an output the caller has already filled with its
 * default. An absent key succeeds and leaves that default, while a present value of the wrong
 * type, null included, returns an error naming the key.
 */
#include "memory/fields.h"

#include <limits>

namespace qvx::memory::fields {

namespace {

Error wrong(const char* key, const json& v, const char* expected) {
  return err(std::string("invalid type for `") + key + "`: " + jsonx::describe(v) + ", expected " + expected);
}

}  // namespace

Status text(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (!it->is_string()) return wrong(key, *it, "a string");
  out = it->get<std::string>();
  return {};
}

Status flag(const json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (!it->is_boolean()) return wrong(key, *it, "a boolean");
  out = it->get<bool>();
  return {};
}

Status u64(const json& obj, const char* key, uint64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  auto v = jsonx::as_u64(*it, std::numeric_limits<uint64_t>::max());
  if (!v) return err(std::string("invalid value for `") + key + "`: " + v.error());
  out = *v;
  return {};
}

Status texts(const json& obj, const char* key, std::vector<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (!it->is_array()) return wrong(key, *it, "an array");
  // Collected apart from `out`, so a bad element leaves the caller's list untouched: ["a", 3]
  // fails at 3 without storing "a".
  std::vector<std::string> list;
  for (const auto& v : *it) {
    if (!v.is_string()) return wrong(key, v, "an array of strings");
    list.push_back(v.get<std::string>());
  }
  out = std::move(list);
  return {};
}

}  // namespace qvx::memory::fields
