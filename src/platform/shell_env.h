// The user's login-shell environment and tool lookup: agents and outside
// tools are found the way the user's own terminal finds them.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qvx::platform {

// The login shell from the password database; "/bin/sh" when none.
std::string login_shell();

// `{shell} -lc env`, parsed; nullopt when the shell fails.
std::optional<std::map<std::string, std::string>> login_shell_env();

// `{shell} -lc 'command -v NAME'`: accepted only when the answer is an
// absolute path to an executable file. NAME must be a plain tool name
// (letters, digits, ".", "-", "_"); anything else is refused unlooked.
std::optional<std::string> find_tool(const std::string& name);

// find_tool, else the first absolute entry of this program's own PATH that
// holds an executable regular file of that name: a desktop session's
// login shell may know less than the environment the program was given.
std::optional<std::string> find_program(const std::string& name);

}  // namespace qvx::platform
