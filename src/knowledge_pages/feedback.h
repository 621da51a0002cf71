// Page feedback: a report that one paragraph of a portal page is outdated,
// incorrect or missing something, sent to the portal for the collection's
// curator. The report is checked against the collection's local index
// first, so only a paragraph the user could have seen (same page version,
// index and anchor) is ever reported; nothing is stored on any path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app_state.h"
#include "command_args.h"
#include "knowledge_pages/records.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::knowledge_pages {

// The request body {anchor, comment?, paragraphIndex, type, version} (keys
// in byte order), after the checks in this order: the kind is exactly
// "missing", "incorrect" or "outdated" ("Invalid:type"); the first page
// with `page_id` has version `version`, and one of its paragraphs has this
// index and this anchor byte for byte ("Stale" otherwise). The comment is
// sent trimmed and cut to 1000 characters, and only when it is not blank.
Result<json> feedback_body(const LocalPages& pages, int64_t page_id, uint32_t version, uint32_t paragraph_index,
                           const std::string& anchor, const std::string& kind,
                           const std::optional<std::string>& comment);

// Command `page_feedback` {collectionId, pageId, version, paragraphIndex,
// anchor, kind, comment}: "Stale" without a local index; then
// feedback_body; then POST "pages/{pageId}/feedback" on the desktop route
// for the team of the index, else of the knowledge folder holding the
// collection, else the selected team. The portal's answer is passed on
// unchanged, and so are the client's error texts.
Result<ordered_json> cmd_page_feedback(AppState& app, const CommandArgs& args);

}  // namespace qvx::knowledge_pages
