// The one strict JSON reader and the writers every module uses.
#pragma once

#include <nlohmann/json.hpp>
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

}  // namespace jsonx
}  // namespace qvx
