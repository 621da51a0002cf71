// Small operations the whole of session curation shares, and the margin and
// the overviews call too: the identity of a fact, the display label of an
// agent session, and folding a text onto one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "curation/shared_state.h"

namespace qvx::curation {

// The first 12 lowercase hexadecimal digits of the BLAKE3 hash of the
// statement with Unicode white space trimmed from both ends. Decisions,
// merges and views identify a fact by it, so two facts with one statement
// share one decision.
std::string fact_key(std::string_view statement);

// "sesja {dd.mm HH:MM} · Claude Code" from the first usable "timestamp" in
// the first 30 lines of ~/.claude/projects/*/{sid}.jsonl (local time), or
// "sesja · Claude Code" when none has one; else the Codex session's label;
// else none. Ids that are empty or hold "/" or ".." get none and are never
// looked up. Results, failures included, stay in `cache` for the process's
// life, so a transcript that appears later is not seen until a restart. The
// cache's lock is held only to look up and to store, never while reading.
std::optional<std::string> session_label(SessionLabelCache& cache, const std::string& sid);

// Control characters (U+0000..U+001F, U+007F..U+009F) become spaces, runs of
// white space one space, and both ends are trimmed.
std::string one_line(std::string_view text);

// The file-name slug of a fact statement: Polish letters become their ASCII
// base letter, the rest is lower-cased (full Unicode mapping), every
// character that is neither a letter nor a digit becomes a separator, runs
// of separators one "-", no "-" at either end; then the first 60 characters
// (which may end in "-"). Other accents stay ("über" stays "über"). Empty
// for a statement without letters or digits: card names and the notes rely
// on that. "Zażółć gęślą jaźń!" gives "zazolc-gesla-jazn".
std::string fact_slug(std::string_view statement);

}  // namespace qvx::curation
