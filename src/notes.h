// Captured notes and the inbox.
#pragma once

#include <string>
#include <string_view>

namespace qvx::notes {

// The text as one line: control characters become spaces, runs of white
// space collapse to one space, nothing leads or trails.
std::string one_line(std::string_view text);

}  // namespace qvx::notes
