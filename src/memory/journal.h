// The workspace journal, journal.md in the workspace folder: a head (the
// journal's title, quote and comment lines) followed by entries, newest
// first, one empty line between them, a final line feed. Pure text
// operations; nothing here touches the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "memory/proposals.h"

namespace qvx::memory {

// The journal with `entry` placed directly below its head and one empty
// line before the older content.
//
// The head is the run of leading lines that are empty, begin with "#" or
// ">" (after trimming), or belong to an HTML comment ("<!--" up to the line
// holding "-->"), so text the user keeps above the entries stays there, a
// "## " heading of the user's own included. A digest entry's heading
// ("## {date} — digest: {project}") ends the head: counting the newest
// entry's heading into the head would put the next entry between that
// heading and its body.
//
// The entry goes in with its trailing white space replaced by one line
// feed; an empty or blank journal becomes the entry alone.
std::string insert_entry(std::string_view journal, std::string_view entry);

// The head a journal starts with when journal.md does not exist yet, for
// the workspace called `workspace`.
std::string journal_head(std::string_view workspace);

// One topic as a tag inside "topics: [...]": one line of at most 60
// characters with no quote, comma or bracket left to break the list. May
// be empty.
std::string yaml_tag(std::string_view topic);

// The proposal as a journal entry: a front-matter block (date, project,
// topics, status, decisions, artifacts, in that order), the
// "### Session: " heading and the body, ending with one line feed. The
// caller fills an empty date first.
std::string render_entry(const JournalProposal& p);

// The first 16 hexadecimal digits of the text's BLAKE3 hash: enough to
// tell whether journal.md changed since an entry was accepted.
std::string journal_hash(std::string_view journal);

// What taking an accepted entry back does to the journal.
struct DeleteJournal {};
struct UndoError {
  std::string code;  // "journal_gone" or "journal_entry_changed"
};
using JournalUndo = std::variant<std::string, DeleteJournal, UndoError>;

// `before` is the journal before the acceptance (none: there was no
// file), `after_hash` the hash of what the acceptance wrote, `current` the
// journal now (none: missing or unreadable). An unchanged journal goes back
// to `before` whole; a journal edited elsewhere loses only the entry, and
// only where it still stands as a complete entry.
JournalUndo journal_undo(const std::optional<std::string>& before, std::string_view after_hash,
                         const std::optional<std::string>& current, std::string_view entry);

}  // namespace qvx::memory
