// Writers of the knowledge files: the front-matter quoting rule every
// knowledge file shares (card files, the collection index, portal pages).
#pragma once

#include <string>
#include <string_view>

namespace qvx::sync::writer {

// A front-matter value as written after "key: ". Empty stays empty; a value
// holding ":", "#", "[", "]", "{" or "}", or starting with a blank or a
// double quote, comes back in double quotes with backslashes doubled and
// double quotes escaped; anything else comes back unchanged (line breaks
// included: callers that need one line pass `one_line` text).
std::string yaml_quote(std::string_view text);

}  // namespace qvx::sync::writer
