/*
 * Reads TASKS.md boards and changes them as text, one line at a time. Board writes go through
 * edit_board, which holds one lock, hands the current text to a callback and runs that callback
 * again when the file changed meanwhile. Moves add a layer: move_planned parses the text, lets a
 * planner choose the move, and applies it to the same text. Callbacks can therefore run several
 * times and must rebuild their results on each run. A move by move_task across the done boundary
 * is logged with the arguments undo_task_move needs to reverse it.
 */
#include "workspace/tasks.h"

#include <algorithm>

#include "workspace/activity.h"
#include "config.h"
#include "event_names.h"
#include "convention/slug.h"
#include "util/fs.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace qvx::tasks {

namespace stdfs = std::filesystem;
using convention::TaskMove;
using convention::TaskPosition;
using convention::Tasks;

namespace {

// How often a board that changes under an edit is re-read before giving up.
constexpr int kEditAttempts = 4;

// Plans a move on the parsed board: none means "nothing to move".
using Planner = std::function<Result<std::optional<TaskMove>>(const Tasks&, bool retry)>;

// What move_planned hands back. The two parts differ on purpose: a move that leaves the text
// identical has a `plan` but no `moved`, so apply_task_done can still report the position while
// move_task_line_in reports that nothing moved.
struct PlannedMove {
  std::optional<MovedTask> moved;  // none when the board did not change
  std::optional<TaskMove> plan;    // the plan that was applied (or found a no-op)
};

// The form in which column names are compared: " Done " and "done" name the same column.
std::string lower_trim(std::string_view s) { return text::to_lower(text::trim(s)); }


// Last non-empty component of the path, climbing past a trailing separator: "/ws/Alpha/" has an
// empty filename, its parent "/ws/Alpha" gives "Alpha".
std::string folder_name(const stdfs::path& dir) {
  for (stdfs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (!p.filename().empty()) return fs::lossy(p.filename());
    // A root is its own parent, so without this stop "/" would loop forever; it ends with an empty
    // name instead.
    if (p == p.parent_path()) break;
  }
  return "";
}

// When several columns share a name, the first on the board wins. The pointer leads into `tasks`
// and is valid only as long as that parsed board.
const convention::TaskColumn* column_like(const Tasks& tasks, std::string_view name) {
  const std::string want = lower_trim(name);
  for (const auto& c : tasks.columns)
    if (lower_trim(c.title) == want) return &c;
  return nullptr;
}

// Null for an unknown column as well as for an index past its end, so callers need no range check
// of their own.
const convention::Task* task_at(const Tasks& tasks, std::string_view column, size_t index) {
  const auto* c = column_like(tasks, column);
  if (!c || index >= c->tasks.size()) return nullptr;
  return &c->tasks[index];
}

// Must be given the board as parsed before the move, since the source position no longer holds
// this task afterwards.
MovedTask describe(const stdfs::path& dir, const Tasks& before, const TaskMove& mv) {
  MovedTask m;
  m.board_folder = dir;
  m.project = folder_name(dir);
  if (const auto* t = task_at(before, mv.from_column, mv.from_index)) m.text = t->text;
  // The requested index may lie past the end of the column; it is capped at the task count before
  // the move. Index 9 into a column of 3 tasks is recorded as 3, the slot after the last one.
  if (const auto* dst = column_like(before, mv.to_column)) m.landed_index = std::min(mv.to_index, dst->tasks.size());
  return m;
}

// The board of the project folder `path` names, once it is known to lie in
// the workspace (symbolic links included).
Result<stdfs::path> confined_board(AppState& app, const stdfs::path& path) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  stdfs::path file = project_dir(path) / "TASKS.md";
  if (!fs::confined(*root, file)) return err("outside_workspace");
  return file;
}

// Runs `plan` inside edit_board's callback, so the planner works while the board lock is held and
// must not start another board edit: the mutex is not recursive.
Result<PlannedMove> move_planned(AppState& app, const stdfs::path& path, const Planner& plan) {
  auto file = confined_board(app, path);
  if (!file) return file.take_error();
  const stdfs::path dir = project_dir(path);
  PlannedMove out;
  auto written = edit_board(app, *file, [&](const std::string& text, bool retry) -> Result<Edited> {
    // A retry starts from nothing; otherwise a plan from text that has since been replaced could
    // be returned.
    out = PlannedMove{};
    const Tasks tasks = convention::parse_tasks(text);
    auto mv = plan(tasks, retry);
    if (!mv) return mv.take_error();
    if (!*mv) return Edited();
    auto next = convention::move_task_line(text, (*mv)->from_column, (*mv)->from_index, (*mv)->to_column,
                                           (*mv)->to_index);
    // The same failure has two meanings: on the first pass the caller named a task that is not
    // there, on a retry the board changed after the first read.
    if (!next) return err(retry ? "task_changed" : "task_not_found");
    // Recorded before the comparison below, so a move that changes nothing still reports its plan.
    out.plan = **mv;
    if (*next == text) return Edited();
    out.moved = describe(dir, tasks, **mv);
    return Edited(std::move(*next));
  });
  if (!written) return written.take_error();
  if (!*written) out.moved.reset();
  return out;
}

// Counterpart of confined_board for callers that hold a project name instead of a path and have
// already resolved the root.
Result<stdfs::path> project_board(const stdfs::path& root, const std::string& project) {
  auto dir = project_folder(root, project);
  if (!dir) return dir.take_error();
  stdfs::path file = *dir / "TASKS.md";
  if (!fs::confined(root, file)) return err("outside_workspace");
  return file;
}

}  // namespace

// Returns true when the file was written and false when `edit` gave no new text. `read_error`,
// when not null, replaces the error of the first read only. The text is compared whole with a
// second read before writing; a difference makes the newer text the input of the next pass, up to
// kEditAttempts passes.
Result<bool> edit_board(AppState& app, const stdfs::path& file, const BoardEdit& edit, const char* read_error) {
  BoardLock& board = app.state<tasks::BoardLock>();
  // One mutex serves every board of the app, and it stays held through the callback, the hook and
  // the write.
  std::lock_guard<std::mutex> guard(board.mu);
  auto first = fs::read_file(file);
  if (!first) return err(read_error ? read_error : first.error());
  std::string seen = std::move(*first);
  for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
    auto edited = edit(seen, attempt > 0);
    if (!edited) return edited.take_error();
    if (!*edited) return false;
    // Someone (an agent, an editor) may have saved the board since it was
    // read; replacing it now would silently drop their change.
    if (board.race_hook) board.race_hook(file);
    auto now = fs::read_file(file);
    // The board was readable a moment ago, so a failure here counts as a concurrent change and not
    // as a read error.
    if (!now) return err("task_changed");
    if (*now == seen) {
      // A board kept behind a symbolic link stays a link: its target is
      // replaced, and only while the target is in the workspace.
      auto target = fs::write_target(AppConfig::load(app.folders()).workspace_root, file);
      if (!target) return target.take_error();
      QVX_TRY(fs::write_atomic(*target, **edited));
      return true;
    }
    seen = std::move(*now);
  }
  return err("task_changed");
}

// --- Operations -------------------------------------------------------------------

Result<std::optional<MovedTask>> move_task_line_in(AppState& app, const stdfs::path& path,
                                                   std::string_view from_column, size_t from_index,
                                                   std::string_view to_column, size_t to_index) {
  // Indices only mean something on the board they were taken from: after a
  // concurrent edit the move goes ahead only when the same task is still there.
  std::optional<convention::Task> seen;
  // The first pass remembers the task at the source position, and a retry must find the same text
  // and the same done mark there. If someone inserted a line above it, index 2 now holds another
  // task and the move stops with "task_changed". A position that is empty on the first pass is
  // left for move_planned to refuse.
  auto r = move_planned(app, path, [&](const Tasks& tasks, bool retry) -> Result<std::optional<TaskMove>> {
    const auto* t = task_at(tasks, from_column, from_index);
    if (!retry) {
      if (t) seen = *t;
    } else if (!t || !seen || t->text != seen->text || t->done != seen->done) {
      return err("task_changed");
    }
    return std::optional<TaskMove>(
        TaskMove{std::string(from_column), from_index, std::string(to_column), to_index});
  });
  if (!r) return r.take_error();
  return std::move(r->moved);
}

// Any failure to find or read the board answers false. A task counts as done when its own box is
// ticked or its column is a done column, and with duplicate texts one done copy is enough.
bool task_is_done(const stdfs::path& root, const std::string& project, std::string_view raw_text) {
  auto file = project_board(root, project);
  if (!file) return false;
  auto text = fs::read_file(*file);
  if (!text) return false;
  const std::string want(text::trim(raw_text));
  for (const auto& c : convention::parse_tasks(*text).columns) {
    bool done_column = convention::is_done_column(c.title);
    for (const auto& t : c.tasks)
      if (t.text == want && (t.done || done_column)) return true;
  }
  return false;
}

// Gives the column and line that were added, or an empty value when the task was already on the
// board.
Result<std::optional<std::pair<std::string, std::string>>> apply_task_add(AppState& app,
                                                                          const stdfs::path& root,
                                                                          const std::string& project,
                                                                          std::string_view task) {
  using Added = std::optional<std::pair<std::string, std::string>>;
  auto file = project_board(root, project);
  if (!file) return file.take_error();
  Added added;
  auto written = edit_board(
      app, *file,
      [&](const std::string& text, bool) -> Result<Edited> {
        added.reset();
        auto a = convention::append_session_task(text, task);
        if (!a) {
          // A duplicate is a success without a write, so adding the same task twice is harmless.
          if (a.error() == "task_exists") return Edited();
          return a.take_error();
        }
        added.emplace(a->column, a->line);
        return Edited(std::move(a->new_text));
      },
      "no_tasks_file");
  if (!written) return written.take_error();
  return *written ? added : Added();
}

Result<TaskMove> apply_task_done(AppState& app, const std::string& project, std::string_view text) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  auto dir = project_folder(*root, project);
  if (!dir) return dir.take_error();
  auto r = move_planned(app, *dir, [&](const Tasks& tasks, bool) -> Result<std::optional<TaskMove>> {
    auto plan = convention::done_move(tasks, text);
    if (!plan) return plan.take_error();
    return std::optional<TaskMove>(*plan);
  });
  if (!r) return r.take_error();
  // Safe to dereference: the planner above returns either a plan or an error, never an empty
  // success, and move_planned keeps the plan even when the text did not change.
  return *r->plan;
}

Status undo_task_done(AppState& app, const std::string& project, std::string_view raw_text,
                      const TaskPosition& back_to, const TaskPosition& done_at) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  auto dir = project_folder(*root, project);
  if (!dir) return dir.take_error();
  const std::string want(text::trim(raw_text));
  // The recorded move is tried first. Only when it cannot be planned does an open task with the
  // same text outside the done columns count as already undone; with no such task, the planning
  // error is returned.
  auto r = move_planned(app, *dir, [&](const Tasks& tasks, bool) -> Result<std::optional<TaskMove>> {
    auto plan = convention::undo_done_move(tasks, want, back_to, done_at);
    if (plan) return std::optional<TaskMove>(*plan);
    // Moved back by hand already: nothing left to undo.
    for (const auto& c : tasks.columns) {
      if (convention::is_done_column(c.title)) continue;
      for (const auto& t : c.tasks)
        if (!t.done && t.text == want) return std::optional<TaskMove>();
    }
    return plan.take_error();
  });
  if (!r) return r.take_error();
  return {};
}

// --- Commands ---------------------------------------------------------------------

Result<ordered_json> read_tasks(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  stdfs::path path = args.text("path");
  if (!fs::confined(*root, path)) return err("outside_workspace");
  auto text = fs::read_file(path);
  if (!text) return text.take_error();
  // Repaired for display only: the edits work on the text as read, so viewing a board never alters
  // its bytes.
  return convention::to_json(convention::parse_tasks(text::repair_utf8(*text)));
}

Result<ordered_json> all_tasks(AppState& app, const CommandArgs&) {
  ordered_json out = ordered_json::array();
  auto root = workspace_root(app.folders());
  // Having no workspace gives an empty list here, not an error as in read_tasks.
  if (!root) return out;
  std::vector<convention::ProjectTasks> boards;
  convention::walk_tasks(*root, boards);
  for (const auto& b : boards) out.push_back(convention::to_json(b));
  return out;
}

Result<ordered_json> add_task(AppState& app, const CommandArgs& args) {
  auto file = confined_board(app, args.text("path"));
  if (!file) return file.take_error();
  const stdfs::path dir = file->parent_path();
  const std::string column = args.text("column");
  // A task is a single line of the board, so a line break in the text would split it and leave the
  // rest as a stray line.
  const std::string text(text::trim(text::collapse_line_breaks(args.text("text"))));
  std::optional<std::string> link;
  if (auto l = args.opt_text("link")) {
    std::string one(text::trim(text::collapse_line_breaks(*l)));
    if (!one.empty()) link = std::move(one);
  }
  const std::string missing = "Nie znaleziono kolumny '" + column + "'";

  // The column is checked before the stub is written, so a refused task
  // leaves no stray deliverable behind.
  auto current = fs::read_file(*file);
  if (!current) return current.take_error();
  if (!convention::section_bounds(convention::split_lines(*current), lower_trim(column))) return err(missing);

  // The stub's link replaces any link passed in by the caller.
  if (args.boolean("makeStub")) {
    const std::string slug = slugify(text);
    const stdfs::path stub = dir / "deliverables" / (slug + ".md");
    auto root = workspace_root(app.folders());
    if (!root) return root.take_error();
    // Checked before the folders are created, so nothing is made outside the workspace.
    if (!fs::confined(*root, stub)) return err("outside_workspace");
    std::error_code ec;
    stdfs::create_directories(stub.parent_path(), ec);
    if (ec) return err(errno_text(ec));
    // A stub of that name already there (even a dangling link) is left as it is.
    QVX_TRY(fs::create_new(stub, "---\nstatus: draft\ntype: deliverable\nmodified: \n---\n\n# " + text + "\n"));
    link = "deliverables/" + slug;
  }

  std::string line = "- [ ] " + text;
  // Text "Draft budget" with link "notes/budget" becomes "- [ ] Draft budget", an arrow, then
  // "[[notes/budget]]".
  if (link) line += " \u2192 [[" + *link + "]]";
  auto written = edit_board(app, *file, [&](const std::string& board, bool) -> Result<Edited> {
    auto next = convention::add_task_line(board, column, line);
    // The column is looked up again on each pass, as it may have been renamed or removed since the
    // check above.
    if (!next) return err(missing);
    return Edited(std::move(*next));
  });
  if (!written) return written.take_error();
  return ordered_json(nullptr);
}

Result<ordered_json> move_task(AppState& app, const CommandArgs& args) {
  const stdfs::path path = args.text("path");
  const std::string from = args.text("fromColumn"), to = args.text("toColumn");
  const size_t from_index = args.u64("fromIndex"), to_index = args.u64("toIndex");
  auto moved = move_task_line_in(app, path, from, from_index, to, to_index);
  if (!moved) return moved.take_error();
  if (!*moved) return ordered_json(nullptr);
  const bool from_done = convention::is_done_column(from), to_done = convention::is_done_column(to);
  // Only moves that cross the done boundary reach the activity log; reordering, or moving between
  // two open columns, does not.
  if (from_done == to_done) return ordered_json(nullptr);

  const MovedTask& m = **moved;
  const std::string folder = fs::lossy(m.board_folder);
  // Moving a task back across the boundary by hand is the undo of the move
  // that brought it there.
  bool was_undo = activity::log_undone_where(app, "undo_task_move", [&](const json& a) {
    auto text_of = [&](const char* k) -> std::optional<std::string> {
      if (!a.is_object() || !a.contains(k) || !a[k].is_string()) return std::nullopt;
      return a[k].get<std::string>();
    };
    auto landed = text_of("landedColumn"), back = text_of("backColumn");
    // The columns are compared crosswise: the entry's landing column must be the one the task
    // leaves now, and its back column the one it enters. Indices are ignored, so dropping the task
    // at another height still counts as the undo.
    return text_of("path") == folder && text_of("text") == m.text && landed && back &&
           lower_trim(*landed) == lower_trim(from) && lower_trim(*back) == lower_trim(to);
  });
  if (was_undo) return ordered_json(nullptr);

  json undo_args = json::object();
  undo_args["path"] = folder;
  undo_args["text"] = m.text;
  undo_args["landedColumn"] = to;
  // The capped index is stored, not the requested one. Moving from index 2 to index 9 of a done
  // column with 4 tasks stores landedIndex 4 and backIndex 2.
  undo_args["landedIndex"] = static_cast<uint64_t>(m.landed_index);
  undo_args["backColumn"] = from;
  undo_args["backIndex"] = static_cast<uint64_t>(from_index);
  activity::New entry;
  entry.kind = to_done ? "task_close" : "task_reopen";
  entry.title = m.text;
  if (!m.project.empty()) entry.project = m.project;
  entry.target = fs::lossy(m.board_folder / "TASKS.md");
  entry.detail = to;
  entry.undo = activity::undo("undo_task_move", std::move(undo_args));
  activity::log(app, entry);
  return ordered_json(nullptr);
}

Result<ordered_json> undo_task_move(AppState& app, const CommandArgs& args) {
  const stdfs::path path = args.text("path");
  const std::string text = args.text("text");
  const TaskPosition landed{args.text("landedColumn"), static_cast<size_t>(args.u64("landedIndex"))};
  const TaskPosition back{args.text("backColumn"), static_cast<size_t>(args.u64("backIndex"))};
  // The plan is made again on whatever text the board holds when it is
  // written, so a concurrent edit cannot make it move the wrong line.
  auto r = move_planned(app, path, [&](const Tasks& tasks, bool) -> Result<std::optional<TaskMove>> {
    auto plan = convention::move_back(tasks, text, landed, back);
    if (!plan) return plan.take_error();
    return std::optional<TaskMove>(*plan);
  });
  if (!r) return r.take_error();

  // Rebuilt with the same six keys move_task stored, so that the log can match its entry. The
  // result is ignored because the board is already restored, whether or not an entry was found.
  json received = json::object();
  received["path"] = args.text("path");
  received["text"] = text;
  received["landedColumn"] = landed.column;
  received["landedIndex"] = args.u64("landedIndex");
  received["backColumn"] = back.column;
  received["backIndex"] = args.u64("backIndex");
  (void)activity::log_undone(app, "undo_task_move", received);
  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::tasks
