// Which paths belong to a team project's synchronised set. One rule serves
// the walk of the local folder and the reader of the portal's answers, so a
// path the walk would never list can never arrive from the portal either: a
// teammate cannot plant `.claude/settings.json`, `.git/hooks/*` or a file
// inside `node_modules` through the team copy.
#pragma once

#include <string_view>

namespace qvx::sync::vemble {

// One entry name, as the walk judges it. Never: an empty name, a name
// beginning with "." (".", ".." and every hidden entry), a name holding "\"
// or NUL. A folder is never "node_modules"; a file never ends with "~",
// ".tmp" or ".swp" (case-sensitive: "plan.TMP" is listed).
bool walk_lists_folder(std::string_view name);
bool walk_lists_file(std::string_view name);

// A project-relative path with "/" between components: every folder
// component passes walk_lists_folder and the last passes walk_lists_file.
// An absolute path (empty first component), a doubled or trailing "/" and
// ".." all fail.
bool walk_lists_path(std::string_view rel_path);

// 64 lower-case hexadecimal digits, the only form a content hash takes.
bool is_content_hash(std::string_view hash);

}  // namespace qvx::sync::vemble
