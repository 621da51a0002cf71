// Pending proposals for the review tests: an empty proposal of one project
// and day, and writing it where the review store finds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "curation/records.h"
#include "curation/state.h"
#include "support/harness.h"

namespace qvx::testing {

// No reply and no decisions; `date` is the day of `created`.
inline curation::DigestProposal pending_proposal(const std::string& id, uint64_t created,
                                                 const std::string& project = "acme") {
  curation::DigestProposal p;
  p.id = id;
  p.project = project;
  p.date = curation::proposal_day(created);
  p.created_secs = created;
  return p;
}

// Pretty, as `{id}.json` in the pending folder, or under `name`.
inline void write_pending(const std::filesystem::path& ws, const curation::DigestProposal& p,
                          const std::string& name = "") {
  Harness::write(curation::pending_dir(ws) / (name.empty() ? p.id + ".json" : name), curation::proposal_pretty(p));
}

}  // namespace qvx::testing
