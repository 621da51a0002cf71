// The back end's translator: the two dictionaries (Polish, the default, and
// English) embedded in the program, and a small formatter for the ICU message
// texts they hold (arguments, plural and select).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace qvx::i18n {

// Message arguments as (name, value) texts; numbers travel as their decimal
// text. The first pair with a matching name wins.
using Args = std::vector<std::pair<std::string, std::string>>;

// The text under a dotted key ("tray.noWorkspace.scan") in the dictionary of
// `lang` ("en" is English, every other code Polish), formatted with `args`.
// An unknown key, or one that names an object, comes back as the key itself.
std::string tr(std::string_view lang, std::string_view key, const Args& args = {});

// Formats one message. `hash` is what `#` stands for inside a plural branch;
// nullptr at the top level, where `#` is literal. Never fails: an unmatched
// "{" leaves the rest of the message as it is, a missing argument yields
// nothing.
std::string format(std::string_view message, std::string_view lang, const Args& args,
                   const std::string* hash);

// The parsed dictionary of `lang`, parsed on first use and kept for the life
// of the process. A dictionary text that does not parse gives an empty object.
const json& messages(std::string_view lang);

}  // namespace qvx::i18n
