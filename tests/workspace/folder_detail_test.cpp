/*
 * Checks how folders are scanned into file records, how those are counted, and how unlinked
 * deliverables and STATUS.md sections are found. The first tests send folder_detail through a
 * Harness, which covers path checks, scan and JSON together: ok() hands back the result, fail()
 * the error text. Later ones call the convention functions directly on temporary folders or plain
 * strings. Whole records are compared as dumped text, so key order counts and file dates have to
 * be pinned to kMtime first.
 */
#include "workspace/folder_detail.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convention/convention.h"
#include "convention/folder.h"
#include "support/harness.h"
#include "workspace/listings.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::kMtime;
using testing::names_of;
using testing::set_mtime;
using testing::write_dated;

// Builds the record expected for one file; ordered_json dumps keys as inserted, so their order
// here is the order the output must have. The file must have been dated kMtime, by write_dated()
// or set_mtime(). Pass nullptr for a status or author that should appear as null, since the key
// itself stays.
ordered_json card(const stdfs::path& p, const std::string& group, const ordered_json& status,
                  const ordered_json& author, std::vector<std::string> tags) {
  return ordered_json{{"name", p.filename().string()}, {"path", p.string()}, {"group", group},
                      {"status", status},              {"author", author},   {"tags", tags},
                      {"mtime", kMtime}};
}

// The folder of the worked example: two drafts (one a level down), a PDF,
// a note without front matter and the project's status file.
TEST(FolderDetail, ScansFolderAndDirectSubfolders) {
  Harness h;
  auto ws = h.make_workspace();
  auto dir = ws / "Folder";
  write_dated(dir / "a.md", "---\nstatus: draft\nauthor: Ola\ntags: [x, y]\n---\nbody\n");
  write_dated(dir / "b.pdf", "%PDF-1.4");
  write_dated(dir / "c.md", "# no front matter\n");
  write_dated(dir / "STATUS.md", "## Changes\n- one\n");
  write_dated(dir / "notes" / "n.md", "---\nstatus: draft\n---\n");

  auto scan = h.ok("folder_detail", {{"path", dir.string()}});
  ordered_json expected = {
      {"name", "Folder"},
      {"fileCount", 5},
      {"files",
       {card(dir / "STATUS.md", "", nullptr, nullptr, {}),
        card(dir / "a.md", "", "draft", "Ola", {"x", "y"}),
        card(dir / "b.pdf", "", nullptr, nullptr, {}),
        card(dir / "c.md", "", nullptr, nullptr, {}),
        card(dir / "notes" / "n.md", "notes", "draft", nullptr, {})}},
      {"orphans",
       {{{"name", "a.md"}, {"path", (dir / "a.md").string()}}, {{"name", "c.md"}, {"path", (dir / "c.md").string()}}}},
      {"statusCounts", {{"draft", 2}, {"untracked", 2}}},
  };
  // Byte for byte, so the key order of every record is checked as well.
  EXPECT_EQ(scan.dump(), expected.dump());
}

TEST(FolderDetail, LeavesOutWhatIsNotAListedDocument) {
  Harness h;
  auto ws = h.make_workspace();
  auto dir = ws / "F";
  Harness::write(dir / "a.md", "x");
  Harness::write(dir / "B.md", "x");
  Harness::write(dir / "Plan.MD", "---\nstatus: done\n---\n");  // a document, but not read as Markdown
  Harness::write(dir / "scan.JPEG", "x");
  Harness::write(dir / "archive.tar.gz", "x");
  Harness::write(dir / "README", "x");
  Harness::write(dir / ".hidden.md", "x");
  Harness::write(dir / "sub" / ".hidden.md", "x");
  Harness::write(dir / "sub" / "deep" / "two-down.md", "x");
  Harness::write(dir / "sub" / "one-down.txt", "x");
  Harness::write(dir / "_archive" / "old.md", "x");
  Harness::write(dir / "node_modules" / "pkg.md", "x");
  Harness::write(dir / ".git" / "x.md", "x");
  Harness::write(ws / "elsewhere" / "linked.md", "x");
  stdfs::create_directory_symlink(ws / "elsewhere", dir / "link");

  // Files come in order of path, not of bare name: link/linked.md falls between a.md and
  // scan.JPEG, and sub/one-down.txt comes last because "sc" sorts before "su". The indexes 3 and 5
  // below depend on this.
  auto scan = h.ok("folder_detail", {{"path", dir.string()}});
  // Upper case sorts before lower case; a linked sub-folder counts as one.
  EXPECT_EQ(names_of(scan["files"]),
            (std::vector<std::string>{"B.md", "Plan.MD", "a.md", "linked.md", "scan.JPEG", "one-down.txt"}));
  EXPECT_EQ(scan["files"][3]["group"], "link");
  EXPECT_EQ(scan["files"][5]["group"], "sub");
  EXPECT_EQ(scan["fileCount"], 6);
  EXPECT_EQ(names_of(scan["orphans"]), (std::vector<std::string>{"B.md", "a.md"}));
  // Only Markdown names are counted: Plan.MD and the image are listed only.
  EXPECT_EQ(scan["statusCounts"].dump(), R"({"untracked":3})");
}

TEST(FolderDetail, AcceptsTheRootAndRefusesEverythingElse) {
  Harness h;
  auto ws = h.make_workspace();
  Harness::write(ws / "top.md", "x");
  Harness::write(ws / "P" / "file.md", "x");
  testing::TempDir outside;
  Harness::write(outside.path() / "secret.md", "x");

  auto root_scan = h.ok("folder_detail", {{"path", ws.string()}});
  EXPECT_EQ(root_scan["name"], ws.filename().string());
  EXPECT_EQ(names_of(root_scan["files"]), (std::vector<std::string>{"file.md", "top.md"}));
  auto slash = h.ok("folder_detail", {{"path", ws.string() + "/"}});
  EXPECT_EQ(slash["name"], ws.filename().string());
  EXPECT_EQ(slash["files"][1]["path"], (ws / "top.md").string());

  stdfs::create_directory_symlink(outside.path(), ws / "escape");

  // Two refusals are told apart: outside_workspace for a path that may not be looked at, and
  // not_a_folder for one inside that is a file or does not exist. The third case would resolve
  // back to P inside the workspace, yet its way up through ".." is refused all the same.
  struct Case {
    stdfs::path path;
    const char* error;
  } cases[] = {
      {outside.path(), "outside_workspace"},
      {ws / "P" / ".." / "..", "outside_workspace"},
      {ws / ".." / ws.filename() / "P", "outside_workspace"},
      {ws / "escape", "outside_workspace"},  // a link inside leads outside
      {ws / "P" / "file.md", "not_a_folder"},
      {ws / "missing", "not_a_folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.fail("folder_detail", {{"path", c.path.string()}}), c.error) << c.path;
}

TEST(FolderDetail, NothingConfiguredIsOutside) {
  Harness h;
  // No workspace made: only the default root and what lies below it pass.
  EXPECT_EQ(h.fail("folder_detail", {{"path", "/etc"}}), "outside_workspace");
}

// The byte 0xff makes bad.md invalid UTF-8 and voids its whole front matter, including a status
// line that is fine by itself. note.txt has good front matter but the wrong extension. Name and
// date do not depend on either check, and a file that does not exist gets date 0 instead of an
// exception.
TEST(ReadCard, FrontMatterOnlyFromReadableMarkdown) {
  testing::TempDir t;
  auto dir = t.path();
  Harness::write(dir / "ok.md", "---\nstatus: Review\nauthor: \"Jan\"\ntags:\n- a\n- b\n---\n");
  Harness::write(dir / "bad.md", "---\nstatus: draft\nauthor: J\xff\n---\n");
  Harness::write(dir / "note.txt", "---\nstatus: draft\n---\n");
  set_mtime(dir / "ok.md", kMtime);

  auto ok = convention::read_card(dir / "ok.md", "g");
  EXPECT_EQ(convention::to_json(ok).dump(), card(dir / "ok.md", "g", "Review", "Jan", {"a", "b"}).dump());
  for (const char* name : {"bad.md", "note.txt"}) {
    auto c = convention::read_card(dir / name, "");
    EXPECT_FALSE(c.status) << name;
    EXPECT_FALSE(c.author) << name;
    EXPECT_TRUE(c.tags.empty()) << name;
    EXPECT_GT(c.mtime, 0) << name;
  }
  auto gone = convention::read_card(dir / "gone.md", "");
  EXPECT_EQ(gone.mtime, 0);
  EXPECT_EQ(gone.name, "gone.md");
}

TEST(ReadCard, BadBytesInNamesAreReplaced) {
  testing::TempDir t;
  auto dir = t.path() / "F";
  Harness::write(dir / "r\xe9sum\xe9.md", "---\nstatus: new\n---\n");
  auto scan = convention::scan_folder(dir);
  ASSERT_EQ(scan.files.size(), 1u);
  EXPECT_EQ(scan.files[0].name, "r\xEF\xBF\xBDsum\xEF\xBF\xBD.md");
  EXPECT_EQ(scan.files[0].status, "new");  // the file itself was still read
  // dump() throws by default on text that is not UTF-8, so a single unreplaced byte in a name or
  // path would cost the whole scan.
  EXPECT_NO_THROW(convention::to_json(scan).dump());
}

TEST(ScanFolder, UnlistableFolderGivesOnlyItsName) {
  auto scan = convention::scan_folder("/nonexistent/qvx/Nope");
  EXPECT_EQ(convention::to_json(scan).dump(),
            R"({"name":"Nope","fileCount":0,"files":[],"orphans":[],"statusCounts":{}})");
  // Plain filename() would not do for the name: it is empty for a path with a final slash, as
  // here, and gives ".." for the path below, where an empty name is wanted.
  EXPECT_EQ(convention::scan_folder("/nonexistent/qvx/Nope/./").name, "Nope");
  EXPECT_EQ(convention::scan_folder("/nonexistent/qvx/..").name, "");
}

// One record is changed step by step and counted into the same map. After reset() it has no
// status, so x.pdf would raise untracked to 3 if the name were not looked at.
TEST(BumpCount, CountsMarkdownByStatusOnly) {
  std::map<std::string, int64_t> counts;
  convention::FolderFile f;
  f.name = "a.md";
  f.status = "draft";
  convention::bump_count(counts, f);
  convention::bump_count(counts, f);
  f.status.reset();
  convention::bump_count(counts, f);
  f.name = "x.pdf";
  convention::bump_count(counts, f);
  // std::filesystem sees ".md" as a name without an extension, so a check built on extension()
  // would miss this case.
  f.name = ".md";
  convention::bump_count(counts, f);  // three bytes, ends in ".md": counted
  EXPECT_EQ(counts, (std::map<std::string, int64_t>{{"draft", 2}, {"untracked", 2}}));
}

// --- Orphan deliverables ----------------------------------------------------

TEST(OrphanDeliverables, ListsWhatNoTaskLinksTo) {
  // The files cover the separate reasons for being listed or passed over. Candidates lie in the
  // project folder itself or directly in deliverables. One drops out when a task links to it, when
  // it is hidden, no document or a project file such as TASKS.md, or when notes or sources holds a
  // file of the same stem.
  testing::TempDir t;
  auto p = t.path() / "P";
  Harness::write(p / "_project.md", "---\nstatus: active\n---\n");
  Harness::write(p / "TASKS.md", "x");
  Harness::write(p / "README.md", "x");
  Harness::write(p / "deliverables" / "report.pdf", "x");  // rendered from notes/report.md
  Harness::write(p / "notes" / "report.md", "x");
  Harness::write(p / "deliverables" / "plan.md", "x");  // linked as [[plan]]
  Harness::write(p / "deliverables" / "data.zip", "x");  // not a document
  Harness::write(p / "deliverables" / "old" / "x.md", "x");  // not entered
  Harness::write(p / "deliverables" / ".hidden.md", "x");
  Harness::write(p / "deliverables" / "final.docx", "x");
  Harness::write(p / "deliverables" / "Summary.PDF", "x");
  Harness::write(p / "sources" / "SUMMARY.MD", "x");  // a counterpart in any letter case
  Harness::write(p / "draft.md", "x");
  Harness::write(p / "deliverables" / "spec.md", "x");  // linked through a path
  Harness::write(p / "alias.md", "x");
  Harness::write(p / "deliverables" / "chart.png", "x");  // [[chart]]: the deliverable wins the tie
  Harness::write(p / "chart.pdf", "x");
  Harness::write(p / "data.csv", "x");  // linked by its whole name
  stdfs::create_symlink(p / "deliverables" / "spec.md", p / "spec-link.md");  // the same file as a linked one

  // A link may give the stem, a path without extension, or the whole name in another letter case.
  // [[chart]] fits two files and goes to deliverables/chart.png, which leaves chart.pdf an orphan.
  // [[missing]] fits none and is passed over.
  auto board = convention::parse_tasks(
      "## Todo\n- [ ] write [[plan]]\n- [ ] review [[deliverables/spec]]\n- [ ] [[chart]] from [[DATA.CSV]]\n"
      "## Done\n- [x] [[missing]] [[plan]]\n");
  ASSERT_EQ(board.columns.size(), 2u);

  auto orphans = convention::orphan_deliverables(p, board);
  std::vector<std::string> names;
  for (const auto& o : orphans) names.push_back(stdfs::path(o).filename().string());
  std::sort(names.begin(), names.end());  // listing order is the file system's
  EXPECT_EQ(names, (std::vector<std::string>{"alias.md", "chart.pdf", "draft.md", "final.docx"}));
}

TEST(OrphanDeliverables, DeliverablesComeFirstAndNothingFailsOnAnEmptyFolder) {
  testing::TempDir t;
  auto p = t.path() / "P";
  Harness::write(p / "a.md", "x");
  Harness::write(p / "deliverables" / "z.md", "x");
  // z.md sorts after a.md, so this order can only come from taking deliverables before the folder
  // itself.
  EXPECT_EQ(convention::orphan_deliverables(p, {}),
            (std::vector<std::string>{(p / "deliverables" / "z.md").string(), (p / "a.md").string()}));
  EXPECT_TRUE(convention::orphan_deliverables(t.path() / "none", {}).empty());
}

// --- STATUS.md sections -----------------------------------------------------

TEST(StatusSections, ParsesHeadingsAndItems) {
  // A "## " heading chooses the list for the lines below it, by English or Polish words. Lines
  // before the first heading are dropped, and an unknown heading ends the section, so "ignored"
  // goes nowhere. "Changes and next steps" fits two lists and goes to changed, after the items
  // already there.
  const char* text =
      "intro before any heading\n"
      "## Co się zmieniło\r\n"
      "- [ ] checkbox keeps its mark\n"
      "1. numbered\n"
      "2025-06-01 released beta\n"
      "  * starred  \n"
      "### Sub-heading\n"
      "-\n"
      "##\n"
      "## What needs ATTENTION\n"
      "- fix the build\n"
      "## Random heading\n"
      "- ignored\n"
      "## Next steps\n"
      "- plan\n"
      "## Changes and next steps\n"
      "- into changed\n"
      "## Uwagi\n"
      "+ plus stays\n"
      "## Kroki\n"
      "10) paren\n";
  auto s = convention::parse_status_sections(text);
  // Leading dashes, stars, digits, dots and blanks are taken off, so "2025-06-01 released beta"
  // leaves "released beta", while "[", "+" and ")" stay. A bare "-" leaves nothing and gives no
  // item. "###" and a lone "##" open no section and are kept as items.
  EXPECT_EQ(s.changed, (std::vector<std::string>{"[ ] checkbox keeps its mark", "numbered", "released beta",
                                                 "starred", "### Sub-heading", "##", "into changed"}));
  EXPECT_EQ(s.attention, (std::vector<std::string>{"fix the build", "+ plus stays"}));
  EXPECT_EQ(s.next, (std::vector<std::string>{"plan", ") paren"}));

  EXPECT_EQ(convention::to_json(convention::parse_status_sections("")).dump(),
            R"({"changed":[],"attention":[],"next":[]})");
}

}  // namespace
}  // namespace qvx
