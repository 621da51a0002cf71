// The proposed journal entry of one finished agent session, and the pending
// store the distillation writes it to: `.quorvance/memory/pending/{sid}.json`,
// pretty JSON, one file per session.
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

// Unix seconds of `clock`; 0 when it reads before 1970.
uint64_t now_secs(Clock& clock);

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

}  // namespace qvx::memory
