/*
 * Accepts, rejects and undoes the suggestions that a digest proposal makes about tasks and
 * statuses. Accepting first applies the change to the workspace, then records the decision
 * together with what was changed; if the recording fails, the change is rolled back. Rejecting
 * only records. Undo runs the other way: it reverts the workspace from the stored record and then
 * erases the decision, so that the suggestion can be decided again. Proposals are loaded afresh
 * for each step, and their read-modify-write happens under the pending lock.
 */
#include "curation/suggestion_decisions.h"

#include <system_error>

#include "workspace/activity.h"
#include "convention/convention.h"
#include "curation/proposals.h"
#include "curation/records.h"
#include "curation/state.h"
#include "event_names.h"
#include "workspace/statuses.h"
#include "workspace/tasks.h"
#include "util/fs.h"
#include "workspace/paths.h"

namespace qvx::curation {

namespace stdfs = std::filesystem;

namespace {

// Used both for the undo entry logged with a decision and for marking it undone, each time with
// the same id and index as arguments.
constexpr char kUndoSuggestion[] = "undo_digest_suggestion";

struct Located {
  std::string project;
  StatusSuggestion suggestion;
};

// Returns copies of the project name and the suggestion, so the result stays valid after the
// loaded proposal is gone.
Result<Located> suggestion_at(const stdfs::path& root, const std::string& id, size_t index) {
  auto lp = find(root, id);
  if (!lp) return lp.take_error();
  const auto& list = lp->proposal.reply.status_suggestions;
  // `index` comes from the caller and may be past the end of the list, for example 2 in a list of
  // two.
  if (index >= list.size()) return err("suggestion_gone");
  return Located{lp->proposal.project, list[index]};
}

// None covers a proposal that cannot be found as well as a suggestion without a decision; the
// caller's next lookup of the proposal reports the former.
std::optional<std::string> decision_at(const stdfs::path& root, const std::string& id, const std::string& key) {
  auto lp = find(root, id);
  if (!lp) return std::nullopt;
  const auto& d = lp->proposal.decisions.suggestions;
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  return it->second;
}

bool is_status_kind(const std::string& kind) { return kind == "project_status" || kind == "file_status"; }

stdfs::path project_md(const stdfs::path& root, const std::string& project) { return root / project / "_project.md"; }

// The file whose front matter a status suggestion changes.
stdfs::path status_file(const stdfs::path& root, const std::string& project, const StatusSuggestion& s) {
  if (s.kind == "project_status") return project_md(root, project);
  return resolve_suggestion_file(root, project, s.path);
}

// For the task kinds s.path is handed to the task functions and names no file of its own, so the
// log entry points at the project's board instead.
std::string target_of(const stdfs::path& root, const std::string& project, const StatusSuggestion& s) {
  if (s.kind == "task_add" || s.kind == "task_done") return fs::lossy(root / project / "TASKS.md");
  return fs::lossy(status_file(root, project, s));
}

std::string unknown_kind(const StatusSuggestion& s) { return "nieznana sugestia: " + s.kind; }

Status write_status(AppState& app, const stdfs::path& root, const std::string& project, const StatusSuggestion& s,
                    std::string_view status) {
  if (s.kind == "project_status") return statuses::set_project_status(app, root / project, status);
  return statuses::write_file_status(app, status_file(root, project, s), status);
}

// What accepting changed. For the status kinds also the file's bytes just
// before and after, so a rollback can put back exactly what was there
// (a status that did not exist, and the `modified` date, included).
struct Change {
  // What gets stored with the decision and drives a later undo; the file contents below serve only
  // a rollback within the same call.
  Applied applied;
  std::optional<stdfs::path> file;
  std::string before, after;
};

// Makes the change and collects what is needed to take it back. An unknown kind is refused before
// anything is touched.
Result<Change> apply(AppState& app, const stdfs::path& root, const std::string& project, const StatusSuggestion& s) {
  Change c;
  if (s.kind == "task_add") {
    auto added = tasks::apply_task_add(app, root, project, s.path);
    if (!added) return added.take_error();
    c.applied.task_added = *added;
  } else if (s.kind == "task_done") {
    auto moved = tasks::apply_task_done(app, project, s.path);
    if (moved) {
      c.applied.task_from.emplace(moved->from_column, moved->from_index);
      c.applied.task_to.emplace(moved->to_column, moved->to_index);
    } else if (!tasks::task_is_done(root, project, s.path)) {
      return moved.take_error();
    }
  } else if (is_status_kind(s.kind)) {
    const stdfs::path file = status_file(root, project, s);
    auto before = fs::read_file(file);
    // Has to be read before write_status, which replaces it. When the file had no status this is
    // none, and a later undo answers "no_previous_status"; a rollback can still restore the old
    // bytes.
    c.applied.prev_status = statuses::fm_status(file);
    QVX_TRY(write_status(app, root, project, s, s.suggested));
    auto after = fs::read_file(file);
    // Without both contents `file` stays unset, and roll_back goes through revert instead.
    if (before && after) {
      c.file = file;
      c.before = std::move(*before);
      c.after = std::move(*after);
    }
  } else {
    return err(unknown_kind(s));
  }
  return c;
}

// Reverts exactly what `a` records; a change the record does not hold
// (a task that already existed or was already done) reverts nothing.
Status revert(AppState& app, const stdfs::path& root, const std::string& project, const StatusSuggestion& s,
              const Applied& a) {
  if (s.kind == "task_add") {
    if (!a.task_added) return {};
    auto dir = project_folder(root, project);
    if (!dir) return dir.take_error();
    const stdfs::path board = *dir / "TASKS.md";
    if (!fs::confined(root, board)) return err("outside_workspace");
    const auto& [column, line] = *a.task_added;
    auto written = tasks::edit_board(app, board, [&](const std::string& text, bool) -> Result<tasks::Edited> {
      // When the recorded column and line no longer match the board's text, the undo stops with
      // "task_changed" rather than removing something else.
      auto next = convention::remove_task_line(text, column, line);
      if (!next) return err("task_changed");
      return tasks::Edited(std::move(*next));
    });
    if (!written) return written.take_error();
    return {};
  }
  if (s.kind == "task_done") {
    // Moving the task back needs both positions, and apply sets them together or not at all.
    if (!a.task_from || !a.task_to) return {};
    return tasks::undo_task_done(app, project, s.path, {a.task_from->first, a.task_from->second},
                                 {a.task_to->first, a.task_to->second});
  }
  if (is_status_kind(s.kind)) {
    // The present status is read now, not taken from the record, so that a status changed since
    // acceptance is noticed.
    auto restore = status_undo(a.prev_status, statuses::fm_status(status_file(root, project, s)), s.suggested);
    if (!restore) return restore.take_error();
    // An empty inner value means that the file already has its old status, so nothing is written.
    if (!*restore) return {};
    return write_status(app, root, project, s, **restore);
  }
  return err(unknown_kind(s));
}

// Undoes an acceptance whose decision could not be recorded. A status file
// goes back to its old bytes only while it still holds what accepting
// wrote; a later edit by someone else wins. Failures are ignored: the
// caller returns the recording's error.
void roll_back(AppState& app, const stdfs::path& root, const Located& at, const Change& c) {
  if (c.file) {
    auto now = fs::read_file(*c.file);
    // Compares the whole content, so even an edit outside the front matter keeps the file as it is
    // now.
    if (now && *now == c.after)
      if (auto target = fs::write_target(root, *c.file)) (void)fs::write_atomic(*target, c.before);
    // Returns whether or not the bytes were put back; going on to revert could still overwrite the
    // status in a file that someone else has edited.
    return;
  }
  (void)revert(app, root, at.project, at.suggestion, c.applied);
}

// Records the decision under the pending lock; the suggestion as stored.
Result<Located> store_decision(AppState& app, const stdfs::path& root, const std::string& id, size_t index,
                               bool accept, const Applied* applied, uint64_t now) {
  // Taken before the proposal is loaded. Two decisions on different suggestions of one proposal
  // rewrite the same file, and without the lock around load and save one of them could be lost.
  auto held = pending_lock(app.state<curation::PendingLock>());
  auto lp = find(root, id);
  if (!lp) return lp.take_error();
  DigestProposal& p = lp->proposal;
  // Checked again because this is a fresh load, and the proposal may have changed since the
  // suggestion was applied.
  if (index >= p.reply.status_suggestions.size()) return err("suggestion_gone");
  const std::string key = std::to_string(index);
  p.decisions.suggestions[key] = accept ? "accepted" : "rejected";
  // Present only for an acceptance; a rejection has nothing to revert.
  if (applied) p.decisions.applied[key] = *applied;
  p.decisions.suggestions_at = now;
  QVX_TRY(save(lp->path, p));
  return Located{p.project, p.reply.status_suggestions[index]};
}

}  // namespace

Result<std::optional<std::string>> status_undo(const std::optional<std::string>& previous,
                                               const std::optional<std::string>& present,
                                               std::string_view applied) {
  using Restore = std::optional<std::string>;
  // Suppose accepting turned "draft" into "active". If the file now says "active", the answer is
  // "draft"; if it already says "draft", there is nothing to restore; with "done", or no status at
  // all, it is "status_changed", so a later edit is not overwritten.
  if (!previous) return err("no_previous_status");
  if (present && *present == *previous) return Restore();
  if (present && *present == applied) return Restore(*previous);
  return err("status_changed");
}

std::string resolve_suggestion_file(const stdfs::path& workspace, const std::string& project,
                                    const std::string& path) {
  const stdfs::path p = path;
  if (p.is_absolute()) return fs::lossy(p);
  const stdfs::path in_project = workspace / project / p;
  std::error_code ec;
  const auto st = stdfs::status(in_project, ec);
  // The project's folder wins over the workspace: for project "alfa" and path "notes/a.md" the
  // result is alfa/notes/a.md if that exists, else notes/a.md under the root. A failed status
  // query counts as not existing.
  return fs::lossy(!ec && stdfs::exists(st) ? in_project : workspace / p);
}

Result<ordered_json> cmd_decide_digest_suggestion(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  const std::string id = args.text("id");
  const size_t index = args.u64("index");
  const bool accept = args.boolean("accept");
  // Stands before any change to the workspace, so repeating an acceptance that is already recorded
  // does not apply it twice.
  if (decision_at(*root, id, std::to_string(index))) return err("suggestion_decided");

  std::optional<Located> seen;
  std::optional<Change> change;
  // A rejection skips this block, so `change` stays empty and a failed save has nothing to roll
  // back.
  if (accept) {
    auto found = suggestion_at(*root, id, index);
    if (!found) return found.take_error();
    auto applied = apply(app, *root, found->project, found->suggestion);
    if (!applied) return applied.take_error();
    seen = std::move(*found);
    change = std::move(*applied);
  }
  const uint64_t now = app.clock().now_secs();

  // The workspace is changed by now but the decision is not saved. Logging and events wait for
  // this result, so a failure leaves no entry for a decision that does not exist.
  auto stored = store_decision(app, *root, id, index, accept, change ? &change->applied : nullptr, now);
  if (!stored) {
    if (change) roll_back(app, *root, *seen, *change);
    return stored.take_error();
  }

  const StatusSuggestion& s = stored->suggestion;
  activity::New entry;
  entry.kind = accept ? "suggestion_accept" : "suggestion_reject";
  entry.title = s.path;
  entry.project = stored->project;
  entry.target = target_of(*root, stored->project, s);
  // A status entry also names the new value, as in "file_status:done"; a task entry holds just its
  // kind.
  entry.detail = s.kind == "task_add" || s.kind == "task_done" ? s.kind : s.kind + ":" + s.suggested;
  entry.undo = activity::undo(kUndoSuggestion, json{{"id", id}, {"index", index}});
  activity::log(app, entry);
  app.events().emit(event_names::kCurationChanged);
  if (accept) app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_undo_digest_suggestion(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  const std::string id = args.text("id");
  const size_t index = args.u64("index");
  const std::string key = std::to_string(index);

  // A missing decision does not equal "accepted" either, so a rejected or undecided suggestion
  // skips the revert and only has its entries cleared.
  if (decision_at(*root, id, key) == "accepted") {
    auto found = suggestion_at(*root, id, index);
    if (!found) return found.take_error();
    auto lp = find(*root, id);
    const Applied* applied = nullptr;
    if (lp) {
      // `applied` points into the proposal held by `lp`, so `lp` must outlive the revert below.
      auto it = lp->proposal.decisions.applied.find(key);
      if (it != lp->proposal.decisions.applied.end()) applied = &it->second;
    }
    // An acceptance without a record of its changes cannot be reverted from here; its decision
    // stays in place.
    if (!applied) return err("undo_where_seen");
    // Comes before the decision is erased: if it fails, the suggestion remains accepted and its
    // record is kept for another attempt.
    QVX_TRY(revert(app, *root, found->project, found->suggestion, *applied));
    app.events().emit(event_names::kFilesChanged);
  }
  {
    auto held = pending_lock(app.state<curation::PendingLock>());
    // Loaded again under the lock so that decisions saved since the first load are not overwritten
    // with older ones.
    auto lp = find(*root, id);
    if (!lp) return lp.take_error();
    // Both entries go together. The missing decision lets cmd_decide_digest_suggestion take the
    // suggestion again, and a leftover record would describe a change that is already reverted.
    lp->proposal.decisions.suggestions.erase(key);
    lp->proposal.decisions.applied.erase(key);
    QVX_TRY(save(lp->path, lp->proposal));
  }
  activity::log_undone(app, kUndoSuggestion, json{{"id", id}, {"index", index}});
  app.events().emit(event_names::kCurationChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::curation
