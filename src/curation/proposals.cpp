/*
 * Loads pending proposals from a workspace's folder, works out what is still undecided in each,
 * and deletes the finished ones. Lookup by id and the sweep both go through load_all, so they see
 * the same set of files in the same order. Open items are found by comparing the reply with the
 * decisions stored beside it, and nothing is cached, so each load reads the folder again.
 */
#include "curation/proposals.h"

#include <algorithm>
#include <system_error>

#include "curation/review.h"
#include "curation/state.h"
#include "util/fs.h"

namespace qvx::curation {

namespace stdfs = std::filesystem;

bool safe_project_name(std::string_view project) {
  if (project.empty() || project.front() == '/' || project.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  // Walks the segments between slashes: "clients/acme" checks "clients", then "acme", and passes.
  // "acme/" fails because its last segment is empty, as does the middle one of "a//b".
  while (true) {
    size_t slash = project.find('/', start);
    std::string_view seg = project.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool safe_proposal_day(std::string_view date) {
  // The size test comes first, so front() is not called on empty text, and a lone "d" is refused.
  if (date.size() < 2 || date.front() != 'd') return false;
  return std::all_of(date.begin() + 1, date.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<DigestProposal> read_proposal(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text) return std::nullopt;
  auto p = parse_proposal(*text);
  if (!p || !safe_project_name(p->project) || !safe_proposal_day(p->date)) return std::nullopt;
  return std::move(*p);
}

std::vector<LoadedProposal> load_all(const stdfs::path& workspace) {
  std::vector<LoadedProposal> out;
  for (const auto& entry : fs::list_dir(pending_dir(workspace))) {
    if (entry.path.extension() != ".json") continue;
    auto p = read_proposal(entry.path);
    if (!p) continue;
    out.push_back({entry.path, std::move(*p)});
  }
  std::stable_sort(out.begin(), out.end(), [](const LoadedProposal& a, const LoadedProposal& b) {
    return a.proposal.created_secs > b.proposal.created_secs;
  });
  return out;
}

Result<LoadedProposal> find(const stdfs::path& workspace, const std::string& id) {
  // The temporary vector lives until the loop ends, so the match can be moved out of it. If two
  // files carry one id, the newer wins through load_all's order.
  for (auto& lp : load_all(workspace)) {
    if (lp.proposal.id == id) return std::move(lp);
  }
  return err("proposal_gone");
}

Status save(const stdfs::path& path, const DigestProposal& proposal) {
  return write_json_atomic(path, proposal_pretty(proposal));
}

uint64_t proposal_age(const DigestProposal& p, uint64_t now) {
  // Comparing before subtracting keeps the unsigned difference from wrapping to a huge age.
  return now > p.created_secs ? now - p.created_secs : 0;
}

bool proposal_expired(const DigestProposal& p, uint64_t now) { return proposal_age(p, now) > kProposalExpirySecs; }

std::vector<Fact> open_facts(const DigestProposal& p) {
  std::vector<Fact> out;
  for (const auto& f : p.reply.facts) {
    if (!p.decisions.facts.contains(fact_key(f.statement))) out.push_back(f);
  }
  return out;
}

bool has_open_fact(const DigestProposal& p) {
  return std::any_of(p.reply.facts.begin(), p.reply.facts.end(),
                     [&](const Fact& f) { return !p.decisions.facts.contains(fact_key(f.statement)); });
}

bool has_open_journal(const DigestProposal& p) { return p.reply.journal.has_value() && !p.decisions.journal; }

std::vector<size_t> open_suggestions(const DigestProposal& p) {
  std::vector<size_t> out;
  for (size_t i = 0; i < p.reply.status_suggestions.size(); ++i) {
    // Decisions are stored under the decimal position ("0", "1"), so the suggestions must keep
    // their order once one has been decided.
    if (!p.decisions.suggestions.contains(std::to_string(i))) out.push_back(i);
  }
  return out;
}

size_t sweep(PendingLock& lock, const stdfs::path& workspace, uint64_t now) {
  // Taken before the folder is read, so that a decision saved by another lock holder cannot fall
  // between reading a proposal and removing its file.
  auto held = pending_lock(lock);
  size_t deleted = 0;
  for (const auto& [path, p] : load_all(workspace)) {
    // Age only cancels open facts; an open journal entry or suggestion keeps the file however old
    // it is. A proposal created 20 days ago with just an undecided fact passes both tests, and
    // with no decision its last time is its creation, so it is deleted.
    if (!proposal_expired(p, now) && has_open_fact(p)) continue;
    if (has_open_journal(p) || !open_suggestions(p).empty()) continue;
    uint64_t last = last_decision_secs(p.decisions).value_or(p.created_secs);
    if ((now > last ? now - last : 0) <= kSweepAfterSecs) continue;
    std::error_code ec;
    // remove gives false without an error when the file is already gone, so such a file is not
    // counted.
    if (stdfs::remove(path, ec) && !ec) ++deleted;
  }
  return deleted;
}

}  // namespace qvx::curation
