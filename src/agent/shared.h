// What the agent modules keep for the whole application rather than per
// terminal, held by its AppState (state<agent::Shared>()), so a fresh
// AppState starts with none of it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qvx {
class AppState;
}

namespace qvx::agent {

// An agent session that has ended: a Claude Code terminal started with a
// session id, or a file chat whose reply named its session.
struct SessionEnd {
  std::string session_id;
  std::string cwd;      // the agent's working folder
  std::string surface;  // "project" for a terminal, "document" for the file chat
};

// Told of every session end, on the thread that saw it; it must return at
// once and put its work on a thread of its own. Session analysis registers
// its listeners at start-up, tests their recorders; with none registered a
// session end does nothing.
using SessionEndListener = std::function<void(AppState&, const SessionEnd&)>;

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
  // Told at a session's end, in the order they were added.
  std::mutex session_end_mu;
  std::vector<SessionEndListener> session_end;  // guarded by session_end_mu
  // One writer at a time on the transcript debug log.
  std::mutex debug_log_mu;
  // Terminals whose agent was given the tool-server configuration.
  std::mutex attached_mu;
  std::set<std::string> attached;
};

// Adds a listener to every later session end.
void add_session_end_listener(AppState& app, SessionEndListener listener);
// Tells the listeners, in the order they were added, that `end` happened.
void tell_session_end(AppState& app, const SessionEnd& end);

}  // namespace qvx::agent
