// The command line of qvx-index: rebuild or refresh one project folder's
// index from a terminal, with the same database and model the desktop
// program uses.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qvx::qvx_index {

// `args` without the program name; returns the exit code.
int index_main(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace qvx::qvx_index
