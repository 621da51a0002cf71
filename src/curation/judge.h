// The digest's side of the hosted judging service: whether a session is
// worth digesting, and whether a proposed fact holds up, lasts, repeats a
// card the team already has or contradicts one.
//
// The service is optional and never decisive by its silence: every failure
// (switched off, notice not settled, budget spent, unreachable, a rejected
// answer, a call from a pool thread) counts as no answer, and no answer
// never skips a session and never drops a fact. A digest with a silent
// service is exactly the unjudged digest.
//
// All of this runs on the digest run's own thread and takes no lock.
#pragma once

#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "config.h"
#include "curation/records.h"
#include "ulvo/ulvo.h"
#include "util/json.h"

namespace qvx::curation {

// One knowledge card offered to the service for comparison.
struct Card {
  std::string id;       // "knowledge/<file>" for a project card; the card's own id for a team card
  std::string text;     // the full text clipped to 500 characters: what the service sees
  std::string summary;  // the statement clipped to 240: stored as a corrected card's statement
  std::vector<std::string> terms;  // margin::terms of the unclipped text, for ranking only
  std::string scope;    // "project" or "company"
};

// One question to the service: (kind, input) -> the answer, or none.
using Ask = std::function<std::optional<ulvo::UlvoDecision>(const std::string& kind, const json& input)>;

// The judging adapter of one project digest; it lives for that run only.
struct Judge {
  std::vector<Card> cards;  // project_cards, then a copy of the pass's company_cards
  Ask ask;

  // True when the service answered, with confidence at least 0.7, that the
  // session's "worth" is below 0.3. A session without user or agent lines
  // is never sent.
  bool skips(std::string_view session_text) const;

  // The facts that survive, each with its verdict (or none) and the team
  // cards it contradicts, in fact_order. A confident "supported" below 0.3
  // drops a fact.
  std::vector<Fact> filter_facts(std::vector<Fact> facts) const;
};

// Facts the service judged not durable (below 0.3) after all others;
// within each group higher importance first; otherwise equivalent, so a
// stable sort keeps the order.
std::weak_ordering fact_order(const Fact& a, const Fact& b);

// White space squeezed to single blanks; longer than `max` characters: its
// first max - 1, right-trimmed, and "…".
std::string chars_clip(std::string_view text, size_t max);

// The cards of the project's own knowledge folder, by file name. Never fails.
std::vector<Card> project_cards(const std::filesystem::path& project_dir);

// The cards of the team collections the settings enable. Never fails.
std::vector<Card> company_cards(const AppConfig& config);

// The user and agent lines of one compressed session, at most 4,000
// characters: beyond that its head and tail around "\n[…]\n".
std::string session_excerpt(std::string_view session_text);

// The "fact_filter" input: {"cards": [{"id", "text"}…], "fact", "quote"}.
json fact_input(const Fact& fact, const std::vector<const Card*>& ranked);

// The ranked team cards that a "fact_filter" result confidently says the
// fact contradicts; a project card never counts.
std::vector<const Card*> outdated_cards(const json& result, const std::vector<const Card*>& ranked);

// One blocking question to the service for the project. None at once, with
// nothing sent, when called on one of the program's pool threads: a pool
// thread must never wait on the service.
std::optional<ulvo::UlvoDecision> ask_blocking(AppState& app, const std::string& kind, const json& input,
                                               const std::filesystem::path& project_dir);

}  // namespace qvx::curation
