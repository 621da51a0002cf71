// The task-board commands and the board operations other subsystems call.
// Boards are user files that agents edit at the same time: every change is
// an edit of the text read, written atomically only when the file still
// holds that text (see edit_board).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_state.h"
#include "command_args.h"
#include "convention/convention.h"
#include "util/result.h"

namespace qvx::tasks {

struct MovedTask {
  std::filesystem::path board_folder;  // the project folder whose board changed
  std::string project;                 // its name (empty when it has none)
  std::string text;                    // the moved task's display text, before the move
  size_t landed_index = 0;             // min(to index, destination's task count before the move)
};

// --- Guarded board writes ----------------------------------------------------

// Held around every read-edit-write of a board in this process (one per
// AppState).
struct BoardLock {
  std::mutex mu;
  // Runs between an edit and the re-check of the bytes on disk, with the
  // board's path. Tests set it to save a board "at the same moment" as an
  // edit; the program never does. Guarded by `mu`.
  std::function<void(const std::filesystem::path&)> race_hook;
};

// One edit of a board text: the new text, none for "no change", or an
// error. `retry` is true when the file changed on disk after an earlier
// attempt and the edit now sees the newer text: an edit whose plan no
// longer holds there must refuse (with "task_changed" or its own error).
using Edited = std::optional<std::string>;
using BoardEdit = std::function<Result<Edited>(const std::string& text, bool retry)>;

// Reads `file`, applies `edit`, and replaces the file atomically, but only
// after checking that the bytes on disk are still those that were edited;
// when they changed, the edit is applied again to the new bytes. Refuses
// with "task_changed" when the board keeps changing or disappears. A read
// failure gives its error text, or `read_error` when one is given.
// True when the board was written.
Result<bool> edit_board(AppState& app, const std::filesystem::path& file, const BoardEdit& edit,
                        const char* read_error = nullptr);

// --- Operations for other subsystems ------------------------------------------

// The shared move step: `path` is a project folder or its _project.md.
// None when the board did not change. Errors: "no_workspace",
// "outside_workspace", the read or write error text, "task_not_found".
Result<std::optional<MovedTask>> move_task_line_in(AppState& app, const std::filesystem::path& path,
                                                   std::string_view from_column, size_t from_index,
                                                   std::string_view to_column, size_t to_index);

// Whether the project's board holds a task with that trimmed display text
// that is ticked or sits in a done column. A missing board, or a name that
// is not a project, counts as no task.
bool task_is_done(const std::filesystem::path& root, const std::string& project, std::string_view text);

// Adds the task to the first open column of the project's board. None when
// the board already holds it. Errors: "unknown_project", "no_tasks_file",
// those of convention::append_session_task, write error texts.
Result<std::optional<std::pair<std::string, std::string>>> apply_task_add(AppState& app,
                                                                          const std::filesystem::path& root,
                                                                          const std::string& project,
                                                                          std::string_view text);

// Ticks the task found by its text; the plan is kept for undo_task_done.
Result<convention::TaskMove> apply_task_done(AppState& app, const std::string& project, std::string_view text);

// Moves a task ticked by apply_task_done back; success when it already is.
Status undo_task_done(AppState& app, const std::string& project, std::string_view text,
                      const convention::TaskPosition& back_to, const convention::TaskPosition& done_at);

// --- Commands -------------------------------------------------------------------

Result<ordered_json> read_tasks(AppState& app, const CommandArgs& args);
Result<ordered_json> all_tasks(AppState& app, const CommandArgs& args);
Result<ordered_json> add_task(AppState& app, const CommandArgs& args);
Result<ordered_json> move_task(AppState& app, const CommandArgs& args);
Result<ordered_json> undo_task_move(AppState& app, const CommandArgs& args);

}  // namespace qvx::tasks
