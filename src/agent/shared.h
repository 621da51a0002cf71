// What the agent modules keep for the whole application rather than per
// terminal, held by its AppState (AppState::agent_shared), so a fresh
// AppState starts with none of it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace qvx {
class AppState;
}

namespace qvx::agent {

// Called when a Claude Code terminal started with a session id ends:
// (app, session id, working folder). Session analysis hangs its two hooks
// here; tests put a recorder in.
using SessionEndFn = std::function<void(AppState&, const std::string&, const std::string&)>;

// What the pinned runtime looked like when its digest last matched, so it
// is hashed once per application rather than before every run.
struct VerifiedCopy {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
  std::string digest;
};

struct Shared {
  // The runtime's verified copies, by path.
  std::mutex verified_mu;
  std::map<std::string, VerifiedCopy> verified;
  // Held while the pinned runtime is checked and installed, so two starts
  // never download it side by side.
  std::mutex install_mu;
  // Run at a session's end; empty runs the built-in hooks. Tests set it
  // before they start terminals.
  SessionEndFn session_end;
  // One writer at a time on the transcript debug log.
  std::mutex debug_log_mu;
  // Terminals whose agent was given the tool-server configuration.
  std::mutex attached_mu;
  std::set<std::string> attached;
};

}  // namespace qvx::agent
