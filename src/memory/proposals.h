// Journal proposals: the journal entry proposed for one finished agent
// session, waiting for the user's decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvx::memory {

inline constexpr const char* default_status = "completed";

struct JournalProposal {
  std::string session_id;
  std::optional<std::string> project;
  std::string cwd;
  uint64_t created_at = 0;
  std::string date;  // "YYYY-MM-DD", may be empty
  std::string title;
  std::vector<std::string> topics;
  std::vector<std::string> decisions;
  std::vector<std::string> artifacts;
  std::string status = default_status;  // "completed" or "in-progress"
  std::string body;
};

}  // namespace qvx::memory
