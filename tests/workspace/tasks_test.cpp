// The task-board commands through the dispatcher, and the board operations
// other subsystems call.
#include "workspace/tasks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/harness.h"

namespace qvx::tasks {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// Identifies the file behind a path, so a test can tell an untouched board from one that a save
// replaced with identical text. stat follows symbolic links, and a failed call leaves the zeroed
// struct, giving 0.
ino_t inode(const stdfs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

// Entries newest first.
ordered_json entries(Harness& h) { return h.ok("activity_list"); }

// Installs a race hook for one test and always removes it again.
struct RaceHook {
  // Takes the board state out of the app, so a hook must not outlive its Harness. The destructor
  // clears the function because the lambdas capture locals of the test block, which would dangle
  // if a later command called them.
  RaceHook(Harness& h, std::function<void(const stdfs::path&)> fn) : board(h.app().state<tasks::BoardLock>()) { set(std::move(fn)); }
  ~RaceHook() { set(nullptr); }
  void set(std::function<void(const stdfs::path&)> fn) {
    // The hook is swapped under the mutex that belongs to the board state, both when installed and
    // when cleared.
    std::lock_guard<std::mutex> lock(board.mu);
    board.race_hook = std::move(fn);
  }
  tasks::BoardLock& board;
};

// Indexes count tasks within a column from zero. Column names are passed as given, so tests can
// vary case and spacing.
json move(const stdfs::path& p, const std::string& from, size_t fi, const std::string& to, size_t ti) {
  return {{"path", p.string()}, {"fromColumn", from}, {"fromIndex", fi}, {"toColumn", to}, {"toIndex", ti}};
}

TEST(TaskCommands, ReadOneBoardAndAll) {
  Harness h;
  auto ws = h.make_workspace();
  // Mixes CRLF line ends with a last line that has no line end at all; neither may leak into the
  // parsed titles or texts.
  auto alpha = h.make_project(ws, "Alpha", "active", "## Todo\r\n- [ ] a `@ola`\r\n## Done\r\n- [x] b");
  h.make_project(ws, "Beta", "planning", "## Todo\n");
  h.make_project(ws, "Old", "archived", "## Todo\n- [ ] hidden\n");

  auto board = h.ok("read_tasks", {{"path", (alpha / "TASKS.md").string()}});
  // The dump is compared as text, which fixes the key order too. The `@ola` mark moves out of the
  // text into `assignee`; absent single values are null, while tags and links are empty lists.
  EXPECT_EQ(board.dump(),
            R"({"columns":[{"title":"Todo","tasks":[{"done":false,"text":"a","assignee":"ola","tags":[],"priority":null,)"
            R"("due":null,"links":[]}]},{"title":"Done","tasks":[{"done":true,"text":"b","assignee":null,"tags":[],)"
            R"("priority":null,"due":null,"links":[]}]}]})");

  TempDir outside;
  Harness::write(outside.path() / "TASKS.md", "## Secret\n");
  // LINK.md sits in the project but leads outside, so it must get the same refusal as the direct
  // path.
  stdfs::create_symlink(outside.path() / "TASKS.md", alpha / "LINK.md");
  EXPECT_EQ(h.fail("read_tasks", {{"path", (outside.path() / "TASKS.md").string()}}), "outside_workspace");
  EXPECT_EQ(h.fail("read_tasks", {{"path", (alpha / "LINK.md").string()}}), "outside_workspace");
  EXPECT_EQ(h.fail("read_tasks", {{"path", (ws / "Alpha/../../x/TASKS.md").string()}}), "outside_workspace");
  // A missing board inside the workspace has to give a different error from a path outside it.
  std::string missing = h.fail("read_tasks", {{"path", (ws / "Beta/NOPE.md").string()}});
  EXPECT_FALSE(missing.empty());
  EXPECT_NE(missing, "outside_workspace");

  // Collected into a set because the order of the boards is not part of the check. Old is left out
  // as archived, while Beta counts although its column is empty.
  std::set<std::string> projects;
  for (const auto& b : h.ok("all_tasks")) projects.insert(b["project"].get<std::string>());
  EXPECT_EQ(projects, (std::set<std::string>{"Alpha", "Beta"}));

  Harness none;  // no workspace configured
  EXPECT_TRUE(none.ok("all_tasks").empty());
}

TEST(TaskCommands, AddTask) {
  Harness h;
  auto ws = h.make_workspace();
  auto alpha = h.make_project(ws, "Alpha", "active", "## To do\n- [ ] a\n\n## Done\n");
  auto board = [&] { return Harness::read(alpha / "TASKS.md"); };
  // The extra fields are merged over the defaults, so one call can replace the path or column too.
  // The default column ` TO DO ` has to match the heading `To do`, ignoring case and outer spaces.
  auto add = [&](json extra) {
    json args = {{"path", alpha.string()}, {"column", " TO DO "}, {"makeStub", false}};
    args.update(extra);
    return args;
  };

  h.ok("add_task", add({{"text", "  plain  "}}));
  // Passing _project.md instead of the folder still edits the TASKS.md beside it.
  h.ok("add_task", add({{"path", (alpha / "_project.md").string()}, {"text", "linked"}, {"link", "notes/x"}}));
  // New tasks go after the last task of the column and before the blank line, so the gap ahead of
  // the next heading survives.
  EXPECT_EQ(board(), "## To do\n- [ ] a\n- [ ] plain\n- [ ] linked \xE2\x86\x92 [[notes/x]]\n\n## Done\n");

  // Line feeds cannot add lines or columns to the board.
  h.ok("add_task", add({{"text", "one\r\n## Done\n\n- [x] two"}, {"link", "a\nb"}}));
  // Each run of line breaks becomes one space: the text turns into `one ## Done - [x] two` on a
  // single line, and the link `a\nb` into `a b`.
  EXPECT_NE(board().find("- [ ] one ## Done - [x] two \xE2\x86\x92 [[a b]]\n"), std::string::npos);
  EXPECT_EQ(h.ok("read_tasks", {{"path", (alpha / "TASKS.md").string()}})["columns"].size(), 2u);

  // The column is named in the error exactly as it was sent, trailing space included.
  EXPECT_EQ(h.fail("add_task", add({{"column", "Later "}, {"text", "x"}})), "Nie znaleziono kolumny 'Later '");
  TempDir outside;
  EXPECT_EQ(h.fail("add_task", add({{"path", outside.path().string()}, {"text", "x"}})), "outside_workspace");
  // Adding a task neither announces a file change nor makes a history entry, even for the
  // successful calls above.
  EXPECT_TRUE(h.events_named("files-changed").empty());
  EXPECT_TRUE(entries(h).empty());
}

// A board kept elsewhere in the workspace behind a symbolic link: every
// write edits the target and the link stays; a link out of the workspace
// is never written through.
TEST(TaskCommands, BoardBehindALinkStaysALink) {
  Harness h;
  auto ws = h.make_workspace();
  auto alpha = h.make_project(ws, "Alpha", "active", "## To do\n- [ ] a\n\n## Done\n");
  const auto kept = ws / "boards" / "alpha.md";
  stdfs::create_directories(kept.parent_path());
  stdfs::rename(alpha / "TASKS.md", kept);
  // A relative link target is resolved from the folder holding the link, so `../boards` starts at
  // Alpha and leads to the workspace's own boards folder.
  stdfs::create_symlink("../boards/alpha.md", alpha / "TASKS.md");

  h.ok("add_task", {{"path", alpha.string()}, {"column", "To do"}, {"text", "b"}, {"makeStub", false}});
  // After the add the column holds a and b, so index 0 is a; it lands in Done with its box ticked.
  h.ok("move_task", move(alpha, "To do", 0, "Done", 0));
  // Renaming a new file onto the link's path would replace the link with a plain file and leave
  // the kept board stale.
  EXPECT_TRUE(stdfs::is_symlink(alpha / "TASKS.md"));
  EXPECT_EQ(Harness::read(kept), "## To do\n- [ ] b\n\n## Done\n- [x] a\n");
  EXPECT_TRUE(tasks::task_is_done(ws, "Alpha", "a"));

  TempDir outside;
  Harness::write(outside.path() / "TASKS.md", "## To do\n");
  auto beta = h.make_project(ws, "Beta", "active", "");
  // Creating a symbolic link fails if the name is taken, so a board made by the setup has to go
  // first.
  stdfs::remove(beta / "TASKS.md");
  stdfs::create_symlink(outside.path() / "TASKS.md", beta / "TASKS.md");
  EXPECT_EQ(h.fail("add_task", {{"path", beta.string()}, {"column", "To do"}, {"text", "x"}, {"makeStub", false}}),
            "outside_workspace");
  // The outside board has a matching `To do` column, so nothing but the confinement check stands
  // in the way of the write.
  EXPECT_EQ(Harness::read(outside.path() / "TASKS.md"), "## To do\n");
  EXPECT_TRUE(stdfs::is_symlink(beta / "TASKS.md"));
}

TEST(TaskCommands, AddTaskWithStub) {
  Harness h;
  auto ws = h.make_workspace();
  auto alpha = h.make_project(ws, "Alpha", "active", "## Todo\n");
  // Every call also passes a link, and the boards below show that with makeStub on it gives way to
  // the stub's own path.
  auto args = [&](const std::string& text, const std::string& column = "Todo") {
    return json{{"path", alpha.string()}, {"column", column}, {"text", text}, {"link", "ignored"}, {"makeStub", true}};
  };

  // The literal is split after \x84 because the c that follows is a hex digit and would be read as
  // part of the escape. The file name comes from the trimmed text: lower case, the accented letter
  // reduced to n, and the space turned into a hyphen.
  h.ok("add_task", args(" Raport ko\xC5\x84" "cowy "));
  EXPECT_EQ(Harness::read(alpha / "deliverables/raport-koncowy.md"),
            "---\nstatus: draft\ntype: deliverable\nmodified: \n---\n\n# Raport ko\xC5\x84" "cowy\n");
  // An existing stub is left as it is, and the link is still added.
  Harness::write(alpha / "deliverables/raport-koncowy.md", "mine");
  h.ok("add_task", args("Raport ko\xC5\x84" "cowy"));
  EXPECT_EQ(Harness::read(alpha / "deliverables/raport-koncowy.md"), "mine");
  // An empty text leaves nothing to build a name from, so the stub is called task. The board line
  // then has two spaces before the arrow, where the text would stand.
  h.ok("add_task", args(""));
  EXPECT_TRUE(stdfs::exists(alpha / "deliverables/task.md"));
  EXPECT_EQ(Harness::read(alpha / "TASKS.md"),
            "## Todo\n- [ ] Raport ko\xC5\x84" "cowy \xE2\x86\x92 [[deliverables/raport-koncowy]]\n"
            "- [ ] Raport ko\xC5\x84" "cowy \xE2\x86\x92 [[deliverables/raport-koncowy]]\n"
            "- [ ]  \xE2\x86\x92 [[deliverables/task]]\n");

  // A refused task leaves no stub behind.
  EXPECT_EQ(h.fail("add_task", args("Orphan", "Later")), "Nie znaleziono kolumny 'Later'");
  // The column has to be looked up before the stub is created, or a refused call would leave this
  // file.
  EXPECT_FALSE(stdfs::exists(alpha / "deliverables/orphan.md"));

  // A deliverables folder that leads outside is refused.
  TempDir outside;
  auto beta = h.make_project(ws, "Beta", "active", "## Todo\n");
  // The project is inside the workspace and only its deliverables folder leads out, so checking
  // the project path alone would not catch it.
  stdfs::create_directory_symlink(outside.path(), beta / "deliverables");
  EXPECT_EQ(h.fail("add_task", json{{"path", beta.string()}, {"column", "Todo"}, {"text", "x"}, {"makeStub", true}}),
            "outside_workspace");
  EXPECT_TRUE(outside.names().empty());
}

TEST(TaskCommands, MovesAcrossTheDoneBoundaryAreLoggedAndManualBackIsTheUndo) {
  Harness h;
  auto ws = h.make_workspace();
  auto alpha = h.make_project(ws, "Alpha", "active", "## Todo\n- [ ] a\n- [ ] b\n## Done\n- [x] old\n");

  // Index 5 is past the end of Done, which holds one task, so the task is appended at index 1.
  h.ok("move_task", move(alpha, "Todo", 0, "Done", 5));
  EXPECT_EQ(Harness::read(alpha / "TASKS.md"), "## Todo\n- [ ] b\n## Done\n- [x] old\n- [x] a\n");
  auto list = entries(h);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "task_close");
  EXPECT_EQ(list[0]["title"], "a");
  EXPECT_EQ(list[0]["project"], "Alpha");
  EXPECT_EQ(list[0]["target"], (alpha / "TASKS.md").string());
  EXPECT_EQ(list[0]["detail"], "Done");
  EXPECT_EQ(list[0]["undo"]["cmd"], "undo_task_move");
  // The undo records where the task really landed, index 1, and not the requested 5. It also
  // carries the text, by which the task can be found if positions shift.
  EXPECT_EQ(list[0]["undo"]["args"].dump(),
            R"({"backColumn":"Todo","backIndex":0,"landedColumn":"Done","landedIndex":1,"path":")" + alpha.string() +
                R"(","text":"a"})");

  // Back by hand (column names in other case): the entry is closed, nothing new.
  h.ok("move_task", move(alpha, "DONE ", 1, " todo", 0));
  list = entries(h);
  // The count stays at one: a move that reverses an open entry closes it instead of logging a
  // reopening.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].contains("undone_at"));
  EXPECT_EQ(Harness::read(alpha / "TASKS.md"), "## Todo\n- [ ] a\n- [ ] b\n## Done\n- [x] old\n");

  // Closing it again is a new action; reopening the old one is one too.
  h.ok("move_task", move(alpha, "Todo", 0, "Done", 0));
  // Done now reads a, old, because a was put in at index 0. Index 1 is therefore the older task,
  // whose reopening matches no open entry.
  h.ok("move_task", move(alpha, "Done", 1, "Todo", 0));
  list = entries(h);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["kind"], "task_reopen");
  EXPECT_EQ(list[0]["title"], "old");
  EXPECT_EQ(list[1]["kind"], "task_close");
  // The new closing of a stays open, since the task reopened after it was a different one.
  EXPECT_FALSE(list[1].contains("undone_at"));
}

TEST(TaskCommands, MovesThatLogNothingAndErrors) {
  Harness h;
  auto ws = h.make_workspace();
  // The ticked box in an open column shows which rule applies when the task moves.
  auto alpha = h.make_project(ws, "Alpha", "active", "## Todo\n- [x] t\n## Doing\n## Done\n");
  const auto file = alpha / "TASKS.md";

  const ino_t before = inode(file);
  // The column names differ only in case, so this is a move onto the task's own place, and the
  // inode must stay the same.
  h.ok("move_task", move(alpha, "Todo", 0, "todo", 0));
  EXPECT_EQ(inode(file), before);  // nothing written

  h.ok("move_task", move(alpha, "Todo", 0, "Doing", 0));
  EXPECT_EQ(Harness::read(file), "## Todo\n## Doing\n- [ ] t\n## Done\n");
  h.ok("move_task", move(alpha, "Done", 0, "Done", 0));  // unchanged text, a no-op
  EXPECT_TRUE(entries(h).empty());

  // Doing holds one task, so index 1 is just past the end. An index out of range, an unknown
  // source column and an unknown target column share one error, and none of them changes the
  // board.
  EXPECT_EQ(h.fail("move_task", move(alpha, "Doing", 1, "Done", 0)), "task_not_found");
  EXPECT_EQ(h.fail("move_task", move(alpha, "Later", 0, "Done", 0)), "task_not_found");
  EXPECT_EQ(h.fail("move_task", move(alpha, "Doing", 0, "Later", 0)), "task_not_found");
  EXPECT_EQ(Harness::read(file), "## Todo\n## Doing\n- [ ] t\n## Done\n");
  TempDir outside;
  // The outside board would allow this very move, so the refusal can come only from its location.
  Harness::write(outside.path() / "TASKS.md", "## Todo\n- [ ] t\n## Done\n");
  EXPECT_EQ(h.fail("move_task", move(outside.path(), "Todo", 0, "Done", 0)), "outside_workspace");
  EXPECT_EQ(Harness::read(outside.path() / "TASKS.md"), "## Todo\n- [ ] t\n## Done\n");
}

TEST(TaskCommands, UndoTaskMove) {
  Harness h;
  auto ws = h.make_workspace();
  const std::string original = "## Todo\n- [ ] a\n- [ ] b\n## Done\n";
  auto alpha = h.make_project(ws, "Alpha", "active", original);
  const auto file = alpha / "TASKS.md";
  // Reads the newest entry at the time of the call, so it has to run before another action is
  // logged.
  auto last_undo_args = [&] { return json::parse(entries(h)[0]["undo"]["args"].dump()); };

  h.ok("move_task", move(alpha, "Todo", 0, "Done", 0));
  // Drops the event of the move itself, so the single one counted below belongs to the undo.
  h.clear_events();
  h.ok("undo_task_move", last_undo_args());
  EXPECT_EQ(Harness::read(file), original);
  auto list = entries(h);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].contains("undone_at"));
  EXPECT_EQ(h.events_named("files-changed").size(), 1u);

  // Columns named in another letter case, as the move accepts them.
  h.ok("move_task", move(alpha, " TODO", 1, "done ", 0));
  // Moving the second task means its undo has to restore index 1, not just the column.
  EXPECT_EQ(Harness::read(file), "## Todo\n- [ ] a\n## Done\n- [x] b\n");
  h.ok("undo_task_move", last_undo_args());
  EXPECT_EQ(Harness::read(file), original);

  // The task's text changed meanwhile: it is gone.
  h.ok("move_task", move(alpha, "Todo", 1, "Done", 0));
  // The arguments are kept so that the same undo can be tried against several later boards.
  json args = last_undo_args();
  Harness::write(file, "## Todo\n- [ ] a\n## Done\n- [x] b, edited\n");
  h.clear_events();
  // The task is matched by its whole text, so `b, edited` in the same position does not count as
  // b.
  EXPECT_EQ(h.fail("undo_task_move", args), "task_gone: b");
  // The landed column was renamed.
  Harness::write(file, "## Todo\n- [ ] a\n## Finished\n- [x] b\n");
  // The task is still there under Finished, but a missing landing column is reported as such.
  EXPECT_EQ(h.fail("undo_task_move", args), "column_missing: Done");
  EXPECT_TRUE(h.events_named("files-changed").empty());
  // A failed undo leaves the entry open, so it can be tried again.
  EXPECT_FALSE(entries(h)[0].contains("undone_at"));

  // Confinement comes before reading: a path outside is refused as such,
  // even where no board exists.
  TempDir outside;
  // The folder does not exist; a read before the check would give a file error instead.
  args["path"] = (outside.path() / "nowhere").string();
  EXPECT_EQ(h.fail("undo_task_move", args), "outside_workspace");
}

TEST(TaskCommands, ConcurrentEditsAreKeptNeverOverwritten) {
  Harness h;
  auto ws = h.make_workspace();
  auto alpha = h.make_project(ws, "Alpha", "active", "## Todo\n- [ ] a\n- [ ] b\n## Done\n");
  const auto file = alpha / "TASKS.md";

  {  // An agent appends a task while the move is in flight: the move is made on its text.
    int calls = 0;
    // The hook changes the file only on its first call, so the second attempt finds a steady board
    // and can finish.
    RaceHook hook(h, [&](const stdfs::path& p) {
      if (calls++ == 0) Harness::write(p, Harness::read(p) + "- [ ] agent note\n");
    });
    h.ok("move_task", move(alpha, "Todo", 0, "Done", 0));
  }
  // The note was appended under Done. The move is then redone on that text and puts a at index 0,
  // above the note.
  EXPECT_EQ(Harness::read(file), "## Todo\n- [ ] b\n## Done\n- [x] a\n- [ ] agent note\n");
  ASSERT_EQ(entries(h).size(), 1u);

  {  // A task inserted above the moving one: index 0 is now another task, so refuse.
    int calls = 0;
    // The board had b at index 0 when the move began. After the hook, index 0 is urgent, and
    // moving it would close a task the caller never chose.
    RaceHook hook(h, [&](const stdfs::path& p) {
      if (calls++ == 0) Harness::write(p, "## Todo\n- [ ] urgent\n- [ ] b\n## Done\n- [x] a\n");
    });
    EXPECT_EQ(h.fail("move_task", move(alpha, "Todo", 0, "Done", 0)), "task_changed");
  }
  EXPECT_EQ(Harness::read(file), "## Todo\n- [ ] urgent\n- [ ] b\n## Done\n- [x] a\n");
  EXPECT_EQ(entries(h).size(), 1u);

  {  // The undo finds its task again by text on the newer board.
    int calls = 0;
    RaceHook hook(h, [&](const stdfs::path& p) {
      if (calls++ == 0) Harness::write(p, "## Todo\n- [ ] urgent\n- [ ] b\n## Done\n- [x] first\n- [x] a\n");
    });
    h.ok("undo_task_move", json::parse(entries(h)[0]["undo"]["args"].dump()));
  }
  EXPECT_EQ(Harness::read(file), "## Todo\n- [ ] a\n- [ ] urgent\n- [ ] b\n## Done\n- [x] first\n");

  {  // A board that never holds still is refused, keeping the last save.
    int calls = 0;
    // Each call writes a different text, so every attempt meets a changed board and the command
    // has to give up.
    RaceHook hook(h, [&](const stdfs::path& p) {
      Harness::write(p, "## Todo\n- [ ] save " + std::to_string(++calls) + "\n");
    });
    EXPECT_EQ(h.fail("add_task", {{"path", alpha.string()}, {"column", "Todo"}, {"text", "x"}, {"makeStub", false}}),
              "task_changed");
    // Comparing with the counter checks that the last outside save survived, without fixing the
    // number of attempts.
    EXPECT_EQ(Harness::read(file), "## Todo\n- [ ] save " + std::to_string(calls) + "\n");
  }
}

TEST(BoardOperations, ProjectNamesAreOnePlainProjectComponent) {
  Harness h;
  auto ws = h.make_workspace();
  h.make_project(ws, "Alpha", "active", "## Todo\n- [ ] a\n## Done\n");
  Harness::write(ws / "Plain/TASKS.md", "## Todo\n- [ ] a\n## Done\n");  // no _project.md
  // This folder beside the workspace is a complete project with a usable board, so a name that
  // reached it would succeed rather than fail by accident.
  const stdfs::path out = ws.parent_path() / "out";
  const std::string board = "## Todo\n- [ ] a\n## Done\n- [x] x\n";
  Harness::write(out / "_project.md", "---\nstatus: active\n---\n");
  Harness::write(out / "TASKS.md", board);

  // The names cover empty, the dot forms, climbing directly or through a real project, an absolute
  // path, and a folder that has a board but no _project.md.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../out", "Alpha/../../out", out.string(), "Plain"}) {
    // x is ticked on the outside board, so a true result would mean that board had been read.
    EXPECT_FALSE(task_is_done(ws, name, "x")) << name;
    auto added = apply_task_add(h.app(), ws, name, "new");
    ASSERT_FALSE(added.ok()) << name;
    EXPECT_EQ(added.error(), "unknown_project") << name;
    EXPECT_EQ(apply_task_done(h.app(), name, "a").error(), "unknown_project") << name;
    EXPECT_EQ(undo_task_done(h.app(), name, "x", {"Todo", 0}, {"Done", 0}).error(), "unknown_project") << name;
  }
  EXPECT_EQ(Harness::read(out / "TASKS.md"), board);
  EXPECT_EQ(Harness::read(ws / "Plain/TASKS.md"), "## Todo\n- [ ] a\n## Done\n");
}

TEST(BoardOperations, AddTickUntickForSuggestions) {
  Harness h;
  auto ws = h.make_workspace();
  // Done comes first, so the add below must pick the first open column and not simply the first
  // one.
  auto alpha = h.make_project(ws, "Alpha", "active", "## Done\n- [x] Old one.\n## Todo\n- [ ] a\n- [x] ticked\n");
  h.make_project(ws, "Beta");
  const auto file = alpha / "TASKS.md";

  auto added = apply_task_add(h.app(), ws, "Alpha", " New \n  task ");
  ASSERT_TRUE(added.ok()) << added.error();
  ASSERT_TRUE(added->has_value());
  // The result names the column and the exact line written; runs of white space, line feeds
  // included, have become single spaces.
  EXPECT_EQ(**added, std::make_pair(std::string("Todo"), std::string("- [ ] New task")));
  const std::string with_new = "## Done\n- [x] Old one.\n## Todo\n- [ ] a\n- [x] ticked\n- [ ] New task\n";
  EXPECT_EQ(Harness::read(file), with_new);
  // Case, spacing and a final full stop are ignored when looking for duplicates, and finished
  // tasks count too. A duplicate is a success with no value, not an error.
  for (const char* same : {"new   TASK.", "old one"}) {
    auto again = apply_task_add(h.app(), ws, "Alpha", same);
    ASSERT_TRUE(again.ok()) << same;
    EXPECT_FALSE(again->has_value()) << same;
  }
  EXPECT_EQ(Harness::read(file), with_new);
  // A known project without a board has its own error, apart from unknown_project.
  EXPECT_EQ(apply_task_add(h.app(), ws, "Beta", "x").error(), "no_tasks_file");

  EXPECT_TRUE(task_is_done(ws, "Alpha", " ticked "));  // ticked in an open column
  EXPECT_TRUE(task_is_done(ws, "Alpha", "Old one."));
  EXPECT_FALSE(task_is_done(ws, "Alpha", "a"));
  EXPECT_FALSE(task_is_done(ws, "Beta", "a"));

  auto plan = apply_task_done(h.app(), "Alpha", "a");
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan->from_column, "Todo");
  EXPECT_EQ(plan->from_index, 0u);
  EXPECT_EQ(plan->to_column, "Done");
  // Done already holds one task, so a goes to the end at index 1.
  EXPECT_EQ(plan->to_index, 1u);
  EXPECT_TRUE(task_is_done(ws, "Alpha", "a"));
  EXPECT_EQ(apply_task_done(h.app(), "Alpha", "zz").error(), "task_missing: zz");

  // The plan returned by the tick supplies both positions that the undo needs.
  const convention::TaskPosition from{plan->from_column, plan->from_index}, to{plan->to_column, plan->to_index};
  ASSERT_TRUE(undo_task_done(h.app(), "Alpha", "a", from, to).ok());
  EXPECT_EQ(Harness::read(file), with_new);
  // Already back (by hand or by an earlier undo): success, nothing written.
  const ino_t before = inode(file);
  ASSERT_TRUE(undo_task_done(h.app(), "Alpha", "a", from, to).ok());
  EXPECT_EQ(inode(file), before);
  // A text found nowhere on the board is an error, unlike a task that is already back.
  EXPECT_EQ(undo_task_done(h.app(), "Alpha", "never", from, to).error(), "task_gone: never");
  // None of these operations makes a history entry itself, in contrast to the move_task command.
  EXPECT_TRUE(entries(h).empty());
}

}  // namespace
}  // namespace qvx::tasks
