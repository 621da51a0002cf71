// Task boards: the line grammar of TASKS.md, the one-line editors, the plans
// that find a task again by its text, and the walk over all boards.
#include <algorithm>

#include "convention/convention.h"
#include "convention/walk.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/text.h"

namespace qvx::convention {

namespace {

using Lines = std::vector<std::string>;

// Drops leading white space only, so the blank that ends a bare "## " or "- [ ] " survives for the
// prefix tests. The offset is taken from where the trimmed view starts inside `s`; a blank line
// returns the empty tail of `s` instead.
std::string_view trim_start(std::string_view s) {
  std::string_view t = text::trim(s);
  if (t.empty()) return s.substr(s.size());
  return s.substr(static_cast<size_t>(t.data() - s.data()));
}

std::string lower_trim(std::string_view s) { return text::to_lower(text::trim(s)); }

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// The six-byte prefix test every reader and editor of a board shares.
bool is_task_line(std::string_view line) {
  std::string_view t = trim_start(line);
  return t.size() > 5 && (t.starts_with("- [ ] ") || t.starts_with("- [x] ") || t.starts_with("- [X] "));
}

bool is_heading(std::string_view line) {
  std::string_view t = trim_start(line);
  return t.size() > 2 && t.starts_with("## ");
}

// Runs of Unicode white space become one space; the ends are trimmed.
std::string collapse_spaces(std::string_view s) {
  std::u32string out;
  bool pending = false;
  for (char32_t c : text::decode(s)) {
    if (text::is_space(c)) {
      // A space is owed only once something has been written, which drops leading white space. One
      // still owed at the end is never written, which drops the trailing kind.
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(U' ');
    pending = false;
    out.push_back(c);
  }
  return text::encode(out);
}

// The search resumes behind the inserted text, so a replacement is not scanned again. `from` must
// not be empty, since an empty string matches at every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

// Pieces at even positions are plain text and those at odd positions are spans. A span left open
// at the end of the line still lands on an odd position and counts.
std::vector<std::string_view> split_backticks(std::string_view rest) {
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  while (true) {
    size_t tick = rest.find('`', begin);
    if (tick == std::string_view::npos) {
      pieces.push_back(rest.substr(begin));
      return pieces;
    }
    pieces.push_back(rest.substr(begin, tick - begin));
    begin = tick + 1;
  }
}

// Collects the trimmed targets in order, repeats included. Empty links are passed over, and an
// unclosed "[[" ends the search but keeps what was found before it.
std::vector<std::string> link_targets(std::string_view rest) {
  std::vector<std::string> links;
  size_t pos = 0;
  while (true) {
    size_t open = rest.find("[[", pos);
    if (open == std::string_view::npos) return links;
    size_t close = rest.find("]]", open + 2);
    if (close == std::string_view::npos) return links;
    std::string_view target = text::trim(rest.substr(open + 2, close - open - 2));
    if (!target.empty()) links.emplace_back(target);
    pos = close + 2;
  }
}

// Display text: spans and links gone, arrows blanked, spacing collapsed.
std::string display_text(const std::vector<std::string_view>& pieces) {
  std::string plain;
  // Spans are cut out before links are looked for, so brackets inside a span do not affect the
  // text that is shown.
  for (size_t i = 0; i < pieces.size(); i += 2) plain.append(pieces[i]);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = plain.find("[[", pos);
    if (open == std::string::npos) {
      out.append(plain, pos);
      break;
    }
    out.append(plain, pos, open - pos);
    size_t close = plain.find("]]", open + 2);
    if (close == std::string::npos) break;  // an unclosed link eats the rest
    pos = close + 2;
  }
  // Arrows become a blank rather than nothing, so "draft->final" reads "draft final" and the words
  // do not run together. The collapse below removes the surplus spaces.
  replace_all(out, "\u2192", " ");
  replace_all(out, "->", " ");
  return collapse_spaces(out);
}

// `t` is a task line with its leading white space removed.
Task parse_task(std::string_view t) {
  Task task;
  // The caller has checked the prefix with is_task_line, so index 3 is the box's mark and the text
  // begins at index 6.
  task.done = t[3] != ' ';
  std::string_view rest = t.substr(6);
  // Traced: "Send report `@anna` `due:friday` [[plan]]" splits into "Send report ", "@anna", " ",
  // "due:friday" and " [[plan]]". That gives assignee "anna", due "friday", link "plan" and text
  // "Send report".
  auto pieces = split_backticks(rest);
  auto first_span = [&](std::string_view prefix) -> std::optional<std::string> {
    for (size_t i = 1; i < pieces.size(); i += 2)
      if (pieces[i].starts_with(prefix)) return std::string(text::trim(pieces[i].substr(prefix.size())));
    return std::nullopt;
  };
  // Only the first span of each of these three kinds counts, while tags are all kept. A further
  // "@" span is left out of the display text like any other span.
  task.assignee = first_span("@");
  task.priority = first_span("!!");
  task.due = first_span("due:");
  for (size_t i = 1; i < pieces.size(); i += 2)
    if (pieces[i].starts_with("#")) task.tags.emplace_back(text::trim(pieces[i].substr(1)));
  // Links are read from the whole text, spans included, whereas the display text is built from the
  // plain pieces alone.
  task.links = link_targets(rest);
  task.text = display_text(pieces);
  return task;
}

// Index of the line after which a new line closes the section [h, e): the
// last non-blank line, or the heading itself.
size_t last_filled(const Lines& lines, size_t h, size_t e) {
  for (size_t i = e; i > h + 1; --i)
    if (!is_blank(lines[i - 1])) return i - 1;
  return h;
}

// The line index of the n-th task line (from zero) of the section [h, e).
std::optional<size_t> nth_task_line(const Lines& lines, size_t h, size_t e, size_t n) {
  size_t count = 0;
  // Counts with the same test as parse_tasks, so `n` is a position in TaskColumn::tasks. Notes and
  // blank lines between tasks are not counted; if the two tests ever differed, moves would hit the
  // wrong line.
  for (size_t i = h + 1; i < e; ++i) {
    if (!is_task_line(lines[i])) continue;
    if (count++ == n) return i;
  }
  return std::nullopt;
}

// The column a plan names: the exact title first, else the same title in
// another letter case or with spaces around it, as moves match columns (an
// undo carries the name as the move was given it: "done" for "## Done").
const TaskColumn* column_titled(const Tasks& tasks, std::string_view title, int done) {
  const std::string loose = lower_trim(title);
  const TaskColumn* near = nullptr;
  for (const auto& c : tasks.columns) {
    // `done` narrows the choice: 1 admits only done columns, 0 only the others, and a negative
    // value admits both.
    if (done >= 0 && is_done_column(c.title) != (done == 1)) continue;
    if (c.title == title) return &c;
    // Only the first loose match is remembered, and the loop goes on because an exact title
    // further down still takes precedence.
    if (!near && lower_trim(c.title) == loose) near = &c;
  }
  return near;
}

// The task's index in the column: the hint when it still holds the text,
// else the last task with that text.
std::optional<size_t> find_again(const TaskColumn& c, std::string_view text, size_t hint) {
  // The hint decides between tasks with equal text as long as the board has not shifted. The
  // bounds check comes first because the column may have become shorter since the hint was taken.
  if (hint < c.tasks.size() && c.tasks[hint].text == text) return hint;
  for (size_t i = c.tasks.size(); i > 0; --i)
    if (c.tasks[i - 1].text == text) return i - 1;
  return std::nullopt;
}

}  // namespace

// --- Grammar -------------------------------------------------------------------

std::vector<std::string> split_lines(std::string_view text) {
  // A final newline yields no empty last item, which is why rejoin has to look at the original
  // text to restore it. The "\r" of a CRLF ending is dropped, so line comparisons do not see it.
  Lines out;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    out.emplace_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return out;
}

Tasks parse_tasks(std::string_view text) {
  Tasks tasks;
  for (const auto& line : split_lines(text)) {
    std::string_view t = trim_start(line);
    if (t.size() <= 2) continue;
    if (t.starts_with("## ")) {
      tasks.columns.push_back(TaskColumn{std::string(text::trim(t.substr(3))), {}});
    } else if (is_task_line(t) && !tasks.columns.empty()) {
      tasks.columns.back().tasks.push_back(parse_task(t));
    }
  }
  return tasks;
}

bool is_done_column(std::string_view title) {
  std::u32string cps = text::decode(text::trim(title));
  // Skips leading symbols so that a decorated title such as "✅ Done" is recognised. Everything
  // after them must match exactly: "Done today" is not a done column, and neither is a title made
  // of symbols alone.
  size_t i = 0;
  while (i < cps.size() && !text::is_alnum(cps[i])) ++i;
  std::string word = text::to_lower(text::encode(std::u32string_view(cps).substr(i)));
  return word == "done" || word == "gotowe" || word == "zrobione" || word == "completed" ||
         word == "zako\u0144czone";
}

// --- Editors -------------------------------------------------------------------

std::optional<std::pair<size_t, size_t>> section_bounds(const std::vector<std::string>& lines,
                                                        std::string_view lower_title) {
  // `lower_title` must already be trimmed and lower-cased, because only the heading is normalised
  // here. The first matching heading wins; the result is its index and that of the next level-two
  // heading, or the line count when none follows.
  size_t h = 0;
  for (; h < lines.size(); ++h) {
    if (is_heading(lines[h]) && lower_trim(trim_start(lines[h]).substr(3)) == lower_title) break;
  }
  if (h == lines.size()) return std::nullopt;
  size_t e = h + 1;
  while (e < lines.size() && !trim_start(lines[e]).starts_with("## ")) ++e;
  return std::make_pair(h, e);
}

std::string rejoin(std::string_view before, const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  // Repeats the final newline of the text before the edit, so an edit neither adds nor loses one
  // at the end of the file.
  if (before.ends_with('\n')) out += '\n';
  return out;
}

std::optional<std::string> add_task_line(std::string_view text, std::string_view column, std::string_view line) {
  Lines lines = split_lines(text);
  auto sec = section_bounds(lines, lower_trim(column));
  if (!sec) return std::nullopt;
  // The new line goes in as given, without a check that it is a task line, directly below the last
  // filled line or below the heading of an empty section.
  size_t at = last_filled(lines, sec->first, sec->second) + 1;
  lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), std::string(line));
  return rejoin(text, lines);
}

std::optional<std::string> remove_task_line(std::string_view text, std::string_view column, std::string_view line) {
  Lines lines = split_lines(text);
  auto sec = section_bounds(lines, lower_trim(column));
  if (!sec) return std::nullopt;
  // Only trailing white space is ignored. Indentation and the state of the box must match, so a
  // line that was ticked in the meantime is not removed.
  std::string_view want = text::trim_end(line);
  // Searching from the bottom removes the latest of several equal lines, the one add_task_line
  // would have put there. The lower limit keeps the heading out of reach.
  for (size_t i = sec->second; i > sec->first + 1; --i) {
    if (text::trim_end(lines[i - 1]) != want) continue;
    lines.erase(lines.begin() + static_cast<ptrdiff_t>(i - 1));
    return rejoin(text, lines);
  }
  return std::nullopt;
}

std::optional<std::string> move_task_line(std::string_view text, std::string_view from_column, size_t from_index,
                                          std::string_view to_column, size_t to_index) {
  const std::string from = lower_trim(from_column), to = lower_trim(to_column);
  // Moving a task to its own place returns the text untouched, before the column or the index is
  // looked up.
  if (from == to && from_index == to_index) return std::string(text);

  Lines lines = split_lines(text);
  auto src = section_bounds(lines, from);
  if (!src) return std::nullopt;
  auto m = nth_task_line(lines, src->first, src->second, from_index);
  if (!m) return std::nullopt;

  std::string_view old = lines[*m];
  std::string_view t = trim_start(old);
  // Indentation is kept and the box is rewritten from the destination: "  - [ ] Call" moved to
  // "Done" becomes "  - [x] Call". The text is copied out before the erase, because `old` and `t`
  // are views into the line that goes away.
  std::string moved(old.substr(0, old.size() - t.size()));
  moved += "- [";
  moved += is_done_column(to_column) ? 'x' : ' ';
  moved += "] ";
  moved.append(t.substr(6));
  lines.erase(lines.begin() + static_cast<ptrdiff_t>(*m));

  // The bounds are computed only after the erase, since a section below the removed line has
  // shifted up by one. When the column is missing, just the local copy has changed and the caller
  // gets none.
  auto dst = section_bounds(lines, to);
  if (!dst) return std::nullopt;
  size_t at = 0;
  // `to_index` counts the tasks without the moved one. In a column A, B, C, moving 0 to 1 gives B,
  // A, C. Moving 0 to 2 finds no such task in B, C and so places A after C.
  if (auto before = nth_task_line(lines, dst->first, dst->second, to_index)) {
    at = *before;
  } else {
    at = last_filled(lines, dst->first, dst->second) + 1;
  }
  lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), std::move(moved));
  return rejoin(text, lines);
}

// --- Plans ---------------------------------------------------------------------

Result<TaskMove> done_move(const Tasks& tasks, std::string_view raw_text) {
  const TaskColumn* done = nullptr;
  for (const auto& c : tasks.columns) {
    if (is_done_column(c.title)) {
      done = &c;
      break;
    }
  }
  // A board without a done column is reported before the task is looked for, so this error hides a
  // missing task.
  if (!done) return err("no_done_column");
  const std::string text(text::trim(raw_text));
  std::optional<TaskMove> found;
  for (const auto& c : tasks.columns) {
    // Tasks in done columns are not candidates, so an equal task finished earlier does not make
    // the request ambiguous.
    if (is_done_column(c.title)) continue;
    for (size_t i = 0; i < c.tasks.size(); ++i) {
      if (c.tasks[i].text != text) continue;
      // A text alone cannot tell two open tasks apart, so the second match refuses the plan
      // instead of picking one. The search therefore runs through all open columns even after a
      // match.
      if (found) return err("task_ambiguous: " + text);
      // The done column's size as target index is one past its last task, which makes
      // move_task_line append.
      found = TaskMove{c.title, i, done->title, done->tasks.size()};
    }
  }
  if (!found) return err("task_missing: " + text);
  return *found;
}

Result<TaskMove> move_back(const Tasks& tasks, std::string_view raw_text, const TaskPosition& from,
                           const TaskPosition& to) {
  const std::string text(text::trim(raw_text));
  // -1 admits open and done columns alike, since a plain move may have gone in either direction.
  const TaskColumn* src = column_titled(tasks, from.column, -1);
  if (!src) return err("column_missing: " + from.column);
  auto index = find_again(*src, text, from.index);
  if (!index) return err("task_gone: " + text);
  const TaskColumn* dst = column_titled(tasks, to.column, -1);
  if (!dst) return err("column_missing: " + to.column);
  // The plan carries the titles as the board spells them now, not as the caller gave them. The
  // target index is capped because the column may have lost tasks since the move; a capped one
  // means the end.
  return TaskMove{src->title, *index, dst->title, std::min(to.index, dst->tasks.size())};
}

Result<TaskMove> undo_done_move(const Tasks& tasks, std::string_view raw_text, const TaskPosition& back_to,
                                const TaskPosition& now_at) {
  const std::string text(text::trim(raw_text));
  // The task has to be in a done column now. Restricting the kind keeps an open column with the
  // same loose title from being taken.
  const TaskColumn* src = column_titled(tasks, now_at.column, 1);
  if (!src) return err("column_missing: " + now_at.column);
  auto index = find_again(*src, text, now_at.index);
  if (!index) return err("task_gone: " + text);
  const TaskColumn* dst = column_titled(tasks, back_to.column, 0);
  // When the task's earlier column was renamed or removed, it goes to the first open column of the
  // board. Only a board without an open column makes the undo fail at this step.
  if (!dst) {
    for (const auto& c : tasks.columns) {
      if (!is_done_column(c.title)) {
        dst = &c;
        break;
      }
    }
  }
  if (!dst) return err("no_open_column");
  return TaskMove{src->title, *index, dst->title, std::min(back_to.index, dst->tasks.size())};
}

// --- All boards ----------------------------------------------------------------

void walk_tasks(const std::filesystem::path& folder, std::vector<ProjectTasks>& out) {
  // A board that cannot be read or is not valid UTF-8 is passed over without an error, so `out`
  // may hold fewer entries than there are boards. Entries are appended; what the caller already
  // had in `out` stays.
  auto visit_board = [&](const std::filesystem::path& file) {
    auto text = fs::read_file(file);
    if (!text || !text::is_valid_utf8(*text)) return;
    out.push_back(ProjectTasks{fs::lossy(file.parent_path().filename()), file, parse_tasks(*text)});
  };
  fs::walk(folder, fs::WalkOptions{}, [&](const fs::WalkEntry& e) {
    const std::string name = e.path.filename().native();
    if (name.starts_with(".")) return fs::WalkAction::Skip;
    if (e.is_dir) {
      // Skipping a folder leaves out everything below it. The two name tests come first, so
      // is_archived_project is not called for folders they already exclude.
      if (name == "_archive" || name == "node_modules" || is_archived_project(e.path)) return fs::WalkAction::Skip;
      return fs::WalkAction::Visit;
    }
    // The name must match exactly, letter case included. Boards count at whatever depth the walk
    // reaches, each under the name of the folder that holds it.
    if (name == "TASKS.md" && fs::is_regular(e)) visit_board(e.path);
    return fs::WalkAction::Visit;
  });
}

// --- JSON ----------------------------------------------------------------------

ordered_json to_json(const Task& t) {
  ordered_json j = ordered_json::object();
  j["done"] = t.done;
  j["text"] = t.text;
  j["assignee"] = jsonx::or_null(t.assignee);
  j["tags"] = t.tags;
  j["priority"] = jsonx::or_null(t.priority);
  j["due"] = jsonx::or_null(t.due);
  j["links"] = t.links;
  return j;
}

// Columns and tasks keep the board's order, so a task's position in its list is the index the move
// functions expect.
ordered_json to_json(const Tasks& tasks) {
  ordered_json cols = ordered_json::array();
  for (const auto& c : tasks.columns) {
    ordered_json col = ordered_json::object();
    col["title"] = c.title;
    ordered_json list = jsonx::array_of(c.tasks);
    col["tasks"] = std::move(list);
    cols.push_back(std::move(col));
  }
  ordered_json j = ordered_json::object();
  j["columns"] = std::move(cols);
  return j;
}

ordered_json to_json(const ProjectTasks& p) {
  ordered_json j = ordered_json::object();
  j["project"] = p.project;
  // JSON text has to be UTF-8, which a file path need not be, so the path is converted first.
  j["path"] = fs::lossy(p.path);
  j["tasks"] = to_json(p.tasks);
  return j;
}

// --- Session tasks ----------------------------------------------------------

namespace {

// Counted in characters, not bytes, and applied to the task's text without the "- [ ] " put before
// it.
constexpr size_t kMaxSessionTaskChars = 200;

// Every run of white space becomes one space; the ends are trimmed.
std::string collapse_space_runs(std::string_view s) {
  std::u32string out;
  for (char32_t c : text::decode(text::trim(s))) {
    if (text::is_space(c)) {
      if (out.empty() || out.back() != U' ') out.push_back(U' ');
      continue;
    }
    out.push_back(c);
  }
  return text::encode(out);
}

}  // namespace

// Marks are removed repeatedly, so "- [ ] - [ ] Buy milk" gives "Buy milk"; a ticked "- [x]"
// stays. The result is a view into the argument, which must outlive it.
std::string_view strip_task_marks(std::string_view t) {
  t = text::trim(t);
  while (t.starts_with("- [ ]")) t = text::trim(t.substr(5));
  return t;
}

// The key for comparing tasks, not for display: "Buy  Milk.." and "buy milk" both give "buy milk".
// Only full stops at the end are dropped; other punctuation still tells two tasks apart.
std::string norm_task(std::string_view text) {
  std::string joined;
  for (char32_t c : text::decode(text::trim(text))) {
    if (text::is_space(c)) {
      if (!joined.empty() && joined.back() != ' ') joined += ' ';
      continue;
    }
    text::append_utf8(joined, c);
  }
  while (!joined.empty() && joined.back() == '.') joined.pop_back();
  return text::to_lower(joined);
}

Result<AddedTask> append_session_task(std::string_view board, std::string_view task) {
  // White space is collapsed first so that a line break inside the task turns into a blank and the
  // task stays on one line of the board. The named string must stay alive, as strip_task_marks
  // returns a view into it.
  const std::string collapsed = collapse_space_runs(task);
  std::string clean = text::truncate_chars(strip_task_marks(collapsed), kMaxSessionTaskChars);
  // The cut can fall right after a word and leave a blank at the end, so the text is trimmed once
  // more. A task made only of marks or white space ends up empty here.
  clean = std::string(text::trim(clean));
  if (clean.empty()) return err("empty_task");

  const Tasks tasks = parse_tasks(board);
  const std::string key = norm_task(clean);
  const TaskColumn* open = nullptr;
  // One pass does both jobs. It keeps going after the first open column is found, because a
  // duplicate in a later column, a done one included, must still be refused.
  for (const auto& c : tasks.columns) {
    for (const auto& existing : c.tasks)
      if (norm_task(existing.text) == key) return err("task_exists");
    if (!open && !is_done_column(c.title)) open = &c;
  }
  if (!open) return err("no_open_column");

  std::string line = "- [ ] " + clean;
  auto added = add_task_line(board, open->title, line);
  if (!added) return err("no_open_column");
  // The finished line is returned beside the new board, so the caller has the exact text that
  // remove_task_line needs to take it out again.
  return AddedTask{std::move(*added), open->title, std::move(line)};
}

}  // namespace qvx::convention
