// Task boards: grammar, done columns, the one-line editors, the plans, the
// walk over all boards, and the session-context helpers built on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "convention/convention.h"
#include "support/harness.h"

namespace qvx::convention {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// "Title[task|x:ticked] Next[]": enough to compare the shape of a board.
std::string shape(const Tasks& t) {
  // Only titles, ticks and texts go in, so assignees, tags and dates need checks of their own. A
  // board without columns gives "".
  std::string out;
  for (const auto& c : t.columns) {
    if (!out.empty()) out += ' ';
    out += c.title + "[";
    for (size_t i = 0; i < c.tasks.size(); ++i) {
      if (i) out += '|';
      if (c.tasks[i].done) out += "x:";
      out += c.tasks[i].text;
    }
    out += "]";
  }
  return out;
}

// --- Grammar ---------------------------------------------------------------------

TEST(TaskGrammar, ColumnsAndTaskLines) {
  // `want` is what shape() prints. In the "empty text" row the first line is a task with empty
  // text, while the second lacks the space after the bracket and is no task. shape() prints "A[]"
  // for one empty task and for none, so the check after the loop counts the tasks.
  struct Case {
    const char* name;
    std::string board;
    std::string want;
  } cases[] = {
      {"no level-two heading", "# Board\n- [ ] a\n### Sub\n- [x] b\n", ""},
      {"empty", "", ""},
      {"scaffolded", "## To do\n- [ ] a\n## In progress\n## Review\n## Done\n- [x] b\n",
       "To do[a] In progress[] Review[] Done[x:b]"},
      {"tasks before the first column are dropped", "- [ ] lost\n## Todo\n- [ ] kept\n", "Todo[kept]"},
      {"two spaces after the hashes", "##  Spaced  \n- [ ] a\n", "Spaced[a]"},
      {"hashes glued to a letter", "##Todo\n- [ ] a\n", ""},
      {"h1 and h3 are ordinary lines", "## A\n# B\n### C\n- [ ] a\n", "A[a]"},
      {"empty text after the prefix", "## A\n- [ ] \n- [ ]\n", "A[]"},
      {"capital X and indentation", "## A\n- [X] a\n    - [x] b\n\t- [ ] c\n", "A[x:a|x:b|c]"},
      {"other bullets and notes", "## A\n* [ ] star\n- plain\n-[ ] tight\n- [-] odd\nnote\n", "A[]"},
      {"crlf", "## A\r\n- [ ] a\r\n- [x] b\r\n", "A[a|x:b]"},
      {"polish done title", "## Do zrobienia\n- [ ] a\n## \xE2\x9C\x85 Zako\xC5\x84" "czone\n- [x] b",
       "Do zrobienia[a] \xE2\x9C\x85 Zako\xC5\x84" "czone[x:b]"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(parse_tasks(c.board)), c.want) << c.name;

  // The checkbox with nothing after it is a task with empty text.
  auto t = parse_tasks("## A\n- [ ] \n");
  // An assertion that stops the test, because the next line indexes the first task.
  ASSERT_EQ(t.columns[0].tasks.size(), 1u);
  EXPECT_EQ(t.columns[0].tasks[0].text, "");
}

TEST(TaskGrammar, FieldsFromSpansAndLinks) {
  using Opt = std::optional<std::string>;
  using List = std::vector<std::string>;
  // Backtick spans and links leave the text whether or not they fill a field, and the gaps they
  // leave shrink to one space: "a `@first` `@second` b" becomes "a b". The first assignee or due
  // date wins, while tags and links collect in order, even an empty tag. A space before the @
  // inside the span keeps it from naming an assignee.
  struct Case {
    std::string rest;
    std::string text;
    Opt assignee, priority, due;
    List tags, links;
  } cases[] = {
      {"Write the report \xE2\x86\x92 [[deliverables/report]] `@ania` `#docs` `due:2025-03-01`", "Write the report",
       "ania", {}, "2025-03-01", {"docs"}, {"deliverables/report"}},
      {"a `@first` `@second` b", "a b", "first", {}, {}, {}, {}},
      {"a ` @spaced` b", "a b", {}, {}, {}, {}, {}},
      {"`!! high` `due: soon` `due:later`", "", {}, "high", "soon", {}, {}},
      {"`#` `# two ` `#x`", "", {}, {}, {}, {"", "two", "x"}, {}},
      {"`@x` [[y]]", "", "x", {}, {}, {}, {"y"}},
      {"open `@bob the rest", "open", "bob the rest", {}, {}, {}, {}},
      {"[[ ]] [[a]] mid [[b", "mid", {}, {}, {}, {}, {"a"}},
      {"a->b\xE2\x86\x92" "c   d", "a b c d", {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto t = parse_tasks("## A\n- [ ] " + c.rest + "\n");
    // Both sizes are asserted before anything is indexed, so a line that fails to parse ends the
    // test with its text in the message.
    ASSERT_EQ(t.columns.size(), 1u) << c.rest;
    ASSERT_EQ(t.columns[0].tasks.size(), 1u) << c.rest;
    const Task& task = t.columns[0].tasks[0];
    EXPECT_EQ(task.text, c.text) << c.rest;
    EXPECT_EQ(task.assignee, c.assignee) << c.rest;
    EXPECT_EQ(task.priority, c.priority) << c.rest;
    EXPECT_EQ(task.due, c.due) << c.rest;
    EXPECT_EQ(task.tags, c.tags) << c.rest;
    EXPECT_EQ(task.links, c.links) << c.rest;
  }
}

TEST(TaskGrammar, JsonShape) {
  auto j = to_json(parse_tasks("## A\n- [x] t `@me`\n"));
  // The dump is compared as text, so the order of the keys counts too. Absent optional fields must
  // appear as null and empty lists as [], not be left out.
  EXPECT_EQ(j.dump(),
            R"({"columns":[{"title":"A","tasks":[{"done":true,"text":"t","assignee":"me","tags":[],)"
            R"("priority":null,"due":null,"links":[]}]}]})");
}

TEST(TaskGrammar, DoneColumns) {
  struct Case {
    // The title must equal a done word once case, outer spaces and leading symbols are gone.
    // Literals such as "Zako\xC5\x84" "czone" are split because a hex escape takes in every hex
    // digit that follows, and the c would join it.
    const char* title;
    bool done;
  } cases[] = {
      {"Done", true},
      {"  DONE  ", true},
      {"\xE2\x9C\x85 Done", true},        // emoji before the word is dropped
      {"Done \xE2\x9C\x85", false},       // ... but not after it
      {"--> gotowe", true},
      {"Zrobione", true},
      {"Completed", true},
      {"Zako\xC5\x84" "czone", true},
      {"ZAKO\xC5\x83" "CZONE", true},     // capital Ń lower-cases too
      {"Zakonczone", false},
      {"1. Done", false},                 // digits are kept
      {"Finished", false},
      {"In progress", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_done_column(c.title), c.done) << c.title;
}

// --- Editors ---------------------------------------------------------------------

TEST(TaskEditors, AddLine) {
  // The column title matches without regard to case or outer spaces. The new line goes after the
  // last line of the section that isn't blank, so blank lines before the next heading stay below
  // it. A board without a final line feed comes back without one.
  struct Case {
    const char* name;
    std::string board, column;
    std::optional<std::string> want;
  } cases[] = {
      {"after the last task, before blank lines", "## Todo\n- [ ] a\n\n## Done\n", " todo ",
       "## Todo\n- [ ] a\n- [ ] new\n\n## Done\n"},
      {"after a trailing note", "## Todo\n- [ ] a\n  note\n\n\n", "TODO", "## Todo\n- [ ] a\n  note\n- [ ] new\n\n\n"},
      {"empty section", "## Todo\n\n\n## Done\n", "Todo", "## Todo\n- [ ] new\n\n\n## Done\n"},
      {"heading as the last line, no final LF", "## Todo", "Todo", "## Todo\n- [ ] new"},
      {"crlf comes back as lf", "## Todo\r\n- [ ] a\r\n", "Todo", "## Todo\n- [ ] a\n- [ ] new\n"},
      {"first of two equal titles", "## Todo\n## todo\n- [ ] b\n", "todo", "## Todo\n- [ ] new\n## todo\n- [ ] b\n"},
      {"missing column", "## Todo\n", "Doing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(add_task_line(c.board, c.column, "- [ ] new"), c.want) << c.name;
}

TEST(TaskEditors, RemoveLine) {
  const std::string board = "## Todo\n- [ ] a\n- [ ] b\n- [ ] a  \n## Done\n- [ ] a\n";
  EXPECT_EQ(remove_task_line(board, "Todo", "- [ ] a"), "## Todo\n- [ ] a\n- [ ] b\n## Done\n- [ ] a\n");
  EXPECT_EQ(remove_task_line(board, "Todo", "  - [ ] b"), std::nullopt);  // leading space must match
  EXPECT_EQ(remove_task_line(board, "Todo", "- [ ] c"), std::nullopt);
  EXPECT_EQ(remove_task_line(board, "Later", "- [ ] a"), std::nullopt);
  // CR LF comes back as LF, and the missing final line feed stays missing, so only the bare
  // heading is left.
  EXPECT_EQ(remove_task_line("## Todo\r\n- [ ] a", "todo", "- [ ] a"), "## Todo");
}

TEST(TaskEditors, MoveLine) {
  // Indexes count task lines only: a is 0, b is 1, c is 2, and the note has no index.
  const std::string board = "## Todo\n- [ ] a\n  - [x] b\n- [ ] c\nnote\n\n## In progress\n## DONE \n- [x] d\n";
  struct Case {
    const char* name;
    std::string from;
    size_t fi;
    std::string to;
    // Counted in the destination after the moved line is taken out. Moving a from 0 to 1 leaves b
    // and c, so a lands between them; index 2 is then the end, which is below the note. Indexes
    // past the end, such as 5 or 9, also append.
    size_t ti;
    std::optional<std::string> want;
  } cases[] = {
      {"same column to the end", "Todo", 0, "todo", 2, "## Todo\n  - [x] b\n- [ ] c\nnote\n- [ ] a\n\n## In progress\n## DONE \n- [x] d\n"},
      {"same column to second", "Todo", 0, "Todo", 1, "## Todo\n  - [x] b\n- [ ] a\n- [ ] c\nnote\n\n## In progress\n## DONE \n- [x] d\n"},
      {"into a done column ticks", "Todo", 2, " done ", 0, "## Todo\n- [ ] a\n  - [x] b\nnote\n\n## In progress\n## DONE \n- [x] c\n- [x] d\n"},
      {"ticked between open columns unticks, keeps indentation", "todo", 1, "In progress", 5,
       "## Todo\n- [ ] a\n- [ ] c\nnote\n\n## In progress\n  - [ ] b\n## DONE \n- [x] d\n"},
      {"out of done unticks, after the last filled line", "Done", 0, "Todo", 9,
       "## Todo\n- [ ] a\n  - [x] b\n- [ ] c\nnote\n- [ ] d\n\n## In progress\n## DONE \n"},
      {"same place is the text unchanged", "TODO", 1, "todo", 1, board},
      {"missing source", "Later", 0, "Todo", 0, std::nullopt},
      {"index beyond the column", "Todo", 3, "Done", 0, std::nullopt},
      {"missing destination", "Todo", 0, "Later", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(move_task_line(board, c.from, c.fi, c.to, c.ti), c.want) << c.name;

  // Capital X becomes x in a done column; CR LF and the missing final line
  // feed are handled like every editor.
  EXPECT_EQ(move_task_line("## Done\r\n- [X] a\r\n## Zrobione\r\n- [x] b", "Done", 0, "Zrobione", 1),
            "## Done\n## Zrobione\n- [x] b\n- [x] a");
}

// --- Plans -----------------------------------------------------------------------

TEST(TaskPlans, DoneMove) {
  // b stands twice in an open column, and c stands once in a done column and once in an open one,
  // which sets up the ambiguity and search checks below.
  auto tasks = parse_tasks("## Todo\n- [ ] a\n- [ ] b\n- [ ] b\n## Done\n## Gotowe\n- [x] c\n## Later\n- [ ] c\n");
  auto plan = done_move(tasks, "  a ");
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan->from_column, "Todo");
  EXPECT_EQ(plan->from_index, 0u);
  EXPECT_EQ(plan->to_column, "Done");  // the first done column, empty: index 0
  EXPECT_EQ(plan->to_index, 0u);
  // Done columns are not searched: "c" is only in Later.
  auto c = done_move(tasks, "c");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->from_column, "Later");
  // Two open tasks with the same text are an error instead of a guess. The message carries the
  // trimmed text, as " zz " gives "zz" in the next check.
  EXPECT_EQ(done_move(tasks, "b").error(), "task_ambiguous: b");
  EXPECT_EQ(done_move(tasks, " zz ").error(), "task_missing: zz");
  EXPECT_EQ(done_move(parse_tasks("## Todo\n- [ ] a\n"), "a").error(), "no_done_column");

  auto full = done_move(parse_tasks("## Todo\n- [ ] a\n## Done\n- [x] x\n- [x] y\n"), "a");
  ASSERT_TRUE(full.ok());
  // The target index is the number of tasks already in the done column, so the moved task goes
  // after x and y.
  EXPECT_EQ(full->to_index, 2u);
}

TEST(TaskPlans, MoveBackAndUndoDone) {
  // Done holds t at 0 and 2 with u between them, so a hint can be right, stale or ambiguous. The
  // second column differs from it only in letter case.
  auto tasks = parse_tasks("## Todo\n- [ ] a\n## Done\n- [x] t\n- [x] u\n- [x] t\n## done\n- [x] v\n");
  // The hint holds: it is used.
  auto hinted = move_back(tasks, "t", {"Done", 2}, {"Todo", 0});
  ASSERT_TRUE(hinted.ok());
  EXPECT_EQ(hinted->from_index, 2u);
  // A stale hint falls back to the last task with that text; the index is capped.
  auto stale = move_back(tasks, " t ", {"Done", 1}, {"Todo", 7});
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(stale->from_index, 2u);
  EXPECT_EQ(stale->to_index, 1u);
  // Titles as moves match them: the exact one first, else another letter
  // case or spaces around it.
  EXPECT_EQ(move_back(tasks, "t", {" DONE ", 0}, {"todo", 0})->from_column, "Done");
  EXPECT_EQ(move_back(tasks, "t", {" DONE ", 0}, {"todo", 0})->to_column, "Todo");
  // The exact title must win here: v is only in the second column, and a match that ignored case
  // would stop at Done and not find it.
  EXPECT_EQ(move_back(tasks, "v", {"done", 0}, {"Todo", 0})->from_column, "done");
  EXPECT_EQ(move_back(tasks, "t", {"Don", 0}, {"Todo", 0}).error(), "column_missing: Don");
  EXPECT_EQ(move_back(tasks, "gone", {"Done", 0}, {"Todo", 0}).error(), "task_gone: gone");
  EXPECT_EQ(move_back(tasks, "t", {"Done", 0}, {"Later", 0}).error(), "column_missing: Later");

  // The now-at column must be a done column.
  EXPECT_EQ(undo_done_move(tasks, "a", {"Done", 0}, {"Todo", 0}).error(), "column_missing: Todo");
  // Here the back-to place comes before the now-at place, the reverse of move_back. Both have the
  // same form, so swapping them would still compile.
  EXPECT_EQ(undo_done_move(tasks, "v", {"Todo", 0}, {"done", 0})->from_column, "done");
  // The back-to column is gone: the first open column.
  auto back = undo_done_move(tasks, "u", {"Doing", 3}, {"Done", 1});
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->to_column, "Todo");
  EXPECT_EQ(back->to_index, 1u);
  // Every column is a done column, so there is nowhere open to fall back to.
  EXPECT_EQ(undo_done_move(parse_tasks("## Done\n- [x] u\n"), "u", {"Todo", 0}, {"Done", 0}).error(),
            "no_open_column");
  EXPECT_EQ(undo_done_move(tasks, "nope", {"Todo", 0}, {"Done", 0}).error(), "task_gone: nope");
}

// --- All boards ------------------------------------------------------------------

TEST(TaskWalk, CollectsBoardsSkippingHiddenArchivedAndVendored) {
  TempDir d;
  const stdfs::path r = d.path();
  Harness::write(r / "TASKS.md", "## Root\n");
  Harness::write(r / "A/TASKS.md", "## A\n- [ ] a\n");
  Harness::write(r / "A/sub/TASKS.md", "## Sub\n");
  // This needs a file system that tells letter case apart; otherwise it would write over the board
  // of A two lines above.
  Harness::write(r / "A/tasks.md", "## lower-case name\n");
  Harness::write(r / ".hidden/TASKS.md", "## H\n");
  Harness::write(r / "_archive/X/TASKS.md", "## X\n");
  Harness::write(r / "node_modules/TASKS.md", "## N\n");
  // The quotes and the trailing spaces must be dropped before the comparison, or Old would be
  // walked like Cap below.
  Harness::write(r / "Old/_project.md", "---\nstatus: \"archived\"  \n---\n");
  Harness::write(r / "Old/TASKS.md", "## Old\n");
  Harness::write(r / "Cap/_project.md", "---\nstatus: Archived\n---\n");  // case-sensitive: walked
  Harness::write(r / "Cap/TASKS.md", "## Cap\n");
  Harness::write(r / "Bad/TASKS.md", "## \xFF\n");  // not UTF-8: skipped
  // The link leads back to its own ancestor A. No board below loop is expected, so A and sub turn
  // up only under their real paths.
  stdfs::create_directory_symlink(r / "A", r / "A/sub/loop");  // a cycle ends

  std::vector<ProjectTasks> boards;
  walk_tasks(r, boards);
  std::set<std::string> got;
  // Each board becomes "project:path:shape", where the project is the name of the folder holding
  // the board; for the root board that is the temporary directory's own name. A set keeps the
  // check independent of the walk's order.
  for (const auto& b : boards) got.insert(b.project + ":" + b.path.lexically_relative(r).string() + ":" + shape(b.tasks));
  EXPECT_EQ(got, (std::set<std::string>{r.filename().string() + ":TASKS.md:Root[]", "A:A/TASKS.md:A[a]",
                                          "sub:A/sub/TASKS.md:Sub[]", "Cap:Cap/TASKS.md:Cap[]"}));

  // The vector is handed in by reference, so it is emptied first; otherwise boards of the earlier
  // walk could be mistaken for results of this one.
  boards.clear();
  walk_tasks(r / "missing", boards);
  EXPECT_TRUE(boards.empty());
}

// --- Statuses and types ----------------------------------------------------------

TEST(StatusVocabulary, ProjectStatusAndKnownTypes) {
  // parse forgives outer spaces, letter case and the spellings "onhold" and "ON_HOLD", and returns
  // the hyphenated form. An inner space is not forgiven.
  struct Case {
    const char* text;
    std::optional<std::string> parsed;
  } cases[] = {
      {"active", "active"}, {" Active ", "active"}, {"onhold", "on-hold"}, {"ON_HOLD", "on-hold"},
      {"on-hold", "on-hold"}, {"on hold", std::nullopt}, {"Archived", "archived"}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = ProjectStatus::parse(c.text);
    EXPECT_EQ(s ? std::optional<std::string>(std::string(s->as_str())) : std::nullopt, c.parsed) << c.text;
  }
  // from_written takes neither another letter case nor the alias, though parse accepts both.
  EXPECT_FALSE(ProjectStatus::from_written("Active"));
  EXPECT_FALSE(ProjectStatus::from_written("onhold"));
  EXPECT_EQ(project_statuses().size(), 5u);
  // Looking up by position pins the order of the lists as well as their content.
  EXPECT_EQ(project_statuses()[2].label_key, "status.project.on-hold");
  EXPECT_EQ(file_statuses()[3].polish, "Gotowy");
  EXPECT_TRUE(is_file_status("stale"));
  EXPECT_FALSE(is_file_status("Draft"));

  // Case and outer spaces are ignored, and the lower-case name comes back, not the text as given.
  EXPECT_EQ(known_type("  Deliverable "), "deliverable");
  EXPECT_EQ(known_type("notes"), std::nullopt);
  EXPECT_EQ(known_type("PERSON"), "person");
}

TEST(SessionTasks, NormalForm) {
  // Runs of spaces and tabs become one space, and all full stops at the end go.
  EXPECT_EQ(norm_task("  Write   the\tReport.. "), "write the report");
  // Lower-casing must reach Polish letters, not only ASCII.
  EXPECT_EQ(norm_task("Zadanie \xC5\x81\xC3\x93" "D\xC5\xB9"), "zadanie \xC5\x82\xC3\xB3" "d\xC5\xBA");
  // Only stops at the end are dropped; the inner one stays.
  EXPECT_EQ(norm_task("a.b."), "a.b");
}

TEST(SessionTasks, AppendToFirstOpenColumn) {
  // Done comes first, so taking simply the first column would give the wrong answer. The blank
  // line after a shows that the new task is placed before it.
  const std::string board = "## Done\n- [x] Ship it.\n## Todo\n- [ ] a\n\n## Later\n";
  // Repeated checkbox prefixes are stripped, and line feeds shrink to single spaces like other
  // gaps, since a task must fit on one board line.
  auto added = append_session_task(board, "- [ ]- [ ] New\n\n  task ");
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(added->column, "Todo");
  EXPECT_EQ(added->line, "- [ ] New task");
  EXPECT_EQ(added->new_text, "## Done\n- [x] Ship it.\n## Todo\n- [ ] a\n- [ ] New task\n\n## Later\n");

  struct Case {
    std::string board, task, error;
  } cases[] = {
      {board, "  ship   IT ", "task_exists"},  // done columns count, case and stops ignored
      {board, " \n\t", "empty_task"},
      {board, "- [ ]", "empty_task"},
      {"## Done\n## Zrobione\n", "x", "no_open_column"},
      {"no columns at all\n", "x", "no_open_column"},
  };
  // "  ship   IT " and "Ship it." have the same normal form, "ship it", so the task counts as
  // present. "- [ ]" is empty once its prefix is stripped.
  for (const auto& c : cases) EXPECT_EQ(append_session_task(c.board, c.task).error(), c.error) << c.task;

  // 200 characters, not bytes.
  std::string longer;
  // Each ł takes two bytes, so a cut at 200 bytes would keep only 100 letters.
  for (int i = 0; i < 250; ++i) longer += "\xC5\x82";
  auto cut = append_session_task(board, longer);
  ASSERT_TRUE(cut.ok());
  // Six bytes for "- [ ] " and 200 letters of two bytes each; nothing is added to mark the cut.
  EXPECT_EQ(cut->line.size(), 6u + 400u);
}

}  // namespace
}  // namespace qvx::convention
