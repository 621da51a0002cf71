/*
 * Exercises project deletion from its helpers up to the delete_project command: naming the
 * database folder, sharing one lock per folder, finding a free name in the trash, then moving the
 * project, dropping its database and retiring its team copy. The command tests run through the
 * harness with the clock fixed at kNow, which makes the trash names predictable. The portal is
 * played either by a shared test server that records the requests it gets, or by a stub put in
 * with use_portal that can fail or change the disk at a chosen step.
 */
#include "workspace/deletion.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <set>

#include "auth/backend.h"
#include "auth/keychain.h"
#include "fakes/fake_portal.h"
#include "support/harness.h"
#include "sync/vemble/base.h"
#include "workspace/team_lock.h"
#include "util/fs.h"
#include "util/hash.h"
#include "workspace/dbpath.h"

namespace qvx::deletion {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;
using qvx::testing::TempDir;

// Seconds since the epoch; the trash names expected below end in this number.
constexpr int64_t kNow = 1'700'000'000;

TEST(DbPath, KeyedByTheCanonicalProjectPath) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  stdfs::path alpha = h.make_project(ws, "Alpha");
  stdfs::create_symlink(ws, h.root() / "wslink");

  // The folder name is the first 16 hex digits of a hash over the path text. Two spellings of one
  // project hash alike only if the path is resolved first, which the link checks.
  stdfs::path expect = h.app().folders().config / "db" / hash::blake3_hex(alpha.native()).substr(0, 16);
  EXPECT_EQ(dbpath::project_db_dir(alpha), expect);
  EXPECT_EQ(dbpath::project_db_dir(h.root() / "wslink" / "Alpha"), expect);
  EXPECT_NE(dbpath::project_db_dir(ws / "Beta"), expect);

  ::setenv("QVX_DB_ROOT", (h.root() / "dbs").c_str(), 1);  // the harness restores it
  // The variable replaces the root only; the hashed last part stays the same.
  EXPECT_EQ(dbpath::project_db_dir(alpha), h.root() / "dbs" / expect.filename());
}

TEST(VembleLock, OneLockPerCanonicalFolder) {
  Harness h;
  TempDir t;
  stdfs::create_directories(t.path() / "Alpha");
  stdfs::create_symlink(t.path(), t.path() / "link");
  // Equal handles mean one shared lock. If a slash or a link gave a second one, two tasks could
  // work on the same folder at once.
  auto alpha = team_lock::lock_for(h.app(), t.path() / "Alpha");
  EXPECT_EQ(team_lock::lock_for(h.app(), t.path() / "Alpha/"), alpha);
  EXPECT_EQ(team_lock::lock_for(h.app(), t.path() / "link" / "Alpha"), alpha);
  EXPECT_NE(team_lock::lock_for(h.app(), t.path() / "Beta"), alpha);
  // A folder that does not exist (any more) keeps a lock of its own.
  EXPECT_EQ(team_lock::lock_for(h.app(), t.path() / "Beta/"),
            team_lock::lock_for(h.app(), t.path() / "Beta"));
}

TEST(Deletion, TrashedNamesNeverClash) {
  std::set<std::string> taken;
  auto is_taken = [&](const std::string& n) { return taken.count(n) > 0; };
  EXPECT_EQ(trashed_name("Alpha", kNow, is_taken), "Alpha-1700000000");
  // A time before the epoch counts as 0 in the name.
  EXPECT_EQ(trashed_name("Alpha", -5, is_taken), "Alpha-0");
  // The plain name and suffix 1 are taken, so counting up stops at 2; the taken 3 beyond the gap
  // plays no part.
  taken = {"Alpha-1700000000", "Alpha-1700000000-1", "Alpha-1700000000-3"};
  EXPECT_EQ(trashed_name("Alpha", kNow, is_taken), "Alpha-1700000000-2");
  EXPECT_EQ(trashed_name("Alpha", kNow + 1, is_taken), "Alpha-1700000001");
}

struct Workspace {
  // Must stay declared before ws, which is made from it.
  Harness h{std::make_shared<FakeClock>(kNow)};
  stdfs::path ws = h.make_workspace();

  // A database folder for `project` with something in it.
  stdfs::path make_db(const stdfs::path& project) {
    stdfs::path db = dbpath::project_db_dir(project);
    Harness::write(db / "index" / "chunks.db", "x");
    return db;
  }
  // The flags are independent: retire asks for the portal step, local for the move to the trash
  // and the removal of the database.
  json args(const stdfs::path& project, bool retire, bool local) {
    return {{"project", project.string()}, {"retire", retire}, {"deleteLocal", local}};
  }
  // Counts since the last clear_events, so a test making several calls either clears in between or
  // expects the running total.
  size_t changed() { return h.events_named("files-changed").size(); }
};

TEST(Deletion, MovesTheFolderToTrashAndDropsItsDatabase) {
  Workspace w;
  stdfs::path beta_db = w.make_db(w.h.make_project(w.ws, "Beta"));
  // Three projects named Alpha deleted within one second, spelt three ways.
  const char* spellings[] = {"Alpha/_project.md", "Alpha/", "Alpha"};
  // The clock stands still, so the second and third deletion find the name taken and get the
  // suffixes 1 and 2.
  const char* trashed[] = {"Alpha-1700000000", "Alpha-1700000000-1", "Alpha-1700000000-2"};
  for (int i = 0; i < 3; ++i) {
    // The task text carries the round number, which ties each trashed folder to its deletion:
    // round 1 must be found in Alpha-1700000000-1.
    w.h.make_project(w.ws, "Alpha", "active", "## Todo\n- [ ] " + std::to_string(i) + "\n");
    stdfs::path db = w.make_db(w.ws / "Alpha");
    EXPECT_EQ(w.h.ok("delete_project", w.args(w.ws / spellings[i], false, true)), ordered_json(nullptr));
    EXPECT_FALSE(fs::exists(w.ws / "Alpha"));
    EXPECT_EQ(Harness::read(w.ws / ".trash" / trashed[i] / "TASKS.md"), "## Todo\n- [ ] " + std::to_string(i) + "\n");
    EXPECT_TRUE(fs::is_file(w.ws / ".trash" / trashed[i] / "_project.md"));
    // The database is keyed by path alone, so if it stayed, the next project named Alpha would
    // inherit the old index.
    EXPECT_FALSE(fs::exists(db)) << i;
  }
  EXPECT_TRUE(fs::exists(beta_db));
  auto events = w.h.events_named("files-changed");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[0].payload.has_value());
}

TEST(Deletion, ALinkToAnotherProjectGoesAloneAndSparesItsDatabase) {
  Workspace w;
  stdfs::path alpha = w.h.make_project(w.ws, "Alpha");
  stdfs::path db = w.make_db(alpha);
  stdfs::create_symlink(alpha, w.ws / "Shortcut");
  w.h.ok("delete_project", w.args(w.ws / "Shortcut", false, true));
  // The link itself moves, under its own name rather than that of its target.
  EXPECT_TRUE(stdfs::is_symlink(w.ws / ".trash" / "Shortcut-1700000000"));
  EXPECT_TRUE(fs::is_file(alpha / "_project.md"));
  // Shortcut resolves to Alpha, so its database key is Alpha's too. Dropping it here would wipe
  // the index of a project that is still in use.
  EXPECT_TRUE(fs::exists(db));
}

TEST(Deletion, RefusesWhatIsNoProjectOrOutsideTheWorkspace) {
  Workspace w;
  // Both folders carry a project file, so their refusal has to come from the folder and not from a
  // missing _project.md.
  Harness::write(w.ws / "_inbox" / "_project.md", "---\nstatus: active\n---\n");
  Harness::write(w.ws / ".quorvance" / "_project.md", "---\nstatus: active\n---\n");
  stdfs::create_directories(w.ws / "Plain");
  stdfs::path outside = w.h.make_project(w.h.root(), "Outside");
  stdfs::create_symlink(outside, w.ws / "Escape");

  // The event flag tells whether files-changed is sent although the command fails. It is for
  // folders found inside the workspace and then refused, but not for paths outside, the workspace
  // root or a missing folder. A trailing _project.md stands for its folder, so the one directly in
  // the workspace names the root.
  struct Case {
    stdfs::path project;
    std::string error;
    bool event;
  } cases[] = {
      {w.ws / "_inbox", "cannot_delete_folder", true},
      {w.ws / ".quorvance", "cannot_delete_folder", true},
      {w.ws / "Plain", "not_a_project", true},
      {w.ws, "outside_workspace", false},
      {w.ws / "_project.md", "outside_workspace", false},
      {w.ws / ".." / "Outside", "outside_workspace", false},
      {outside, "outside_workspace", false},
      {w.ws / "Escape", "outside_workspace", false},  // a link leading out
      {"Plain", "outside_workspace", false},
      {w.ws / "Gone", "project_folder_missing", false},
  };
  for (const auto& c : cases) {
    w.h.clear_events();
    EXPECT_EQ(w.h.fail("delete_project", w.args(c.project, false, true)), c.error) << c.project;
    EXPECT_EQ(w.changed(), c.event ? 1u : 0u) << c.project;
  }
  EXPECT_TRUE(fs::is_file(w.ws / "_inbox" / "_project.md"));
  EXPECT_TRUE(fs::is_file(outside / "_project.md"));
  EXPECT_TRUE(fs::is_dir(w.ws / "Plain"));

  // Neither flag: only the folder check and the event.
  w.h.clear_events();
  EXPECT_EQ(w.h.ok("delete_project", w.args(w.ws / "Plain", false, false)), ordered_json(nullptr));
  EXPECT_EQ(w.changed(), 1u);
  EXPECT_EQ(w.h.fail("delete_project", w.args(w.ws / "Gone", false, false)), "project_folder_missing");
  // Still 1 from the call before: the missing folder added no event.
  EXPECT_EQ(w.changed(), 1u);
}

TEST(Deletion, TrashThatCannotBeMadeKeepsTheFolder) {
  Workspace w;
  w.h.make_project(w.ws, "Alpha");
  Harness::write(w.ws / ".trash", "a file in the way");
  // Provokes the same failure by hand to learn the system's own error text, so the expected
  // message need not be spelt out.
  std::error_code why;
  stdfs::create_directories(w.ws / ".trash", why);
  ASSERT_TRUE(why);
  EXPECT_EQ(w.h.fail("delete_project", w.args(w.ws / "Alpha", false, true)), errno_text(why));
  EXPECT_TRUE(fs::is_file(w.ws / "Alpha" / "_project.md"));
  // The event goes out even though the move failed.
  EXPECT_EQ(w.changed(), 1u);
}

TEST(Deletion, RetireWithoutThePortalIsNotSignedIn) {
  Workspace w;
  w.h.make_project(w.ws, "Alpha");
  EXPECT_EQ(w.h.fail("delete_project", w.args(w.ws / "Alpha", true, true)), "not_signed_in");
  EXPECT_TRUE(fs::is_dir(w.ws / "Alpha"));
  // Retirement comes before the trash is prepared, so a failure there leaves the workspace as it
  // was.
  EXPECT_FALSE(fs::exists(w.ws / ".trash"));
  EXPECT_EQ(w.changed(), 0u);
}

TEST(Deletion, RetireGoesToThePortalWithTheStoredToken) {
  Workspace w;
  // The server is shared, so records from earlier use are cleared before hits are counted.
  auto& portal = testing::FakePortal::shared();
  portal.reset();
  const int64_t id = portal.team_store().create_project(3, "Alpha");
  ASSERT_TRUE(w.h.update_config([&](AppConfig& c) {
                c.dashboard_url = portal.url();
                // Differs on purpose from team 3 in the project file: the x-team-id header below
                // must follow the project, not the team selected in the app.
                c.selected_team_id = 99;
              }).ok());
  ASSERT_TRUE(auth::store_token("tok").ok());
  const std::string bound = "---\nstatus: active\nsharing: team\nteam_id: 3\ncloud_id: " + std::to_string(id) + "\n---\n";
  Harness::write(w.ws / "Alpha" / "_project.md", bound);
  Harness::write(w.ws / "Beta" / "_project.md", "---\nstatus: active\nsharing: team\nteam_id: 3\ncloud_id: 5\n---\n");
  ASSERT_TRUE(sync::vemble::open_vemble_db(w.ws / "Alpha").ok());
  const stdfs::path base = sync::vemble::vemble_db_path(w.ws / "Alpha");

  // Retired and unbound before it moves to the trash.
  w.h.ok("delete_project", w.args(w.ws / "Alpha", true, true));
  EXPECT_EQ(portal.team_store().project_status(id), "moved");
  auto hits = portal.hits_on("/api/v1/vemblespace/projects/retire");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(hits[0].header("x-team-id"), "3");
  // Retirement took out sharing, team_id and cloud_id and left the rest of the header alone.
  EXPECT_EQ(Harness::read(w.ws / ".trash" / "Alpha-1700000000" / "_project.md"), "---\nstatus: active\n---\n");
  EXPECT_FALSE(fs::exists(base));

  // A token issued by another server is never sent to this one.
  ASSERT_TRUE(auth::record_token_issuer(w.h.app().folders(), "https://portal.quorvance.com").ok());
  EXPECT_EQ(w.h.fail("delete_project", w.args(w.ws / "Beta", true, true)), "not_signed_in");
  // The one hit is Alpha's; the call for Beta stopped before it reached the server.
  EXPECT_EQ(portal.hits().size(), 1u);
  EXPECT_TRUE(fs::is_file(w.ws / "Beta" / "_project.md"));
}

// Records what deletion asked of the portal and answers as told.
struct FakePortal : Portal {
  // One entry per call in order, the retire step with its token and folder name, as in "retire tok
  // Alpha".
  std::vector<std::string> calls;
  // Has three outcomes: a token, an empty optional for signed out, or an error when reading the
  // token fails.
  Result<std::optional<std::string>> token = std::optional<std::string>("tok");
  Status retire_answer;
  // Runs inside the retire call before it answers, so a test can inspect or change the disk at
  // that very moment.
  std::function<void(const stdfs::path&)> during_retire;

  Result<std::optional<std::string>> get_token() override {
    calls.push_back("token");
    return token;
  }
  Status retire_cloud_copy(const AppConfig&, const std::string& tok, const stdfs::path& project) override {
    calls.push_back("retire " + tok + " " + project.filename().string());
    if (during_retire) during_retire(project);
    return retire_answer;
  }
};

// Puts the given portal behind the ordinary command name, so tests still go through the
// dispatcher. The handler keeps a reference, so portal must outlive every delete_project call made
// on h.
void use_portal(Harness& h, FakePortal& portal) {
  h.dispatcher().override_handler("delete_project", [&portal](AppState& app, const CommandArgs& args) {
    return delete_project_with(app, args, portal);
  });
}

TEST(Deletion, RetirementStepsRunInOrderAndStopAtTheFirstFailure) {
  using Calls = std::vector<std::string>;
  // A run that stops at or right after the token leaves the first list; the second means the
  // retire step was reached.
  const Calls token_only = {"token"}, both = {"token", "retire tok Alpha"};
  // duplicate gives Beta the same cloud_id. trash_is_file blocks .trash from the start, while
  // trash_breaks_during_retire blocks it only once the portal has been asked, when the trash has
  // already been prepared.
  enum Setup { plain, duplicate, trash_is_file, trash_breaks_during_retire };
  struct Case {
    const char* name;
    Setup setup;
    bool local;
    std::optional<std::string> token_error;
    bool signed_in;
    std::string retire_error;
    std::string error;  // empty: success; "@os" the file system's text
    Calls calls;
    // The event follows a successful retirement even if the move then fails, since the project
    // file has changed by then. The trash is made after the token and before the portal is asked,
    // so a refusal by the portal leaves .trash behind with the project still in place.
    bool moved, event, trash_made;
  } cases[] = {
      {"duplicate binding", duplicate, true, {}, true, "",
       "cloud_id 7 zdublowany (kopia folderu „Beta\") — usunięcie kopii zespołu zablokowane, usuń najpierw duplikat "
       "albo usuń projekt tylko lokalnie",
       {}, false, false, false},
      {"signed out", plain, true, {}, false, "", "not_signed_in", token_only, false, false, false},
      {"token reader fails", plain, true, "keyring_locked", true, "", "keyring_locked", token_only, false, false, false},
      {"trash not creatable", trash_is_file, true, {}, true, "", "trash_failed: @os", token_only, false, false, false},
      {"portal refuses", plain, true, {}, true, "project_not_published", "project_not_published", both, false, false,
       true},
      {"retire only", plain, false, {}, true, "", "", both, false, true, false},
      {"retire and trash", plain, true, {}, true, "", "", both, true, true, true},
      {"trash fails after retirement", trash_breaks_during_retire, true, {}, true, "",
       "trash_after_delete_failed: @os", both, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    stdfs::path alpha = w.ws / "Alpha";
    Harness::write(alpha / "_project.md", "---\nstatus: active\ncloud_id: 7\nteam_id: 3\n---\n");
    stdfs::path db = w.make_db(alpha);
    // Beta has no team_id; the shared cloud_id 7 alone makes it a duplicate.
    if (c.setup == duplicate) Harness::write(w.ws / "Beta" / "_project.md", "---\nstatus: active\ncloud_id: 7\n---\n");
    if (c.setup == trash_is_file) Harness::write(w.ws / ".trash", "");

    FakePortal portal;
    if (c.token_error) portal.token = err(*c.token_error);
    else if (!c.signed_in) portal.token = std::optional<std::string>();
    if (!c.retire_error.empty()) portal.retire_answer = err(c.retire_error);
    bool in_place_at_retire = false;
    portal.during_retire = [&](const stdfs::path& project) {
      // Folder and database must both be untouched while the portal is asked, so that a refusal
      // loses nothing.
      in_place_at_retire = fs::is_file(project / "_project.md") && fs::exists(db);
      // The real retirement drops the binding keys.
      Harness::write(project / "_project.md", "---\nstatus: active\n---\n");
      if (c.setup == trash_breaks_during_retire) {
        stdfs::remove_all(w.ws / ".trash");
        Harness::write(w.ws / ".trash", "");
      }
    };
    use_portal(w.h, portal);

    std::error_code os;
    CommandResult r = w.h.call("delete_project", w.args(alpha, true, c.local));
    // Repeats the failing step to get the system's text for "@os". In the other setups os stays
    // empty and is not used.
    if (c.setup == trash_is_file || c.setup == trash_breaks_during_retire)
      stdfs::create_directories(w.ws / ".trash", os);
    std::string expect = c.error;
    if (auto at = expect.find("@os"); at != std::string::npos) expect.replace(at, 3, errno_text(os));
    if (expect.empty()) {
      EXPECT_TRUE(r.ok) << r.error;
    } else {
      EXPECT_EQ(r.error, expect);
    }
    EXPECT_EQ(portal.calls, c.calls);
    // Two calls mean that retire was reached, so during_retire has run and set the flag.
    if (portal.calls.size() == 2) {
      EXPECT_TRUE(in_place_at_retire);
    }
    // Folder and database share one fate: both go or both stay.
    EXPECT_EQ(fs::exists(alpha), !c.moved);
    EXPECT_EQ(fs::exists(db), !c.moved);
    EXPECT_EQ(fs::is_dir(w.ws / ".trash" / "Alpha-1700000000"), c.moved);
    EXPECT_EQ(w.changed(), c.event ? 1u : 0u);
    // In the other setups .trash may be a file or is not looked at, so trash_made counts for plain
    // rows only.
    if (c.setup == plain) {
      EXPECT_EQ(fs::is_dir(w.ws / ".trash"), c.trash_made);
    }
  }
}

TEST(Deletion, HoldsTheProjectLockAcrossRetirement) {
  Workspace w;
  stdfs::path alpha = w.h.make_project(w.ws, "Alpha");
  // The page names the project through a linked spelling of the workspace;
  // a synchronisation naming the real folder must still wait.
  stdfs::create_symlink(w.ws, w.h.root() / "wslink");
  w.h.ok("set_workspace", {{"path", (w.h.root() / "wslink").string()}});

  FakePortal portal;
  bool held = false;
  portal.during_retire = [&](const stdfs::path&) {
    auto lock = team_lock::lock_for(w.h.app(), alpha);
    // Tried from a fresh thread, because a try on a thread that may already own the lock would
    // prove nothing. get() waits for the answer while the retirement is still running, and a try
    // that succeeds is undone at once so the lock is not left taken.
    held = !std::async(std::launch::async, [&] {
              bool got = lock->try_lock();
              if (got) lock->unlock();
              return got;
            }).get();
  };
  use_portal(w.h, portal);
  w.h.ok("delete_project", w.args(w.h.root() / "wslink" / "Alpha", true, true));
  EXPECT_TRUE(held);
  EXPECT_TRUE(fs::is_dir(w.ws / ".trash" / "Alpha-1700000000"));
  // Released on the way out.
  EXPECT_TRUE(team_lock::lock_for(w.h.app(), alpha)->try_lock());
  // The check above took the lock, so it has to be given back.
  team_lock::lock_for(w.h.app(), alpha)->unlock();
}

}  // namespace
}  // namespace qvx::deletion
