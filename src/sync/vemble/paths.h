// Which paths belong to a team project's synchronised set. One rule serves
// the walk of the local folder and the reader of the portal's answers, so a
// path the walk would never list can never arrive from the portal either: a
// teammate cannot plant `.claude/settings.json`, `.git/hooks/*` or a file
// inside `node_modules` through the team copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// The hidden temporaries a transfer leaves beside a file while it runs:
// the pass's staged copy ".vemble-{pid}-{n}.part" and the HTTP client's
// download file around it, "..vemble-{pid}-{n}.part.{pid}.{m}.download".
// The process id in the name tells one left by a killed pass from one a
// live pass is writing.
std::string transfer_temporary_name(int pid, uint64_t n);
// The process id of a transfer temporary's name; none for any other name.
std::optional<int> transfer_temporary_owner(std::string_view name);

// 64 lower-case hexadecimal digits, the only form a content hash takes.
bool is_content_hash(std::string_view hash);

}  // namespace qvx::sync::vemble
