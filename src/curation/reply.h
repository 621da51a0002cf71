// The digest agent's answer made trustworthy. The curation prompts ask for
// one JSON object {"journal", "status_suggestions", "facts"}; the answer is
// free text that usually is that object. An answer is never used unparsed:
// every caller goes through parse_digest_reply_capped, which strips a code
// fence, repairs a Polish quotation once, normalises the journal, keeps the
// known kinds only, cleans corrected-card ids, orders facts by importance
// and caps facts and new tasks.
//
// Everything here is pure.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "curation/records.h"
#include "util/result.h"

namespace qvx::curation {

// The reply, or "digest JSON: {}" with the reader's message for the answer
// as it came (line and column of the unrepaired text). Nothing is partly
// returned. Facts beyond `max_facts` (the least important) and task_add
// suggestions beyond `max_task_add` are dropped without a word.
Result<DigestReply> parse_digest_reply_capped(std::string_view text, size_t max_facts, size_t max_task_add);

// The suggestions of known kinds with a usable path, in order; at most
// `max_task_add` of them "task_add", whose path is normalised (a file name
// in "path" with the task in "suggested" is put right first).
std::vector<StatusSuggestion> usable_suggestions(const std::vector<StatusSuggestion>& suggestions,
                                                 size_t max_task_add);

// Card ids cleaned of white space and the brackets the session text shows
// them in: ASCII letters, digits, "-" and "_", 1 to 80 bytes, no repeats,
// at most 3, first seen first. Cleaning a cleaned list changes nothing.
std::vector<std::string> card_ids(const std::vector<std::string>& ids);

// Each fact's `corrected` becomes the cards of its `corrects` that `cards`
// (card id -> statement, from the sessions' card lines) knows, in the order
// of `corrects`.
void attach_corrected(std::vector<Fact>& facts, const std::map<std::string, std::string>& cards);

// White-space runs joined to single blanks, none at the ends.
std::string join_words(std::string_view text);

}  // namespace qvx::curation
