/*
 * Turns stored digest proposals into review cards and answers the two listing commands. Both go
 * through review, which loads the proposals on the blocking pool and hands them to build_views;
 * the to_json overloads give the cards their JSON form. Proposals of one project share a
 * ProjectFacts, so its knowledge cards are read and indexed at most once per build. Whether a fact
 * resembles a card is settled by words, which cuts a text into a sorted word set, and
 * StatementIndex, which compares such sets.
 */
#include "curation/views.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

#include "convention/convention.h"
#include "convention/project.h"
#include "curation/review.h"
#include "convention/cards.h"
#include "util/fs.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace qvx::curation {

namespace stdfs = std::filesystem;

namespace {

constexpr uint64_t kDaySecs = 86'400;
constexpr uint64_t kExpiryDays = kProposalExpirySecs / kDaySecs;

// A project's statements as word sets, found by word: a fact is compared
// only with the statements it shares a word with, since the others cannot
// reach the threshold. A project of a thousand cards then costs a few
// look-ups per fact instead of a thousand set comparisons.
class StatementIndex {
 public:
  // A statement's id is its position in sizes_. words gives each word once, so an id stands at
  // most once in a word's list; the counts in similar_to depend on that.
  explicit StatementIndex(const std::vector<std::string>& statements) {
    sizes_.reserve(statements.size());
    for (const auto& s : statements) {
      const auto id = static_cast<uint32_t>(sizes_.size());
      const auto ws = words(s);
      sizes_.push_back(ws.size());
      for (const auto& w : ws) by_word_[w].push_back(id);
    }
  }

  // Counts the common words per statement. With 3 words on each side, 2 shared give 6 >= 6, a
  // match (2 of 4 distinct words); against a statement of 4 words 6 >= 7 fails. The words in a
  // must be distinct too, or a shared one would count twice.
  bool similar_to(const std::vector<std::string>& a) const {
    if (a.size() < 2 || sizes_.empty()) return false;
    std::unordered_map<uint32_t, size_t> shared;
    for (const auto& w : a) {
      auto it = by_word_.find(w);
      if (it == by_word_.end()) continue;
      for (uint32_t id : it->second) ++shared[id];
    }
    // shared / (|A| + |B| - shared) >= 1/2, in integers.
    return std::any_of(shared.begin(), shared.end(),
                       [&](const auto& s) { return 3 * s.second >= a.size() + sizes_[s.first]; });
  }

 private:
  std::vector<size_t> sizes_;
  std::unordered_map<std::string, std::vector<uint32_t>> by_word_;
};

// What the cards of one project need of its folder, read once per build:
// every proposal of a project compares against the same cards.
struct ProjectFacts {
  bool shared = false;
  std::unique_ptr<StatementIndex> statements;  // read on first need
};

// A project whose record cannot be read counts as not shared.
bool project_is_shared(const stdfs::path& project) {
  const auto record = convention::read_project(project);
  return record && record->shared();
}

std::vector<SphereCard> corrected_cards(const Fact& f) {
  std::vector<SphereCard> out;
  out.reserve(f.corrects.size());
  for (const auto& id : f.corrects) {
    auto it = std::find_if(f.corrected.begin(), f.corrected.end(), [&](const SphereCard& c) { return c.id == id; });
    out.push_back(it != f.corrected.end() ? *it : SphereCard{id, ""});
  }
  return out;
}

ReviewView build_view(const stdfs::path& workspace, uint64_t now, const DigestProposal& p, ProjectFacts& project,
                      const SessionLabelFn& label) {
  ReviewView v;
  v.id = p.id;
  v.project = p.project;
  v.project_shared = project.shared;
  v.created_secs = p.created_secs;
  // Whole days, rounded down: a proposal 36 hours old has an age of 1 day.
  const uint64_t days = proposal_age(p, now) / kDaySecs;
  v.days_left = days < kExpiryDays ? kExpiryDays - days : 0;
  v.journal = p.reply.journal;
  v.journal_decision = p.decisions.journal;

  const auto& sugg = p.reply.status_suggestions;
  for (size_t i = 0; i < sugg.size(); ++i) {
    SuggestionView s{i, sugg[i].kind, sugg[i].path, sugg[i].current, sugg[i].suggested, sugg[i].reason, {}};
    // Decisions are keyed by decimal position, so the third suggestion looks up "2". Unlike facts,
    // open suggestions stay in the card after the proposal expires.
    if (auto it = p.decisions.suggestions.find(std::to_string(i)); it != p.decisions.suggestions.end())
      s.decision = it->second;
    v.suggestions.push_back(std::move(s));
  }

  const bool expired = proposal_expired(p, now);
  std::vector<std::string> seen;
  for (const Fact& f : p.reply.facts) {
    // Facts with the same key become one entry, and the first gives it its wording, quote and
    // source. The decision is looked up under this key as well, so it covers the repeats.
    std::string key = fact_key(f.statement);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    auto decided = p.decisions.facts.find(key);
    const bool open = decided == p.decisions.facts.end();
    if (expired && open) continue;

    FactView fv;
    fv.key = std::move(key);
    fv.statement = f.statement;
    fv.kind = f.kind;
    fv.quote = f.quote;
    fv.sid = f.sid;
    // The session look-up runs only for a fact without a label of its own.
    fv.source = f.label ? f.label : label(f.sid);
    if (open) {
      if (f.ulvo) fv.duplicate = f.ulvo->duplicate_scope;
      // Only the scope "project" settles similarity by itself; a "company" duplicate still goes
      // through the word comparison below.
      fv.similar = fv.duplicate == std::optional<std::string>("project");
      if (!fv.similar) {
        // Built for the first open fact that needs it and kept for the project's later proposals.
        // When the facts are all decided or judged project duplicates, no knowledge card is
        // opened.
        if (!project.statements)
          project.statements = std::make_unique<StatementIndex>(project_statements(workspace / p.project));
        fv.similar = project.statements->similar_to(words(f.statement));
      }
    } else {
      fv.decision = decided->second;
    }
    fv.corrects = corrected_cards(f);
    v.facts.push_back(std::move(fv));
  }
  return v;
}

// The flag is the whole difference between the two commands. The job runs on another thread, so it
// holds its own copy of the workspace path. The sweep has to come before load_all, or the cards
// would show the state from before it; both steps use one now, so they agree on ages.
Result<ordered_json> review(AppState& app, bool sweep_first) {
  auto ws = workspace_root(app.folders());
  if (!ws) return ws.take_error();
  return on_blocking_pool(
      app, sweep_first ? "session_review" : "session_review_peek", [&app, ws = *ws, sweep_first]() -> Result<ordered_json> {
        const uint64_t now = app.clock().now_secs();
        if (sweep_first) sweep(app.state<curation::PendingLock>(), ws, now);
        SessionLabelFn label = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        if (sweep_first) label = [&app](const std::string& sid) { return session_label(app.state<curation::SessionLabelCache>(), sid); };
        return jsonx::array_of(build_views(ws, now, load_all(ws), label));
      });
}

}  // namespace

std::vector<ReviewView> build_views(const stdfs::path& workspace, uint64_t now,
                                    const std::vector<LoadedProposal>& proposals, const SessionLabelFn& label) {
  std::map<std::string, ProjectFacts> projects;
  std::vector<ReviewView> out;
  out.reserve(proposals.size());
  for (const auto& [path, p] : proposals) {
    // fresh is true for a project's first proposal only, which is what limits the reading of
    // _project.md to once per call.
    auto [it, fresh] = projects.try_emplace(p.project);
    if (fresh) it->second.shared = project_is_shared(workspace / p.project);
    out.push_back(build_view(workspace, now, p, it->second, label));
  }
  return out;
}

std::vector<std::string> project_statements(const stdfs::path& project) {
  std::vector<std::string> out;
  for (const auto& dir : {project / "knowledge", project / ".quorvance" / "knowledge"}) {
    for (const auto& e : fs::list_dir(dir)) {
      // Only files: opening a named pipe that a sync or a user left among
      // the cards would stop every review until something writes to it.
      if (e.path.extension() != ".md" || !e.is_file()) continue;
      auto text = fs::read_file(e.path);
      if (text) out.push_back(convention::fact_statement(*text));
    }
  }
  return out;
}

// The slug "new-price-list-2024" gives 2024, list and price; "new" is too short. Length is counted
// in characters, not bytes, so an accented letter counts once. The same test drops the empty
// pieces that doubled dashes would leave. Sorting comes first because std::unique removes only
// neighbouring repeats.
std::vector<std::string> words(std::string_view t) {
  std::vector<std::string> out;
  const std::string slug = fact_slug(t);
  std::string_view rest = slug;
  while (!rest.empty()) {
    const size_t dash = rest.find('-');
    std::string_view piece = rest.substr(0, dash);
    if (text::char_count(piece) >= 4) out.emplace_back(piece);
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Builds an index for this one question. To test many facts against the same statements, keep one
// StatementIndex, as build_view does.
bool similar(std::string_view statement, const std::vector<std::string>& statements) {
  return StatementIndex(statements).similar_to(words(statement));
}

// An open suggestion has a null decision rather than no key, so readers find the same keys in each
// entry.
ordered_json to_json(const SuggestionView& v) {
  ordered_json o;
  o["index"] = v.index;
  o["kind"] = v.kind;
  o["path"] = v.path;
  o["current"] = v.current;
  o["suggested"] = v.suggested;
  o["reason"] = v.reason;
  o["decision"] = jsonx::or_null(v.decision);
  return o;
}

ordered_json to_json(const FactView& v) {
  ordered_json o;
  o["key"] = v.key;
  o["statement"] = v.statement;
  o["kind"] = v.kind;
  o["quote"] = v.quote;
  o["sid"] = v.sid;
  o["source"] = jsonx::or_null(v.source);
  o["similar"] = v.similar;
  o["duplicate"] = jsonx::or_null(v.duplicate);
  o["corrects"] = jsonx::array_of(v.corrects);
  o["decision"] = v.decision ? to_json(*v.decision) : ordered_json(nullptr);
  return o;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
ordered_json to_json(const ReviewView& v) {
  ordered_json o;
  o["id"] = v.id;
  o["project"] = v.project;
  o["project_shared"] = v.project_shared;
  o["created_secs"] = v.created_secs;
  o["days_left"] = v.days_left;
  o["journal"] = jsonx::or_null(v.journal);
  o["journal_decision"] = jsonx::or_null(v.journal_decision);
  o["suggestions"] = jsonx::array_of(v.suggestions);
  o["facts"] = jsonx::array_of(v.facts);
  return o;
}

Result<ordered_json> cmd_session_review(AppState& app, const CommandArgs&) { return review(app, true); }
Result<ordered_json> cmd_session_review_peek(AppState& app, const CommandArgs&) { return review(app, false); }

}  // namespace qvx::curation
