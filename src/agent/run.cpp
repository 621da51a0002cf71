/*
 * Chooses where a one-shot agent run works and which program it starts, falling back when the
 * preferred choice is not available.
 */
#include "agent/run.h"

#include <system_error>

#include "agent/agent.h"
#include "agent/runtime.h"
#include "app_state.h"
#include "util/fs.h"

namespace qvx::agent {

namespace stdfs = std::filesystem;

stdfs::path agent_working_folder(AppState& app, std::string_view name) {
  std::error_code ec;
  const stdfs::path& data = app.folders().data;
  if (!data.empty()) {
    const stdfs::path dir = data / name;
    stdfs::create_directories(dir, ec);
    if (!ec && fs::is_dir(dir)) return dir;
  }
  // Reuses `ec` so that a failure here does not throw; the path is then empty.
  return stdfs::temp_directory_path(ec);
}

std::optional<std::string> agent_program(AppState& app) {
  if (auto pinned = pinned_bin_if_present(app)) return fs::lossy(*pinned);
  return find_bin("claude");
}

}  // namespace qvx::agent
