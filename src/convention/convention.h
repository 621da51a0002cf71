// The workspace's file conventions: the front-matter block that opens every
// Markdown file, the atomic writer of _project.md, the grammar and editors of
// the task boards, and the project and file status vocabularies.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx::convention {

// --- Front matter -----------------------------------------------------------
//
// Not YAML: flat "key: value" lines, inline lists "key: [a, b]" and dash
// lists (a key with an empty value followed by "- item" lines). Anything
// nested is flattened into top-level keys.

struct Frontmatter {
  std::map<std::string, std::string> scalars;            // byte-ordered keys
  std::map<std::string, std::vector<std::string>> lists;  // independent of scalars

  // The scalar value of `key` (lists are read from `lists`).
  std::optional<std::string> get(std::string_view key) const;
};

// Where the block sits in a text, as byte offsets. The opening line is
// exactly "---" at byte 0 (LF or CR LF); the first LF followed by "---"
// after it starts the closing line, which is the whole line from there
// ("----" and "--- text" close too). The reader and both editors use this
// one detector, so they always agree on what the block is.
struct FrontmatterBlock {
  size_t body_begin = 0;   // first byte after the opening line
  size_t body_end = 0;     // the LF that ends the body; the body is [body_begin, body_end)
  size_t close_begin = 0;  // first byte of the closing line (body_end + 1)
  size_t close_end = 0;    // end of the closing line, before its LF (or the text's end)
  bool crlf = false;       // the opening line ends with CR LF
};

std::optional<FrontmatterBlock> find_frontmatter_block(std::string_view text);

// The block of `text` read into maps, or none when there is no block. A
// block without usable lines gives an empty Frontmatter.
std::optional<Frontmatter> parse_frontmatter(std::string_view text);

// Cleans one raw value: cuts an inline " #" comment, trims, drops one pair
// of double quotes and then one pair of single quotes around it, trims.
std::string strip_value(std::string_view raw);

// --- Editors ----------------------------------------------------------------
//
// Both change one key and leave every other byte as it was. Neither fails.

// Replaces the first "key:" line of the block with "key: value", or adds
// that line before the closing line. A text without a block gets a new
// block in front. Line breaks in the key or the value collapse to a space,
// so one call adds at most one line.
std::string upsert_frontmatter_scalar(std::string_view text, std::string_view key,
                                      std::string_view value);

// Drops every "key:" line of the block (item lines below it stay). A text
// without a block comes back unchanged.
std::string remove_frontmatter_key(std::string_view text, std::string_view key);

// Replaces the first occurrence of `from` that lies wholly inside the
// block's body with `to`; a same text in the document's body is never
// touched. A text without a block, or whose block lacks `from`, comes back
// unchanged.
std::string replace_in_frontmatter(std::string_view text, std::string_view from, std::string_view to);

// --- _project.md ------------------------------------------------------------

// Replaces a _project.md file atomically. A path without a file name, or
// whose file name is not valid UTF-8, fails with "bad_file_path" before
// anything is written.
Status write_project_md_atomic(const std::filesystem::path& path, std::string_view content);
// The same for a file of the workspace at `root`: a _project.md that is a
// symbolic link has its target replaced, never the link, and only while
// that target lies in the workspace ("outside_workspace" otherwise).
Status write_project_md_atomic(const std::filesystem::path& root, const std::filesystem::path& path,
                               std::string_view content);

// --- Task boards (TASKS.md) -------------------------------------------------
//
// Level-two headings are columns, "- [ ] " / "- [x] " / "- [X] " lines under
// them are tasks. People and agents edit boards by hand, so the editors
// below change one line and keep every other line as it was. Everything
// here is pure except walk_tasks, which only reads.

struct Task {
  bool done = false;
  std::string text;  // backtick spans and [[links]] removed, arrows blanked
  std::optional<std::string> assignee;
  std::vector<std::string> tags;
  std::optional<std::string> priority;
  std::optional<std::string> due;  // as written, not checked as a date
  std::vector<std::string> links;
};

struct TaskColumn {
  std::string title;
  std::vector<Task> tasks;
};

struct Tasks {
  std::vector<TaskColumn> columns;
};

struct ProjectTasks {
  std::string project;  // name of the folder holding the board
  std::filesystem::path path;
  Tasks tasks;
};

// A column title and an index among that column's task lines.
struct TaskPosition {
  std::string column;
  size_t index = 0;
};

struct TaskMove {
  std::string from_column;
  size_t from_index = 0;
  std::string to_column;
  size_t to_index = 0;
};

// Never fails: a foreign or empty text has no columns.
Tasks parse_tasks(std::string_view text);

// Titles that reduce to done / gotowe / zrobione / completed / zakończone
// once leading non-alphanumerics (emoji, punctuation) are dropped.
bool is_done_column(std::string_view title);

// The board text split into lines at LF, a CR before the LF dropped; a final
// LF gives no extra empty line.
std::vector<std::string> split_lines(std::string_view text);

// [heading, end) of the first section whose heading title, trimmed and
// lower-cased, equals `lower_title` (pass it trimmed and lower-cased).
std::optional<std::pair<size_t, size_t>> section_bounds(const std::vector<std::string>& lines,
                                                        std::string_view lower_title);

// Lines joined with LF, plus a final LF when `before` ended with one.
std::string rejoin(std::string_view before, const std::vector<std::string>& lines);

// The editors match the column trimmed and case-insensitively (the first of
// equal titles) and give none when the column (or line) is missing.
std::optional<std::string> add_task_line(std::string_view text, std::string_view column, std::string_view line);
std::optional<std::string> remove_task_line(std::string_view text, std::string_view column, std::string_view line);
// Ticks the line when it lands in a done column and unticks it otherwise.
std::optional<std::string> move_task_line(std::string_view text, std::string_view from_column, size_t from_index,
                                          std::string_view to_column, size_t to_index);

// Plans that find a task again by its display text after other edits.
// Errors: "no_done_column", "task_missing: {text}", "task_ambiguous: {text}".
Result<TaskMove> done_move(const Tasks& tasks, std::string_view text);
// Errors: "column_missing: {column}", "task_gone: {text}".
Result<TaskMove> move_back(const Tasks& tasks, std::string_view text, const TaskPosition& from,
                           const TaskPosition& to);
// Errors: "column_missing: {column}", "task_gone: {text}", "no_open_column".
Result<TaskMove> undo_done_move(const Tasks& tasks, std::string_view text, const TaskPosition& back_to,
                                const TaskPosition& now_at);

// A task an agent adds from its session.
struct AddedTask {
  std::string new_text;  // the whole board with the new line
  std::string column;    // title of the column that received it
  std::string line;      // "- [ ] " + the task text
};

// Adds the task (white space collapsed, leading "- [ ]" marks dropped, at
// most 200 characters) to the first open column. Nothing is written.
// Errors: "empty_task", "task_exists" (same normal form anywhere on the
// board, done columns included), "no_open_column".
Result<AddedTask> append_session_task(std::string_view board, std::string_view task);

// Words joined by single spaces, trailing full stops dropped, lower-cased.
std::string norm_task(std::string_view text);

// A text with its leading "- [ ]" marks dropped (a repeat separated by
// spaces counts as repeated too), trimmed.
std::string_view strip_task_marks(std::string_view text);

// Appends every readable TASKS.md below `folder` (and in it), depth first in
// the file system's order. Skips hidden entries, "_archive", "node_modules"
// and archived projects.
void walk_tasks(const std::filesystem::path& folder, std::vector<ProjectTasks>& out);

ordered_json to_json(const Task& t);
ordered_json to_json(const Tasks& t);
ordered_json to_json(const ProjectTasks& p);

// --- Statuses ---------------------------------------------------------------

// A project's lifecycle stage, the `status` of its _project.md.
struct ProjectStatus {
  enum Value { Planning, Active, OnHold, Done, Archived };
  Value value = Planning;

  // Trimmed and lower-cased; "onhold" and "on_hold" also read as on-hold.
  static std::optional<ProjectStatus> parse(std::string_view text);
  // Exactly one of the five written values, as stored in files.
  static std::optional<ProjectStatus> from_written(std::string_view text);
  std::string_view as_str() const;
  bool operator==(const ProjectStatus&) const = default;
};

struct ProjectStatusInfo {
  std::string_view value;      // as written
  std::string_view label_key;  // dictionary key
  std::string_view english;
  std::string_view polish;
  std::string_view badge;      // badge colour
};

struct FileStatusInfo {
  std::string_view value;
  std::string_view label_key;
  std::string_view english;
  std::string_view polish;
};

// In the order the interface lists them.
const std::vector<ProjectStatusInfo>& project_statuses();
const std::vector<FileStatusInfo>& file_statuses();
// The label of a file without a status.
inline constexpr std::string_view kFileStatusNoneKey = "status.file.none";

// Exactly one of "new", "draft", "review", "done", "stale", "archived".
bool is_file_status(std::string_view s);

// The trimmed, lower-cased document type when it is one the index knows.
std::optional<std::string> known_type(std::string_view text);

}  // namespace qvx::convention
