// The review cards the Inbox shows, one per pending proposal, and the two
// commands that list them.
//
// The cards are built from the files on each call and never stored. View
// building takes no lock: a proposal saved meanwhile is read whole, old or
// new, because the review store replaces files by renaming (proposals.h).
// Only `session_review` changes anything, through the sweep before it lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "curation/proposals.h"
#include "curation/records.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::curation {

// One status suggestion, decided ones included.
struct SuggestionView {
  uint64_t index = 0;  // position in the reply's list
  std::string kind, path, current, suggested, reason;
  std::optional<std::string> decision;  // "accepted" / "rejected"; null while open
};

// One fact, shown once per statement.
struct FactView {
  std::string key;  // fact_key(statement)
  std::string statement, kind, quote, sid;
  // The fact's own label, else the session's label; null when neither.
  std::optional<std::string> source;
  // Open facts only: the judge called it a project duplicate, or it is close
  // in words to a card the project already has.
  bool similar = false;
  // Open facts only: the judge's duplicate scope ("project", "company").
  std::optional<std::string> duplicate;
  // The cards it corrects, in its `corrects` order; an id its `corrected`
  // list lacks gets an empty statement.
  std::vector<SphereCard> corrects;
  std::optional<FactDecision> decision;
};

// The card of one proposal.
struct ReviewView {
  std::string id, project;
  bool project_shared = false;  // _project.md front matter says sharing: team
  uint64_t created_secs = 0;
  uint64_t days_left = 0;  // 14 minus whole days of age, never below 0
  std::optional<std::string> journal;
  std::optional<std::string> journal_decision;
  std::vector<SuggestionView> suggestions;
  // Reply order, a repeated statement once; an expired proposal keeps only
  // its decided facts.
  std::vector<FactView> facts;
};

// The label of an agent session by id, or none.
using SessionLabelFn = std::function<std::optional<std::string>(const std::string& sid)>;

// One card per loaded proposal, in the given order. Each project's cards
// and _project.md are read once per call, whatever number of its proposals.
std::vector<ReviewView> build_views(const std::filesystem::path& workspace, uint64_t now,
                                    const std::vector<LoadedProposal>& proposals, const SessionLabelFn& label);

// The statements (convention::fact_statement) of the project's team cards
// ("knowledge/*.md") then its private ones (".quorvance/knowledge/*.md"),
// folder by folder in listing order; unreadable folders and files give none.
std::vector<std::string> project_statements(const std::filesystem::path& project);

// The pieces of the text's fact slug of 4 or more characters, sorted, each
// once.
std::vector<std::string> words(std::string_view text);

// Whether some statement shares at least half of the words of both (the
// Jaccard index of the word sets is 0.5 or more). Never for a statement of
// fewer than two words.
bool similar(std::string_view statement, const std::vector<std::string>& statements);

ordered_json to_json(const SuggestionView& v);
ordered_json to_json(const FactView& v);
ordered_json to_json(const ReviewView& v);

// session_review: sweeps, then lists the cards newest first with session
// labels. session_review_peek: the same cards without the sweep and
// without looking up sessions, so it deletes nothing and reads no
// transcripts. Both run on the blocking pool; "no_workspace" without a
// workspace folder.
Result<ordered_json> cmd_session_review(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_session_review_peek(AppState& app, const CommandArgs& args);

}  // namespace qvx::curation
