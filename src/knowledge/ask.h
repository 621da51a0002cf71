// Questions to a downloaded collection and the feedback on their answers.
// The portal answers from the collection's cards; nothing is stored here:
// the settings, the token and the knowledge tree are read fresh on every
// call, and a failed call leaves no trace but its error text.
//
// A question goes to the desktop route of a server of kind "portal", with
// the collection's owning team in the team header, and falls back to the
// older route (no team) when the server does not know the desktop one or
// is of another kind. The answer the page gets has its keys in alphabetical
// order:
//   desktop: answer, cardIds, citations, conversationId, didKnow, message,
//            messageId, minScore
//   older:   answer, citations, message
// Absent values are null.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/records.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx {
class AppState;
class CommandArgs;
}  // namespace qvx

namespace qvx::knowledge {

// One cited source as the page shows it; kept only when it has an id, a
// title or a document (pages alone say nothing).
struct Citation {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> document;
  std::vector<int64_t> pages;

  // Keys id, title, document, pages, in that order.
  ordered_json to_json() const;
};

// The text of the first key whose value in the object `v` is a string.
std::optional<std::string> first_string(const json& v, std::initializer_list<std::string_view> keys);

// The citations of a list of source values, in their order. Servers name
// the same things differently ("card_id", "knowledgeId", ...); the first
// spelling present wins.
std::vector<Citation> map_citations(const std::vector<json>& sources);

ordered_json desktop_answer_json(const sync::DesktopAskResponse& r);
ordered_json older_answer_json(const sync::AskResponse& r);

// The body of a report on a wrong answer, or "Invalid:type" (the kind is
// not "missing", "incorrect" or "outdated") or "Invalid:question" (only
// white space). The comment is trimmed and cut to 1000 characters; blank,
// it is null. A confidence that is not finite is null.
Result<json> report_answer_body(const std::string& question, const std::string& answer,
                                const std::vector<std::string>& card_ids, const std::string& kind,
                                std::optional<double> confidence, const std::optional<std::string>& comment,
                                const std::optional<std::string>& conversation_id);

// Commands.
Result<ordered_json> cmd_knowledge_ask(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_knowledge_rate_answer(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_knowledge_report_answer(AppState& app, const CommandArgs& args);

}  // namespace qvx::knowledge
