// Writes a generated workspace into a fresh folder, for the benchmarks that
// start whole programs on one: gen_workspace DIR FILES.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "gen_workspace.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR FILES\n", argv[0]);
    return 2;
  }
  const long files = std::strtol(argv[2], nullptr, 10);
  if (files <= 0) {
    std::fprintf(stderr, "FILES must be a positive count\n");
    return 2;
  }
  std::error_code ec;
  if (std::filesystem::exists(argv[1], ec) && !std::filesystem::is_empty(argv[1], ec)) {
    std::fprintf(stderr, "%s is not empty\n", argv[1]);
    return 2;
  }
  qvx::bench::generate_workspace(argv[1], static_cast<size_t>(files));
  return 0;
}
