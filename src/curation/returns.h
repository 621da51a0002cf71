// Curator returns: a curator of a shared team project sends a fact card, or
// any other file of the project, back to its contributor with a reason. The
// team-project sync hands every manifest's returns to `store_returns`; the
// Inbox lists the open ones and answers them (keep the fact private, turn
// the return into a task, dismiss it).
//
// Three small files in <project>/.quorvance/, read afresh at every call:
//
//   curation-returned.json            the latest list of returns, pretty (all
//                                     seven keys, absent ones null); deleted
//                                     when the portal sends none
//   shared-by-me.json                 relPaths of the fact files this user
//                                     shared, first sharing first; compact
//   curation-returned-dismissed.json  dismissal keys "{kind}|{relPath}|{at}",
//                                     never pruned; compact
//
// A missing, unreadable or invalid file reads as an empty list. No lock
// guards them: every write replaces the whole file by a rename, so a reader
// sees the old or the new file whole; two updates of one list at the same
// moment may lose one of them (the next share or dismissal writes again).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::curation {

// One return as the portal sends it; every value is a string.
struct ReturnedEntry {
  std::string kind;      // "fact" for a fact card; anything else is a file to fix
  std::string rel_path;  // "/"-separated, relative to the project folder
  std::string reason;
  std::string at;        // the portal's date-time text; only ever compared as text
  std::optional<std::string> by;
  std::optional<std::string> statement;
  std::optional<std::string> card;  // passed on unchanged
};

// An open return as the Inbox receives it.
struct ReturnedItem {
  std::string project;      // the project's folder name
  std::string project_dir;  // the folder's full path
  std::string path;         // project_dir joined with relPath
  ReturnedEntry entry;
};

// {"kind","relPath","reason","at","by","statement","card"}, absent as null.
ordered_json to_json(const ReturnedEntry& e);
// {"project","project_dir","path", then the entry's seven keys}.
ordered_json to_json(const ReturnedItem& i);

// A list of entries, strictly: a key given twice, a missing required key or
// a value that is not a string makes the whole list unreadable.
Result<std::vector<ReturnedEntry>> read_returned_entries(const json& list);
// The manifest's "curation" value: absent (pass null) or without "returned"
// means no returns; other keys are ignored.
Result<std::vector<ReturnedEntry>> read_curation_return(const json& curation);

std::filesystem::path returned_path(const std::filesystem::path& project_dir);
std::filesystem::path shared_by_me_path(const std::filesystem::path& project_dir);
std::filesystem::path dismissed_path(const std::filesystem::path& project_dir);

// Replaces the stored list; an empty list deletes the file (a missing one is
// no error). The error is the system's.
Status store_returns(const std::filesystem::path& project_dir, const std::vector<ReturnedEntry>& entries);

// "{kind}|{relPath}|{at}": one return across synchronisations.
std::string dismissal_key(std::string_view kind, std::string_view rel_path, std::string_view at);

// The stored returns of one project that are still open, in stored order: a
// safe relPath naming an existing regular file, not dismissed, and either
// not a fact, or a fact this user shared or whose front matter names one of
// `my_names` (normalised, as me_full_names gives them) as its author.
std::vector<ReturnedItem> open_items(const std::string& project, const std::filesystem::path& project_dir,
                                     const std::vector<std::string>& my_names);
// The open returns of every live project, newest "at" first (byte order of
// the texts; equal ones keep project and stored order).
std::vector<ReturnedItem> list_returns(const std::filesystem::path& root, const std::vector<std::string>& my_names);

std::vector<std::string> shared_by_me(const std::filesystem::path& project_dir);
// Both swallow their failures: the share itself already happened.
void remember_shared(const std::filesystem::path& project_dir, const std::string& rel_path);
void forget_shared(const std::filesystem::path& project_dir, const std::string& rel_path);

std::vector<std::string> load_dismissed(const std::filesystem::path& project_dir);
// Records the key once; dismissing twice succeeds twice.
Status dismiss(const std::filesystem::path& project_dir, std::string_view kind, std::string_view rel_path,
               std::string_view at);

// Not empty, no leading "/", no backslash, no empty or ".." segment.
bool safe_rel(std::string_view rel_path);

// Moves a returned fact card (relPath "knowledge/…md") into the project's
// private fact folder under the first free name (a.md, a-1.md, a-2.md, …),
// its front matter turned private: the first "visibility: team" there
// becomes "visibility: private" and its "shared_at:" lines go; line ends
// become "\n". The body is left as it was. The new file's full path.
// Errors: "not_fact_file", "bad_file_path", the system's texts (a failed
// delete of the team copy leaves both files).
Result<std::string> keep_fact_private(const std::filesystem::path& project_dir, const std::string& rel_path);

// "Popraw {relPath} — kurator: {reason}", the reason trimmed, on one line,
// without backticks and double brackets, at most 140 characters.
std::string fix_task_text(const ReturnedEntry& e);

// The project folder `name` under the root: one plain component naming an
// existing folder inside it, else "unknown_project".
Result<std::filesystem::path> returned_project_dir(const std::filesystem::path& root, const std::string& name);

// Commands (the Inbox's returned-items rows).
Result<ordered_json> cmd_list_returned(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_dismiss_returned(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_keep_returned_private(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_task_from_returned(AppState& app, const CommandArgs& args);

}  // namespace qvx::curation
