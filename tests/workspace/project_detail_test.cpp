/*
 * Checks the single answer that describes a project: its metadata, files, orphans, status
 * sections, task board and health. make_alpha builds a rich project on disk, and the tests compare
 * the command's JSON with expected values as serialised text, so key order and the difference
 * between null and zero count as well. Other tests cover a bare folder, labels in two languages
 * and paths that leave the workspace. Modification times are fixed where they appear in the
 * answer, as they could not be compared otherwise.
 */
#include "workspace/project_detail.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "convention/walk.h"
#include "curation/state.h"
#include "support/harness.h"
#include "workspace/listings.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::keys_of;
using testing::kMtime;
using testing::write_dated;

// Entries of one folder come in the file system's order; sort them by path
// to compare, keeping the groups' own order checked separately.
std::vector<std::string> dumps_by_path(const ordered_json& list) {
  // The sort works on the whole serialised entry. Applied to both sides, it removes the effect of
  // directory order while a difference in any field still shows.
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.dump());
  std::sort(out.begin(), out.end());
  return out;
}

// Status and author are taken as JSON so that a caller can pass nullptr for a missing value. The
// keys are written in alphabetical order because entries are compared as text.
ordered_json file_entry(const stdfs::path& p, const char* group, const ordered_json& status,
                        const ordered_json& author, std::vector<std::string> tags) {
  return ordered_json{{"author", author}, {"group", group},   {"mtime", kMtime}, {"name", p.filename().string()},
                      {"path", p.string()}, {"status", status}, {"tags", tags}};
}

// The six files written with write_dated are the ones expected in the file list, where mtime is
// compared. A new file that should be listed needs write_dated too.
stdfs::path make_alpha(const stdfs::path& ws) {
  auto p = ws / "Alpha";
  // "sometime" holds no date, so it should vanish from the milestones, and the last one has no
  // label and gets the default.
  Harness::write(p / "_project.md",
                 "---\n"
                 "title: Alpha\n"
                 "status: active\n"
                 "description: What we do\n"
                 "deadline: 2025-12-31\n"
                 "owner: Ola\n"
                 "sharing: team\n"
                 "cloud_id: 7\n"
                 "team_id: 3\n"
                 "curation: on\n"
                 "milestones:\n"
                 "- 2025-06-01 — Beta\n"
                 "- sometime\n"
                 "- 2025-09-30\n"
                 "---\n# Alpha\n");
  // The link to plan is what keeps plan.md from being reported as an orphan. Done is left empty to
  // show that a column without tasks is kept.
  Harness::write(p / "TASKS.md", "## Todo\n- [ ] write [[plan]]\n## Done\n");
  // Mixes a Polish heading with English ones and bullets with a numbered item; all of them have to
  // end up in the three fixed sections.
  Harness::write(p / "STATUS.md", "## Co się zmieniło\n- shipped\n## Needs attention\n1. review\n## Next steps\n- plan\n");
  write_dated(p / "README.md", "# Read me\n");
  write_dated(p / "plan.md", "---\nstatus: draft\nauthor: Jan\ntags: [q3]\n---\n");
  Harness::write(p / ".DS_Store", "x");
  write_dated(p / "deliverables" / "d1.md", "---\nstatus: review\n---\n");
  write_dated(p / "deliverables" / "d2.md", "---\nstatus: review\n---\n");
  // Capitalised on purpose: the status is shown as written but does not count as waiting for
  // review.
  write_dated(p / "deliverables" / "d3.md", "---\nstatus: Review\n---\n");
  // One level too deep to be listed, and so not counted for review either.
  Harness::write(p / "deliverables" / "nested" / "deep.md", "---\nstatus: review\n---\n");
  write_dated(p / "sources" / "paper.pdf", "%PDF");
  Harness::write(p / ".quorvance" / "knowledge" / "2025-01-02-a.md", "x");
  Harness::write(p / ".quorvance" / "knowledge" / "2025-03-04-b.md", "x");
  Harness::write(p / ".quorvance" / "knowledge" / "notes.txt", "x");
  // The number has to be read despite the line break after it.
  Harness::write(p / ".quorvance" / "owner", "12\n");
  // An empty file is enough, as its presence alone sets the moved flag.
  Harness::write(p / ".quorvance" / "moved", "");
  Harness::write(p / "knowledge" / "team.md", "x");
  Harness::write(p / "knowledge" / ".draft.md", "x");
  return p;
}

TEST(ProjectDetail, DescribesTheWholeProject) {
  Harness h;
  auto ws = h.make_workspace();
  auto p = make_alpha(ws);

  auto d = h.ok("project_detail", {{"path", p.string()}});
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"files", "filesToReview", "health", "meta", "orphans",
                                                  "status_sections", "tasks"}));

  // Both fact lists run in descending name order, which puts the newest dated file first and
  // team.md before .draft.md. Hidden Markdown files count among the team facts, while notes.txt is
  // left out of the private ones. The owner id comes from the owner file and the name from the
  // front matter.
  EXPECT_EQ(d["meta"].dump(),
            ordered_json({{"brief", "What we do"},
                          {"cloud_id", 7},
                          {"curation", true},
                          {"deadline", "2025-12-31"},
                          {"milestones",
                           {{{"date", "2025-06-01"}, {"label", "Beta"}}, {{"date", "2025-09-30"}, {"label", "Kamień milowy"}}}},
                          {"moved", true},
                          {"no_access", false},
                          {"owner", "Ola"},
                          {"owner_user_id", 12},
                          {"private_facts", {"2025-03-04-b.md", "2025-01-02-a.md"}},
                          {"sharing", "team"},
                          {"status", "active"},
                          {"team_fact_files", {"team.md", ".draft.md"}},
                          {"team_facts", 2},
                          {"team_id", 3},
                          {"title", "Alpha"}})
                .dump());

  // Groups in the order deliverables, sources, notes, root; only direct
  // children; the board, status and hidden files are not listed.
  std::vector<std::string> groups;
  // Checked before sorting, since dumps_by_path would hide a wrong group order. There is no notes
  // folder here, so that group contributes nothing.
  for (const auto& f : d["files"]) groups.push_back(f["group"]);
  EXPECT_EQ(groups, (std::vector<std::string>{"deliverables", "deliverables", "deliverables", "sources", "root", "root"}));
  EXPECT_EQ(dumps_by_path(d["files"]),
            dumps_by_path({file_entry(p / "deliverables" / "d1.md", "deliverables", "review", nullptr, {}),
                           file_entry(p / "deliverables" / "d2.md", "deliverables", "review", nullptr, {}),
                           file_entry(p / "deliverables" / "d3.md", "deliverables", "Review", nullptr, {}),
                           file_entry(p / "sources" / "paper.pdf", "sources", nullptr, nullptr, {}),
                           file_entry(p / "README.md", "root", nullptr, nullptr, {}),
                           file_entry(p / "plan.md", "root", "draft", "Jan", {"q3"})}));
  // d1 and d2 count; d3 has "Review" with a capital and deep.md is not a direct child.
  EXPECT_EQ(d["filesToReview"], 2);

  // plan.md is linked from the board; README.md is structural.
  EXPECT_EQ(dumps_by_path(d["orphans"]),
            dumps_by_path({{{"name", "d1.md"}, {"path", (p / "deliverables" / "d1.md").string()}},
                           {{"name", "d2.md"}, {"path", (p / "deliverables" / "d2.md").string()}},
                           {{"name", "d3.md"}, {"path", (p / "deliverables" / "d3.md").string()}}}));

  // These keys follow the order changed, attention, next and are not alphabetical like the outer
  // ones.
  EXPECT_EQ(d["status_sections"].dump(), R"({"changed":["shipped"],"attention":["review"],"next":["plan"]})");
  EXPECT_EQ(d["tasks"]["columns"].size(), 2u);
  EXPECT_EQ(d["tasks"]["columns"][0]["tasks"][0]["links"], ordered_json::array({"plan"}));
  EXPECT_EQ(keys_of(d["health"]), (std::vector<std::string>{"complete", "score", "missing"}));
  // The command must pass on the validator's own result, so the expected value is computed instead
  // of written out.
  EXPECT_EQ(d["health"].dump(), convention::to_json(convention::validate_project(p)).dump());

  // The description file names the same project as its folder.
  EXPECT_EQ(h.ok("project_detail", {{"path", (p / "_project.md").string()}}).dump(), d.dump());
}

TEST(ProjectDetail, BareFolderDegradesToEmptyValues) {
  Harness h;
  auto ws = h.make_workspace();
  auto p = ws / "Bare";
  // The folder has no description file at all, and the call still has to succeed.
  stdfs::create_directories(p);

  auto d = h.ok("project_detail", {{"path", p.string()}});
  // The keys stay the same as for a full project: missing texts and ids are null, lists are empty,
  // flags are false and counts are 0. A reader of the answer can therefore rely on the shape.
  ordered_json expected = {
      {"files", ordered_json::array()},
      {"filesToReview", 0},
      {"health", convention::to_json(convention::validate_project(p))},
      {"meta",
       {{"brief", nullptr},
        {"cloud_id", nullptr},
        {"curation", false},
        {"deadline", nullptr},
        {"milestones", ordered_json::array()},
        {"moved", false},
        {"no_access", false},
        {"owner", nullptr},
        {"owner_user_id", nullptr},
        {"private_facts", ordered_json::array()},
        {"sharing", nullptr},
        {"status", nullptr},
        {"team_fact_files", ordered_json::array()},
        {"team_facts", 0},
        {"team_id", nullptr},
        {"title", nullptr}}},
      {"orphans", ordered_json::array()},
      {"status_sections", {{"changed", ordered_json::array()}, {"attention", ordered_json::array()}, {"next", ordered_json::array()}}},
      {"tasks", {{"columns", ordered_json::array()}}},
  };
  EXPECT_EQ(d.dump(), expected.dump());
  EXPECT_FALSE(d["health"]["complete"].get<bool>());

  // A description without a front-matter block reads as none.
  Harness::write(p / "_project.md", "# Bare\ncuration: on\n");
  EXPECT_EQ(h.ok("project_detail", {{"path", p.string()}})["meta"]["title"], nullptr);
  // The line "curation: on" stands in the body here and not between front-matter markers, so it
  // must not switch curation on.
  EXPECT_FALSE(curation::read_project_curation(p));
}

// The health labels are texts for the user: in the chosen language, both
// the fixed ones and those naming a folder or a file.
TEST(ProjectDetail, HealthLabelsFollowTheChosenLanguage) {
  Harness h;
  auto ws = h.make_workspace();
  auto p = ws / "Half";
  // Half is complete enough to keep the list short: the description, status, board and two of the
  // three expected folders are there. STATUS.md has a title but none of its three sections, and
  // draft.md lies loose in the project folder.
  Harness::write(p / "_project.md", "---\ntitle: Half\nstatus: active\n---\n");
  Harness::write(p / "STATUS.md", "# Status\n");
  Harness::write(p / "TASKS.md", "## To do\n");
  for (const char* d : {"deliverables", "sources"}) stdfs::create_directories(p / d);
  Harness::write(p / "draft.md", "x");
  // Asks for the detail anew at each call, so the second use picks up the changed language.
  auto labels = [&] {
    std::vector<std::string> out;
    // Held in a named variable because the loop below walks a part of it; a temporary could be
    // destroyed before the loop starts.
    const ordered_json d = h.ok("project_detail", {{"path", p.string()}});
    for (const auto& i : d["health"]["missing"]) out.push_back(i["label"]);
    return out;
  };
  EXPECT_EQ(labels(), (std::vector<std::string>{"Brak CLAUDE.md (config Claude)", "Brak AGENTS.md (config Codex)",
                                                "Brak skilla metody", "Brak folderu notes/", "STATUS.md: brak 3 sekcji",
                                                "Luźny plik: draft.md"}));
  // Nothing on disk changes between the two checks, so the same gaps must come back in the same
  // order with other words.
  h.ok("set_ui_locale", {{"locale", "en"}});
  EXPECT_EQ(labels(), (std::vector<std::string>{"No CLAUDE.md (Claude config)", "No AGENTS.md (Codex config)",
                                                "No method skill", "No notes/ folder", "STATUS.md: missing 3 sections",
                                                "Loose file: draft.md"}));
}

TEST(ProjectDetail, ConfinedToTheWorkspace) {
  Harness h;
  auto ws = h.make_workspace();
  h.make_project(ws, "Alpha");
  testing::TempDir outside;
  // A real description file outside, so that following the link would find a readable project and
  // the refusal cannot come from a missing file.
  Harness::write(outside.path() / "_project.md", "---\ntitle: Secret\n---\n");
  stdfs::create_directory_symlink(outside.path(), ws / "escape");

  // The workspace root is described like a project.
  auto root = h.ok("project_detail", {{"path", ws.string()}});
  // The root holds just folders here, so its own file list is empty; files inside Alpha do not
  // count as the root's.
  EXPECT_EQ(root["files"], ordered_json::array());
  EXPECT_EQ(h.ok("project_detail", {{"path", (ws / "Alpha" / "_project.md").string()}})["meta"]["title"], "Alpha");

  // Alpha/../Alpha leads back inside and is refused for its dot-dot. The escape paths look inside
  // but resolve to the outer folder, and the relative "Alpha" is refused although a project has
  // that name.
  for (const stdfs::path& bad : {outside.path(), ws / "Alpha" / ".." / "Alpha", ws / "..", ws / "escape",
                                 ws / "escape" / "_project.md", stdfs::path("Alpha")})
    EXPECT_EQ(h.fail("project_detail", {{"path", bad.string()}}), "outside_workspace") << bad;
}

}  // namespace
}  // namespace qvx
