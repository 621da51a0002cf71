// The proposed journal entry of one finished agent session, and the store
// of proposals under the workspace's `.quorvance/memory`:
//   pending/{sid}.json   one waiting proposal, pretty JSON (the distillation
//                        writes it; an undo puts it back);
//   resolved/{sid}.json  the decision on it, compact JSON on one line, kept
//                        so the decision can be undone until a listing finds
//                        it older than a day.
// Both are replaced whole through the toolkit's atomic writer, so readers
// (the listing, the inbox counts) only ever see whole files.
//
// File names always come from a session id the caller has validated, never
// from a file's content: a record edited on disk to carry "../../x" as its
// `session_id` is still read and written under the id it was asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::memory {

// The refusal of a session id that fails agent::valid_session_id.
inline constexpr char kBadSessionId[] = "Niepoprawny identyfikator sesji";

// The value of a missing `status`.
inline const std::string& default_status() {
  static const std::string s = "completed";
  return s;
}

struct JournalProposal {
  std::string session_id;
  std::optional<std::string> project;  // written as null when absent
  std::string cwd;
  uint64_t created_at = 0;
  std::string date;  // "YYYY-MM-DD"; may be empty
  std::string title;
  std::vector<std::string> topics;
  std::vector<std::string> decisions;
  std::vector<std::string> artifacts;
  std::string status = default_status();
  std::string body;
};

// All eleven keys, in the record's order.
ordered_json to_json(const JournalProposal& p);

// Any subset of the keys; unknown keys ignored; a value of the wrong type
// refuses the record (a key given twice is refused by the strict reader).
Result<JournalProposal> proposal_from_json(const json& j);
Result<JournalProposal> parse_proposal(std::string_view text);

std::filesystem::path pending_dir(const std::filesystem::path& workspace);
// The file of a session id that passed agent::valid_session_id.
std::filesystem::path pending_path(const std::filesystem::path& workspace, const std::string& sid);

// The pending proposal of `sid`, its `session_id` set to `sid`; none when the
// id is invalid or the file is missing, unreadable or not a valid record.
std::optional<JournalProposal> read_pending(const std::filesystem::path& workspace, const std::string& sid);

// Stores the proposal under its `session_id` (which must be a valid session
// id: "Niepoprawny identyfikator sesji" otherwise), replacing the file whole.
// The error is the file system's text.
Status write_pending(const std::filesystem::path& workspace, const JournalProposal& p);

// Every pending proposal in folder order: entries named "{sid}.json" (the
// extension exactly "json", so the writer's temporaries never count) with a
// valid session id and a readable record; anything else is skipped.
std::vector<JournalProposal> read_all_pending(const std::filesystem::path& workspace);
// How many proposals wait, as read_all_pending counts them; 0 without a
// pending folder. For the inbox counts.
size_t pending_count(const std::filesystem::path& workspace);

// The decision on one proposal.
struct Resolved {
  JournalProposal proposal;  // as it was pending, not as the user edited it
  std::string decision;      // "accepted" or "rejected"
  // Acceptance only: the inserted entry, journal.md before the insertion
  // (none: there was no journal.md) and journal_hash of what was written.
  std::optional<std::string> entry;
  std::optional<std::string> before;
  std::optional<std::string> after_hash;
  uint64_t at = 0;  // Unix seconds of the decision
};

inline constexpr uint64_t kResolvedKeepSecs = 86'400;

// Keys in the order proposal, decision, entry, before, after_hash, at; the
// absent optional fields as null.
ordered_json to_json(const Resolved& r);
// `proposal`, `decision` and `at` are required; a null optional field is
// absent; a wrong type refuses the record.
Result<Resolved> resolved_from_json(const json& j);
Result<Resolved> parse_resolved(std::string_view text);

std::filesystem::path resolved_dir(const std::filesystem::path& workspace);
std::filesystem::path resolved_path(const std::filesystem::path& workspace, const std::string& sid);

// The decision on `sid`, its proposal's `session_id` set to `sid`; none
// when the id is invalid or the file is missing, unreadable or invalid.
std::optional<Resolved> read_resolved(const std::filesystem::path& workspace, const std::string& sid);

// Stores the record as one compact line under its proposal's `session_id`
// (a valid session id, as write_pending requires).
Status write_resolved(const std::filesystem::path& workspace, const Resolved& r);

// Deletes every resolved entry that is not a readable record decided at
// most kResolvedKeepSecs before `now_unix`; a decision dated after `now`
// counts as just made. A clock before 1970 deletes nothing. Failures are
// ignored.
void prune_resolved(const std::filesystem::path& workspace, int64_t now_unix);

}  // namespace qvx::memory
