// Fact decisions: the user keeps a proposed fact as a private card, shares
// it into team knowledge or rejects it, keeps every open fact at once, takes
// a corrected card off a fact, and undoes any of it from the Inbox or from
// History; the project view shares a private card later (`promote_fact`).
//
// A decision is a FactDecision in the proposal's `decisions.facts` under the
// fact's key, saved with the proposal; the cards are written, moved and
// removed by cards.h. Every action is logged with the undo History runs:
//
//   fact_keep / fact_share / fact_reject   undo_session_fact {id, key}
//   facts_keep_all (when at least one)     undo_session_batch {batch}
//   fact_promote (unless it was an undo)   none
//
// Locks: a decision and a single undo hold the pending lock from loading the
// proposal to saving it, card files included, so two decisions never pick
// one card name; a batch undo holds it for the whole batch; keep-all takes
// it once per fact. The activity log is written after it is released, and
// events go last. Nothing is rolled back: a card written before a later
// step failed stays where it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app_state.h"
#include "command_args.h"
#include "curation/cards.h"
#include "curation/records.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::curation {

// The signed-in user's name (none when nobody is), today's local date and
// the current Unix seconds.
ReviewerStamp reviewer_stamp(AppState& app);

// A recorded decision with what its activity entry names.
struct DecidedFact {
  FactDecision decision;
  std::string project;    // the proposal's
  std::string statement;  // the decided fact's
};

// Applies and records one decision ("keep", "share" or "reject") on the
// fact `key` of proposal `id`. Errors: "unknown_decision: {decision}",
// "proposal_gone", "fact_decided", "fact_not_in_proposal", the card and
// save errors (a share whose promotion fails leaves its private card and
// records nothing).
Result<DecidedFact> decide_fact(AppState& app, const std::filesystem::path& workspace, const std::string& id,
                                const std::string& key, const std::string& decision, const std::string& origin,
                                const std::optional<std::string>& batch, const ReviewerStamp& stamp);

Result<ordered_json> cmd_decide_session_fact(AppState& app, const CommandArgs& args);
// {"batch", "count"}. Stopped by an error, it still logs the facts kept so
// far (their batch undo must stay reachable) and emits, then fails.
Result<ordered_json> cmd_keep_all_session_facts(AppState& app, const CommandArgs& args);
// Succeeds when there is nothing to undo; removes the card whatever it holds.
Result<ordered_json> cmd_undo_session_fact(AppState& app, const CommandArgs& args);
// The number undone; 0 when nothing carries the batch (whatever the id).
Result<ordered_json> cmd_undo_session_batch(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_drop_fact_correction(AppState& app, const CommandArgs& args);
// {"project", "file", "asName"}: the project folder confined to the
// workspace ("outside_workspace"), then promote_fact_as to asName or file.
Result<ordered_json> cmd_promote_fact(AppState& app, const CommandArgs& args);

}  // namespace qvx::curation
