// Team comments on a project's documents. Each comment is one small JSON
// file in one folder per document, inside the project folder, so the
// shared-project sync carries comments like any other file and two members
// commenting on one document at once never write the same file.
#pragma once

#include <atomic>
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

namespace qvx::comments {

// Taken (fetch-then-add) once per comment made; it keeps two comments of
// one author in one millisecond apart. Lives only in memory.
extern std::atomic<uint64_t> COMMENT_SEQ;

struct Comment {
  std::string id;
  int64_t author_id = 0;
  std::string author_name;
  std::string text;
  std::string status;  // "active" or "resolved"
  int64_t created_at = 0;  // milliseconds since the Unix epoch
  int64_t updated_at = 0;
  std::optional<std::string> anchor;  // the quoted passage; none for the whole document
  std::optional<std::string> resolved_by;
  std::string md_rel_path;  // the document below the project folder, "/"-separated

  // The ten keys in file order, absent values as null.
  ordered_json to_json() const;
  // The file's form: two-space indent, no line end after the closing brace.
  std::string to_file_text() const;
  // The JSON reader's error, or a text naming the first key that is
  // missing or of the wrong type.
  static Result<Comment> from_json_text(std::string_view text);
};

// Milliseconds since the Unix epoch; 0 for a clock before it.
int64_t now_ms();

// project/"comments"/{slug of the path without its extension}__{8 hex of
// BLAKE3 of the path}: the hash keeps a.md and a.txt apart.
std::filesystem::path comments_dir(const std::filesystem::path& project, std::string_view rel_path);
std::filesystem::path comment_file(const std::filesystem::path& project, std::string_view rel_path,
                                   std::string_view id);

// A new active comment (nothing written); takes the next sequence number.
Comment make_comment(int64_t author_id, const std::string& author_name, std::string_view text,
                     std::optional<std::string> anchor, std::string_view rel_path);

// Creates the folder when needed and writes the file in place.
Status write_comment(const std::filesystem::path& project, std::string_view rel_path, const Comment& c);

// The document's readable comments, oldest first; comments made in the same
// millisecond keep the folder's listing order. Conflict copies, other files
// and files that do not read as a comment are left out.
std::vector<Comment> read_comments_for(const std::filesystem::path& project, std::string_view rel_path);

// Resolves (with the resolver's name, if any) or reopens the comment and
// rewrites its file.
Result<Comment> set_status(const std::filesystem::path& project, std::string_view rel_path, std::string_view id,
                           bool resolved, std::optional<std::string> resolver);

// Removes the comment's file; an id without a file succeeds.
Status delete_comment(const std::filesystem::path& project, std::string_view rel_path, std::string_view id);

// Ids become file names: empty ones and any with "/", "\" or ".." are
// refused with "Invalid comment id".
Status safe_comment_id(std::string_view id);

Result<ordered_json> cmd_read_comments(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_add_comment(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_resolve_comment(AppState& app, const CommandArgs& args);
// Only the comment's author may delete it: a deleted file is deleted for
// the whole team at the next sync.
Result<ordered_json> cmd_delete_comment(AppState& app, const CommandArgs& args);

}  // namespace qvx::comments
