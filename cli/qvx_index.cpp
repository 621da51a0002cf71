// qvx-index: builds or refreshes the knowledge index of one project folder.
#include <cstdio>
#include <string>
#include <vector>

#include "qvx_index/cli_rebuild.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = qvx::qvx_index::index_main(args, stdout, stderr);
  std::fflush(stdout);
  return code;
}
