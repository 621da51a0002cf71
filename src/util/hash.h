// Content hashes: BLAKE3 for content, chunk ids and database-folder keys;
// SHA-256 where a peer or a download checksum asks for it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace qvx::hash {

std::string blake3_hex(std::string_view bytes);
// Streams the file; never reads it whole.
Result<std::string> blake3_file_hex(const std::filesystem::path& p);

// In util/sha256.cpp, linked by the back end only: the search tools do not
// load libcrypto.
std::string sha256_hex(std::string_view bytes);
Result<std::string> sha256_file_hex(const std::filesystem::path& p);

}  // namespace qvx::hash
