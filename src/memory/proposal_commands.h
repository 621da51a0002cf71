// The user's decisions on journal proposals: list the waiting ones, accept
// one (as proposed or as edited) into journal.md, reject one, and undo
// either decision while its resolved record is still kept (proposals.h).
//
// Every file these commands touch is named by the `sessionId` argument after
// it passed agent::valid_session_id ("Niepoprawny identyfikator sesji"),
// never by a `session_id` read from a file: pending and resolved files live
// in the workspace, where agents can edit them.
//
// Locks: accept holds the application's HistoryLock from its read of journal.md
// until after its second history version, undo from the read of the record's
// journal through the deletion of the resolved record, so no other journal
// writer slips in between. Listing and rejecting take no lock.
//
// Events: accept and reject emit "memory-proposals-changed"; undo emits it
// and then "files-changed". Activity entries "memory_accept" and
// "memory_reject" carry the undo descriptor
// {"cmd": "undo_memory_proposal", "args": {"sessionId": ...}}.
#pragma once

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::memory {

// No arguments. Prunes resolved records older than a day first, then gives
// every pending proposal, newest `created_at` first (equal ones in folder
// order). Never fails.
Result<ordered_json> list_memory_proposals(AppState& app, const CommandArgs& args);

// {"sessionId", "decision"}: renders the submitted proposal (its empty date
// becomes today's) and inserts it below the journal's head, creating
// journal.md from its head template when missing. Result: the path of
// journal.md. Errors: "Brak wybranego workspace", "proposal_gone",
// "HistoryLock poisoned", the read and write errors of journal.md (a
// journal.md that is not UTF-8 text is never replaced).
Result<ordered_json> apply_memory_proposal(AppState& app, const CommandArgs& args);

// {"sessionId"}: records the rejection of a readable pending proposal and
// deletes its file (an unreadable one is deleted with no record). An id
// without a pending file succeeds and records nothing.
Result<ordered_json> reject_memory_proposal(AppState& app, const CommandArgs& args);

// {"sessionId"}: puts the proposal back as it was pending and, for an
// acceptance, takes its entry out of journal.md (the whole file back when
// nothing else changed; no journal.md when there was none). Errors:
// "decision_final", "proposal_pending" (the session has a newer proposal
// waiting, which restoring the old one would overwrite), "nothing_to_undo",
// "journal_gone", "journal_entry_changed", write errors. Every refusal
// changes nothing.
Result<ordered_json> undo_memory_proposal(AppState& app, const CommandArgs& args);

}  // namespace qvx::memory
