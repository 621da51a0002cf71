// One project's digest run: the sessions pooled for the project, from where
// the ledger says they were last digested, compressed, weeded by the judging
// service when it may be asked, kept within a length budget and handed to a
// one-shot read-only agent; its answer becomes the project's pending
// proposal of the day, merged into an earlier one of the same day.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "curation/judge.h"
#include "curation/records.h"
#include "util/result.h"

namespace qvx::curation {

// Session material beyond this many bytes is cut to the project's lens.
inline constexpr size_t kDigestBudget = 60'000;
// Less material than this (characters or messages) waits for more.
inline constexpr size_t kMinDigestChars = 500;
inline constexpr size_t kMinDigestMessages = 2;
// A transcript written to this recently may still grow.
inline constexpr int64_t kActiveSecs = 601;

// What the scheduler hands to one run, and the flag the run sets when the
// agent program is missing or the agent call itself failed.
struct AgentCall {
  AppState& app;
  std::filesystem::path cwd;  // the agent's working folder
  bool agent_failed = false;
};

// The working folder of the curation's agent runs (agent::agent_working_folder).
inline constexpr std::string_view kAgentFolder = "curation-digest";

enum class DigestOutcome { stored, nothing };

// Stored only once the proposal file is written (the ledger advanced and the
// pool deleted after it, their errors ignored); nothing when no proposal was
// written; an error text with the proposal, pool and ledger unchanged.
Result<DigestOutcome> run_digest_judged(const std::filesystem::path& workspace, const std::string& project,
                                        AgentCall& call, const std::optional<Judge>& judge);

// Stores `reply` as the pending proposal `id` of `project` under the
// pending lock: merged by `merge` (the file's proposal, the reply) when the
// file holds one of this project, a fresh proposal created `now` when the
// file is missing or unreadable. A file of another project is left alone:
// "proposal_id_taken". `written`, when given, runs under the lock once the
// file is written; nothing runs after a failed write.
using DayMerge = std::function<DigestProposal(DigestProposal, DigestReply)>;
Status store_day_proposal(AppState& app, const std::filesystem::path& workspace, const std::string& id,
                          const std::string& project, uint64_t now, DigestReply reply, const DayMerge& merge,
                          const std::function<void()>& written = {});

// Card id → statement from the "S: [id] statement" lines of the material;
// a later line with the same id wins.
std::map<std::string, std::string> sphere_cards(std::string_view digest_text);

// The same-day merge of a new reply into the day's proposal (`old` keeps its
// id, project and date; it takes `created_secs`).
DigestProposal merge_same_day(DigestProposal old, DigestReply reply, uint64_t created_secs);

}  // namespace qvx::curation
