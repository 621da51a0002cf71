// SHA-256 through OpenSSL, kept apart from BLAKE3 (util/hash.cpp) so that
// only programs that need it link libcrypto.
#include <openssl/evp.h>

#include "util/hash.h"
#include "util/hash_detail.h"

namespace qvx::hash {

using detail::hex;
using detail::stream_file;

namespace {

struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  void update(const void* p, size_t n) { EVP_DigestUpdate(ctx, p, n); }
  std::string finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    return hex(md, len);
  }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 s;
  s.update(bytes.data(), bytes.size());
  return s.finish();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& p) {
  Sha256 s;
  QVX_TRY(stream_file(p, [&](const char* b, size_t n) { s.update(b, n); }));
  return s.finish();
}

}  // namespace qvx::hash
