// Typed readers for the fields of the memory records and the agent's reply.
// A missing key gives the default; a value of another JSON type is an error
// naming the key, so a record or reply that holds one is refused whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx::memory::fields {

Status text(const json& obj, const char* key, std::string& out);
Status flag(const json& obj, const char* key, bool& out);
Status u64(const json& obj, const char* key, uint64_t& out);
Status texts(const json& obj, const char* key, std::vector<std::string>& out);

}  // namespace qvx::memory::fields
