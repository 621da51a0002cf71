#include "curation/journal_decisions.h"

#include <ctime>
#include <limits>
#include <system_error>

#include "workspace/activity.h"
#include "config.h"
#include "curation/proposals.h"
#include "curation/records.h"
#include "curation/review.h"
#include "curation/state.h"
#include "event_names.h"
#include "workspace/history.h"
#include "agent/transcript_digest.h"
#include "memory/journal.h"
#include "memory/journal_file.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace qvx::curation {

namespace stdfs = std::filesystem;

namespace {

constexpr char kUndoJournal[] = "undo_digest_journal";
// What a first accepted entry starts journal.md with.
constexpr char kFreshJournal[] = "# Dziennik\n";
constexpr size_t kTitleChars = 200;

// "%Y-%m-%d" of the proposal's creation in local time: the day the session
// happened, not the day of the decision.

// The body with no white space at its ends, so the entry is exactly what
// insert_entry puts into the journal and the undo finds it verbatim.
std::string journal_entry(const DigestProposal& p, std::string_view body) {
  return "## " + local_date(p.created_secs) + " — digest: " + p.project + "\n\n" + std::string(body) + "\n";
}

// The edited body when the user sent one with any text, else the
// proposal's (which the reply parser already trimmed); none when neither
// has text. The stored body is trimmed too: the journal keeps an entry
// without its trailing white space, and undo must find the recorded text
// there verbatim; a blank one would leave a heading with no body.
std::optional<std::string> chosen_body(const std::optional<std::string>& edited, const DigestProposal& p) {
  for (const auto* body : {&edited, &p.reply.journal}) {
    if (!*body) continue;
    const std::string_view trimmed = text::trim(**body);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string activity_title(const std::optional<std::string>& edited, const DigestProposal& p) {
  if (edited) {
    std::string line = agent::char_prefix(one_line(*edited), kTitleChars);
    if (!line.empty()) return line;
  }
  return agent::char_prefix(one_line(p.reply.journal.value_or("")), kTitleChars);
}

}  // namespace

// --- Commands -------------------------------------------------------------------

Result<ordered_json> cmd_decide_digest_journal(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  const std::string id = args.text("id");
  const bool accept = args.boolean("accept");
  const std::optional<std::string> edited = args.opt_text("body");
  const uint64_t now = app.clock().now_secs();

  std::string project, title, target;
  {
    auto held = pending_lock(app.state<curation::PendingLock>());
    auto found = find(*root, id);
    if (!found) return found.take_error();
    DigestProposal& p = found->proposal;
    if (p.decisions.journal) return err("entry_decided");
    project = p.project;
    title = activity_title(edited, p);
    p.decisions.journal = accept ? "accepted" : "rejected";
    p.decisions.journal_at = now;
    if (!accept) {
      QVX_TRY(save(found->path, p));
    } else {
      const auto body = chosen_body(edited, p);
      if (!body) return err("empty_entry");
      const std::string entry = journal_entry(p, *body);
      memory::JournalHold journal(app, *root);
      auto before = journal.read();
      if (!before) return before.take_error();
      QVX_TRY(journal.write_journal(memory::insert_entry(before->value_or(kFreshJournal), entry)));
      p.decisions.journal_entries.push_back(entry);
      if (auto saved = save(found->path, p); !saved) {
        // Without its record the entry could never be undone from here.
        (void)journal.put_back(*before);
        return saved.take_error();
      }
      target = fs::lossy(journal.file());
    }
  }

  activity::New entry{accept ? "journal_accept" : "journal_reject", title, project};
  if (accept) entry.target = target;
  entry.undo = activity::undo(kUndoJournal, json{{"id", id}});
  activity::log(app, entry);
  app.events().emit(event_names::kCurationChanged);
  if (accept) app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_undo_digest_journal(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  const std::string id = args.text("id");
  {
    auto held = pending_lock(app.state<curation::PendingLock>());
    auto found = find(*root, id);
    if (!found) return found.take_error();
    Decisions& d = found->proposal.decisions;
    // A same-day digest clears the decision of an entry it re-opens but
    // keeps what was inserted; that entry is still in journal.md and is
    // undone like an accepted one.
    const bool inserted = d.journal == "accepted" || (!d.journal && !d.journal_entries.empty());
    std::optional<memory::JournalHold> journal;
    std::optional<std::string> before;
    if (inserted) {
      if (d.journal_entries.empty()) return err("nothing_to_undo");
      const std::string& entry = d.journal_entries.back();
      journal.emplace(app, *root);
      auto text = journal->read();
      std::string current = text && *text ? std::move(**text) : std::string();
      const size_t at = entry.empty() ? std::string::npos : current.find(entry);
      if (at == std::string::npos) return err("journal_entry_changed");
      before = current;
      current.erase(at, entry.size());
      QVX_TRY(journal->write_journal(current));
      d.journal_entries.pop_back();
    }
    d.journal.reset();
    d.journal_at.reset();
    if (auto saved = save(found->path, found->proposal); !saved) {
      // The proposal still records the entry: keep it where it can be found.
      if (journal) (void)journal->put_back(before);
      return saved.take_error();
    }
  }
  activity::log_undone(app, kUndoJournal, json{{"id", id}});
  app.events().emit(event_names::kCurationChanged);
  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_list_digest_proposals(AppState& app, const CommandArgs&) {
  ordered_json out = ordered_json::array();
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  // An unset workspace would read a relative folder under the process's
  // working directory.
  if (root.empty()) return out;
  for (const auto& lp : load_all(root)) out.push_back(to_json(lp.proposal));
  return out;
}

Result<ordered_json> cmd_reject_digest_proposal(AppState& app, const CommandArgs& args) {
  const std::string id = args.text("id");
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  if (!root.empty()) {
    auto held = pending_lock(app.state<curation::PendingLock>());
    for (const auto& entry : fs::list_dir(pending_dir(root))) {
      auto text = fs::read_file(entry.path);
      if (!text) continue;
      auto p = parse_proposal(*text);
      if (!p || p->id != id) continue;
      std::error_code ec;
      stdfs::remove(entry.path, ec);  // a failed deletion is ignored: rejecting again retries it
    }
  }
  app.events().emit(event_names::kCurationChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::curation
