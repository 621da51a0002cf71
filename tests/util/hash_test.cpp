/*
 * Compares digests with outside references: BLAKE3 with the b3sum program, from memory and from a
 * file, and SHA-256 with a known answer.
 */
#include "util/hash.h"

#include <gtest/gtest.h>

#include "support/harness.h"
#include "util/process.h"

namespace qvx {

TEST(Hash, Blake3MatchesB3sum) {
  testing::TempDir t;
  // Sizes around BLAKE3's 1 KiB chunk and the SIMD batch boundaries.
  for (size_t n : {0u, 1u, 1023u, 1024u, 1025u, 65537u, 1000003u}) {
    std::string data;
    // The pattern repeats every 251 bytes, which does not divide 1024, so neighbouring chunks
    // differ and a swapped one would change the digest.
    for (size_t i = 0; i < n; ++i) data += static_cast<char>((i * 31 + 7) % 251);
    auto f = t.path() / ("d" + std::to_string(n));
    testing::Harness::write(f, data);
    process::Spec s;
    s.argv = {"b3sum", "--no-names", f.string()};
    auto r = process::run(s);
    ASSERT_TRUE(r.ok() && r->success()) << "b3sum missing: run scripts/setup";
    std::string want = r->out.substr(0, 64);
    EXPECT_EQ(hash::blake3_hex(data), want) << n;
    EXPECT_EQ(*hash::blake3_file_hex(f), want) << n;
  }
}

TEST(Hash, Sha256KnownAnswer) {
  EXPECT_EQ(hash::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace qvx
