// The review store: the pending proposals as the Inbox and every decision
// see them, and the housekeeping that deletes the ones with nothing left to
// decide.
//
// Reading takes no lock. A caller that changes a proposal holds the pending
// lock (state.h) from `find` to `save`; `save` replaces the file whole, so a
// reader without the lock sees the old or the new proposal, never a mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "curation/shared_state.h"
#include "curation/records.h"
#include "util/result.h"

namespace qvx::curation {

// Open facts stop counting 14 days after the proposal's creation; a
// proposal exactly that old still offers them.
inline constexpr uint64_t kProposalExpirySecs = 1'209'600;
// A proposal with nothing open is deleted once its last decision (or, with
// none, its creation) is more than a day old, so an undo stays possible
// for a while.
inline constexpr uint64_t kSweepAfterSecs = 86'400;

struct LoadedProposal {
  std::filesystem::path path;
  DigestProposal proposal;
};

// Every "*.json" of the pending folder that reads as a proposal whose
// project and day are safe to build card paths from, newest `created_secs`
// first; equal times keep the listing's order. Anything else is skipped
// without a message, so it shows nowhere and is never swept.
std::vector<LoadedProposal> load_all(const std::filesystem::path& workspace);

// One file as load_all reads it: none when it is unreadable or no proposal
// it would keep.
std::optional<DigestProposal> read_proposal(const std::filesystem::path& path);

// The first of `load_all` with this id byte for byte; "proposal_gone".
Result<LoadedProposal> find(const std::filesystem::path& workspace, const std::string& id);

// Writes the proposal, pretty, over `path` through the atomic writer.
Status save(const std::filesystem::path& path, const DigestProposal& proposal);

// A project that names a folder inside the workspace: relative, not empty,
// no empty, "." or ".." segment (nested projects such as "clients/acme"
// pass). A day "d" and digits. Proposals failing either are unreadable.
bool safe_project_name(std::string_view project);
bool safe_proposal_day(std::string_view date);

// Seconds since creation; 0 for a creation time in the future.
uint64_t proposal_age(const DigestProposal& p, uint64_t now);
bool proposal_expired(const DigestProposal& p, uint64_t now);

// The reply's facts without a decision under their key, in reply order;
// a repeated statement is returned each time. No age rule.
std::vector<Fact> open_facts(const DigestProposal& p);
bool has_open_fact(const DigestProposal& p);
// The reply has a journal entry and no journal decision exists.
bool has_open_journal(const DigestProposal& p);
// Positions of the status suggestions without a decision, ascending.
std::vector<size_t> open_suggestions(const DigestProposal& p);

// Deletes every proposal that nothing keeps (an open fact while not
// expired, an open journal entry, an open suggestion) once `now` is more
// than a day past its last decision. Holds the pending lock for the whole
// pass; a failed deletion is left for the next sweep. The number deleted.
size_t sweep(PendingLock& lock, const std::filesystem::path& workspace, uint64_t now);

}  // namespace qvx::curation
