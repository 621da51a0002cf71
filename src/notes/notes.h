// Captured notes and the inbox.
//
// A note is one Markdown file directly in the workspace folder `_inbox`:
//
//   ---
//   state: captured
//   captured_at: {Unix seconds}
//   resource: {link, on one line}      (only when a link was given)
//   ---
//   {the text as typed, nothing added}
//
// Files placed there by hand count too (any "*.md" not starting with "."),
// and `source` stands in for a missing `resource`. The front matter ends at
// the first line that opens with "---" after the opening line, the rule of
// every front-matter reader here, so a "---" inside a link or a value never
// cuts the block short.
//
// A note leaves the inbox as a task line in a project's TASKS.md, as a team
// knowledge card of a project, or into the workspace trash `.trash`. The
// first two return a receipt holding everything needed to take them back;
// the note itself is only ever moved, never deleted. Every check of an
// action or its undo comes before its first change, and a later step that
// fails undoes the earlier ones (the note moved back, a card removed).
//
// Every path that comes from a page or a receipt is confined to the
// workspace with fs::confined, so a symbolic link inside it (`_inbox`,
// `.trash`, a project or its knowledge folders) never leads a write
// outside. Board changes go through tasks::edit_board.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::notes {

// The text as one line: control characters become spaces, runs of white
// space collapse to one space, nothing leads or trails.
std::string one_line(std::string_view text);

// --- Note files -------------------------------------------------------------

// The bytes a capture writes for `text` (untouched) and `url` (one line).
std::string note_file_text(std::string_view text, const std::optional<std::string>& url, uint64_t secs);

// The body: everything after the "---" of the closing delimiter (the rest
// of that line and its line break stay at the body's start); the whole text
// when it has no front-matter block.
std::string_view note_body(std::string_view file_text);

struct NoteParts {
  std::string text;                     // the body, trimmed
  std::optional<std::string> resource;  // `resource`, else `source`, on one line; none when empty
};
NoteParts note_parts(std::string_view file_text);

// Writes a new note `_inbox/{ms}-{slug}.md` ("-1", "-2", … when the name
// is taken; a name is never reused, even within one millisecond) and
// returns its path. Errors: "empty_note", "_inbox poza workspace",
// "outside_workspace", file-system texts.
Result<std::filesystem::path> capture(const std::filesystem::path& ws, std::string_view text,
                                      const std::optional<std::string>& url, uint64_t unix_ms);

// --- The inbox list -----------------------------------------------------------

struct InboxItem {
  std::string path;
  std::string title;
  std::string snippet;
  int64_t captured_at = 0;
  std::optional<std::string> resource;
};
// Keys in byte order: captured_at, path, resource, snippet, title.
ordered_json to_json(const InboxItem& item);

// The notes of the workspace's `_inbox`, newest `captured_at` first (equal
// ones in listing order). No folder: no notes. Unreadable notes are left out.
Result<std::vector<InboxItem>> list_inbox_items(const std::filesystem::path& ws);

// --- Note actions ---------------------------------------------------------------

struct NoteReceipt {
  std::string kind;  // "task" or "knowledge"
  std::string project;
  std::string note;     // the inbox path as the caller gave it
  std::string trashed;  // the note's full path in .trash
  std::optional<std::string> column;
  std::optional<std::string> line;
  std::optional<std::string> file;
  std::optional<std::string> hash;
};
// The eight keys in field order, absent values as null.
ordered_json to_json(const NoteReceipt& r);
// An object (kind, project, note, trashed required; unknown keys ignored)
// or an array of the eight values in field order.
Result<NoteReceipt> receipt_from_json(const json& j);

struct Note {
  std::string text;
  std::optional<std::string> resource;
  std::optional<std::string> date;  // local "%Y-%m-%d" of captured_at; none when unusable
};

Result<std::filesystem::path> workspace(AppState& app);
// `path` when it names a note directly in the workspace's `_inbox` (also
// after links are resolved); else "note_not_in_inbox".
Result<std::filesystem::path> inbox_note(const std::filesystem::path& ws, const std::string& path);
// Errors: "note_not_in_inbox", "note_gone", "note_not_file", "empty_note".
Result<Note> read_note(const std::filesystem::path& ws, const std::string& path);
// Errors: "bad_project_name", "unknown_project", "outside_workspace".
Result<std::filesystem::path> project_dir(const std::filesystem::path& ws, const std::string& project);
// Moves the note to `.trash/{stem}-{secs}.md` ("-1", … when taken) and
// returns the new path. Errors: those of inbox_note, "note_gone",
// "outside_workspace", file-system texts.
Result<std::filesystem::path> trash_note(const std::filesystem::path& ws, const std::string& path, int64_t now_secs);

// "- [ ] {text}": the note text on one line, cut to 200 characters plus
// "…", then the resource after a blank unless the text holds it already.
std::string task_line(const NoteParts& note);
// The private card as first written (before its promotion).
std::string card_text(const Note& note, const std::string& date, const std::optional<std::string>& author);

// The text without the last line equal to `line` (trailing white space
// ignored on both) inside the column `column`; "task_changed" when none.
Result<std::string> remove_task_line(std::string_view text, std::string_view column, std::string_view line);

// The first 16 lowercase hex digits of the BLAKE3 hash.
std::string hash(std::string_view bytes);

// --- Commands -----------------------------------------------------------------------

Result<ordered_json> cmd_capture_note(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_list_inbox(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_discard_inbox_item(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_note_to_task(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_note_to_knowledge(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_undo_note(AppState& app, const CommandArgs& args);

}  // namespace qvx::notes
