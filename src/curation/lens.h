// The project lens of the curation agent runs: only the parts of the
// agent-session text that concern the project are sent.
//
// The session text is the compressed form agent::build_digest makes: one
// line per event, "U: " the user, "A: " the agent, "T: " a tool and
// "S: [id] title" a knowledge card the session read. A digest text holds
// several sessions, each under a line "--- sesja {label} ---".
//
// Everything here is pure: no files, no locks, no state between calls.
// Lengths and budgets are bytes of UTF-8 text unless they say characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::curation {

// One piece of one session's text: whole "U: "/"A: " lines, each ending in
// a line break, at most about 3,000 bytes (a longer single line stands
// alone, never split).
struct Fragment {
  std::string label;         // the session's label, copied per fragment
  std::string text;
  uint64_t session_key = 0;  // orders sessions: transcript mtime, or section number
  uint64_t seq = 0;          // position among the fragments of one `fragments` call
};

// The lens text of a project: the meaningful lines of its _project.md body
// (no front matter, headings, blank lines or template placeholders),
// trimmed and joined with line breaks, no trailing break. Never fails.
std::string description(std::string_view project_md);

// The user and agent lines of one session's text cut into fragments, in
// text order, `seq` counting from 0.
std::vector<Fragment> fragments(std::string_view label, uint64_t session_key, std::string_view text);

// The fragments that best match the lens (with a bonus for words that mark
// decisions), greedily within `budget` bytes, returned in session order
// (key, label, seq). The pointers point into `all`.
std::vector<const Fragment*> select(const std::vector<Fragment>& all, std::string_view lens, uint64_t budget);

// A digest text of several sessions shortened to the fragments `select`
// chooses, under their session headings, followed by the lines of the cards
// the sessions read. None when no fragment was chosen. The headings come
// on top of the budget, so the result may run slightly over it.
std::optional<std::string> fit_to_lens(std::string_view text, std::string_view lens, uint64_t budget);

// --- Text steps shared with the judging adapter ----------------------------

// The lines of a text split at line feeds, a carriage return before the
// feed dropped, each trimmed of white space at both ends.
std::vector<std::string_view> trimmed_lines(std::string_view text);

// A user ("U: ") or agent ("A: ") line of a compressed session, trimmed.
bool is_talk_line(std::string_view line);

// The text after a front-matter block: when the text starts with "---\n",
// everything after the next "\n---" (the rest of that closing line
// included); otherwise, or when the block is not closed, the whole text.
std::string_view after_front_matter(std::string_view text);

}  // namespace qvx::curation
