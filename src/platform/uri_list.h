// Files dragged onto a window arrive as a text/uri-list: one URI a line,
// "#" lines are comments. Only local files count for the pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvx::platform {

// The local paths named by a text/uri-list, in order: "file:" URIs with no
// host or "localhost", percent-decoded. Other schemes, other hosts, broken
// escapes and paths holding a NUL are left out.
std::vector<std::string> file_paths_of_uri_list(std::string_view list);

}  // namespace qvx::platform
