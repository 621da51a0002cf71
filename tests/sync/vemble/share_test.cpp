// Sharing, listing, adopting and retiring team projects through the
// command table, against the fake portal's team store.
#include "sync/vemble/share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <map>

#include "auth/backend.h"
#include "auth/keychain.h"
#include "fakes/fake_portal.h"
#include "support/harness.h"
#include "sync/client/client.h"
#include "sync/vemble/binding.h"
#include "sync/vemble/base.h"
#include "sync/vemble/portal.h"
#include "workspace/team_lock.h"
#include "support/write_faults.h"
#include "util/fs.h"

namespace qvx::sync::vemble {
namespace {

namespace stdfs = std::filesystem;
using testing::BlobFault;
using testing::FakePortal;
using testing::FakeTeamStore;
using testing::Harness;
using testing::PortalAnswer;

// Selected in the configuration and written into the front matter by bound(), so the "7" in the
// header checks can come from either; the retire test selects 99 to tell them apart.
constexpr int64_t kShareTeam = 7;
// These three paths are used both to script answers and to pick out recorded requests, so they
// have to equal what the commands send.
const std::string kProjects = "/api/v1/vemblespace/projects";
const std::string kRetire = "/api/v1/vemblespace/projects/retire";
const std::string kManifest = "/api/v1/vemblespace/sync/manifest";
// An issuer different from the configured dashboard URL, which makes the stored token count as one
// of another server.
const char* kOtherServer = "https://portal.quorvance.com";

// A signed-in desktop against an empty team store: team 7 selected, the
// fake portal configured, a workspace.
struct Team {
  // Declared before `ws` and constructed first; the workspace path is assigned from it in the
  // constructor.
  Harness h;
  stdfs::path ws;

  // Puts the shared portal back to empty before anything else, so constructing a second Team in
  // one test also wipes what the first one left there.
  Team() {
    portal().reset();
    store();
    ws = h.make_workspace();
    // EXPECT is used here because ASSERT returns from the function, which a constructor does not
    // allow.
    EXPECT_TRUE(h.update_config([](AppConfig& c) {
                   c.dashboard_url = FakePortal::shared().url();
                   c.selected_team_id = kShareTeam;
                 }).ok());
    EXPECT_TRUE(auth::store_token("tok").ok());
    http::Options quick = client::default_options();
    quick.total_timeout = std::chrono::milliseconds(3000);
    quick.connect_timeout = std::chrono::milliseconds(1000);
    // The commands build their own clients, so the short time limits reach them through the
    // application state and not through a parameter.
    h.app().state<sync::client::ClientOptions>().http = quick;
  }
  FakePortal& portal() { return FakePortal::shared(); }
  FakeTeamStore& store() { return portal().team_store(); }
  // A folder with a _project.md holding these front-matter lines.
  stdfs::path project(const std::string& name, const std::string& frontmatter = "status: active\n") {
    // The closing "---" is appended directly, so `frontmatter` has to end with a newline.
    Harness::write(ws / name / "_project.md", "---\n" + frontmatter + "---\n\n# " + name + "\n");
    return ws / name;
  }
  // The lines have the order in which sharing writes them after "status: active", so a folder made
  // with them looks like one the command has bound.
  static std::string bound(int64_t cloud_id, int64_t team = kShareTeam) {
    return "status: active\nsharing: team\nteam_id: " + std::to_string(team) + "\ncloud_id: " +
           std::to_string(cloud_id) + "\n";
  }
  // A base as a pass leaves it, with one row.
  stdfs::path make_base(const stdfs::path& project) {
    auto db = open_vemble_db(project);
    EXPECT_TRUE(db.ok()) << db.error();
    ExecOutcome row;
    // One row is enough: the tests check whether the database file is still there, and a filled
    // one shows that unbinding discards real content.
    row.upsert = {{"a.md", std::string(64, 'a')}};
    SyncReport ignored;
    EXPECT_TRUE(apply_outcome(**db, ignored, row).ok());
    return vemble_db_path(project);
  }
  // Goes through the portal and so adds a request to the list. Tests that use it filter by path or
  // take their count afterwards.
  void retire_in_store(int64_t id, int64_t team = kShareTeam) {
    auto c = TeamPortal::create(portal().url(), "tok", team);
    ASSERT_TRUE(c->retire_remote_project(id).ok());
  }
  // A blank token counts as no token, and the commands then answer "not_signed_in".
  void sign_out() { ASSERT_TRUE(auth::store_token(" ").ok()); }
  void token_from_another_server() {
    // The token itself stays stored and only its recorded issuer changes, so a command that looked
    // for nothing but a token would still send it.
    ASSERT_TRUE(auth::record_token_issuer(h.app().folders(), kOtherServer).ok());
  }
  void select_team(std::optional<int64_t> team) {
    // An empty value clears the selection, which leaves the stored identity as the place to find a
    // team.
    ASSERT_TRUE(h.update_config([&](AppConfig& c) { c.selected_team_id = team; }).ok());
  }
  static json at(const stdfs::path& p) { return {{"project", p.string()}}; }
};

// ---- vemble_share -----------------------------------------------------------

TEST(VembleShare, RefusalsSendNothingAndChangeNothing) {
  // `setup` may be empty, so the loop tests it before the call. `folder` takes the Team because
  // the paths are not known until the workspace exists.
  struct Case {
    const char* what;
    std::function<void(Team&)> setup;
    std::function<stdfs::path(Team&)> folder;
    std::string error;
  };
  auto alpha = [](Team& t) { return t.ws / "Alpha"; };
  const Case cases[] = {
      {"signed out", [](Team& t) { t.sign_out(); }, alpha, "not_signed_in"},
      {"token of another server", [](Team& t) { t.token_from_another_server(); }, alpha, "not_signed_in"},
      {"outside", {}, [](Team& t) { return t.h.root() / "Outside"; }, "outside_workspace"},
      {"dot-dot", {}, [](Team& t) { return t.ws / ".." / "Outside"; }, "outside_workspace"},
      // A link inside the workspace must not lead the write outside it.
      {"link leading out", {}, [](Team& t) { return t.ws / "Escape"; }, "outside_workspace"},
      {"missing", {}, [](Team& t) { return t.ws / "Gone"; }, "project_folder_missing"},
      {"no team", [](Team& t) { t.select_team(std::nullopt); }, alpha, "no_organization"},
      {"name taken", [](Team& t) { t.store().create_project(kShareTeam, "Alpha"); }, alpha, "name-taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Team in each round keeps a case's sign-out, team choice or seeded project from
    // reaching the next.
    Team t;
    stdfs::path folder = t.project("Alpha");
    stdfs::path base = t.make_base(folder);
    // The outside folder has a valid _project.md, so its refusal cannot be put down to a missing
    // file, and an unwanted write would show in its text.
    Harness::write(t.h.root() / "Outside" / "_project.md", "---\nstatus: active\n---\n");
    stdfs::create_symlink(t.h.root() / "Outside", t.ws / "Escape");
    if (c.setup) c.setup(t);
    // Taken after the setup, so that only requests made by the command are counted.
    const size_t seeded = t.portal().hits().size();

    EXPECT_EQ(t.h.fail("vemble_share", Team::at(c.folder(t))), c.error);
    EXPECT_EQ(Harness::read(folder / "_project.md"), "---\nstatus: active\n---\n\n# Alpha\n");
    EXPECT_EQ(Harness::read(t.h.root() / "Outside" / "_project.md"), "---\nstatus: active\n---\n");
    EXPECT_TRUE(fs::exists(base));
    // Only the name-taken case reaches the portal, with its one request.
    EXPECT_EQ(t.portal().hits().size(), seeded + (c.error == "name-taken" ? 1u : 0u));
  }
}

// A folder that cannot be bound (here: no _project.md) creates no portal
// project, so sharing it succeeds once the file is there.
TEST(VembleShare, AFolderThatCannotBeBoundLeavesNoPortalProjectAndCanBeSharedLater) {
  Team t;
  const stdfs::path folder = t.project("Alpha");
  const std::string md = Harness::read(folder / "_project.md");
  // The folder itself stays, so the command gets past the check for a missing folder and fails for
  // want of a file to bind.
  stdfs::remove(folder / "_project.md");
  const size_t seeded = t.portal().hits().size();
  EXPECT_FALSE(t.h.fail("vemble_share", Team::at(folder)).empty());
  // The unchanged count is the point: had a project been created first, the second attempt would
  // meet its own leftover name.
  EXPECT_EQ(t.portal().hits().size(), seeded);

  Harness::write(folder / "_project.md", md);
  const ordered_json id = t.h.ok("vemble_share", Team::at(folder));
  EXPECT_EQ(read_project_cloud_id(folder), id.get<int64_t>());
}

TEST(VembleShare, AFolderAlreadyBoundAnswersItsIdWithoutARequest) {
  Team t;
  // The store has no project 55, so the answer can only come from the front matter.
  stdfs::path folder = t.project("Alpha", Team::bound(55));
  stdfs::path base = t.make_base(folder);
  // The path of _project.md is accepted in place of the folder that holds it.
  EXPECT_EQ(t.h.ok("vemble_share", Team::at(folder / "_project.md")), ordered_json(55));
  EXPECT_TRUE(t.portal().hits().empty());
  // Answering an existing binding leaves the base alone; it is discarded when a new project is
  // created.
  EXPECT_TRUE(fs::exists(base));
}

TEST(VembleShare, CreatesThePortalProjectBindsTheFolderAndEmptiesItsBase) {
  Team t;
  stdfs::path folder = t.project("Alpha", "status: active\ntitle: Plan\n");
  stdfs::path base = t.make_base(folder);
  // Spelt with a trailing "/", the folder still gives its own name.
  ordered_json id = t.h.ok("vemble_share", {{"project", t.ws.string() + "/Alpha/"}});
  ASSERT_TRUE(id.is_number_integer()) << id.dump();

  auto hits = t.portal().hits_on(kProjects);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].method, "POST");
  EXPECT_EQ(hits[0].body, R"({"name":"Alpha","visibility":"team"})");
  EXPECT_EQ(hits[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(hits[0].header("x-team-id"), "7");
  // The three binding lines go to the end of the front matter; the title line and the body below
  // stay as they were.
  EXPECT_EQ(Harness::read(folder / "_project.md"), "---\nstatus: active\ntitle: Plan\nsharing: team\nteam_id: 7\ncloud_id: " +
                                                      std::to_string(id.get<int64_t>()) + "\n---\n\n# Alpha\n");
  // The old row describes files from before this project existed, so it must not be compared with
  // the new, empty one.
  EXPECT_FALSE(fs::exists(base));
  EXPECT_EQ(t.store().project_status(id.get<int64_t>()), "active");

  // With no team selected, the stored identity's team is selected and
  // recorded, on the portal and in the binding alike.
  t.select_team(std::nullopt);
  // With the selection cleared, team 9 can only come from this file. The checks below expect it in
  // the request header, the front matter and the configuration alike.
  Harness::write(t.h.app().folders().config / "identity.json", R"({"id":1,"email":"a@x.pl","team_id":9})");
  stdfs::path beta = t.project("Beta");
  ordered_json beta_id = t.h.ok("vemble_share", Team::at(beta));
  EXPECT_EQ(t.portal().hits_on(kProjects).back().header("x-team-id"), "9");
  EXPECT_EQ(read_project_team_id(beta), 9);
  EXPECT_EQ(read_project_cloud_id(beta), beta_id.get<int64_t>());
  // Loaded again from disk, which shows that the choice was saved and not just used for one
  // request.
  EXPECT_EQ(AppConfig::load(t.h.app().folders()).selected_team_id, 9);
}

// The portal project is created before the folder is bound; when the
// binding fails, the retry takes that project over instead of answering
// "name-taken" for ever. A project of that name that is not the folder's
// own leftover stays taken.
TEST(VembleShare, ARetryTakesOverTheProjectAFailedShareCreated) {
  // The user is number 1, which lets the first kept case below give its project to somebody else,
  // number 2.
  const std::string me = R"({"id":1,"email":"a@x.pl","team_id":7})";
  Team t;
  Harness::write(t.h.app().folders().config / "identity.json", me);
  const stdfs::path folder = t.project("Alpha");
  const std::string md = Harness::read(folder / "_project.md");
  {
    // Makes the first rename fail, which breaks the write of _project.md after the portal has
    // answered. The fault ends with this block, so the retry below can write.
    testing::WriteFault fault({fs::WriteCall::rename, 1, EIO});
    EXPECT_FALSE(t.h.fail("vemble_share", Team::at(folder)).empty());
    // Without this check a failure for some other reason would pass as the one being tested.
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_EQ(Harness::read(folder / "_project.md"), md);
  // The request did go out, so a project named "Alpha" now exists on the portal while the folder
  // is not bound to it.
  ASSERT_EQ(t.portal().hits_on(kProjects).size(), 1u);

  const ordered_json id = t.h.ok("vemble_share", Team::at(folder));
  EXPECT_EQ(read_project_cloud_id(folder), id.get<int64_t>());
  EXPECT_EQ(t.store().project_status(id.get<int64_t>()), "active");
  auto listed = t.h.ok("vemble_list_remote");
  // One listed project shows that the retry took the first one over and did not create a second.
  EXPECT_EQ(listed.size(), 1u) << listed.dump();

  struct Case {
    const char* what;
    std::function<void(Team&)> setup;
  };
  // Each case breaks one condition for taking a project over: it belongs to someone else, it
  // already holds files, or another folder of the workspace is bound to it.
  const Case kept[] = {
      {"another member's", [](Team& t) { t.store().create_project(kShareTeam, "Alpha", 2); }},
      {"holding files",
       [](Team& t) { t.store().put_file(t.store().create_project(kShareTeam, "Alpha"), "a.md", "theirs"); }},
      {"bound to another folder here",
       [](Team& t) { t.project("Alpha-copy", Team::bound(t.store().create_project(kShareTeam, "Alpha"))); }},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.what);
    Team u;
    Harness::write(u.h.app().folders().config / "identity.json", me);
    const stdfs::path alpha = u.project("Alpha");
    c.setup(u);
    EXPECT_EQ(u.h.fail("vemble_share", Team::at(alpha)), "name-taken");
    // Compared with the text read in the first half; project() writes the same content for the
    // same name, so it holds for this new workspace too.
    EXPECT_EQ(Harness::read(alpha / "_project.md"), md);
  }
}

// A _project.md that is a symbolic link is bound and unbound at its target
// inside the workspace; one leading out is refused before the portal is asked.
TEST(VembleShare, ALinkedProjectMdIsWrittenAtItsTargetNeverOutside) {
  Team t;
  // The same text serves as the state before binding and after unbinding, so the round trip has to
  // restore the file byte for byte.
  const std::string plain = "---\nstatus: active\n---\n\n# Alpha\n";
  Harness::write(t.ws / "Notes" / "alpha.md", plain);
  Harness::write(t.h.root() / "Outside" / "beta.md", plain);
  stdfs::create_directories(t.ws / "Alpha");
  stdfs::create_directories(t.ws / "Beta");
  stdfs::create_symlink(t.ws / "Notes" / "alpha.md", t.ws / "Alpha" / "_project.md");
  stdfs::create_symlink(t.h.root() / "Outside" / "beta.md", t.ws / "Beta" / "_project.md");

  const ordered_json id = t.h.ok("vemble_share", Team::at(t.ws / "Alpha"));
  // Replacing the link by a regular file would leave the note it points to unbound; the link must
  // remain and its target must change.
  EXPECT_TRUE(stdfs::is_symlink(t.ws / "Alpha" / "_project.md"));
  EXPECT_EQ(read_project_cloud_id(t.ws / "Alpha"), id.get<int64_t>());
  EXPECT_NE(Harness::read(t.ws / "Notes" / "alpha.md"), plain);
  EXPECT_EQ(t.h.ok("retire_project", Team::at(t.ws / "Alpha")), ordered_json(nullptr));
  EXPECT_TRUE(stdfs::is_symlink(t.ws / "Alpha" / "_project.md"));
  EXPECT_EQ(Harness::read(t.ws / "Notes" / "alpha.md"), plain);

  // Counted after Alpha's share and retirement, so an equal count shows that Beta was refused
  // before the portal heard of it.
  const size_t seen = t.portal().hits().size();
  EXPECT_EQ(t.h.fail("vemble_share", Team::at(t.ws / "Beta")), "outside_workspace");
  EXPECT_EQ(t.portal().hits().size(), seen);
  EXPECT_EQ(Harness::read(t.h.root() / "Outside" / "beta.md"), plain);
}

// ---- vemble_list_remote -----------------------------------------------------

TEST(VembleListRemote, AnswersTheSelectedTeamsProjectsTombstonesIncluded) {
  Team t;
  int64_t alpha = t.store().create_project(kShareTeam, "Alpha", 42);
  int64_t beta = t.store().create_project(kShareTeam, "Beta", std::nullopt);
  // Belongs to team 8 and must not appear in the list below.
  t.store().create_project(8, "Theirs");
  t.store().put_file(alpha, "a.md", "a");
  t.retire_in_store(beta);

  ordered_json listed = t.h.ok("vemble_list_remote");
  // Comparing the whole text pins key order and nulls: Alpha counts its one file and names owner
  // 42, while Beta is retired, so its status is "moved", and has no owner.
  EXPECT_EQ(listed.dump(),
            R"([{"id":)" + std::to_string(alpha) +
                R"(,"name":"Alpha","status":"active","fileCount":1,"lastSyncAt":null,"visibility":"team","ownerUserId":42},)"
                R"({"id":)" + std::to_string(beta) +
                R"(,"name":"Beta","status":"moved","fileCount":0,"lastSyncAt":null,"visibility":"team","ownerUserId":null}])");
  EXPECT_EQ(t.portal().hits_on(kProjects).back().header("x-team-id"), "7");

  t.portal().on("GET", kProjects, PortalAnswer{500, "{}"});
  EXPECT_EQ(t.h.fail("vemble_list_remote"), "API error: 500 Internal Server Error");
  t.token_from_another_server();
  // Counted once for both refusals below, first with a token of another server and then with none;
  // neither may send a request.
  const size_t before = t.portal().hits().size();
  EXPECT_EQ(t.h.fail("vemble_list_remote"), "not_signed_in");
  t.sign_out();
  EXPECT_EQ(t.h.fail("vemble_list_remote"), "not_signed_in");
  EXPECT_EQ(t.portal().hits().size(), before);
}

// ---- vemble_adopt -----------------------------------------------------------

TEST(VembleAdopt, RefusalsCreateNothingAndSendNothing) {
  struct Case {
    const char* what;
    std::function<void(Team&)> setup;
    const char* name;
    std::string error;
  } cases[] = {
      {"signed out", [](Team& t) { t.sign_out(); }, "New", "not_signed_in"},
      {"token of another server", [](Team& t) { t.token_from_another_server(); }, "New", "not_signed_in"},
      {"workspace gone",
       [](Team& t) {
         // Points the configuration at a folder that does not exist, while the real workspace
         // stays on disk so that its entries can still be compared.
         ASSERT_TRUE(t.h.update_config([&](AppConfig& c) { c.workspace_root = t.h.root() / "gone"; }).ok());
       },
       "New", "no_workspace"},
      {"nothing usable", {}, "../.!?/", "bad_project_name"},
      {"a folder of the cleaned name", {}, " Al/pha ", "folder_exists: Alpha"},
      {"a file of that name", {}, "Plan", "folder_exists: Plan"},
      {"a dangling link of that name", {}, "Dangling", "folder_exists: Dangling"},
      {"the project bound here already",
       [](Team& t) {
         // The setup is not told the project's number, so the binding uses 101. The case holds as
         // long as a fresh store gives that number to its first project.
         const stdfs::path md = t.ws / "Alpha" / "_project.md";
         Harness::write(md, project_md_with_cloud_binding(Harness::read(md), kShareTeam, 101));
       },
       "New", "cloud_id_bound: Alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Team t;
    // Created directly in the store, which leaves the request list empty for the check at the end
    // of the round.
    int64_t id = t.store().create_project(kShareTeam, "Remote");
    t.project("Alpha");
    // Three kinds of obstacle share the workspace: a folder, a regular file and a link to nothing.
    // The last has no target, yet its name still counts as taken.
    Harness::write(t.ws / "Plan", "a file");
    stdfs::create_symlink(t.h.root() / "nowhere", t.ws / "Dangling");
    // Sorted because two listings of a folder need not come in the same order.
    const auto entries = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::list_dir(t.ws)) names.push_back(e.name());
      std::sort(names.begin(), names.end());
      return names;
    };
    const auto before = entries();
    if (c.setup) c.setup(t);

    EXPECT_EQ(t.h.fail("vemble_adopt", {{"cloudId", id}, {"name", c.name}}), c.error);
    // The names are compared before and after, so a folder created and then left behind by a
    // refused adoption would show up.
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(t.portal().hits().empty());
    EXPECT_TRUE(t.h.events_named("files-changed").empty());
  }
}

// Needs the first download (bootstrap_project) built.
TEST(VembleAdopt, AFailedFirstDownloadLeavesNoFolderBehind) {
  // `setup` returns the project number to adopt, which lets a case use one that does not exist or
  // that belongs to another team.
  struct Case {
    const char* what;
    std::function<int64_t(Team&)> setup;
    std::string error;
  } cases[] = {
      {"retired project",
       [](Team& t) {
         // The manifest of a retired project is a successful answer with the status "moved"; the
         // command has to turn it into the error "project_moved".
         int64_t id = t.store().create_project(kShareTeam, "Old");
         t.retire_in_store(id);
         return id;
       },
       "project_moved"},
      {"unknown project", [](Team&) { return int64_t{999}; }, "NotFound"},
      {"another team's project", [](Team& t) { return t.store().create_project(8, "Theirs"); }, "NotFound"},
      {"portal failure",
       [](Team& t) {
         t.store().fail_manifest({503});
         return t.store().create_project(kShareTeam, "Alpha");
       },
       "API error: 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Team t;
    int64_t id = c.setup(t);
    EXPECT_EQ(t.h.fail("vemble_adopt", {{"cloudId", id}, {"name", "New"}}), c.error);
    EXPECT_FALSE(fs::exists(t.ws / "New"));
    // One manifest request also means that a failure such as the 503 is not tried again.
    EXPECT_EQ(t.portal().hits_on(kManifest).size(), 1u);
    EXPECT_TRUE(t.h.events_named("files-changed").empty());
  }
}

// Needs the first download (bootstrap_project) built.
TEST(VembleAdopt, DownloadsEveryStoredFileAndListsTheOnesThatFail) {
  Team t;
  const int64_t id = t.store().create_project(kShareTeam, "Alpha", 42);
  // The stored file already holds the binding to its own project, so downloading it is what binds
  // the new folder.
  const std::string md = "---\nstatus: active\nsharing: team\nteam_id: 7\ncloud_id: " + std::to_string(id) + "\n---\n";
  const std::string md_hash = t.store().put_file(id, "_project.md", md);
  const std::string plan_hash = t.store().put_file(id, "docs/plan.md", "plan");
  t.store().put_file(id, "gone.md", "bye");
  t.store().delete_file(id, "gone.md");  // no serverHash: nothing to fetch
  t.store().put_file(id, "broken.md", "real bytes");
  // The portal sends bytes that do not fit the promised hash, so this one file fails while the
  // adoption as a whole goes on.
  t.store().fault_on_get(id, "broken.md", BlobFault::wrong_bytes);
  t.store().plant_entry(id, json{{"relPath", "ghost.md"}, {"deleted", false}});  // no hash either

  ordered_json report = t.h.ok("vemble_adopt", {{"cloudId", id}, {"name", "Team Alpha"}});
  const stdfs::path folder = t.ws / "Team Alpha";
  // Five paths are listed: _project.md and docs/plan.md arrive, broken.md fails its check, and
  // gone.md and ghost.md have no hash and are passed over without an error.
  EXPECT_EQ(report["downloaded"], 2);
  ASSERT_EQ(report["errors"].size(), 1u) << report.dump();
  EXPECT_TRUE(report["errors"][0].get<std::string>().starts_with("broken.md: ")) << report.dump();

  EXPECT_EQ(Harness::read(folder / "_project.md"), md);
  EXPECT_EQ(Harness::read(folder / "docs" / "plan.md"), "plan");
  for (const char* absent : {"broken.md", "gone.md", "ghost.md"}) EXPECT_FALSE(fs::exists(folder / absent)) << absent;
  // The binding arrived with the download; the owner marker and the base
  // record what the portal said.
  EXPECT_EQ(read_project_cloud_id(folder), id);
  EXPECT_EQ(read_project_owner(folder), 42);
  auto db = open_vemble_db(folder);
  ASSERT_TRUE(db.ok()) << db.error();
  auto rows = remote_all(**db);
  ASSERT_TRUE(rows.ok()) << rows.error();
  // Only files that arrived are recorded. A row for broken.md would claim a version that the
  // folder does not have.
  EXPECT_EQ(*rows, (std::map<std::string, std::string>{{"_project.md", md_hash}, {"docs/plan.md", plan_hash}}));

  const auto manifest = t.portal().hits_on(kManifest);
  ASSERT_EQ(manifest.size(), 1u);
  EXPECT_EQ(manifest[0].header("x-team-id"), "7");
  auto events = t.h.events_named("files-changed");
  // One event is sent for the whole adoption, not one per file, and it is sent even though a file
  // failed.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].payload.has_value());
}

// ---- retire_project ---------------------------------------------------------

TEST(RetireProject, RefusalsAndUnconfirmedRetirementsChangeNothing) {
  // `frontmatter` receives the number of the live project, so a case can bind Alpha to it or to
  // 999, which the store does not know. `asks_portal` says whether the retire request may go out.
  struct Case {
    const char* what;
    // The front matter of Alpha from the live project's id; the setup.
    std::function<std::string(int64_t)> frontmatter;
    std::function<void(Team&, int64_t)> setup;
    std::function<stdfs::path(Team&)> folder;
    std::string error;
    bool asks_portal;
  };
  auto bound = [](int64_t id) { return Team::bound(id); };
  auto alpha = [](Team& t) { return t.ws / "Alpha"; };
  // A 404 alone does not prove that the team copy is gone, so the project list is consulted. A
  // project that is missing there or still live stays unconfirmed, and a failing list gives an
  // error of its own; in each case the folder keeps its binding.
  const Case cases[] = {
      {"signed out", bound, [](Team& t, int64_t) { t.sign_out(); }, alpha, "not_signed_in", false},
      {"token of another server", bound, [](Team& t, int64_t) { t.token_from_another_server(); }, alpha,
       "not_signed_in", false},
      {"outside", bound, {}, [](Team& t) { return t.h.root() / "Outside"; }, "outside_workspace", false},
      {"link leading out", bound, {}, [](Team& t) { return t.ws / "Escape"; }, "outside_workspace", false},
      {"missing", bound, {}, [](Team& t) { return t.ws / "Gone"; }, "project_folder_missing", false},
      {"duplicate binding", bound,
       [](Team& t, int64_t id) { t.project("Beta", "cloud_id: " + std::to_string(id) + "\n"); }, alpha,
       "@duplicate", false},
      {"not published", [](int64_t) { return std::string("status: active\nteam_id: 7\n"); }, {}, alpha,
       "project_not_published", false},
      {"no team", [](int64_t id) { return "cloud_id: " + std::to_string(id) + "\n"; }, {}, alpha,
       "project_without_team", false},
      {"refused", bound, [](Team& t, int64_t id) { t.store().refuse_retire(id); }, alpha, "Forbidden", true},
      {"404 and no tombstone", [](int64_t) { return Team::bound(999); }, {}, alpha, "team_copy_unconfirmed", true},
      {"404 and the project live", bound,
       [](Team& t, int64_t) { t.portal().on("POST", kRetire, PortalAnswer{404, R"({"error":"project_not_found"})"}); },
       alpha, "team_copy_unconfirmed", true},
      {"404 and the list fails", [](int64_t) { return Team::bound(999); },
       [](Team& t, int64_t) { t.portal().on("GET", kProjects, PortalAnswer{500, "{}"}); }, alpha,
       "team_copy_check_failed: API error: 500 Internal Server Error", true},
      {"rate limited", bound, [](Team& t, int64_t) { t.portal().on("POST", kRetire, PortalAnswer{429, "{}"}); }, alpha,
       "RateLimited", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Team t;
    const int64_t live = t.store().create_project(kShareTeam, "Alpha");
    stdfs::path folder = t.project("Alpha", c.frontmatter(live));
    const std::string md = Harness::read(folder / "_project.md");
    stdfs::path base = t.make_base(folder);
    stdfs::path outside = t.h.root() / "Outside";
    // The outside file is bound to a project number too, so following the link would find
    // something to retire and lines to remove.
    Harness::write(outside / "_project.md", "---\n" + Team::bound(5) + "---\n");
    stdfs::create_symlink(outside, t.ws / "Escape");
    if (c.setup) c.setup(t, live);

    std::string expect = c.error;
    // The message contains the live project's number, which is not known when the table is built,
    // so a marker stands in the table until here.
    if (expect == "@duplicate")
      expect = "cloud_id " + std::to_string(live) +
               " zdublowany (kopia folderu „Beta\") — usunięcie kopii zespołu zablokowane, usuń najpierw duplikat "
               "albo usuń projekt tylko lokalnie";
    EXPECT_EQ(t.h.fail("retire_project", Team::at(c.folder(t))), expect);
    EXPECT_EQ(Harness::read(folder / "_project.md"), md);
    EXPECT_EQ(Harness::read(outside / "_project.md"), "---\n" + Team::bound(5) + "---\n");
    // The base goes together with the binding; as long as the folder stays bound, its record has
    // to stay as well.
    EXPECT_TRUE(fs::exists(base));
    EXPECT_EQ(t.store().project_status(live), "active");
    // Checked in both directions: local refusals must not send the request, and portal errors must
    // really come from having sent it.
    EXPECT_EQ(!t.portal().hits_on(kRetire).empty(), c.asks_portal);
  }
}

TEST(RetireProject, RetiresForTheProjectsOwnTeamAndUnbindsTheFolder) {
  Team t;
  const int64_t id = t.store().create_project(kShareTeam, "Alpha");
  t.select_team(99);  // the user has moved on to another team since sharing
  stdfs::path folder = t.project("Alpha", Team::bound(id));
  stdfs::path base = t.make_base(folder);

  EXPECT_EQ(t.h.ok("retire_project", Team::at(folder / "_project.md")), ordered_json(nullptr));
  auto hits = t.portal().hits_on(kRetire);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].body, "{\"projectId\":" + std::to_string(id) + "}");
  // The header follows the front matter and not the selected team 99; under a foreign team the
  // store would refuse to retire the project.
  EXPECT_EQ(hits[0].header("x-team-id"), "7");
  EXPECT_EQ(hits[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(t.store().project_status(id), "moved");
  // The three binding lines are gone, while the status line and the body are unchanged.
  EXPECT_EQ(Harness::read(folder / "_project.md"), "---\nstatus: active\n---\n\n# Alpha\n");
  EXPECT_FALSE(fs::exists(base));
  EXPECT_TRUE(t.h.events().empty());
}

TEST(RetireProject, A404WithTheTombstoneListedCountsAsDoneUnderTheLock) {
  Team t;
  const int64_t id = t.store().create_project(kShareTeam, "Alpha");
  // Leaves the tombstone that the command has to find in the list after the retire request gets
  // its 404.
  t.retire_in_store(id);  // retired from another device
  stdfs::path folder = t.project("Alpha", Team::bound(id));
  stdfs::path base = t.make_base(folder);
  // The folder's lock is held while the portal is asked.
  bool held = false;
  PortalAnswer not_found{404, R"({"error":"project_not_found"})"};
  // Runs while the retire request is being answered, the moment at which the command should be
  // holding the lock.
  not_found.before = [&] {
    auto lock = team_lock::lock_for(t.h.app(), folder);
    // The attempt is made on a fresh thread, so its outcome does not depend on which thread runs
    // this hook. If it succeeds the lock is given back at once, and get() waits for the outcome
    // before the answer continues.
    held = !std::async(std::launch::async, [&] {
              bool got = lock->try_lock();
              if (got) lock->unlock();
              return got;
            }).get();
  };
  t.portal().on("POST", kRetire, not_found);

  EXPECT_EQ(t.h.ok("retire_project", Team::at(folder)), ordered_json(nullptr));
  EXPECT_TRUE(held);
  // The list is asked for under the project's own team, because the tombstone is listed nowhere
  // else.
  EXPECT_EQ(t.portal().hits_on(kProjects).back().header("x-team-id"), "7");
  EXPECT_EQ(Harness::read(folder / "_project.md"), "---\nstatus: active\n---\n\n# Alpha\n");
  EXPECT_FALSE(fs::exists(base));
  // Shows that the command gave the lock back. It is taken here and released by the next line,
  // which relies on lock_for returning the same lock for the same folder.
  EXPECT_TRUE(team_lock::lock_for(t.h.app(), folder)->try_lock());
  team_lock::lock_for(t.h.app(), folder)->unlock();
}

}  // namespace
}  // namespace qvx::sync::vemble
