// The per-project lock of team synchronisation: whoever changes a project's
// team copy or moves its folder (synchronisation, retirement, deletion)
// holds it for that project, on a pool thread, for the whole operation.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qvx {
class AppState;
}

namespace qvx::team_lock {

// The application's project locks (its AppState's state<Locks>()), by key.
struct Locks {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<std::mutex>> locks;
};

// The lock of one project folder, shared by every caller naming the same
// folder. Locks live in the application's map, created on first use and
// never removed. The key is the folder's canonical path, so a link or a
// spelling with a trailing "/" reaches the same lock; a folder that no
// longer exists is keyed by its path as given, lexically normalised.
std::shared_ptr<std::mutex> lock_for(AppState& app, const std::filesystem::path& project);

}  // namespace qvx::team_lock
