// The executors of a team-project pass against the fake portal's team
// store: transfers, conflicts, the trash, and writes that must never leave
// the project folder or replace a file changed since the walk.
#include "sync/vemble/exec.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sync/vemble/world.h"
#include "util/hash.h"

namespace qvx::sync::vemble {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::BlobFault;
using qvx::testing::Harness;
using qvx::testing::TeamWorld;

constexpr int kPid = 4242;

std::string b3(const std::string& s) { return hash::blake3_hex(s); }

class VembleExec : public ::testing::Test {
 protected:
  void SetUp() override {
    id = w.store().create_project(TeamWorld::kTeam, "Alpha");
    project = w.ws / "Alpha";
    stdfs::create_directories(project);
  }

  // What a pass knows just before it executes: the walk, then the
  // manifest answer for what the walk listed.
  void look() {
    local.clear();
    server.clear();
    auto walked = walk_project(project);
    ASSERT_TRUE(walked.ok()) << walked.error();
    ManifestReq req{id, "Alpha", "team", {}};
    for (const auto& f : walked->files) {
      local[f.rel_path] = f;
      req.files.push_back({f.rel_path, f.hash, f.size, f.mtime});
    }
    auto m = client.vemble_manifest(req);
    ASSERT_TRUE(m.ok()) << m.error();
    for (const auto& f : m->server) server[f.rel_path] = f;
  }

  ExecContext ctx() { return ExecContext{client, project, id, server, local, [this] { return now; }, kPid}; }

  static Action action(ActionKind kind, const std::string& rel, const std::string& server_hash = "") {
    Action a;
    a.kind = kind;
    a.rel_path = rel;
    a.server_hash = server_hash;
    return a;
  }
  static Action upload(const std::string& rel, std::optional<std::string> base, bool counts_as_conflict = false) {
    Action a = action(ActionKind::Upload, rel);
    a.base_hash = std::move(base);
    a.counts_as_conflict = counts_as_conflict;
    return a;
  }

  static std::string counts(const ExecOutcome& o) {
    return "u" + std::to_string(o.uploaded) + " d" + std::to_string(o.downloaded) + " x" + std::to_string(o.deleted) +
           " c" + std::to_string(o.conflicts);
  }

  TeamWorld w;
  TeamPortal client = w.client();
  int64_t id = 0;
  stdfs::path project;
  ServerFiles server;
  LocalFiles local;
  int64_t now = kNow;
};

TEST_F(VembleExec, UploadsAreConfirmedOrConflictWithThePortalsVersion) {
  Harness::write(project / "new.md", "new");
  Harness::write(project / "over.md", "over, edited here");
  Harness::write(project / "lost.md", "lost on the portal");
  Harness::write(project / "stale.md", "mine");
  const std::string v1 = w.store().put_file(id, "stale.md", "v1");
  look();
  const std::string v2 = w.store().put_file(id, "stale.md", "v2");  // a teammate was quicker

  auto fresh = exec_upload(ctx(), upload("new.md", std::nullopt));
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh->upsert, std::make_pair(std::string("new.md"), b3("new")));
  EXPECT_EQ(counts(*fresh), "u1 d0 x0 c0");
  EXPECT_EQ(w.store().file_bytes(id, "new.md"), "new");

  // Over a deletion mark or a lost copy: uploaded, and counted a conflict.
  auto over = exec_upload(ctx(), upload("over.md", std::nullopt, true));
  ASSERT_TRUE(over.ok()) << over.error();
  EXPECT_EQ(counts(*over), "u1 d0 x0 c1");

  // 409 naming the newer hash: the manifest's version goes beside the file
  // under that hash; the base and the local file stay.
  auto stale = exec_upload(ctx(), upload("stale.md", v1));
  ASSERT_TRUE(stale.ok()) << stale.error();
  EXPECT_EQ(counts(*stale), "u0 d0 x0 c1");
  EXPECT_FALSE(stale->upsert || stale->remove);
  EXPECT_EQ(Harness::read(project / ("stale.conflict-" + v2.substr(0, 8) + ".md")), "v1");
  EXPECT_EQ(Harness::read(project / "stale.md"), "mine");

  // 409 naming no hash (the portal has no copy to name): no copy.
  auto unnamed = exec_upload(ctx(), upload("lost.md", b3("gone")));
  ASSERT_TRUE(unnamed.ok()) << unnamed.error();
  EXPECT_EQ(counts(*unnamed), "u0 d0 x0 c1");
  EXPECT_EQ(TeamWorld::named(project, "lost.conflict-"), std::vector<std::string>{});

  // A deletion: done while the portal holds the agreed hash, 409 after.
  w.store().put_file(id, "old.md", "old");
  look();
  auto conflicted = exec_delete_remote(ctx(), action(ActionKind::DeleteRemote, "old.md", b3("older")));
  ASSERT_TRUE(conflicted.ok()) << conflicted.error();
  EXPECT_EQ(counts(*conflicted), "u0 d0 x0 c1");
  EXPECT_EQ(Harness::read(project / ("old.conflict-" + b3("old").substr(0, 8) + ".md")), "old");
  auto deleted = exec_delete_remote(ctx(), action(ActionKind::DeleteRemote, "old.md", b3("old")));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(deleted->remove, "old.md");
  EXPECT_EQ(counts(*deleted), "u0 d0 x1 c0");
  EXPECT_TRUE(w.store().file_deleted(id, "old.md"));

  // No upload address: the action fails and nothing is sent.
  server["new.md"].put_url.reset();
  EXPECT_EQ(exec_upload(ctx(), upload("new.md", b3("new"))).error(), "server returned no putUrl");
}

TEST_F(VembleExec, AnUploadSendsTheBytesOfNowWithTheWalkedSizeAndMtime) {
  Harness::write(project / "a.md", "walked");
  look();
  const LocalFile walked = local["a.md"];
  Harness::write(project / "a.md", "edited after the walk, longer");
  auto up = exec_upload(ctx(), upload("a.md", std::nullopt));
  ASSERT_TRUE(up.ok()) << up.error();
  EXPECT_EQ(w.store().file_bytes(id, "a.md"), "edited after the walk, longer");
  EXPECT_EQ(up->upsert->second, b3("edited after the walk, longer"));
  const auto confirm = json::parse(w.portal().hits_on("/api/v1/vemblespace/sync/projects/" + std::to_string(id) + "/files").back().body);
  EXPECT_EQ(confirm["contentHash"], b3("edited after the walk, longer"));
  EXPECT_EQ(confirm["size"], walked.size);
  EXPECT_EQ(confirm["mtime"], walked.mtime);
}

TEST_F(VembleExec, DownloadsNeedAnAddressAndAHash) {
  const std::string h = w.store().put_file(id, "a.md", "team");
  const std::string url = w.store().get_url(id, "a.md");
  struct Case {
    const char* what;
    std::optional<std::string> hash, get_url;
  } cases[] = {{"no getUrl", h, std::nullopt}, {"no serverHash", std::nullopt, url}};
  for (const auto& c : cases) {
    server["a.md"] = ServerFile{"a.md", c.hash, false, c.get_url, std::nullopt, std::nullopt};
    auto got = exec_download(ctx(), action(ActionKind::Download, "a.md", h));
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    EXPECT_FALSE(got->upsert || got->remove) << c.what;
    EXPECT_EQ(counts(*got), "u0 d0 x0 c0") << c.what;
  }
  EXPECT_EQ(TeamWorld::tree(project), std::vector<std::string>{});
  for (const auto& hit : w.portal().hits()) EXPECT_FALSE(hit.path.starts_with("/presigned/")) << hit.path;
}

TEST_F(VembleExec, ACorruptOrCutDownloadFailsAndLeavesTheFile) {
  struct Case {
    BlobFault fault;
    const char* what;
  } cases[] = {{BlobFault::wrong_bytes, "checksum mismatch"}, {BlobFault::cut_body, ""}};
  for (const auto& c : cases) {
    Harness::write(project / "docs" / "a.md", "mine");
    w.store().put_file(id, "docs/a.md", "team version");
    w.store().fault_on_get(id, "docs/a.md", c.fault);
    look();
    auto got = exec_download(ctx(), action(ActionKind::Download, "docs/a.md", b3("team version")));
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find(c.what), std::string::npos) << got.error();
    // A presigned address is a credential: never in an error text.
    EXPECT_EQ(got.error().find("presigned"), std::string::npos) << got.error();
    EXPECT_EQ(got.error().find("sig="), std::string::npos) << got.error();
    EXPECT_EQ(Harness::read(project / "docs" / "a.md"), "mine");
    EXPECT_EQ(TeamWorld::tree(project / "docs"), std::vector<std::string>{"a.md"});  // no staged leftovers
  }
}

TEST_F(VembleExec, AFileChangedSinceTheWalkIsKeptAndTheTeamsVersionGoesBeside) {
  Harness::write(project / "a.md", "as walked");
  const std::string team = w.store().put_file(id, "a.md", "team");
  const std::string fresh = w.store().put_file(id, "b.md", "team b");
  look();
  Harness::write(project / "a.md", "edited meanwhile");
  Harness::write(project / "b.md", "appeared meanwhile");

  auto a = exec_download(ctx(), action(ActionKind::Download, "a.md", team));
  ASSERT_TRUE(a.ok()) << a.error();
  auto b = exec_download(ctx(), action(ActionKind::Download, "b.md", fresh));
  ASSERT_TRUE(b.ok()) << b.error();
  for (const auto* o : {&*a, &*b}) {
    EXPECT_EQ(counts(*o), "u0 d0 x0 c1");
    EXPECT_FALSE(o->upsert);  // the next pass plans from the old base again
  }
  EXPECT_EQ(Harness::read(project / "a.md"), "edited meanwhile");
  EXPECT_EQ(Harness::read(project / ("a.conflict-" + team.substr(0, 8) + ".md")), "team");
  EXPECT_EQ(Harness::read(project / "b.md"), "appeared meanwhile");
  EXPECT_EQ(Harness::read(project / ("b.conflict-" + fresh.substr(0, 8) + ".md")), "team b");

  // A file still as walked is replaced, and the base takes the server hash.
  look();
  auto again = exec_download(ctx(), action(ActionKind::Download, "a.md", team));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(counts(*again), "u0 d1 x0 c0");
  EXPECT_EQ(again->upsert, std::make_pair(std::string("a.md"), team));
  EXPECT_EQ(Harness::read(project / "a.md"), "team");
}

TEST_F(VembleExec, ALinkPlantedAsAFolderFailsTheActionAndNothingIsWrittenOutside) {
  const stdfs::path outside = w.h.root() / "outside";
  stdfs::create_directories(outside);
  stdfs::create_directory_symlink(outside, project / "docs");
  const std::string h = w.store().put_file(id, "docs/plan.md", "team plan");
  look();
  Harness::write(project / "x.md", "x");
  local["docs/plan.md"] = LocalFile{"docs/plan.md", b3("old"), 3, 1};
  const std::string link_error = "docs: symbolic link in the way";

  auto down = exec_download(ctx(), action(ActionKind::Download, "docs/plan.md", h));
  EXPECT_EQ(down.error(), link_error);
  auto restore = exec_conflict_delete(ctx(), action(ActionKind::ConflictDelete, "docs/plan.md", h));
  EXPECT_EQ(restore.error(), link_error);
  auto copy = write_conflict_copy(ctx(), "docs/plan.md", h);
  EXPECT_EQ(copy.error(), link_error);
  // Deleting through the link moves nothing.
  Harness::write(outside / "plan.md", "not the project's");
  auto del = exec_delete_local(ctx(), action(ActionKind::DeleteLocal, "docs/plan.md"));
  EXPECT_EQ(del.error(), "trash move failed (plik nie został skasowany): " + link_error);
  EXPECT_EQ(TeamWorld::tree(outside), std::vector<std::string>{"plan.md"});

  // A file swapped for a link leading out after the walk is not sent.
  Harness::write(outside / "id_rsa", "private key");
  look();
  stdfs::remove(project / "x.md");
  stdfs::create_symlink(outside / "id_rsa", project / "x.md");
  EXPECT_EQ(exec_upload(ctx(), upload("x.md", std::nullopt)).error(), "link outside the project");
  EXPECT_FALSE(w.store().file_hash(id, "x.md"));
  stdfs::remove(project / "x.md");
  Harness::write(project / "x.md", "x");
  stdfs::remove(outside / "id_rsa");

  // A trash that leads outside keeps the file where it is.
  stdfs::create_directory_symlink(outside, project / ".quorvance");
  auto trashed = exec_delete_local(ctx(), action(ActionKind::DeleteLocal, "x.md"));
  EXPECT_EQ(trashed.error(), "trash mkdir failed (plik nie został skasowany): .quorvance: symbolic link in the way");
  EXPECT_EQ(Harness::read(project / "x.md"), "x");
  EXPECT_EQ(TeamWorld::tree(outside), std::vector<std::string>{"plan.md"});
}

TEST_F(VembleExec, LocalDeletionsMoveIntoTheTrashAndNeverReplaceAnEarlierOne) {
  auto gone = exec_delete_local(ctx(), action(ActionKind::DeleteLocal, "docs/never.md"));
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_EQ(gone->remove, "docs/never.md");
  EXPECT_EQ(counts(*gone), "u0 d0 x0 c0");

  // The same path deleted three times within one second.
  const std::string trash = ".quorvance/trash/" + std::to_string(kNow) + "/docs/";
  for (const char* version : {"first", "second", "third"}) {
    Harness::write(project / "docs" / "a.md", version);
    look();
    auto del = exec_delete_local(ctx(), action(ActionKind::DeleteLocal, "docs/a.md"));
    ASSERT_TRUE(del.ok()) << del.error();
    EXPECT_EQ(del->remove, "docs/a.md");
    EXPECT_EQ(counts(*del), "u0 d0 x1 c0");
    EXPECT_FALSE(stdfs::exists(project / "docs" / "a.md"));
  }
  EXPECT_EQ(Harness::read(project / (trash + "a.md")), "first");
  EXPECT_EQ(Harness::read(project / (trash + "a.md.4242")), "second");
  EXPECT_EQ(Harness::read(project / (trash + "a.md.4242.2")), "third");
  // A second later: a folder of its own. Before 1970: folder 0.
  now = kNow + 1;
  Harness::write(project / "docs" / "a.md", "fourth");
  look();
  ASSERT_TRUE(exec_delete_local(ctx(), action(ActionKind::DeleteLocal, "docs/a.md")).ok());
  EXPECT_EQ(Harness::read(project / ".quorvance/trash" / std::to_string(kNow + 1) / "docs/a.md"), "fourth");
  now = -5;
  Harness::write(project / "b.md", "b");
  look();
  ASSERT_TRUE(exec_delete_local(ctx(), action(ActionKind::DeleteLocal, "b.md")).ok());
  EXPECT_EQ(Harness::read(project / ".quorvance/trash/0/b.md"), "b");
}

TEST_F(VembleExec, ARestoreBringsTheTeamsVersionBackAndTheNextPlanIsANoop) {
  const std::string h = w.store().put_file(id, "docs/a.md", "team edit");
  auto db = open_vemble_db(project);
  ASSERT_TRUE(db.ok()) << db.error();
  SyncReport report;
  ExecOutcome agreed;
  agreed.upsert = std::make_pair(std::string("docs/a.md"), b3("before"));
  ASSERT_TRUE(apply_outcome(**db, report, agreed).ok());
  look();

  auto base = remote_all(**db);
  auto plan = plan_actions({}, server_hashes({server["docs/a.md"]}), *base);
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_EQ(plan[0].kind, ActionKind::ConflictDelete);
  auto restored = exec_action(ctx(), plan[0]);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(counts(*restored), "u0 d0 x0 c1");
  ASSERT_TRUE(apply_outcome(**db, report, *restored).ok());
  EXPECT_EQ(Harness::read(project / "docs" / "a.md"), "team edit");

  look();
  std::map<std::string, std::string> hashes;
  for (const auto& [rel, f] : local) hashes[rel] = f.hash;
  auto next = plan_actions(hashes, server_hashes({server["docs/a.md"]}), *remote_all(**db));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].kind, ActionKind::Noop);

  // Without an address the restore only counts the conflict.
  server["docs/a.md"].get_url.reset();
  auto counted = exec_conflict_delete(ctx(), action(ActionKind::ConflictDelete, "docs/a.md", h));
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counts(*counted), "u0 d0 x0 c1");
  EXPECT_FALSE(counted->upsert);
}

// A file saved while the pass applies a teammate's deletion is the newer
// version: it stays (the next pass uploads it over the deletion), and so
// does a file that appeared where the walk found none.
TEST_F(VembleExec, AFileSavedSinceTheWalkWinsOverTheDeletion) {
  Harness::write(project / "gone.md", "as walked");
  look();
  Harness::write(project / "gone.md", "saved during the pass");
  Harness::write(project / "docs" / "new.md", "created during the pass");
  for (const char* rel : {"gone.md", "docs/new.md"}) {
    auto del = exec_delete_local(ctx(), action(ActionKind::DeleteLocal, rel));
    ASSERT_TRUE(del.ok()) << rel << ": " << del.error();
    EXPECT_FALSE(del->upsert || del->remove) << rel;  // the base row stays for the next plan
    EXPECT_EQ(counts(*del), "u0 d0 x0 c0") << rel;
  }
  EXPECT_EQ(Harness::read(project / "gone.md"), "saved during the pass");
  EXPECT_EQ(Harness::read(project / "docs" / "new.md"), "created during the pass");
  EXPECT_FALSE(stdfs::exists(project / ".quorvance" / "trash"));
}

// A conflict copy may hold the user's merge of both texts: a later copy
// of the same name never replaces other bytes, and the same version is not
// written twice.
TEST_F(VembleExec, AConflictCopyNeverReplacesOtherBytes) {
  Harness::write(project / "docs" / "plan.md", "mine");
  const std::string team = w.store().put_file(id, "docs/plan.md", "team");
  look();
  const std::string copy = "plan.conflict-" + team.substr(0, 8);
  Harness::write(project / "docs" / (copy + ".md"), "merged by hand");
  ASSERT_TRUE(write_conflict_copy(ctx(), "docs/plan.md", team).ok());
  ASSERT_TRUE(write_conflict_copy(ctx(), "docs/plan.md", team).ok());
  // A download meeting a file edited since the walk puts its copy beside
  // the same way.
  Harness::write(project / "docs" / "plan.md", "edited after the walk");
  auto down = exec_download(ctx(), action(ActionKind::Download, "docs/plan.md", team));
  ASSERT_TRUE(down.ok()) << down.error();
  EXPECT_EQ(counts(*down), "u0 d0 x0 c1");
  EXPECT_EQ(TeamWorld::tree(project / "docs"),
            (std::vector<std::string>{copy + "-2.md", copy + ".md", "plan.md"}));
  EXPECT_EQ(Harness::read(project / "docs" / (copy + ".md")), "merged by hand");
  EXPECT_EQ(Harness::read(project / "docs" / (copy + "-2.md")), "team");
  EXPECT_EQ(Harness::read(project / "docs" / "plan.md"), "edited after the walk");
}

// The local side of a conflict goes to the portal only once the team's
// version is safe beside it.
TEST_F(VembleExec, AConflictUploadsOnlyWithTheTeamsVersionBeside) {
  Harness::write(project / "plan.md", "mine");
  const std::string team = w.store().put_file(id, "plan.md", "team");
  look();
  server["plan.md"].get_url.reset();
  auto held = exec_conflict(ctx(), action(ActionKind::Conflict, "plan.md", team));
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_EQ(counts(*held), "u0 d0 x0 c1");
  EXPECT_EQ(w.store().file_bytes(id, "plan.md"), "team");

  look();
  auto sent = exec_conflict(ctx(), action(ActionKind::Conflict, "plan.md", team));
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(counts(*sent), "u1 d0 x0 c1");
  EXPECT_EQ(sent->upsert, std::make_pair(std::string("plan.md"), b3("mine")));
  EXPECT_EQ(w.store().file_bytes(id, "plan.md"), "mine");
  EXPECT_EQ(Harness::read(project / ("plan.conflict-" + team.substr(0, 8) + ".md")), "team");
}

// The team's version cannot be fetched for the copy (cut off, corrupt):
// nothing is sent, and the action fails, so the pass does not report our
// version as synchronised; the next pass tries again.
TEST_F(VembleExec, AConflictWhoseCopyFailsIsAnErrorAndSendsNothing) {
  for (BlobFault fault : {BlobFault::cut_body, BlobFault::wrong_bytes}) {
    Harness::write(project / "plan.md", "mine");
    const std::string team = w.store().put_file(id, "plan.md", "team");
    w.store().fault_on_get(id, "plan.md", fault);
    look();
    auto got = exec_conflict(ctx(), action(ActionKind::Conflict, "plan.md", team));
    EXPECT_FALSE(got.ok()) << counts(*got);
    EXPECT_EQ(w.store().file_bytes(id, "plan.md"), "team");
    EXPECT_EQ(TeamWorld::tree(project), std::vector<std::string>{"plan.md"});
    w.store().fault_on_get(id, "plan.md", BlobFault::none);
  }
}

}  // namespace
}  // namespace qvx::sync::vemble
