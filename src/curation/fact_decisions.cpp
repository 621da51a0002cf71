/*
 * Carries out the user's decisions on proposed facts. Commands that change a proposal load it
 * under the pending lock, change any card files before the decision map, then save; the lock's
 * scope ends before logging and events. Single and bulk keeping meet in decide_loaded, which
 * expects the lock to be held already, while undoing reads the card's name back from the stored
 * decision. cmd_promote_fact works on a card alone, with no proposal and no pending lock.
 */
#include "curation/fact_decisions.h"

#include <algorithm>
#include <set>

#include "workspace/activity.h"
#include "auth/identity.h"
#include "config.h"
#include "curation/proposals.h"
#include "curation/review.h"
#include "curation/state.h"
#include "event_names.h"
#include "util/fs.h"
#include "workspace/paths.h"

namespace qvx::curation {

namespace {

namespace stdfs = std::filesystem;

// Must run before decide_loaded, which writes a card for every word other than "reject".
bool known_decision(const std::string& d) { return d == "keep" || d == "share" || d == "reject"; }

// The pointer goes into the proposal's own vector and lasts while that is unchanged. Of two facts
// with one key the first counts.
const Fact* first_fact(const DigestProposal& p, const std::string& key) {
  for (const auto& f : p.reply.facts)
    if (fact_key(f.statement) == key) return &f;
  return nullptr;
}

// The proposal at `path` as it is now, still the one with `id`; the caller
// holds the pending lock. Keep-all reads each proposal's own file again per
// fact instead of the whole folder.
Result<LoadedProposal> reload(const stdfs::path& path, const std::string& id) {
  auto bytes = fs::read_file(path);
  if (!bytes) return err("proposal_gone");
  auto p = parse_proposal(*bytes);
  // Project and day later become parts of file paths, so a proposal holding unusable ones counts
  // as gone, as does a file that now holds another id.
  if (!p || p->id != id || !safe_project_name(p->project) || !safe_proposal_day(p->date)) return err("proposal_gone");
  return LoadedProposal{path, std::move(*p)};
}

// Steps of one decision once the proposal is loaded under the pending lock.
Result<DecidedFact> decide_loaded(AppState& app, const stdfs::path& ws, LoadedProposal& lp, const std::string& key,
                                  const std::string& decision, const std::string& origin,
                                  const std::optional<std::string>& batch, const ReviewerStamp& stamp) {
  DigestProposal& p = lp.proposal;
  // Refused before any card is written, so deciding twice cannot leave a second card.
  if (p.decisions.facts.count(key)) return err("fact_decided");
  const Fact* fact = first_fact(p, key);
  if (!fact) return err("fact_not_in_proposal");
  std::optional<std::string> file;
  if (decision != "reject") {
    auto name = write_private(app.state<curation::SessionLabelCache>(), ws, p, *fact, stamp, origin);
    if (!name) return name.take_error();
    // The name was free in both folders when the card was written, so the card keeps it; a
    // promotion made without the lock can still take it first, which ends the share here with no
    // decision saved.
    if (decision == "share") QVX_TRY(promote_fact_as(ws, p.project, *name, *name, stamp.at));
    file = std::move(*name);
  }
  DecidedFact out{FactDecision{decision, file, stamp.at, origin, batch}, p.project, fact->statement};
  p.decisions.facts[key] = out.decision;
  // Saved last, because the decision must name the card that now exists. On an error the changed
  // proposal in memory is simply dropped.
  QVX_TRY(save(lp.path, p));
  return out;
}

std::string card_path(const stdfs::path& ws, const DecidedFact& d) {
  const stdfs::path dir = d.decision.decision == "share" ? team_knowledge_dir(ws, d.project) : private_fact_dir(ws, d.project);
  // Needs a decision with a file; the caller asks for a path only then.
  return fs::lossy(dir / *d.decision.file);
}

void log_keep_all(AppState& app, const std::string& batch, size_t count) {
  if (count == 0) return;
  activity::log(app, activity::New{.kind = "facts_keep_all",
                                   .title = "",
                                   .detail = std::to_string(count),
                                   .undo = activity::undo("undo_session_batch", json{{"batch", batch}})});
}

}  // namespace

ReviewerStamp reviewer_stamp(AppState& app) {
  auto [who, day] = auth::review_who(app);
  return ReviewerStamp{day, who, app.clock().now_secs()};
}

Result<DecidedFact> decide_fact(AppState& app, const stdfs::path& ws, const std::string& id, const std::string& key,
                                const std::string& decision, const std::string& origin,
                                const std::optional<std::string>& batch, const ReviewerStamp& stamp) {
  if (!known_decision(decision)) return err("unknown_decision: " + decision);
  auto hold = pending_lock(app.state<curation::PendingLock>());
  auto lp = find(ws, id);
  if (!lp) return lp.take_error();
  return decide_loaded(app, ws, *lp, key, decision, origin, batch, stamp);
}

Result<ordered_json> cmd_decide_session_fact(AppState& app, const CommandArgs& args) {
  auto ws = workspace_root(app.folders());
  if (!ws) return ws.take_error();
  const std::string id = args.text("id"), key = args.text("key"), decision = args.text("decision");
  // decide_fact has released the lock when it returns. No batch is passed, so a batch undo cannot
  // reach this decision.
  auto decided = decide_fact(app, *ws, id, key, decision, "single", std::nullopt, reviewer_stamp(app));
  if (!decided) return decided.take_error();
  activity::log(app, activity::New{.kind = "fact_" + decision,
                                   .title = one_line(decided->statement),
                                   .project = decided->project,
                                   .target = decided->decision.file ? std::optional(card_path(*ws, *decided)) : std::nullopt,
                                   .undo = activity::undo("undo_session_fact", json{{"id", id}, {"key", key}})});
  app.events().emit(event_names::kCurationChanged);
  if (decision == "share") app.events().emit(event_names::kFilesChanged);
  return to_json(decided->decision);
}

Result<ordered_json> cmd_keep_all_session_facts(AppState& app, const CommandArgs&) {
  auto ws = workspace_root(app.folders());
  if (!ws) return ws.take_error();
  // One stamp for the whole run gives all its cards the same date and the batch one id: at
  // 1700000000 it is b1700000000.
  const ReviewerStamp stamp = reviewer_stamp(app);
  const std::string batch = "b" + std::to_string(stamp.at);
  size_t count = 0;
  // This list is read without the lock and only says what to try; each fact is checked again on a
  // fresh copy before it is decided.
  for (const auto& loaded : load_all(*ws)) {
    // The open facts of an expired proposal are no longer shown: keeping
    // them would decide what the user never saw.
    if (proposal_expired(loaded.proposal, stamp.at)) continue;
    // Facts with equal keys share one decision, so the second is passed over without another read.
    std::set<std::string> seen;
    for (const auto& fact : open_facts(loaded.proposal)) {
      const std::string key = fact_key(fact.statement);
      if (!seen.insert(key).second) continue;
      Result<DecidedFact> decided = [&]() -> Result<DecidedFact> {
        // Held for one fact at a time, so other decisions can get in between during a long run.
        auto hold = pending_lock(app.state<curation::PendingLock>());
        auto lp = reload(loaded.path, loaded.proposal.id);
        if (!lp) return lp.take_error();
        return decide_loaded(app, *ws, *lp, key, "keep", "bulk", batch, stamp);
      }();
      // A fact decided elsewhere meanwhile is passed over and not counted, since it does not carry
      // this batch. With 3 kept and the fourth failing on its save, the entry logged says 3.
      if (decided) {
        ++count;
      } else if (decided.error() != "fact_decided") {
        // The facts kept so far carry the batch: their undo must stay in
        // History, and the Inbox must see them gone.
        log_keep_all(app, batch, count);
        app.events().emit(event_names::kCurationChanged);
        return decided.take_error();
      }
    }
  }
  log_keep_all(app, batch, count);
  app.events().emit(event_names::kCurationChanged);
  ordered_json out = ordered_json::object();
  out["batch"] = batch;
  out["count"] = count;
  return out;
}

Result<ordered_json> cmd_undo_session_fact(AppState& app, const CommandArgs& args) {
  auto ws = workspace_root(app.folders());
  if (!ws) return ws.take_error();
  const std::string id = args.text("id"), key = args.text("key");
  {
    auto hold = pending_lock(app.state<curation::PendingLock>());
    auto lp = find(*ws, id);
    if (!lp) return lp.take_error();
    auto& facts = lp->proposal.decisions.facts;
    // A key without a decision changes no file, yet the undo is still logged and announced.
    if (auto it = facts.find(key); it != facts.end()) {
      // The card goes first: its name is known only from the decision, and if the removal fails
      // the saved decision still allows another try.
      QVX_TRY(revert_fact_files(*ws, lp->proposal.project, it->second));
      facts.erase(it);
      QVX_TRY(save(lp->path, lp->proposal));
    }
  }
  activity::log_undone(app, "undo_session_fact", json{{"id", id}, {"key", key}});
  app.events().emit(event_names::kCurationChanged);
  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_undo_session_batch(AppState& app, const CommandArgs& args) {
  auto ws = workspace_root(app.folders());
  if (!ws) return ws.take_error();
  // Compared for equality only: an id no batch carries undoes nothing.
  const std::string batch = args.text("batch");
  size_t count = 0;
  {
    auto hold = pending_lock(app.state<curation::PendingLock>());
    // Loaded inside the lock, unlike in keep-all, because these copies are themselves changed and
    // saved.
    for (auto& lp : load_all(*ws)) {
      auto& facts = lp.proposal.decisions.facts;
      bool changed = false;
      for (auto it = facts.begin(); it != facts.end();) {
        // A decision without a batch never equals the text given, so single decisions are left
        // out.
        if (it->second.batch != batch) {
          ++it;
          continue;
        }
        // A failure leaves this proposal unsaved with some cards gone; a
        // second undo finishes it, since a missing card is no error.
        QVX_TRY(revert_fact_files(*ws, lp.proposal.project, it->second));
        it = facts.erase(it);
        ++count;
        changed = true;
      }
      // Saved one proposal at a time: if the second fails, the undo of the first stands.
      if (changed) QVX_TRY(save(lp.path, lp.proposal));
    }
  }
  activity::log_undone(app, "undo_session_batch", json{{"batch", batch}});
  app.events().emit(event_names::kCurationChanged);
  return ordered_json(count);
}

Result<ordered_json> cmd_drop_fact_correction(AppState& app, const CommandArgs& args) {
  auto ws = workspace_root(app.folders());
  if (!ws) return ws.take_error();
  const std::string key = args.text("key"), card = args.text("card");
  {
    auto hold = pending_lock(app.state<curation::PendingLock>());
    auto lp = find(*ws, args.text("id"));
    if (!lp) return lp.take_error();
    DigestProposal& p = lp->proposal;
    // A decided fact is closed to this: the card of a kept one was already written with its list
    // of corrected cards.
    if (p.decisions.facts.count(key)) return err("fact_decided");
    auto fact = std::find_if(p.reply.facts.begin(), p.reply.facts.end(),
                             [&](const Fact& f) { return fact_key(f.statement) == key; });
    if (fact == p.reply.facts.end()) return err("fact_not_in_proposal");
    // The ids and the cards belonging to them are two lists that must lose the entry together. An
    // id found in neither changes nothing and still succeeds.
    std::erase(fact->corrects, card);
    std::erase_if(fact->corrected, [&](const SphereCard& c) { return c.id == card; });
    QVX_TRY(save(lp->path, p));
  }
  app.events().emit(event_names::kCurationChanged);
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_promote_fact(AppState& app, const CommandArgs& args) {
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  const std::string project = args.text("project"), file = args.text("file");
  const std::optional<std::string> as_name = args.opt_text("asName");
  // History runs this from a log line anyone can edit: a project name that
  // leads out of the workspace, also through a link, is refused.
  if (root.empty() || !fs::confined(root, root / project)) return err("outside_workspace");
  const std::string target = as_name.value_or(file);
  QVX_TRY(promote_fact_as(root, project, file, target, app.clock().now_secs()));

  // asName is stored as null, not left out, when none was given. When log_undone reports that this
  // run undid an entry, no new fact_promote entry is added.
  const json undo_args = {{"project", project}, {"file", file}, {"asName", as_name ? json(*as_name) : json(nullptr)}};
  if (!activity::log_undone(app, "promote_fact", undo_args)) {
    activity::log(app, activity::New{.kind = "fact_promote",
                                     .title = card_stem(target),
                                     .project = project,
                                     .target = fs::lossy(team_knowledge_dir(root, project) / target)});
  }
  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::curation
