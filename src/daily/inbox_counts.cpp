/*
 * Counts what waits in the Inbox and returns it as one JSON object. cmd_inbox_counts resolves the
 * workspace root, lets inbox_counts_for tally the workspace's own sources, then gives that tally
 * and the portal's pair of numbers to combine, which works out the `work` sum. No state is kept
 * between calls. An unresolved root ends the command with its error before any source is read.
 */
#include "daily/inbox_counts.h"

#include "auth/identity.h"
#include "config.h"
#include "curation/proposals.h"
#include "curation/returns.h"
#include "sync/client/manager.h"
#include "memory/proposals.h"
#include "notes/notes.h"
#include "util/fs.h"
#include "workspace/paths.h"

namespace qvx::inbox {

namespace stdfs = std::filesystem;

ordered_json InboxCounts::to_json() const {
  ordered_json j;
  j["notes"] = notes;
  j["journal"] = journal;
  j["digest_work"] = digest_work;
  j["facts_open"] = facts_open;
  j["pm_reports"] = pm_reports;
  j["decisions"] = decisions;
  j["work"] = work;
  return j;
}

// The notes the Inbox lists, counted by the same listing.
uint64_t note_count(const stdfs::path& workspace) {
  auto items = notes::list_inbox_items(workspace);
  return items ? items->size() : 0;
}

LocalCounts inbox_counts_for(const stdfs::path& workspace, const std::vector<std::string>& my_names, int64_t now) {
  LocalCounts c;
  c.notes = note_count(workspace);
  c.journal = memory::pending_count(workspace);
  for (const auto& lp : curation::load_all(workspace)) {
    const curation::DigestProposal& p = lp.proposal;
    c.digest_work += curation::open_suggestions(p).size();
    if (curation::has_open_journal(p)) ++c.digest_work;
    // Only the facts are held against the proposal's age; the suggestions and journals above count
    // either way. The sign test comes first because casting a negative `now` to unsigned would
    // give a huge time.
    if (now < 0 || !curation::proposal_expired(p, static_cast<uint64_t>(now)))
      c.facts_open += curation::open_facts(p).size();
  }
  c.digest_work += curation::list_returns(workspace, my_names).size();
  return c;
}

InboxCounts combine(const LocalCounts& l, std::pair<uint64_t, uint64_t> portal) {
  InboxCounts c;
  c.notes = l.notes;
  c.journal = l.journal;
  c.digest_work = l.digest_work;
  c.facts_open = l.facts_open;
  c.pm_reports = portal.first;
  c.decisions = portal.second;
  // With 2 notes, 1 journal, 3 digest items, 5 open facts and no portal work this is 6.
  c.work = c.notes + c.journal + c.digest_work + c.pm_reports + c.decisions;
  return c;
}

Result<ordered_json> cmd_inbox_counts(AppState& app, const CommandArgs&) {
  auto ws = workspace_root(app.folders());
  if (!ws) return ws.take_error();
  const stdfs::path root = ws.value();
  const std::vector<std::string> names = auth::me_full_names(app);
  const LocalCounts local = inbox_counts_for(root, names, app.clock().now_unix());
  return combine(local, manager::portal_work_counts(app, root)).to_json();
}

}  // namespace qvx::inbox
