// Seeded mutation of real files for the tests of readers: every input
// follows from its seed alone (a generator of our own, so the same seed
// gives the same bytes with every standard library), so a failing case is
// replayed by its seed and kept as a regression case.
//
//   QVX_FUZZ_COUNT=N     inputs per reader family (default: the test's own)
//   QVX_FUZZ_SEED=S      the first seed of a run (default 1)
//   QVX_FUZZ_CASE=S      only the case of seed S, in every family
//   QVX_FUZZ_OUT=DIR     where a failing input is saved (default: the
//                        current folder), as fuzz-{family}-{seed}.bin
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvx::testing::fuzz {

// splitmix64.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next();
  // Uniform in [0, n); 0 when n is 0.
  uint64_t below(uint64_t n);
  bool one_in(uint64_t n) { return below(n) == 0; }

 private:
  uint64_t s_;
};

// One input made from the corpus: an entry (or two spliced) with one to
// four mutations: bit flips, bytes set to edge values, spans cut out,
// repeated or moved, the text truncated, and inserted NUL bytes, broken
// UTF-8, huge and negative numbers, deep nesting, a key repeated, long
// lines and line-ending changes. At most `max_len` bytes, deep nesting
// aside (it may add up to 20 000).
std::string mutate(const std::vector<std::string>& corpus, uint64_t seed, size_t max_len = 1 << 16);

// The number of inputs for a family: QVX_FUZZ_COUNT, else `fallback`.
int count(int fallback);

// Runs the family: `check` gets each input with the seed it came from and
// makes its own expectations. The first case that fails one is printed
// with its seed and saved, and the family stops there. A case that crashes
// names itself on standard error first; one that runs for minutes aborts
// the run with its seed (a hang).
void run(const std::string& family, const std::vector<std::string>& corpus, int fallback_count,
         const std::function<void(const std::string& input, uint64_t seed)>& check);

// Reads every regular file below `dir` (fixtures on disk).
std::vector<std::string> files_under(const std::string& dir);

}  // namespace qvx::testing::fuzz
