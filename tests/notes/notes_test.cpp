/*
 * Follows notes through their whole life: captured into _inbox, listed, turned into a board task
 * or a knowledge card, discarded into .trash, and brought back by undo. The text helpers are
 * called directly, while the commands run through a Harness on a temporary workspace. Turning a
 * note into a task or card returns a receipt, and undo_note works from that receipt, so many tests
 * pass one call's result to the next. Tests of refusals compare files or event lists afterwards,
 * because a refused action must leave no half-done work behind.
 */
#include "notes/notes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "auth/identity.h"
#include "curation/returns.h"
#include "support/harness.h"
#include "workspace/tasks.h"
#include "util/clock.h"

namespace qvx::notes {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// The fixture's clock stands at this second, so it shows up literally in expected trash names
// (n-1700000000.md) and in a card's shared_at.
constexpr int64_t kNow = 1'700'000'000;

// Every regular file below `dir` with its bytes.
std::map<std::string, std::string> contents(const stdfs::path& dir) {
  // Keys are paths relative to dir, so two snapshots are equal when the same files hold the same
  // bytes. A missing folder gives an empty map, the same as an empty one, and empty subfolders
  // leave no trace.
  std::map<std::string, std::string> out;
  if (!stdfs::exists(dir)) return out;
  // The iterator does not follow links to directories by default, so a linked folder's files stay
  // out of the snapshot.
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).string()] = Harness::read(e.path());
  return out;
}

// --- Capture -----------------------------------------------------------------------

TEST(Capture, WritesTheNoteFile) {
  TempDir ws;
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> url;
    uint64_t ms;
    std::string name, bytes;
  };
  const std::string letters80(80, 'a');
  // The name joins the milliseconds to a slug of the first line, while captured_at holds whole
  // seconds rounded down: 999 gives 0 and 1700000001999 gives 1700000001. The slug is cut to 50
  // letters, but the body keeps all 80. Line breaks in a link become spaces; otherwise the last
  // case could add its own state line and close the front matter early.
  const Case cases[] = {
      {"plain, no final line break", "Buy milk", std::nullopt, 1700000000123, "1700000000123-buy-milk.md",
       "---\nstate: captured\ncaptured_at: 1700000000\n---\nBuy milk"},
      {"the text untrimmed, its line breaks kept", "  Call Ola\r\nabout it\n", std::nullopt, 999, "999-call-ola.md",
       "---\nstate: captured\ncaptured_at: 0\n---\n  Call Ola\r\nabout it\n"},
      {"punctuation only gives task", "?!... ;\nrest", std::nullopt, 1, "1-task.md",
       "---\nstate: captured\ncaptured_at: 0\n---\n?!... ;\nrest"},
      {"80 letters give 50", letters80, std::nullopt, 2, "2-" + std::string(50, 'a') + ".md",
       "---\nstate: captured\ncaptured_at: 0\n---\n" + letters80},
      {"with a link", "Read", "https://x.org/a", 1700000001999, "1700000001999-read.md",
       "---\nstate: captured\ncaptured_at: 1700000001\nresource: https://x.org/a\n---\nRead"},
      {"an empty link still writes its line", "Read", "", 5, "5-read.md",
       "---\nstate: captured\ncaptured_at: 0\nresource: \n---\nRead"},
      {"a link with line breaks stays one line", "Read", "https://x.org/\nstate: done\n---\nX", 6, "6-read.md",
       "---\nstate: captured\ncaptured_at: 0\nresource: https://x.org/ state: done --- X\n---\nRead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = capture(ws.path(), c.text, c.url, c.ms);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, ws.path() / "_inbox" / c.name);
    EXPECT_EQ(Harness::read(*path), c.bytes);
  }
}

TEST(Capture, SameMillisecondTakesTheNextName) {
  TempDir ws;
  std::vector<stdfs::path> paths;
  // The fixed millisecond and equal text make all three calls want 7-same.md, so the counter has
  // to tell them apart.
  for (int i = 0; i < 3; ++i) paths.push_back(capture(ws.path(), "Same", std::nullopt, 7).value());
  EXPECT_EQ(paths[0].filename(), "7-same.md");
  EXPECT_EQ(paths[1].filename(), "7-same-1.md");
  EXPECT_EQ(paths[2].filename(), "7-same-2.md");
  // A folder or a dangling link of that name is taken too, and never replaced.
  stdfs::create_directories(ws.path() / "_inbox/8-x.md");
  // exists() follows links and reports false for a dangling one, so a check built on it would call
  // this name free. Writing through the link would then create "nowhere", which the last line
  // rules out.
  stdfs::create_symlink(ws.path() / "nowhere", ws.path() / "_inbox/8-x-1.md");
  EXPECT_EQ(capture(ws.path(), "x", std::nullopt, 8).value().filename(), "8-x-2.md");
  EXPECT_FALSE(stdfs::exists(ws.path() / "nowhere"));
}

TEST(CaptureCommand, AnswersPathsAndErrors) {
  Harness h;
  // Runs before make_workspace, while the harness has no workspace open.
  EXPECT_EQ(h.fail("capture_note", {{"text", "x"}}), "no_workspace");
  const stdfs::path ws = h.make_workspace();
  // Text made of blanks and line breaks counts as empty. The next check accepts an empty _inbox
  // folder, but no file in it.
  EXPECT_EQ(h.fail("capture_note", {{"text", " \n\t\r\n "}}), "empty_note");
  EXPECT_FALSE(stdfs::exists(ws / "_inbox") && !stdfs::is_empty(ws / "_inbox"));
  // A null url means the same as leaving url out. Both calls use the same text and may fall in the
  // same millisecond, yet the paths must differ.
  const std::string a = h.ok("capture_note", {{"text", "Idea"}, {"url", nullptr}}).get<std::string>();
  const std::string b = h.ok("capture_note", {{"text", "Idea"}}).get<std::string>();
  EXPECT_NE(a, b);
  EXPECT_EQ(stdfs::path(a).parent_path(), ws / "_inbox");
  const std::string name = stdfs::path(a).filename().string();
  // The digits before the first "-" are the capture time in milliseconds. Divided by 1000 they
  // must equal captured_at, so the name and the front matter have to agree on one moment.
  const std::string ms = name.substr(0, name.find('-'));
  EXPECT_NE(Harness::read(a).find("captured_at: " + std::to_string(std::stoull(ms) / 1000) + "\n"), std::string::npos);
  EXPECT_TRUE(h.events_named("files-changed").empty());
}

TEST(CaptureCommand, RefusesAnInboxThatLinksOutside) {
  Harness h;
  TempDir outside;
  const stdfs::path ws = h.make_workspace();
  // The link has the right name inside the workspace but leads out of it, so looking at the path
  // text alone would let the write through.
  stdfs::create_directory_symlink(outside.path(), ws / "_inbox");
  EXPECT_EQ(h.fail("capture_note", {{"text", "Secret"}}), "_inbox poza workspace");
  EXPECT_TRUE(outside.names().empty());
}

// --- The inbox list ---------------------------------------------------------------------

TEST(ListInbox, ParsesNotes) {
  Harness h;
  const stdfs::path ws = h.make_workspace();
  ordered_json empty = h.ok("list_inbox");
  EXPECT_EQ(empty, ordered_json::array());
  const stdfs::path in = ws / "_inbox";
  // Files a to g each try one parsing rule, with captured_at values that fix the order of four of
  // them: a 1700000000, c 1600000000, d 1500000000, g 1400000000.
  Harness::write(in / "a.md", "---\nstate: captured\ncaptured_at: 1700000000\n---\n# Word\n\none\ntwo\nthree\n");
  Harness::write(in / "b.md", "First line\nsecond line");
  Harness::write(in / "c.md", "---\ncaptured_at: 1600000000\nresource: https://x.org/a---b\n---\nReal text\n");
  Harness::write(in / "d.md", "---\ncaptured_at: 1500000000\nsource: s\n---\n");
  Harness::write(in / "e.md", "---\ncaptured_at: letters\nsource: s\nresource: r\n---\n" + std::string(100, 'x') + "\n" +
                                  std::string(100, 'y'));
  Harness::write(in / "f.md", "---\nno end\n");
  Harness::write(in / "g.md", "---\ncaptured_at: 1400000000\nresource: \n---\n#tag\n  indented\n");
  // From here on, nothing may appear in the list: a hidden name, a wrong extension, a name without
  // a dot, a note in a subfolder, bytes that are not UTF-8, and a folder named like a note.
  Harness::write(in / ".hidden.md", "x");
  Harness::write(in / "x.txt", "x");
  Harness::write(in / "md", "x");
  Harness::write(in / "sub/inner.md", "x");
  Harness::write(in / "bad.md", "\xff\xfe");
  stdfs::create_directory(in / "dir.md");

  ordered_json list = h.ok("list_inbox");
  std::vector<std::string> names;
  for (const auto& item : list) names.push_back(stdfs::path(item["path"].get<std::string>()).filename().string());
  // Newest first; notes without a usable captured_at (0) after, in listing order.
  ASSERT_EQ(names.size(), 7u);
  // Only the dated notes are compared by position. b, e and f all sort as 0, and the order in
  // which a directory lists its files is not fixed.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"a.md", "c.md", "d.md", "g.md"}));

  std::map<std::string, ordered_json> by;
  for (const auto& item : list) by[stdfs::path(item["path"].get<std::string>()).filename().string()] = item;
  // Comparing dumps also fixes the key order, which == on the parsed values need not do. The
  // heading mark is dropped from the title, and the snippet takes the two non-blank lines after
  // the heading, leaving out "three".
  EXPECT_EQ(by["a.md"].dump(), ordered_json::parse(R"({"captured_at":1700000000,"path":")" + (in / "a.md").string() +
                                                   R"(","resource":null,"snippet":"one two","title":"Word"})")
                                   .dump());
  // A plain first line serves as title and also opens the snippet; a heading, as in a.md and g.md,
  // is left out of it.
  EXPECT_EQ(by["b.md"]["title"], "First line");
  EXPECT_EQ(by["b.md"]["snippet"], "First line second line");
  EXPECT_EQ(by["b.md"]["captured_at"], 0);
  // A "---" inside a value does not end the front matter.
  EXPECT_EQ(by["c.md"]["title"], "Real text");
  EXPECT_EQ(by["c.md"]["resource"], "https://x.org/a---b");
  // With no text after the front matter, the title falls back to the file name without .md.
  EXPECT_EQ(by["d.md"]["title"], "d");
  EXPECT_EQ(by["d.md"]["snippet"], "");
  // source stands in when there is no resource line; when both exist, as in e.md, resource wins.
  EXPECT_EQ(by["d.md"]["resource"], "s");
  EXPECT_EQ(by["e.md"]["resource"], "r");
  EXPECT_EQ(by["e.md"]["captured_at"], 0);
  // The snippet is cut at 120 characters: 100 x, the joining space and 19 y.
  EXPECT_EQ(by["e.md"]["snippet"], std::string(100, 'x') + " " + std::string(19, 'y'));
  // The front matter is never closed, so the whole file counts as text and its first line becomes
  // the title.
  EXPECT_EQ(by["f.md"]["title"], "---");
  // The list keeps an empty resource as an empty string, while note_parts below reports it as
  // none.
  EXPECT_EQ(by["g.md"]["resource"], "");
  EXPECT_EQ(by["g.md"]["title"], "tag");
  EXPECT_EQ(by["g.md"]["snippet"], "  indented");
}

TEST(NoteParts, SplitAtTheClosingDelimiter) {
  // The text comes back trimmed at both ends, and blanks inside a link collapse to one space. An
  // empty resource gives none and does not fall back to source. The closing delimiter has only to
  // start its line: in the last case the rest of that line, "and more", becomes the start of the
  // text.
  const std::pair<std::string, NoteParts> cases[] = {
      {"---\nresource: https://x.org/a---b\n---\n Text \n", {"Text", "https://x.org/a---b"}},
      {"---\nsource: s\n---\nT", {"T", "s"}},
      {"---\nresource: \nsource: s\n---\nT", {"T", std::nullopt}},
      {"---\nresource:  a \t b\n---\nT", {"T", "a b"}},
      {"No front matter\n---\nx", {"No front matter\n---\nx", std::nullopt}},
      {"---\r\ncaptured_at: 1\r\n--- and more\r\nBody\r\n", {"and more\r\nBody", std::nullopt}},
  };
  for (const auto& [file, want] : cases) {
    NoteParts got = note_parts(file);
    EXPECT_EQ(got.text, want.text) << file;
    EXPECT_EQ(got.resource, want.resource) << file;
  }
}

// --- Texts --------------------------------------------------------------------------------

TEST(TaskLine, OneLineCutAndResource) {
  const std::string a250(250, 'a');
  // Blanks collapse first, so the cut can end on one, which goes.
  const std::string cut = std::string(199, 'b') + "     " + std::string(50, 'c');
  // The limit of 200 characters covers the note's text, not the checkbox, the ellipsis or the
  // link. The link is added after the cut, so it stays whole, and it is left out when the text
  // already contains it.
  const std::pair<NoteParts, std::string> cases[] = {
      {{a250, std::nullopt}, "- [ ] " + std::string(200, 'a') + "…"},
      {{cut, std::nullopt}, "- [ ] " + std::string(199, 'b') + "…"},
      {{"Line one\n\n  line\ttwo", std::nullopt}, "- [ ] Line one line two"},
      {{"See https://x.org", "https://x.org"}, "- [ ] See https://x.org"},
      {{"Read it", "https://x.org"}, "- [ ] Read it https://x.org"},
      {{a250, "https://x.org"}, "- [ ] " + std::string(200, 'a') + "… https://x.org"},
  };
  for (const auto& [note, want] : cases) EXPECT_EQ(task_line(note), want);
}

TEST(RemoveTaskLine, LastMatchInItsColumn) {
  struct Case {
    std::string text, column, line;
    std::optional<std::string> want;
  };
  // Column names match without regard to case or surrounding blanks, and blanks after the task are
  // ignored. The result uses \n even when the input had \r\n, and ends with a line break only if
  // the input did. A ticked task, a task under another heading or a board without the heading
  // yields an error instead of a near match.
  const Case cases[] = {
      {"## To do\n- [ ] a\n- [ ] b\n- [ ] a\n## Done\n", "To do", "- [ ] a", "## To do\n- [ ] a\n- [ ] b\n## Done\n"},
      {"  ##  TO DO \n- [ ] a  \n", " to do", "- [ ] a", "  ##  TO DO \n"},
      {"## To do\n- [ ] a", "To do", "- [ ] a", "## To do"},
      {"## To do\r\n- [ ] a\r\n- [ ] b\r\n", "To do", "- [ ] a", "## To do\n- [ ] b\n"},
      {"## To do\n## Done\n- [ ] a\n", "To do", "- [ ] a", std::nullopt},
      {"## To do\n- [x] a\n", "To do", "- [ ] a", std::nullopt},
      {"- [ ] a\n", "To do", "- [ ] a", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = remove_task_line(c.text, c.column, c.line);
    if (!c.want) {
      EXPECT_EQ(got.error(), "task_changed") << c.text;
    } else {
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, *c.want);
    }
  }
}

TEST(Receipt, ObjectOrEightValues) {
  // A task fills column and line and leaves file and hash null; a knowledge card does the reverse.
  const NoteReceipt r{"task", "P", "/w/_inbox/a.md", "/w/.trash/a-1.md", "To do", "- [ ] a", std::nullopt, std::nullopt};
  const ordered_json j = to_json(r);
  EXPECT_EQ(j.dump(),
            R"({"kind":"task","project":"P","note":"/w/_inbox/a.md","trashed":"/w/.trash/a-1.md","column":"To do","line":"- [ ] a","file":null,"hash":null})");
  json arr = json::array();
  // The array form has no names, so a value's place is its meaning. It is filled in the order of
  // the object's keys, and reordering those keys would change how arrays are read.
  for (const auto& [k, v] : j.items()) arr.push_back(json::parse(v.dump()));
  EXPECT_EQ(to_json(receipt_from_json(arr).value()), j);
  json obj = json::parse(j.dump());
  // A missing file reads as null and an unknown key is ignored, so the result still equals the
  // original. trashed, removed next, cannot be left out.
  obj.erase("file");
  obj["extra"] = 1;
  EXPECT_EQ(to_json(receipt_from_json(obj).value()), j);
  obj.erase("trashed");
  EXPECT_FALSE(receipt_from_json(obj).ok());
  EXPECT_FALSE(receipt_from_json(json::array({"task"})).ok());
  // Receipts store a card's hash for a later undo to compare, so this literal pins the function's
  // output. A changed algorithm would no longer match receipts saved earlier.
  EXPECT_EQ(hash("abc"), "6437b3ac38465133");
}

// --- Note actions ---------------------------------------------------------------------------

class NoteActions : public ::testing::Test {
 protected:
  // The clock does not follow real time, so trash names and dates can be written out in full in
  // the tests.
  NoteActions() : h_(std::make_shared<FakeClock>(kNow)) {}

  void SetUp() override {
    // Runs before each test, giving it a fresh workspace with one active project whose board is
    // kBoard.
    ws_ = h_.make_workspace();
    proj_ = h_.make_project(ws_, "Alpha", "active", kBoard);
  }

  // Writes the file directly instead of calling capture, so a test can choose its name and
  // captured_at. extra goes right before the closing "---" and therefore has to end with its own
  // line break.
  std::string note(const std::string& name, const std::string& body, int64_t captured = kNow,
                   const std::string& extra = "") {
    const stdfs::path p = ws_ / "_inbox" / name;
    Harness::write(p, "---\nstate: captured\ncaptured_at: " + std::to_string(captured) + "\n" + extra + "---\n" + body);
    return p.string();
  }

  ordered_json to_task(const std::string& path, const std::string& project = "Alpha") {
    return h_.ok("note_to_task", {{"path", path}, {"project", project}});
  }

  // "To do" is the column that takes new tasks. The blank line before "## Done" matters: a new
  // task must land above it, next to the old one.
  static constexpr const char* kBoard = "# Board\n\n## To do\n- [ ] old\n\n## Done\n- [x] gone\n";
  Harness h_;
  stdfs::path ws_, proj_;
};

TEST_F(NoteActions, TaskThenUndoRestoresBoardAndNote) {
  const std::string path = note("n.md", "Fix the login\nsoon", kNow, "resource: https://x.org\n");
  const std::string note_bytes = Harness::read(path);
  const ordered_json r = to_task(path);
  // The trash name is the note's stem, a dash, the clock's second and .md.
  const std::string trashed = (ws_ / ".trash/n-1700000000.md").string();
  EXPECT_EQ(r.dump(), ordered_json({{"kind", "task"}, {"project", "Alpha"}, {"note", path}, {"trashed", trashed},
                                    {"column", "To do"}, {"line", "- [ ] Fix the login soon https://x.org"},
                                    {"file", nullptr}, {"hash", nullptr}})
                          .dump());
  // The note's two lines are joined into one task, followed by the link. It goes after the last
  // task of the column, before the blank line, so the other lines keep their bytes.
  EXPECT_EQ(Harness::read(proj_ / "TASKS.md"),
            "# Board\n\n## To do\n- [ ] old\n- [ ] Fix the login soon https://x.org\n\n## Done\n- [x] gone\n");
  EXPECT_FALSE(stdfs::exists(path));
  EXPECT_EQ(Harness::read(trashed), note_bytes);
  // The action changes both the board and the inbox but announces them in one event.
  EXPECT_EQ(h_.events_named("files-changed").size(), 1u);

  auto list = h_.ok("activity_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "note_task");
  // The activity title is the note's first line alone, unlike the task line, which joins both.
  EXPECT_EQ(list[0]["title"], "Fix the login");
  EXPECT_EQ(list[0]["project"], "Alpha");
  EXPECT_EQ(list[0]["target"], (proj_ / "TASKS.md").string());
  EXPECT_EQ(list[0]["detail"], "To do");
  EXPECT_EQ(list[0]["undo"]["cmd"], "undo_note");

  // Undo as History runs it: the stored descriptor, unchanged.
  h_.ok("undo_note", json::parse(list[0]["undo"]["args"].dump()));
  EXPECT_EQ(Harness::read(proj_ / "TASKS.md"), kBoard);
  EXPECT_EQ(Harness::read(path), note_bytes);
  EXPECT_FALSE(stdfs::exists(trashed));
  EXPECT_TRUE(h_.ok("activity_list")[0].contains("undone_at"));
  // The note is back and its task line is gone by now, yet the error names the trash: that check
  // comes before the inbox name and the board.
  EXPECT_EQ(h_.fail("undo_note", {{"receipt", r}}), "note_not_in_trash");
}

TEST_F(NoteActions, TaskColumnsAndRefusals) {
  struct Case {
    const char* what;
    std::string board;
    std::string want;  // the board after, or the error
    bool ok;
  };
  // A new task goes to the first column that is not a done column, here "Later", even though
  // "Done" stands above it. The duplicate check looks at the whole board and ignores trailing
  // blanks, so a matching line under "Done" also blocks the task.
  const Case cases[] = {
      {"first open column in file order", "## Done\n- [x] a\n## Later\n## Next\n", "## Done\n- [x] a\n## Later\n- [ ] Task\n## Next\n", true},
      {"only a done column", "## Done\n- [x] a\n", "no_open_column", false},
      {"no heading at all", "- [ ] a\n", "no_open_column", false},
      {"the same task anywhere", "## To do\n## Done\n- [x] x\n- [ ] Task   \n", "task_exists", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness::write(proj_ / "TASKS.md", c.board);
    const std::string path = note("t.md", "Task");
    auto r = h_.call("note_to_task", {{"path", path}, {"project", "Alpha"}});
    if (c.ok) {
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(Harness::read(proj_ / "TASKS.md"), c.want);
      // Undo puts the note back, so the check after the branches holds for accepted and refused
      // cases alike.
      h_.ok("undo_note", {{"receipt", r.value}});
    } else {
      EXPECT_EQ(r.error, c.want);
      EXPECT_EQ(Harness::read(proj_ / "TASKS.md"), c.board);
    }
    EXPECT_TRUE(stdfs::exists(path));
  }
  // Removed after the board cases. From here a request that passes the other checks still ends in
  // no_tasks_file, so a different error shows which check comes earlier.
  stdfs::remove(proj_ / "TASKS.md");
  const std::string path = note("t.md", "Task");
  // The inbox path is judged as written: "_inbox/../_inbox/t.md" and a relative path are refused
  // even though they could lead to the real note. The two strings with a NUL are given explicit
  // lengths, since a plain literal would end at the NUL and test nothing.
  const std::vector<std::pair<json, std::string>> refusals = {
      {{{"path", path}, {"project", "Alpha"}}, "no_tasks_file"},
      {{{"path", path}, {"project", "Nope"}}, "unknown_project"},
      {{{"path", path}, {"project", ".."}}, "bad_project_name"},
      {{{"path", path}, {"project", "a/b"}}, "bad_project_name"},
      {{{"path", (ws_ / "_inbox/missing.md").string()}, {"project", "Alpha"}}, "note_gone"},
      {{{"path", (ws_ / "_inbox/sub/t.md").string()}, {"project", "Alpha"}}, "note_not_in_inbox"},
      {{{"path", (ws_ / "_inbox/../_inbox/t.md").string()}, {"project", "Alpha"}}, "note_not_in_inbox"},
      {{{"path", "_inbox/t.md"}, {"project", "Alpha"}}, "note_not_in_inbox"},
      // A NUL would make the system calls see "_inbox/t" and "Alpha".
      {{{"path", (ws_ / "_inbox/t").string() + std::string("\0.md", 4)}, {"project", "Alpha"}}, "note_not_in_inbox"},
      {{{"path", path}, {"project", std::string("Alpha\0x", 7)}}, "bad_project_name"},
  };
  stdfs::create_directory(ws_ / "_inbox/dir.md");
  Harness::write(ws_ / "_inbox/blank.md", "---\ncaptured_at: 1\n---\n \n");
  for (const auto& [args, want] : refusals) EXPECT_EQ(h_.fail("note_to_task", args), want) << args.dump();
  // There is no board at this point, so note_not_file and empty_note show that the note is
  // examined before the board is read.
  EXPECT_EQ(h_.fail("note_to_task", {{"path", (ws_ / "_inbox/dir.md").string()}, {"project", "Alpha"}}), "note_not_file");
  EXPECT_EQ(h_.fail("note_to_task", {{"path", (ws_ / "_inbox/blank.md").string()}, {"project", "Alpha"}}), "empty_note");
  EXPECT_TRUE(stdfs::exists(path));
  // The first board case did use this trash name, but its undo emptied it again. A file here now
  // could only come from a refused call.
  EXPECT_FALSE(stdfs::exists(ws_ / ".trash/t-1700000000.md"));
}

TEST_F(NoteActions, SameTextTwiceFailsTheSecondAndLeavesIt) {
  const std::string a = note("a.md", "Same task"), b = note("b.md", "Same task");
  to_task(a);
  // The files differ, but both give the line "- [ ] Same task", and the line is what the board is
  // searched for.
  EXPECT_EQ(h_.fail("note_to_task", {{"path", b}, {"project", "Alpha"}}), "task_exists");
  EXPECT_TRUE(stdfs::exists(b));
}

// Every undo refusal leaves the board and the trashed note exactly as they were.
TEST_F(NoteActions, TaskUndoRefusals) {
  struct Case {
    const char* what;
    // Runs between the action and its undo, and alters either the files on disk or the receipt.
    std::function<void(json& receipt)> change;
    std::string error;
  };
  // Trash paths are checked as text: ".trash/../x.md" starts in the right folder but is still
  // refused, and so is a hidden name. When a new note has taken the old name, undo stops rather
  // than overwrite it.
  const std::vector<Case> cases = {
      {"task ticked", [&](json&) { Harness::write(proj_ / "TASKS.md", "## To do\n- [x] Do it\n"); }, "task_changed"},
      {"task moved", [&](json&) { Harness::write(proj_ / "TASKS.md", "## To do\n## Done\n- [ ] Do it\n"); }, "task_changed"},
      {"board gone", [&](json&) { stdfs::remove(proj_ / "TASKS.md"); }, "no_tasks_file"},
      {"a new note of that name", [&](json&) { note("d.md", "other"); }, "note_name_taken"},
      {"trash outside", [&](json& r) { r["trashed"] = (ws_ / "x.md").string(); }, "bad_trash_path"},
      {"trash through ..", [&](json& r) { r["trashed"] = (ws_ / ".trash/../x.md").string(); }, "bad_trash_path"},
      {"trash hidden", [&](json& r) { r["trashed"] = (ws_ / ".trash/.x.md").string(); }, "bad_trash_path"},
      {"trashed note gone", [&](json& r) { r["trashed"] = (ws_ / ".trash/none.md").string(); }, "note_not_in_trash"},
      {"note not in the inbox", [&](json& r) { r["note"] = (ws_ / "d.md").string(); }, "note_not_in_inbox"},
      {"no line", [&](json& r) { r["line"] = nullptr; }, "nothing_to_undo"},
      {"other kind", [&](json& r) { r["kind"] = "email"; }, "unknown_action: email"},
      {"project renamed", [&](json& r) { r["project"] = "Beta"; }, "unknown_project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness::write(proj_ / "TASKS.md", kBoard);
    const std::string path = note("d.md", "Do it");
    json receipt = json::parse(to_task(path).dump());
    c.change(receipt);
    // Taken after the change, so the comparison shows only what the refused undo itself did.
    const auto ws_before = contents(ws_);
    EXPECT_EQ(h_.fail("undo_note", {{"receipt", receipt}}), c.error);
    EXPECT_EQ(contents(ws_), ws_before);
    EXPECT_FALSE(h_.ok("activity_list")[0].contains("undone_at"));
    // Clean up for the next case.
    stdfs::remove_all(ws_ / ".trash");
    // Without this, the next case would find the old note or trash file, and a clash in names
    // could change its outcome.
    stdfs::remove_all(ws_ / "_inbox");
  }
}

TEST_F(NoteActions, UndoRemovesTheLastOfTwoIdenticalLines) {
  const std::string path = note("d.md", "Twin");
  const ordered_json r = to_task(path);
  // The line "middle" tells the twins apart: the result must keep the one above it. A conversion
  // adds its task at the end of the column, so the last match is the likelier one to remove.
  Harness::write(proj_ / "TASKS.md", "## To do\n- [ ] Twin\nmiddle\n- [ ] Twin\n## Done\n");
  h_.ok("undo_note", {{"receipt", r}});
  EXPECT_EQ(Harness::read(proj_ / "TASKS.md"), "## To do\n- [ ] Twin\nmiddle\n## Done\n");
}

TEST_F(NoteActions, TrashNameClashWithinOneSecond) {
  // With the clock standing still, this is exactly the name the note would get, so the action has
  // to add -1.
  Harness::write(ws_ / ".trash/a-1700000000.md", "older");
  const std::string path = note("a.md", "A");
  EXPECT_EQ(to_task(path)["trashed"], (ws_ / ".trash/a-1700000000-1.md").string());
  EXPECT_EQ(Harness::read(ws_ / ".trash/a-1700000000.md"), "older");
}

TEST_F(NoteActions, KnowledgeCardThenUndo) {
  // 2023-11-14 in every time zone at noon UTC.
  const int64_t captured = 1699963200;
  // Computed with the same function as the code under test, so the expected names do not depend on
  // the machine's time zone.
  const std::string date = local_date(captured);
  const std::string path = note("k.md", "\n  Deploys need a ticket.\nAsk Ola.  \n", captured, "resource: https://x.org\n");
  const std::string note_bytes = Harness::read(path);
  const stdfs::path team = proj_ / "knowledge";
  // The name is free in the private folder but taken in the team folder.
  Harness::write(team / (date + "-deploys-need-a-ticket.md"), "theirs");

  const ordered_json r = h_.ok("note_to_knowledge", {{"path", path}, {"project", "Alpha"}});
  // The slug comes from the first line with text, after the leading blank one. The -1 avoids the
  // team file of the same name.
  const std::string name = date + "-deploys-need-a-ticket-1.md";
  EXPECT_EQ(r["kind"], "knowledge");
  EXPECT_EQ(r["file"], name);
  EXPECT_EQ(r["column"], nullptr);
  const std::string card = Harness::read(team / name);
  EXPECT_EQ(r["hash"], hash(card));
  // The card's text is trimmed at both ends but keeps its inner line break. captured is the note's
  // own date, while shared_at is the clock's second. There is no author line because no identity
  // is stored in this test.
  EXPECT_EQ(card, "---\nkind: note\nvisibility: team\nshared_at: 1700000000\ncaptured: " + date +
                      "\norigin: single\nresource: https://x.org\n---\n\nDeploys need a ticket.\nAsk Ola.\n");
  // The private folder exists but holds nothing: the card ends up in the team folder, with no copy
  // left behind.
  EXPECT_TRUE(stdfs::is_empty(proj_ / ".quorvance/knowledge"));
  // Entries here are relative to the project and carry the folder, while the receipt's file is the
  // bare name.
  EXPECT_EQ(curation::shared_by_me(proj_), std::vector<std::string>{"knowledge/" + name});
  EXPECT_FALSE(stdfs::exists(path));
  auto list = h_.ok("activity_list");
  EXPECT_EQ(list[0]["kind"], "note_knowledge");
  EXPECT_EQ(list[0]["title"], "Deploys need a ticket.");
  EXPECT_EQ(list[0]["target"], (team / name).string());
  EXPECT_FALSE(list[0].contains("detail") && !list[0]["detail"].is_null());

  // Undo has to take back three things: the card, its entry in the shared list and the note's
  // move. The team's file with the unnumbered name must survive it.
  h_.ok("undo_note", json::parse(list[0]["undo"]["args"].dump()));
  EXPECT_FALSE(stdfs::exists(team / name));
  EXPECT_EQ(Harness::read(team / (date + "-deploys-need-a-ticket.md")), "theirs");
  EXPECT_TRUE(curation::shared_by_me(proj_).empty());
  EXPECT_EQ(Harness::read(path), note_bytes);
  EXPECT_EQ(h_.events_named("files-changed").size(), 2u);
}

TEST_F(NoteActions, KnowledgeAuthorDateAndName) {
  auth::Identity id;
  id.email = "ala@example.com";
  // A name made of blanks counts as no name, so the author line below shows the email instead.
  id.name = "  ";
  id.team_id = 1;
  ASSERT_TRUE(auth::store_identity(h_.app(), id).ok());
  // No usable captured_at: today's date; punctuation only: "notatka".
  const std::string path = note("p.md", "?!\nmore", -5);
  const ordered_json r = h_.ok("note_to_knowledge", {{"path", path}, {"project", "Alpha"}});
  const std::string today = local_date(kNow);
  // Text with no usable letters gives "notatka" here, while capture falls back to "task" for its
  // file names.
  EXPECT_EQ(r["file"], today + "-notatka.md");
  const std::string card = Harness::read(proj_ / "knowledge" / (today + "-notatka.md"));
  EXPECT_NE(card.find("\ncaptured: " + today + "\nauthor: ala@example.com\norigin: single\n---\n"), std::string::npos);
}

TEST_F(NoteActions, KnowledgeUndoAfterTheCardChanged) {
  const std::string path = note("k.md", "Fact one");
  ordered_json r = h_.ok("note_to_knowledge", {{"path", path}, {"project", "Alpha"}});
  const stdfs::path card = proj_ / "knowledge" / r["file"].get<std::string>();
  const std::string bytes = Harness::read(card);
  Harness::write(card, bytes + "edited\n");
  // The card no longer matches the receipt's hash, so undo refuses rather than delete someone's
  // edit. The note stays in the trash, and the same receipt can be used again later.
  EXPECT_EQ(h_.fail("undo_note", {{"receipt", r}}), "file_changed: knowledge/" + r["file"].get<std::string>());
  EXPECT_FALSE(stdfs::exists(path));
  json bad = json::parse(r.dump());
  // The file name comes from the receipt, so it is checked before it is joined to the knowledge
  // folder; ".." would lead out of it.
  bad["file"] = "../x.md";
  EXPECT_EQ(h_.fail("undo_note", {{"receipt", bad}}), "bad_knowledge_file");
  // A deleted card no longer stops the note from coming back.
  stdfs::remove(card);
  h_.ok("undo_note", {{"receipt", r}});
  EXPECT_TRUE(stdfs::exists(path));
}

// An agent saving the board between the edit and the write loses nothing:
// the task lands on the board as the agent left it, and so does the undo.
TEST_F(NoteActions, ABoardSavedMeanwhileKeepsBothChanges) {
  std::string agent_line;
  // Clearing agent_line makes the hook write once each time a test line is set; a further call
  // during the same action adds nothing. The lambda holds the local string by reference, so no
  // board command may run after this test body ends.
  h_.app().state<tasks::BoardLock>().race_hook = [&](const stdfs::path& board) {
    if (!agent_line.empty()) Harness::write(board, Harness::read(board) + agent_line);
    agent_line.clear();
  };
  const std::string path = note("r.md", "Raced");
  agent_line = "- [x] agent\n";
  const ordered_json r = to_task(path);
  // Both changes survive: "Raced" stands in its column and the agent's line at the end of the
  // file. Writing back the text read before the hook ran would have lost the agent's line.
  EXPECT_EQ(Harness::read(proj_ / "TASKS.md"),
            "# Board\n\n## To do\n- [ ] old\n- [ ] Raced\n\n## Done\n- [x] gone\n- [x] agent\n");
  agent_line = "- [x] again\n";
  h_.ok("undo_note", {{"receipt", r}});
  // Undo takes out its own line only. The agent's earlier line and the one saved during the undo
  // both stay.
  EXPECT_EQ(Harness::read(proj_ / "TASKS.md"), std::string(kBoard) + "- [x] agent\n- [x] again\n");
  EXPECT_TRUE(stdfs::exists(path));
}

// A trash that cannot be made: each action takes back what it did before.
TEST_F(NoteActions, ATrashThatCannotBeMadeUndoesTheEarlierSteps) {
  // A regular file of this name keeps the folder from being made, so the action fails at the move
  // to the trash, when the board or the card may already have been written.
  Harness::write(ws_ / ".trash", "a file where the folder should be");
  const std::string path = note("c.md", "Compensate me");
  const std::string bytes = Harness::read(path);
  EXPECT_FALSE(h_.call("note_to_task", {{"path", path}, {"project", "Alpha"}}).ok);
  EXPECT_EQ(Harness::read(proj_ / "TASKS.md"), kBoard);
  EXPECT_FALSE(h_.call("note_to_knowledge", {{"path", path}, {"project", "Alpha"}}).ok);
  // A missing folder also counts as empty here, so it does not matter whether the failed action
  // leaves the folder itself behind.
  EXPECT_TRUE(contents(proj_ / "knowledge").empty());
  EXPECT_TRUE(contents(proj_ / ".quorvance/knowledge").empty());
  EXPECT_TRUE(curation::shared_by_me(proj_).empty());
  EXPECT_EQ(Harness::read(path), bytes);
  // A rolled-back action is neither recorded nor announced.
  EXPECT_TRUE(h_.ok("activity_list").empty());
  EXPECT_TRUE(h_.events_named("files-changed").empty());
}

// --- Containment through symbolic links --------------------------------------------------

TEST_F(NoteActions, LinksInsideTheWorkspaceLeadNoWriteOutside) {
  // The outside folder holds a valid note, project file and board, so the refusals below cannot
  // come from something missing there.
  TempDir outside;
  Harness::write(outside.path() / "n.md", "---\ncaptured_at: 1\n---\nOutside note\n");
  Harness::write(outside.path() / "_project.md", "---\nstatus: active\n---\n");
  Harness::write(outside.path() / "TASKS.md", "## To do\n");
  const auto before = contents(outside.path());
  const std::string inside = note("in.md", "Inside note");

  // A project folder that is a link.
  stdfs::create_directory_symlink(outside.path(), ws_ / "Linked");
  EXPECT_EQ(h_.fail("note_to_task", {{"path", inside}, {"project", "Linked"}}), "outside_workspace");
  EXPECT_EQ(h_.fail("note_to_knowledge", {{"path", inside}, {"project", "Linked"}}), "outside_workspace");
  // A project's knowledge folder that is a link.
  stdfs::create_directory_symlink(outside.path(), proj_ / "knowledge");
  EXPECT_EQ(h_.fail("note_to_knowledge", {{"path", inside}, {"project", "Alpha"}}), "outside_workspace");
  // Removes the link itself, not the folder it points to. Each link goes before the next case, so
  // that one cause explains each error.
  stdfs::remove(proj_ / "knowledge");
  // A trash folder that is a link.
  stdfs::create_directory_symlink(outside.path(), ws_ / ".trash");
  EXPECT_EQ(h_.fail("discard_inbox_item", {{"path", inside}}), "outside_workspace");
  EXPECT_EQ(h_.fail("note_to_task", {{"path", inside}, {"project", "Alpha"}}), "outside_workspace");
  // The refused trash folder must not leave a task on the board.
  EXPECT_EQ(Harness::read(proj_ / "TASKS.md"), kBoard);
  stdfs::remove(ws_ / ".trash");
  // An inbox that is a link: its notes are no inbox notes.
  stdfs::remove_all(ws_ / "_inbox");
  // The path of n.md now looks like an ordinary inbox note and the file exists, so the refusal has
  // to come from where _inbox really leads.
  stdfs::create_directory_symlink(outside.path(), ws_ / "_inbox");
  const std::string linked = (ws_ / "_inbox/n.md").string();
  EXPECT_EQ(h_.fail("note_to_task", {{"path", linked}, {"project", "Alpha"}}), "note_not_in_inbox");
  EXPECT_EQ(h_.fail("discard_inbox_item", {{"path", linked}}), "note_not_in_inbox");
  EXPECT_EQ(contents(outside.path()), before);
  EXPECT_TRUE(h_.events_named("files-changed").empty());
}

TEST_F(NoteActions, UndoIntoALinkedInboxIsRefused) {
  const std::string path = note("u.md", "Undo me");
  const ordered_json r = to_task(path);
  TempDir outside;
  // The inbox is swapped after the action, so the receipt's path is still correct as text. Undo
  // has to look at the folder as it is now, not rely on the check made earlier.
  stdfs::remove_all(ws_ / "_inbox");
  stdfs::create_directory_symlink(outside.path(), ws_ / "_inbox");
  EXPECT_EQ(h_.fail("undo_note", {{"receipt", r}}), "note_not_in_inbox");
  EXPECT_TRUE(outside.names().empty());
}

// --- Discard --------------------------------------------------------------------------------

TEST_F(NoteActions, DiscardMovesTheNoteToTheTrash) {
  const std::string path = note("x.md", "Bin me");
  Harness::write(ws_ / "_inbox/sub/y.md", "y");
  Harness::write(ws_ / "_inbox/z.txt", "z");
  // As with the other actions, only a .md file directly in _inbox counts as a note.
  EXPECT_EQ(h_.fail("discard_inbox_item", {{"path", (ws_ / "_inbox/sub/y.md").string()}}), "note_not_in_inbox");
  EXPECT_EQ(h_.fail("discard_inbox_item", {{"path", (ws_ / "_inbox/z.txt").string()}}), "note_not_in_inbox");
  EXPECT_EQ(h_.fail("discard_inbox_item", {{"path", (ws_ / "_inbox/none.md").string()}}), "note_gone");
  EXPECT_TRUE(h_.events_named("files-changed").empty());
  const std::string bytes = Harness::read(path);
  // Discarding answers null instead of a receipt and, as the last check shows, adds no activity
  // entry, so there is nothing to hand to undo_note. The bytes survive in .trash.
  EXPECT_EQ(h_.ok("discard_inbox_item", {{"path", path}}), nullptr);
  EXPECT_EQ(Harness::read(ws_ / ".trash/x-1700000000.md"), bytes);
  EXPECT_EQ(h_.events_named("files-changed").size(), 1u);
  EXPECT_TRUE(h_.ok("activity_list").empty());
}

}  // namespace
}  // namespace qvx::notes
