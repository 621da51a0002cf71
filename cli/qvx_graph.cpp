// qvx-graph: lists the link edges of one file of a project's index.
#include <cstdio>
#include <string>
#include <vector>

#include "qvx_index/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = qvx::qvx_index::graph_main(args, stdout, stderr);
  std::fflush(stdout);
  return code;
}
