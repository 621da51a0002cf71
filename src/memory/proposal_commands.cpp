#include "memory/proposal_commands.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "workspace/activity.h"
#include "agent/agent.h"
#include "config.h"
#include "event_names.h"
#include "workspace/history.h"
#include "memory/journal.h"
#include "memory/journal_file.h"
#include "memory/proposals.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace qvx::memory {

namespace stdfs = std::filesystem;

namespace {

constexpr char kUndoCommand[] = "undo_memory_proposal";

Status check_session_id(const std::string& sid) {
  if (!agent::valid_session_id(sid)) return err(kBadSessionId);
  return {};
}

json undo_args(const std::string& sid) { return json{{"sessionId", sid}}; }

// Any entry at the path, a dangling link included: the name is taken.
bool entry_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

Status remove_file(const stdfs::path& p) {
  std::error_code ec;
  stdfs::remove(p, ec);
  if (ec) return err(errno_text(ec));
  return {};
}

// The name the journal's head greets: the workspace folder's own name.
std::string workspace_name(const stdfs::path& root) {
  stdfs::path p = root.lexically_normal();
  if (p.filename().empty()) p = p.parent_path();
  const std::string name = fs::lossy(p.filename());
  return name.empty() ? "Workspace" : name;
}

// The configured workspace folder as set, possibly empty or missing: the
// commands that only clean up need no existing folder.
stdfs::path configured_root(AppState& app) { return AppConfig::load(app.folders()).workspace_root; }

}  // namespace

Result<ordered_json> list_memory_proposals(AppState& app, const CommandArgs&) {
  ordered_json out = ordered_json::array();
  const stdfs::path root = configured_root(app);
  // An unset workspace would read folders relative to the working directory.
  if (root.empty()) return out;
  prune_resolved(root, app.clock().now_unix());
  auto pending = read_all_pending(root);
  std::stable_sort(pending.begin(), pending.end(),
                   [](const JournalProposal& a, const JournalProposal& b) { return a.created_at > b.created_at; });
  for (const auto& p : pending) out.push_back(to_json(p));
  return out;
}

Result<ordered_json> apply_memory_proposal(AppState& app, const CommandArgs& args) {
  // A malformed record is an argument error, reported before anything else.
  auto submitted = proposal_from_json(args.raw("decision"));
  if (!submitted) return err("invalid args `decision` for command `apply_memory_proposal`: " + submitted.error());
  const std::string sid = args.text("sessionId");
  QVX_TRY(check_session_id(sid));
  auto root = workspace_root(app.folders());
  if (!root) return err("Brak wybranego workspace");
  if (!fs::is_file(pending_path(*root, sid))) return err("proposal_gone");

  JournalProposal& p = *submitted;
  p.session_id = sid;
  const uint64_t now = app.clock().now_secs();
  if (text::trim(p.date).empty()) p.date = local_date(now);
  const std::string entry = render_entry(p);

  // The record keeps the proposal as it waited, so an undo offers it again
  // unedited; the submitted one stands in when the file went unreadable.
  JournalProposal stored = read_pending(*root, sid).value_or(p);

  Resolved record;
  std::string journal_path;
  {
    JournalHold journal(app, *root);
    // Leaving by an exception marks the lock broken: journal.md may then be
    // half-written.
    PoisonOnUnwind breaks(app.state<history::HistoryLock>());
    if (app.state<history::HistoryLock>().poisoned) return poisoned_error("HistoryLock");
    journal_path = fs::lossy(journal.file());
    auto before = journal.read();
    if (!before) return before.take_error();
    // Whatever is written here comes back byte for byte on undo, which a
    // record of text cannot promise for bytes that are not UTF-8.
    if (*before && !text::is_valid_utf8(**before)) return err("journal.md is not UTF-8 text");
    const std::string after = insert_entry(before->value_or(journal_head(workspace_name(*root))), entry);
    QVX_TRY(journal.write_journal(after));
    record = Resolved{std::move(stored), "accepted", entry, std::move(*before), journal_hash(after), now};
  }
  // Without its record the decision is final, which is all a failed write
  // costs: the entry is in the journal either way.
  (void)write_resolved(*root, record);
  QVX_TRY(remove_file(pending_path(*root, sid)));

  activity::New logged{"memory_accept", p.title, p.project};
  logged.target = journal_path;
  logged.undo = activity::undo(kUndoCommand, undo_args(sid));
  activity::log(app, logged);
  app.events().emit(event_names::kMemoryProposalsChanged);
  return ordered_json(journal_path);
}

Result<ordered_json> reject_memory_proposal(AppState& app, const CommandArgs& args) {
  const std::string sid = args.text("sessionId");
  QVX_TRY(check_session_id(sid));
  const stdfs::path root = configured_root(app);
  if (!root.empty()) {
    if (auto p = read_pending(root, sid)) {
      activity::New logged{"memory_reject", p->title, p->project};
      logged.undo = activity::undo(kUndoCommand, undo_args(sid));
      activity::log(app, logged);
      (void)write_resolved(root, Resolved{*p, "rejected", std::nullopt, std::nullopt, std::nullopt,
                                          app.clock().now_secs()});
    }
    // A file that does not read as a proposal goes too, with nothing to undo.
    const stdfs::path file = pending_path(root, sid);
    if (fs::is_file(file)) QVX_TRY(remove_file(file));
  }
  app.events().emit(event_names::kMemoryProposalsChanged);
  return ordered_json(nullptr);
}

Result<ordered_json> undo_memory_proposal(AppState& app, const CommandArgs& args) {
  const stdfs::path root = configured_root(app);
  const std::string sid = args.text("sessionId");
  QVX_TRY(check_session_id(sid));
  auto record = root.empty() ? std::nullopt : read_resolved(root, sid);
  if (!record) return err("decision_final");

  {
    // A broken mark does not stop an undo: it writes back text it knows.
    JournalHold journal(app, root);
    PoisonOnUnwind breaks(app.state<history::HistoryLock>());

    std::optional<JournalUndo> action;
    if (record->decision == "accepted") {
      if (!record->entry || !record->after_hash) return err("nothing_to_undo");
      auto read = journal.read();
      std::optional<std::string> current;  // unreadable counts as gone
      if (read) current = std::move(*read);
      action = journal_undo(record->before, *record->after_hash, current, *record->entry);
      if (const auto* e = std::get_if<UndoError>(&*action)) return err(e->code);
    }

    // The session was resumed and distilled again: restoring the old
    // proposal would overwrite the new one, and taking the entry out
    // without restoring it would lose the old one everywhere.
    const stdfs::path pending = pending_path(root, sid);
    if (entry_exists(pending)) return err("proposal_pending");
    QVX_TRY(write_pending(root, record->proposal));

    if (action) {
      Status written;
      if (const auto* text = std::get_if<std::string>(&*action)) {
        written = journal.write_journal(*text);
      } else {
        (void)history::snapshot(root, journal.file(), app.clock().now_unix());
        written = journal.put_back(std::nullopt);
      }
      if (!written) {
        (void)remove_file(pending);
        return written.take_error();
      }
    }
    QVX_TRY(remove_file(resolved_path(root, sid)));
  }

  activity::log_undone(app, kUndoCommand, undo_args(sid));
  app.events().emit(event_names::kMemoryProposalsChanged);
  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::memory
