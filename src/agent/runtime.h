// The pinned Claude Code CLI: one version kept in the app data folder,
// downloaded from the vendor's release service and accepted only when its
// SHA-256 equals both the release manifest's and the digest this build was
// made with. Falls back to the `claude` on the user's PATH.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/json.h"
#include "util/result.h"

namespace qvx {
class AppState;
class CommandArgs;
}  // namespace qvx

namespace qvx::agent {

inline constexpr const char* kPinnedVersion = "2.1.186";

// Where the pinned version comes from and what it must hash to.
struct Source {
  std::string base_url;       // release base address, no trailing "/"
  std::string platform_key;   // "linux-x64", "linux-arm64"
  std::string pinned_sha256;  // lower-case hex; empty: this build knows none
};

// The build's settings. Test builds let QVX_CLAUDE_RELEASE_URL and
// QVX_CLAUDE_SHA256 override them, so tests use a local release server.
Source release_source();

// {data_dir}/claude-runtime/2.1.186/claude
std::filesystem::path pinned_bin_path(const std::filesystem::path& data_dir);

// The pinned executable when it is installed: a regular executable file
// whose SHA-256 is the pinned digest (checked once per process; a copy that
// fails the check is removed). No download.
std::optional<std::filesystem::path> pinned_bin_if_present(AppState& app);

struct Runtime {
  std::string path;
  bool pinned = false;
};

// The executable to run Claude Code with; blocking, may download.
Result<Runtime> ensure_runtime(AppState& app);

// First word of `{path} --version`, or none.
std::optional<std::string> actual_version(const std::string& path);

// (checksum, executable name) of `platform` in a release manifest.
Result<std::pair<std::string, std::string>> parse_manifest(std::string_view text, const std::string& platform);

// ".{name}.{pid}.{seq}.download" beside `target`.
std::filesystem::path unique_tmp_path(const std::filesystem::path& target);

std::string hex_lower(std::string_view bytes);

// Downloads the pinned executable of `src` into `target`: the manifest, then
// the executable streamed to a temporary sibling, checked, made 0755 and
// renamed into place. Emits "claude-runtime-progress". Nothing is left
// behind on failure.
Status download_and_verify(AppState& app, const std::filesystem::path& target, const Source& src);

// {"path", "pinned", "version"}.
ordered_json claude_runtime_status(AppState& app);

Result<ordered_json> cmd_ensure_claude_runtime(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_claude_runtime_status(AppState& app, const CommandArgs& args);

}  // namespace qvx::agent

namespace qvx::agent {

// The executable for one-shot agent calls, without downloading: the
// installed pinned copy, else `claude` from the login shell, else the
// error "claude_not_found".
Result<std::string> resolve_claude_bin(AppState& app);

}  // namespace qvx::agent
