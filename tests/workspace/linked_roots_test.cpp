/*
 * Checks how folders outside a workspace are linked to its projects. projects_for_cwd is called
 * directly with hand-built lists, while adding, listing and removing run as harness commands that
 * end in a JSON file, which some tests read or write by hand to pin its format. Fixture gives a
 * test its own workspace with two projects and a repo folder to link. The order of entries matters
 * throughout: the listing and the projects returned for a folder both follow it.
 */
#include "workspace/linked_roots.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/harness.h"
#include "util/fs.h"

namespace qvx::linked_roots {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;
using qvx::testing::TempDir;

using Names = std::vector<std::string>;

TEST(LinkedRoots, ProjectsForCwdTakesTheDeepestLinkedFolder) {
  TempDir t;
  stdfs::path ws = t.path() / "ws";
  stdfs::create_directories(ws / "Alpha");
  stdfs::create_directories(t.path() / "repo" / "src");
  stdfs::create_symlink(t.path() / "repo", t.path() / "repolink");

  // Projects come back in the order of this list, so A precedes C and D precedes E. The paths /r
  // and /x are never created here; they are matched by their components.
  std::vector<LinkedRoot> roots = {
      {"/r", "A"},
      {"/r/sub", "B"},
      {"/r", "C"},   // the same folder linked to a second project
      {"/x/", "D"},  // spelt with a trailing slash
      {"/x", "E"},
      {t.path(), "F"},  // contains the workspace
      {t.path() / "repo", "G"},
  };
  // /r/sub/x lies below both /r and /r/sub; the deeper one wins alone, so A and C drop out. For
  // /r/other the deepest match is /r, linked twice, and both projects are returned. The repolink
  // case gives G and not F, although F's folder contains it too.
  struct Case {
    stdfs::path cwd;
    Names expect;
  } cases[] = {
      {"/r/sub/x", {"B"}},
      {"/r/sub", {"B"}},
      {"/r/other", {"A", "C"}},
      {"/r", {"A", "C"}},
      {"/r//other/", {"A", "C"}},
      {"/rx", {}},  // /r does not contain /rx
      {"/", {}},
      {"/x/y", {"D", "E"}},
      {ws, {}},  // the workspace's own rules attribute these
      {ws / "Alpha", {}},
      {t.path() / "elsewhere", {"F"}},
      {t.path() / "repolink" / "src", {"G"}},  // resolved to the linked folder
  };
  for (const auto& c : cases) EXPECT_EQ(projects_for_cwd(ws, roots, c.cwd), c.expect) << c.cwd;

  EXPECT_EQ(projects_for_cwd(ws, {}, "/r"), Names{});
}

// Members initialise in declaration order, so h has to stay first: ws and repo are both computed
// from it.
struct Fixture {
  Harness h;
  stdfs::path ws = h.make_workspace();
  stdfs::path repo = h.root() / "repo";
  // The projects must exist before a test links to them, because add_linked_root refuses unknown
  // names. The nested sub folder lets tests tell a link to repo from one to a folder inside it.
  Fixture() {
    h.make_project(ws, "Alpha");
    h.make_project(ws, "Beta");
    stdfs::create_directories(repo / "sub");
  }
  stdfs::path file() const { return registry_path(ws); }
  ordered_json list() { return h.ok("list_linked_roots"); }
  // The keys go in path, project order, the order in which the saved file is expected to hold
  // them.
  static ordered_json entry(const stdfs::path& p, const std::string& project) {
    return ordered_json{{"path", p.string()}, {"project", project}};
  }
};

// Four calls leave three entries. The first goes through the link but is stored as repo with
// Alpha, so the last call names the same pair and moves it behind Beta instead of adding a fourth.
TEST(LinkedRoots, AddStoresCanonicalPairsOnceAndLast) {
  Fixture f;
  stdfs::create_symlink(f.repo, f.h.root() / "link");
  f.h.ok("add_linked_root", {{"path", (f.h.root() / "link").string()}, {"project", "Alpha"}});
  f.h.ok("add_linked_root", {{"path", (f.repo / "sub").string()}, {"project", "Alpha"}});
  f.h.ok("add_linked_root", {{"path", f.repo.string() + "/"}, {"project", "Beta"}});
  // Re-adding a pair moves it to the end.
  f.h.ok("add_linked_root", {{"path", f.repo.string()}, {"project", "Alpha"}});

  ordered_json expect = ordered_json::array(
      {Fixture::entry(f.repo / "sub", "Alpha"), Fixture::entry(f.repo, "Beta"), Fixture::entry(f.repo, "Alpha")});
  EXPECT_EQ(f.list(), expect);

  // The file as written: two-space indent, version first, no final newline,
  // and no temporary file left beside it.
  std::string text = Harness::read(f.file());
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"roots\": [\n    {\n      \"path\": \"", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(f.file().parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"linked-roots.json"});

  // repo/lib does not exist and is still attributed to repo. Beta comes first because Alpha was
  // added again after it; below, the link on sub is deeper and leaves Alpha alone.
  EXPECT_EQ(projects_for_cwd(f.ws, load_roots(f.ws), f.repo / "lib"), (Names{"Beta", "Alpha"}));
  EXPECT_EQ(projects_for_cwd(f.ws, load_roots(f.ws), f.repo / "sub" / "deep"), Names{"Alpha"});
}

TEST(LinkedRoots, AddRefusesWithTheGivenErrors) {
  Fixture f;
  Harness::write(f.h.root() / "notes.txt", "x");
  // The link itself lies outside the workspace but its target does not, so the refusal has to come
  // from the resolved path.
  stdfs::create_symlink(f.ws / "Alpha", f.h.root() / "into-ws");
  f.h.make_project(f.ws, "Old", "archived");
  // Project files a path-joined name could reach outside the plain names.
  f.h.make_project(f.ws.parent_path(), "outside");
  Harness::write(f.ws / "Alpha" / "nested" / "_project.md", "---\nstatus: active\n---\n");
  Harness::write(f.ws / "_archive" / "_project.md", "---\nstatus: active\n---\n");

  // Rows with a bad path name an existing project, and rows with a bad project name an existing
  // folder, so a row has a single reason to fail.
  struct Case {
    std::string path, project, error;
  } cases[] = {
      {(f.h.root() / "nope").string(), "Alpha", "path_missing"},
      {"repo", "Alpha", "path_missing"},  // relative
      {(f.h.root() / "notes.txt").string(), "Alpha", "not_a_folder"},
      {f.ws.string(), "Alpha", "repo_inside_workspace"},
      {(f.ws / "Alpha").string(), "Alpha", "repo_inside_workspace"},
      {(f.h.root() / "into-ws").string(), "Alpha", "repo_inside_workspace"},
      {f.repo.string(), "Missing", "Projekt „Missing\" nie istnieje w workspace"},
      {f.repo.string(), "../outside", "Projekt „../outside\" nie istnieje w workspace"},
      {f.repo.string(), "Alpha/nested", "Projekt „Alpha/nested\" nie istnieje w workspace"},
      {f.repo.string(), "_archive", "Projekt „_archive\" nie istnieje w workspace"},
      {f.repo.string(), "", "Projekt „\" nie istnieje w workspace"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.h.fail("add_linked_root", {{"path", c.path}, {"project", c.project}}), c.error) << c.path;
  // A refused add must not even create an empty registry.
  EXPECT_FALSE(fs::exists(f.file()));
  // An archived project exists: it can be linked.
  f.h.ok("add_linked_root", {{"path", f.repo.string()}, {"project", "Old"}});
  ASSERT_EQ(f.list().size(), 1u);
}

TEST(LinkedRoots, RemoveMatchesFolderByComponentsAndOptionalProject) {
  Fixture f;
  // Saved even when nothing matched.
  f.h.ok("remove_linked_root", {{"path", f.repo.string()}, {"project", nullptr}});
  // Removing from a registry that does not exist yet writes a complete, empty one.
  EXPECT_EQ(Harness::read(f.file()), "{\n  \"version\": 1,\n  \"roots\": []\n}");

  stdfs::create_symlink(f.repo, f.h.root() / "link");
  for (const char* p : {"Alpha", "Beta"}) f.h.ok("add_linked_root", {{"path", f.repo.string()}, {"project", p}});
  f.h.ok("add_linked_root", {{"path", (f.repo / "sub").string()}, {"project", "Beta"}});
  // Kept as a snapshot to show that the next removal changes neither the entries nor their order.
  ordered_json all = f.list();
  ASSERT_EQ(all.size(), 3u);

  // A spelling through a link is another path: nothing goes.
  f.h.ok("remove_linked_root", {{"path", (f.h.root() / "link").string()}, {"project", nullptr}});
  EXPECT_EQ(f.list(), all);

  // The doubled slash at the end adds no component, so the folder still matches. Naming Beta
  // limits the removal to that pair and leaves Alpha's link to the same folder.
  f.h.ok("remove_linked_root", {{"path", f.repo.string() + "//"}, {"project", "Beta"}});
  EXPECT_EQ(f.list(), ordered_json::array({Fixture::entry(f.repo, "Alpha"), Fixture::entry(f.repo / "sub", "Beta")}));
  // Without a project the folder alone decides. The link on repo/sub stays, as a removal does not
  // reach folders below the one named.
  f.h.ok("remove_linked_root", {{"path", f.repo.string()}});
  EXPECT_EQ(f.list(), ordered_json::array({Fixture::entry(f.repo / "sub", "Beta")}));
}

TEST(LinkedRoots, BadEntriesAreSkippedAndKeptNotTheWholeRegistry) {
  Fixture f;
  std::string good1 = Fixture::entry(f.repo, "Alpha").dump();
  std::string good2 = Fixture::entry(f.repo / "sub", "Beta").dump();
  // The bad entries stand between the two good ones, so reading has to carry on past them: a
  // numeric path, a bare string and an empty path.
  Harness::write(f.file(), "{\"version\": 1, \"roots\": [" + good1 + ", {\"path\": 5, \"project\": \"Beta\"}, \"junk\", " +
                               "{\"path\": \"\", \"project\": \"Beta\"}, " + good2 + "]}");
  EXPECT_EQ(f.list(), ordered_json::array({Fixture::entry(f.repo, "Alpha"), Fixture::entry(f.repo / "sub", "Beta")}));

  f.h.ok("add_linked_root", {{"path", f.repo.string()}, {"project", "Beta"}});
  // The file is parsed directly because the list command hides the entries it cannot use. After
  // the save the usable ones come first, with the new link last among them, and the bad ones
  // follow in their old order.
  auto saved = jsonx::parse_ordered(Harness::read(f.file()));
  ASSERT_TRUE(saved.ok());
  ordered_json expect = ordered_json::array({Fixture::entry(f.repo, "Alpha"), Fixture::entry(f.repo / "sub", "Beta"),
                                             Fixture::entry(f.repo, "Beta"),
                                             ordered_json{{"path", 5}, {"project", "Beta"}}, "junk",
                                             ordered_json{{"path", ""}, {"project", "Beta"}}});
  EXPECT_EQ((*saved)["roots"], expect);
  EXPECT_EQ(f.list().size(), 3u);
}

// The four contents fail in different ways: no version, no roots, a negative version, and text
// that is not JSON.
TEST(LinkedRoots, AFileThatIsNoRegistryReadsEmptyAndIsKeptAside) {
  for (std::string content : {std::string("{\"roots\": []}"), std::string("{\"version\": 1}"),
                              std::string("{\"version\": -1, \"roots\": []}"), std::string("not json")}) {
    // A new Fixture for each content keeps the set-aside files apart; a shared folder would hold
    // more than one by the second round.
    Fixture f;
    Harness::write(f.file(), content);
    EXPECT_EQ(f.list(), ordered_json::array()) << content;
    f.h.ok("add_linked_root", {{"path", f.repo.string()}, {"project", "Alpha"}});
    EXPECT_EQ(f.list(), ordered_json::array({Fixture::entry(f.repo, "Alpha")}));
    std::vector<std::string> aside;
    // Matched by prefix, since the end of the name is not fixed. The old content must survive byte
    // for byte under that name.
    for (const auto& e : stdfs::directory_iterator(f.file().parent_path()))
      if (e.path().filename().string().rfind("linked-roots.json.bad-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u) << content;
    EXPECT_EQ(Harness::read(aside[0]), content);
  }
}

// Reading without a workspace gives an empty list, while changing links is an error. The path
// given exists, so the missing workspace is what gets reported.
TEST(LinkedRoots, CommandsWithoutAWorkspace) {
  Harness h;
  EXPECT_EQ(h.ok("list_linked_roots"), ordered_json::array());
  EXPECT_EQ(h.fail("add_linked_root", {{"path", h.root().string()}, {"project", "Alpha"}}), "no_workspace");
  EXPECT_EQ(h.fail("remove_linked_root", {{"path", h.root().string()}}), "no_workspace");
}

}  // namespace
}  // namespace qvx::linked_roots
