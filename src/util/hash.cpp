// SHA-256 is in sha256.cpp: it needs libcrypto, which only the back end
// links, so the search tools (which hash with BLAKE3 alone) never load it.
#include "util/hash.h"

#include <blake3.h>

#include "util/hash_detail.h"

namespace qvx::hash {

using detail::hex;
using detail::stream_file;

std::string blake3_hex(std::string_view bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  unsigned char out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, sizeof out);
  return hex(out, sizeof out);
}

Result<std::string> blake3_file_hex(const std::filesystem::path& p) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  QVX_TRY(stream_file(p, [&](const char* b, size_t n) { blake3_hasher_update(&h, b, n); }));
  unsigned char out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, sizeof out);
  return hex(out, sizeof out);
}

}  // namespace qvx::hash
