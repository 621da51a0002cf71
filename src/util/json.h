// The one strict JSON reader and the writers every module uses.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace qvx {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace jsonx {

// Parses text strictly: duplicate object keys are rejected, invalid UTF-8
// is an error (never a crash), trailing content is rejected.
Result<json> parse(std::string_view text);
Result<ordered_json> parse_ordered(std::string_view text);

// Equality that tells an integer from a float: 1 is not 1.0.
bool strict_equal(const json& a, const json& b);

// Two-space indented, no trailing newline; invalid UTF-8 in strings is
// replaced rather than thrown on.
std::string pretty(const json& j);
std::string pretty(const ordered_json& j);
std::string compact(const json& j);
std::string compact(const ordered_json& j);

// Integer readers with range checks; the message is the reader's detail.
Result<int64_t> as_i64(const json& j, int64_t min, int64_t max);
Result<uint64_t> as_u64(const json& j, uint64_t max);

// "a string", "an integer", ... for messages.
std::string describe(const json& j);

// The value, or null when there is none: an absent optional field travels
// as null, never as a missing key.
template <typename J = ordered_json, typename V>
J or_null(const std::optional<V>& v) {
  return v ? J(*v) : J(nullptr);
}

// A list of records as a JSON array (empty lists too), each record through
// its module's `to_json`.
template <typename Records>
ordered_json array_of(const Records& records) {
  ordered_json out = ordered_json::array();
  for (const auto& r : records) out.push_back(to_json(r));
  return out;
}

}  // namespace jsonx
}  // namespace qvx
