// Executing the actions of a team-project pass, one at a time: what each
// does on disk and on the portal, and the ExecOutcome it answers for the
// base and the report. An executor that fails answers an error text and
// changes neither the base nor the counts, so the next pass plans the same
// action again.
//
// Writes go through place.h (never through a symbolic link) and
// arrive whole: the server's bytes land in a dot-named sibling, checked
// against the server's hash, and are renamed over the file only when the
// file still holds what the walk hashed. A file that changed since the
// walk (or appeared where the walk found none) is kept, and the server
// version goes beside it as a conflict copy instead.
//
// Deleted local files move into the project trash,
// {project}/.quorvance/trash/{unix seconds}/{rel_path}, which is never
// walked and never emptied; an earlier trashed file is never replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sync/vemble/portal.h"
#include "sync/vemble/base.h"
#include "sync/vemble/plan.h"
#include "util/result.h"

namespace qvx::sync::vemble {

using ServerFiles = std::map<std::string, ServerFile>;  // by relPath
using LocalFiles = std::map<std::string, LocalFile>;            // by rel_path

// What every executor of one pass may use.
struct ExecContext {
  const VembleClient& client;
  std::filesystem::path project;
  int64_t project_id = 0;  // the manifest answer's project id
  const ServerFiles& server;
  const LocalFiles& local;  // as the walk found them
  // Seams: the Unix seconds naming a trash folder and the process id of a
  // taken trash name (empty / 0: the system's).
  std::function<int64_t()> now_secs{};
  int pid = 0;
  // Records the hash of an upload before its confirmation is sent
  // (note_pending on the pass's base); an error fails the upload.
  std::function<Status(const std::string& rel_path, const std::string& hash)> note_pending{};
  // Seam for tests that stop a pass between two steps of an action: called
  // with "staged" when a download lies beside its place but is not renamed
  // there yet, "sent" when an upload's bytes are on the portal but not
  // confirmed yet, and "trash" just before a file moves into the trash. An
  // error fails the action with it.
  std::function<Status(std::string_view step, const std::string& rel_path)> at_step{};
};

// Runs one action: Noop and Agree (agree_outcome) need no request; the
// others below.
Result<ExecOutcome> exec_action(const ExecContext& ctx, const Action& action);

// Sends the file's content as it is now (its walked size and mtime in the
// confirmation). "server returned no putUrl" without an upload address.
// Confirmed: the base takes the portal's new hash. 409: a conflict copy of
// the portal's newer version when it names one, the base unchanged.
Result<ExecOutcome> exec_upload(const ExecContext& ctx, const Action& upload);
// Fetches the server version over the file; nothing at all without a
// getUrl or a serverHash.
Result<ExecOutcome> exec_download(const ExecContext& ctx, const Action& download);
// Deletes the portal's copy, which must still hold `server_hash`; 409 as
// for an upload.
Result<ExecOutcome> exec_delete_remote(const ExecContext& ctx, const Action& del);
// Moves the file into the project trash; a file already gone only drops
// its base row. A file saved since the walk (or new where the walk found
// none) stays where it is, the base untouched, so the next pass uploads it. Failures: "trash mkdir failed (plik nie został skasowany):
// {}" and "trash move failed (plik nie został skasowany): {}".
Result<ExecOutcome> exec_delete_local(const ExecContext& ctx, const Action& del);
// Both sides changed: the server version goes beside the file as its
// conflict copy, and only once it is there the local version is uploaded
// over it (counted uploaded and a conflict), so both reach every member
// and the base moves on. No getUrl for the copy: only the conflict is
// counted. A copy that fails fails the action with its error.
Result<ExecOutcome> exec_conflict(const ExecContext& ctx, const Action& conflict);
// Brings the server version back at the path of a file deleted here.
Result<ExecOutcome> exec_conflict_delete(const ExecContext& ctx, const Action& restore);

// Writes the server version of `rel_path` (its manifest getUrl) to
// conflict_path(project, rel_path, server_hash). A file of that name
// holding other bytes is never replaced: the copy takes the next free
// numbered name ("plan.conflict-01234567-2.md"); one holding the same bytes
// already is the copy. False when the manifest gave no getUrl.
Result<bool> write_conflict_copy(const ExecContext& ctx, const std::string& rel_path, const std::string& server_hash);

// Removes the transfer temporaries at `rel_paths` (as the walk found them)
// that no running pass is writing: their process is gone, or they were
// last written more than a day ago (the process id reused since). A live
// transfer keeps writing its file, so it is never taken. Failures are only
// logged: a leftover costs space, not data.
void remove_stale_temporaries(const std::filesystem::path& project, const std::vector<std::string>& rel_paths);

}  // namespace qvx::sync::vemble
