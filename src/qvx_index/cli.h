// The command lines of the search tools, qvx-search and qvx-graph: their
// arguments, outputs, messages and exit codes. The programs in cli/ only
// hand their arguments here; results go to standard output, everything else
// to standard error.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvx_index/search.h"

namespace qvx::qvx_index {

inline constexpr unsigned kDefaultK = 8;
inline constexpr std::string_view kMissingIndexHint =
    "hint: run `qvx-index --project .` from the project folder, then retry\n";

// --k: an unsigned decimal number (an optional leading '+'), capped at
// kMaxHits; anything else, or no value, gives kDefaultK.
unsigned parse_k(const std::optional<std::string>& value);

// A JSON string literal: backslash, quote and control characters escaped,
// carriage returns dropped, everything else (UTF-8 included) unchanged.
std::string jstr(std::string_view s);

// The hits as agents read them: a bullet line, the snippet, the provenance.
std::string human_hits(const std::vector<Hit>& hits);
// The hits as one JSON array on one line.
std::string json_hits(const std::vector<Hit>& hits);

// `args` without the program name. Both return the exit code.
int search_main(const std::vector<std::string>& args, FILE* out, FILE* err);
int graph_main(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace qvx::qvx_index
