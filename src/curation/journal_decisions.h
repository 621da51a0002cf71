// The user's decision on a digest proposal's journal entry: accepting it
// (as proposed or as edited) into the workspace's journal.md, rejecting it,
// and undoing either; plus two maintenance commands over the pending
// proposals.
//
// An accepted entry is "## {local creation date} — digest: {project}", an
// empty line, the body and a line feed, placed below the journal's head
// (memory/journal.h). The proposal records the exact text it inserted, so
// the undo removes that text and nothing else, or refuses with
// "journal_entry_changed" when the user edited it away.
//
// Locks: the pending lock around the proposal's find, change and save; the
// history lock inside it from the read of journal.md through its write and
// the save, so no other journal writer slips in between, and a failed save
// can put the journal back as it was. The activity log is written after
// both are released.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::curation {

// {"id", "accept", "body"?}. Errors: "no_workspace", "proposal_gone",
// "entry_decided", "empty_entry", read and write error texts. When the
// proposal cannot be stored after the journal was written, the journal is
// put back and the save's error returned.
Result<ordered_json> cmd_decide_digest_journal(AppState& app, const CommandArgs& args);

// {"id"}. Removes the last recorded entry when the entry is accepted, or
// undecided with entries still recorded (a same-day digest re-opened it
// after an acceptance); clears the decision in every case. Errors:
// "no_workspace", "proposal_gone", "nothing_to_undo" (accepted with no
// recorded entry), "journal_entry_changed", write error texts.
Result<ordered_json> cmd_undo_digest_journal(AppState& app, const CommandArgs& args);

// Every pending proposal as load_all (proposals.h) gives them, newest
// first; an empty list without a workspace setting. Never fails.
Result<ordered_json> cmd_list_digest_proposals(AppState& app, const CommandArgs& args);

// {"id"}: deletes every pending file that parses as a proposal with this
// id, under the pending lock so a digest store in flight cannot write it
// back. Files that cannot be read or parsed, and failed deletions, are
// skipped. No decision, no activity entry. Never fails.
Result<ordered_json> cmd_reject_digest_proposal(AppState& app, const CommandArgs& args);

}  // namespace qvx::curation
