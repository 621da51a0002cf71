// qvx-search: searches one project's knowledge index (keyword, semantic, hybrid).
#include <cstdio>
#include <string>
#include <vector>

#include "qvx_index/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = qvx::qvx_index::search_main(args, stdout, stderr);
  std::fflush(stdout);
  return code;
}
