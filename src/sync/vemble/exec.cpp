#include "sync/vemble/exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sync/vemble/paths.h"
#include "sync/vemble/place.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::sync::vemble {

namespace stdfs = std::filesystem;

namespace {

const char kTrashMkdir[] = "trash mkdir failed (plik nie został skasowany): ";
const char kTrashMove[] = "trash move failed (plik nie został skasowany): ";

int pid_of(const ExecContext& ctx) { return ctx.pid ? ctx.pid : static_cast<int>(::getpid()); }

int64_t now_of(const ExecContext& ctx) {
  const int64_t s = ctx.now_secs ? ctx.now_secs() : static_cast<int64_t>(system_now_secs());
  return s < 0 ? 0 : s;
}

Status step(const ExecContext& ctx, std::string_view name, const std::string& rel) {
  return ctx.at_step ? ctx.at_step(name, rel) : Status();
}

const ServerFile* server_file(const ExecContext& ctx, const std::string& rel) {
  auto it = ctx.server.find(rel);
  return it == ctx.server.end() ? nullptr : &it->second;
}

std::string parent_of(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "." : rel.substr(0, slash);
}

// The server's bytes behind `url` in a hidden sibling of the place, checked
// against `hash` before they take that name (get_blob streams through a
// temporary of its own). The sibling's name.
Result<std::string> stage(const ExecContext& ctx, const Place& place, const std::string& url, const std::string& hash) {
  const std::string name = transfer_temporary_name(pid_of(ctx), fs::next_temp_number());
  auto got = ctx.client.get_blob(url, place.path_of(name), hash);
  if (!got.ok()) {
    // The descriptor path means nothing to a reader; the folder does.
    std::string text = got.error();
    const std::string via = place.path_of(name).parent_path().string() + "/";
    const std::string folder = parent_of(place.rel_path) + "/";
    for (size_t at = text.find(via); at != std::string::npos; at = text.find(via, at + folder.size()))
      text.replace(at, via.size(), folder);
    return err(text);
  }
  return name;
}

// The name of the conflict copy of `rel` for `hash`, numbered from 2 on
// ("plan.conflict-01234567-2.md") once the plain name holds other bytes.
std::string copy_name(const ExecContext& ctx, const std::string& rel, const std::string& hash, uint32_t n) {
  std::string name = conflict_path(ctx.project, rel, hash).filename().string();
  if (n < 2) return name;
  const std::string tag = ".conflict-" + hash.substr(0, 8);
  name.insert(name.rfind(tag) + tag.size(), "-" + std::to_string(n));
  return name;
}

// Moves the staged server version (`bytes_hash`) beside the file as its
// conflict copy for `name_hash`. A copy holding other bytes is never
// replaced: the user may have merged into it, and it may be the only place
// that text lives. One holding these very bytes already is the copy.
Status place_copy(const ExecContext& ctx, const Place& place, const std::string& staged, const std::string& name_hash,
                  const std::string& bytes_hash) {
  for (uint32_t n = 1; n <= 1000; ++n) {
    const std::string copy = copy_name(ctx, place.rel_path, name_hash, n);
    auto moved = rename_new(place, staged, place, copy);
    if (!moved.ok()) {
      remove_at(place, staged);
      return moved.take_error();
    }
    if (*moved) return {};
    const Found there = found_at(Place{Fd(::dup(place.dir.get())), copy, place.rel_path});
    if (there.kind == Found::file && there.hash == bytes_hash) {
      remove_at(place, staged);
      return {};
    }
  }
  remove_at(place, staged);
  return err(errno_text(EEXIST));
}

// Where the server version ended up.
enum class Landed { in_place, beside };

// Brings the server version of `rel` to its place (through a link there to
// the file it leads to, open_write_place). What is there now must
// still be what the walk hashed (`walked`; none: nothing was there), or
// already the server version; otherwise it stays, and the server version
// becomes the conflict copy named by `hash`.
Result<Landed> land(const ExecContext& ctx, const std::string& rel, const std::string& url, const std::string& hash,
                    const std::optional<std::string>& walked) {
  auto place = open_write_place(ctx.project, rel, true);
  if (!place.ok()) return place.take_error();
  auto staged = stage(ctx, *place, url, hash);
  if (!staged.ok()) return staged.take_error();
  if (Status st = step(ctx, "staged", rel); !st.ok()) {
    remove_at(*place, *staged);
    return st.take_error();
  }
  const Found now = found_at(*place);
  const bool unchanged = now.kind == Found::absent ||
                         (now.kind == Found::file && ((walked && now.hash == *walked) || now.hash == hash));
  if (!unchanged) {
    QVX_TRY(place_copy(ctx, *place, *staged, hash, hash));
    log::line("vemble", rel + " changed since the walk; the team's version is beside it");
    return Landed::beside;
  }
  Status moved = rename_at(*place, *staged, *place, place->name);
  if (!moved.ok()) {
    remove_at(*place, *staged);
    return moved.take_error();
  }
  return Landed::in_place;
}

// A conflict copy is best effort: its failure counts the conflict all the same.
void try_conflict_copy(const ExecContext& ctx, const std::string& rel, const std::string& hash) {
  auto wrote = write_conflict_copy(ctx, rel, hash);
  if (!wrote.ok()) log::line("vemble", "conflict copy of " + rel + " not written: " + wrote.error());
}

ExecOutcome conflict_only() {
  ExecOutcome o;
  o.conflicts = 1;
  return o;
}

// The trash name for `name` once it is taken: "{name}.{pid}", then
// "{name}.{pid}.{n}" from 2 on.
std::string taken_name(const std::string& name, int pid, uint32_t attempt) {
  std::string out = (text::is_valid_utf8(name) ? name : "plik") + "." + std::to_string(pid);
  if (attempt > 1) out += "." + std::to_string(attempt);
  return out;
}

}  // namespace

Result<bool> write_conflict_copy(const ExecContext& ctx, const std::string& rel_path, const std::string& server_hash) {
  const ServerFile* f = server_file(ctx, rel_path);
  if (!f || !f->get_url) return false;
  auto place = open_place(ctx.project, rel_path, true);
  if (!place.ok()) return place.take_error();
  // The bytes are the manifest's version, checked against its hash; the
  // name carries the hash the caller was told (after a 409, the newer one).
  const std::string version = f->server_hash.value_or("");
  auto staged = stage(ctx, *place, *f->get_url, version);
  if (!staged.ok()) return staged.take_error();
  if (Status st = step(ctx, "staged", rel_path); !st.ok()) {
    remove_at(*place, *staged);
    return st.take_error();
  }
  QVX_TRY(place_copy(ctx, *place, *staged, server_hash, version));
  return true;
}

// Both sides changed. The team's version goes beside the file as the
// conflict copy, then the local version is sent over it, so every member
// ends with both: ours at the path, theirs in the copy that the next pass
// uploads. Without the copy nothing is sent (the team's text would be
// lost here), and the next pass tries again. A copy that failed (a cut or
// corrupt download, a full disk) fails the action: our version is still
// off the portal, and a pass must not answer as if it were not.
Result<ExecOutcome> exec_conflict(const ExecContext& ctx, const Action& conflict) {
  auto copied = write_conflict_copy(ctx, conflict.rel_path, conflict.server_hash);
  if (!copied.ok()) return copied.take_error();
  if (!*copied) return conflict_only();
  Action over;
  over.kind = ActionKind::Upload;
  over.rel_path = conflict.rel_path;
  over.base_hash = conflict.server_hash;
  over.counts_as_conflict = true;
  return exec_upload(ctx, over);
}

Result<ExecOutcome> exec_upload(const ExecContext& ctx, const Action& upload) {
  const std::string& rel = upload.rel_path;
  auto walked = ctx.local.find(rel);
  if (walked == ctx.local.end()) return ExecOutcome{};
  const ServerFile* f = server_file(ctx, rel);
  if (!f || !f->put_url) return err("server returned no putUrl");
  // The content as it is now; the confirmation still reports what the walk saw.
  auto bytes = read_for_upload(ctx.project, rel);
  if (!bytes.ok()) return bytes.take_error();
  const std::string content_hash = hash::blake3_hex(*bytes);
  QVX_TRY(ctx.client.put_blob(*f->put_url, *bytes));
  QVX_TRY(step(ctx, "sent", rel));
  // Before the answer can be lost: a later pass that finds the portal
  // holding this hash knows it as our own upload.
  if (ctx.note_pending) QVX_TRY(ctx.note_pending(rel, content_hash));
  ConfirmReq req{rel, content_hash, upload.base_hash, walked->second.size, walked->second.mtime};
  auto verdict = ctx.client.vemble_confirm_file(ctx.project_id, req);
  if (!verdict.ok()) return verdict.take_error();
  if (verdict->conflict) {
    if (verdict->hash) try_conflict_copy(ctx, rel, *verdict->hash);
    return conflict_only();
  }
  if (!verdict->hash) return err("confirmation without newHash");
  ExecOutcome o;
  o.upsert = std::make_pair(rel, *verdict->hash);
  o.uploaded = 1;
  o.conflicts = upload.counts_as_conflict ? 1 : 0;
  return o;
}

Result<ExecOutcome> exec_download(const ExecContext& ctx, const Action& download) {
  const std::string& rel = download.rel_path;
  const ServerFile* f = server_file(ctx, rel);
  if (!f || !f->get_url || !f->server_hash) return ExecOutcome{};
  auto walked = ctx.local.find(rel);
  std::optional<std::string> was;
  if (walked != ctx.local.end()) was = walked->second.hash;
  auto landed = land(ctx, rel, *f->get_url, *f->server_hash, was);
  if (!landed.ok()) return landed.take_error();
  if (*landed == Landed::beside) return conflict_only();
  ExecOutcome o;
  o.upsert = std::make_pair(rel, *f->server_hash);
  o.downloaded = 1;
  return o;
}

Result<ExecOutcome> exec_delete_remote(const ExecContext& ctx, const Action& del) {
  auto verdict = ctx.client.vemble_delete_file(ctx.project_id, {del.rel_path, del.server_hash});
  if (!verdict.ok()) return verdict.take_error();
  if (verdict->conflict) {
    if (verdict->hash) try_conflict_copy(ctx, del.rel_path, *verdict->hash);
    return conflict_only();
  }
  ExecOutcome o;
  o.remove = del.rel_path;
  o.deleted = 1;
  return o;
}

Result<ExecOutcome> exec_delete_local(const ExecContext& ctx, const Action& del) {
  const std::string& rel = del.rel_path;
  ExecOutcome gone;
  gone.remove = rel;
  bool missing = false;
  auto place = open_place(ctx.project, rel, false, &missing);
  if (!place.ok()) {
    if (missing) return gone;
    return err(kTrashMove + place.error());
  }
  // The user may have saved the file since the walk: a new version wins
  // over the deletion and stays, for the next pass to upload.
  const Found now = found_at(*place);
  if (now.kind == Found::absent) return gone;
  auto walked = ctx.local.find(rel);
  const bool saved_since = walked == ctx.local.end() || (now.kind == Found::file && now.hash != walked->second.hash);
  if (saved_since) {
    log::line("vemble", rel + " changed since the walk; kept instead of moved into the trash");
    return ExecOutcome{};
  }

  QVX_TRY(step(ctx, "trash", rel));
  const std::string trash_rel = ".quorvance/trash/" + std::to_string(now_of(ctx)) + "/" + rel;
  auto trash = open_place(ctx.project, trash_rel, true);
  if (!trash.ok()) return err(kTrashMkdir + trash.error());
  // Never over an earlier trashed file: the same path deleted again within
  // the second takes the next free name.
  std::string target = trash->name;
  for (uint32_t attempt = 1;; ++attempt) {
    auto moved = rename_new(*place, place->name, *trash, target);
    if (!moved.ok()) return err(kTrashMove + moved.error());
    if (*moved) break;
    if (attempt == 10000) return err(kTrashMove + errno_text(EEXIST));
    target = taken_name(trash->name, pid_of(ctx), attempt);
  }
  ExecOutcome o;
  o.remove = rel;
  o.deleted = 1;
  return o;
}

Result<ExecOutcome> exec_conflict_delete(const ExecContext& ctx, const Action& restore) {
  const std::string& rel = restore.rel_path;
  const ServerFile* f = server_file(ctx, rel);
  if (!f || !f->get_url) return conflict_only();
  auto landed = land(ctx, rel, *f->get_url, restore.server_hash, std::nullopt);
  if (!landed.ok()) return landed.take_error();
  ExecOutcome o = conflict_only();
  if (*landed == Landed::in_place) o.upsert = std::make_pair(rel, restore.server_hash);
  return o;
}

void remove_stale_temporaries(const stdfs::path& project, const std::vector<std::string>& rel_paths) {
  constexpr int64_t kDay = 24 * 60 * 60;
  const int64_t now = static_cast<int64_t>(system_now_secs());
  for (const std::string& rel : rel_paths) {
    auto place = open_place(project, rel, false);
    if (!place.ok()) continue;
    const std::optional<int> owner = transfer_temporary_owner(place->name);
    struct stat st {};
    if (!owner || ::fstatat(place->dir.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    const bool running = ::kill(*owner, 0) == 0 || errno == EPERM;
    if (running && st.st_mtim.tv_sec + kDay > now) continue;
    if (::unlinkat(place->dir.get(), place->name.c_str(), 0) == 0)
      log::line("vemble", "removed a transfer temporary left by an ended pass: " + rel);
    else
      log::line("vemble", "transfer temporary " + rel + " not removed: " + errno_text(errno));
  }
}

Result<ExecOutcome> exec_action(const ExecContext& ctx, const Action& action) {
  switch (action.kind) {
    case ActionKind::Noop: return ExecOutcome{};
    case ActionKind::Agree: return agree_outcome(action);
    case ActionKind::Upload: return exec_upload(ctx, action);
    case ActionKind::Download: return exec_download(ctx, action);
    case ActionKind::DeleteRemote: return exec_delete_remote(ctx, action);
    case ActionKind::DeleteLocal: return exec_delete_local(ctx, action);
    case ActionKind::Conflict: return exec_conflict(ctx, action);
    case ActionKind::ConflictDelete: return exec_conflict_delete(ctx, action);
  }
  return ExecOutcome{};
}

}  // namespace qvx::sync::vemble
