// The three-way plan of a team project's synchronisation: what the local
// folder holds (the walk), what the portal holds (its manifest answer) and
// what both last agreed on (the base, base.h) decide one action per
// path. Executing the actions is the executors' work; this module touches
// no file but those it reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sync/vemble/records.h"
#include "sync/vemble/base.h"
#include "util/result.h"

namespace qvx::sync::vemble {

struct LocalFile {
  std::string rel_path;  // components joined with "/"
  std::string hash;      // BLAKE3, 64 lower-case hex digits
  uint64_t size = 0;
  int64_t mtime = 0;  // whole Unix seconds, 0 before 1970
};

// A path the walk could not vouch for. Its absence from `files` says
// nothing about the file, so the plan leaves it (and, for a folder,
// everything below it) alone instead of taking it for a local deletion,
// which would delete the team's copy.
struct HeldPath {
  std::string rel_path;
  std::string reason;  // the system's error text, "link outside the project", "folder already walked", ...
};

struct WalkResult {
  std::vector<LocalFile> files;  // sorted by rel_path, byte order
  std::vector<HeldPath> held;
  // Hidden transfer temporaries met on the way (transfer_temporary_owner),
  // never listed; the pass removes those of passes no longer running.
  std::vector<std::string> temporaries;
};

// Lists and hashes every file of the project the synchronisation carries
// (walk_lists_path decides the names). Every real folder is listed under
// its own name; a symbolic link to a file or folder the team shares inside
// the project (shared_link_target) is listed as what it leads to, under the
// link's name. Unreadable entries, links leading out, nowhere or to
// unshared paths, and links looping back into a folder already on the way
// go to `held`. A project folder that cannot be listed fails with the
// system's error text.
// Blocking: run it on the blocking pool.
Result<WalkResult> walk_project(const std::filesystem::path& project);

// The portal's side by rel_path: a hash, or none for a deletion mark.
using ServerHashes = std::map<std::string, std::optional<std::string>>;

// From the manifest answer's `server` list: a deleted entry is a mark,
// an entry with a hash gives it, an entry with neither is left out.
ServerHashes server_hashes(const std::vector<ServerFile>& server);

enum class ActionKind {
  Noop,            // nothing to do, the base untouched
  Agree,           // both sides hold `server_hash` but the base does not: record it
  Upload,          // send the local content; `base_hash` is the server hash it replaces
  Download,        // fetch the server content (`server_hash`, to check the bytes against) into the local file
  DeleteRemote,    // delete the portal's copy, which still has the agreed `server_hash`
  DeleteLocal,     // move the local file to the project trash, or forget the base row when it is gone
  Conflict,        // both changed: keep the local file, write the server version beside it
  ConflictDelete,  // deleted here, changed on the portal: bring `server_hash` back
};

struct Action {
  ActionKind kind = ActionKind::Noop;
  std::string rel_path;
  std::optional<std::string> base_hash;  // Upload
  bool counts_as_conflict = false;       // Upload over a deletion mark or a lost copy
  std::string server_hash;               // every kind but Noop, Upload and DeleteLocal

  bool operator==(const Action&) const = default;
};

// One action per path of the union of the three maps, in byte order of the
// paths. Paths the walk would never list and paths in (or below) `held`
// get no action. Equal sides always end with a base row: an `Agree` when
// the base lacks the hash, so a file never turns into a conflict on every
// later pass after a base was lost or a pass was cut before its base write.
std::vector<Action> plan_actions(const std::map<std::string, std::string>& local, const ServerHashes& server,
                                 const std::map<std::string, std::string>& base,
                                 const std::vector<std::string>& held = {});

// What an `Agree` writes: the base row of its path, nothing counted.
ExecOutcome agree_outcome(const Action& agree);

// Where the server version of `rel_path` goes beside the local file:
// "{stem}.conflict-{first 8 of the hash}.{extension}" in the file's folder
// (docs/plan.md → docs/plan.conflict-01234567.md, Makefile →
// Makefile.conflict-01234567, archive.tar.gz → archive.tar.conflict-01234567.gz);
// a leading dot never starts an extension.
std::filesystem::path conflict_path(const std::filesystem::path& project, const std::string& rel_path,
                                    const std::string& server_hash);

}  // namespace qvx::sync::vemble
