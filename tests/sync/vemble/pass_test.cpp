// One synchronisation pass of a team project against the fake portal's team
// store, and the vemble_sync command's checks through the harness.
#include "sync/vemble/pass.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "auth/backend.h"
#include "auth/keychain.h"
#include "curation/returns.h"
#include "sync/vemble/world.h"
#include "util/hash.h"

namespace qvx::sync::vemble {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;
using qvx::testing::TeamWorld;

constexpr int64_t kTeam = TeamWorld::kTeam;

// One line per report, so a failed comparison shows the four numbers at once: two uploads and
// nothing else read "u2 d0 x0 c0". The error list is left out, so a test that cares about errors
// must check it separately.
std::string counts(const SyncReport& r) {
  return "u" + std::to_string(r.uploaded) + " d" + std::to_string(r.downloaded) + " x" + std::to_string(r.deleted) +
         " c" + std::to_string(r.conflicts);
}

// Counts the requests for file contents by their path prefix alone, whatever their method. The
// portal's list keeps growing during a test, so a test that has already run a pass must compare
// with an earlier count instead of zero.
size_t transfers() {
  size_t n = 0;
  for (const auto& hit : TeamWorld::portal().hits()) n += hit.path.starts_with("/presigned/");
  return n;
}

class VemblePass : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sharing makes a portal request of its own and leaves a _project.md that no pass has sent
    // yet. That is why a first pass here reports one upload more than the files a test writes.
    id = w.share(w.ws, "Alpha");
    project = w.ws / "Alpha";
  }
  Result<SyncReport> pass() { return sync_project(client, project, kTeam); }

  // Must stay declared before the client, whose initialiser calls w.client(): members are built in
  // declaration order and destroyed in reverse.
  TeamWorld w;
  TeamPortal client = w.client();
  int64_t id = 0;
  stdfs::path project;
};

TEST(VemblePassEligibility, ProjectsNotSharedWithTheSelectedTeamGiveAnEmptyReportWithoutARequest) {
  // Built here and not through the fixture, whose SetUp shares a project and so reaches the
  // portal: the check at the end needs a hit list that is empty from the start.
  TeamWorld w;
  struct Case {
    const char* what;
    std::string frontmatter;
    std::optional<int64_t> selected;
  } cases[] = {
      {"archived", "status: archived\nsharing: team\nteam_id: 7\ncloud_id: 5\n", kTeam},
      {"private", "sharing: private\nteam_id: 7\ncloud_id: 5\n", kTeam},
      {"no sharing", "team_id: 7\ncloud_id: 5\n", kTeam},
      {"no team_id", "sharing: team\ncloud_id: 5\n", kTeam},
      {"no team selected", "sharing: team\nteam_id: 7\ncloud_id: 5\n", std::nullopt},
      {"another team", "sharing: team\nteam_id: 8\ncloud_id: 5\n", kTeam},
      {"no cloud_id", "sharing: team\nteam_id: 7\n", kTeam},
  };
  for (const auto& c : cases) {
    const stdfs::path p = w.ws / c.what;
    // Each case breaks one condition and keeps the others right, so a dropped check shows up under
    // its own name. The a.md beside it gives a pass that wrongly went ahead something to upload.
    Harness::write(p / "_project.md", "---\n" + c.frontmatter + "---\n");
    Harness::write(p / "a.md", "a");
    auto r = sync_project(w.client(), p, c.selected);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(r->to_json().dump(), R"({"uploaded":0,"downloaded":0,"deleted":0,"conflicts":0,"errors":[]})") << c.what;
  }
  EXPECT_TRUE(w.portal().hits().empty());
}

TEST_F(VemblePass, ANotFoundManifestMarksNoAccessUntilTheNextAnswer) {
  Harness::write(project / "a.md", "a");
  // The statuses are used up one per manifest request: the first pass meets 404, the second 429,
  // the third a normal answer.
  w.store().fail_manifest({404, 429});
  auto denied = pass();
  // A 404 for the manifest is not an error of the pass: it returns an empty report and leaves a
  // marker in the project.
  ASSERT_TRUE(denied.ok()) << denied.error();
  EXPECT_EQ(counts(*denied), "u0 d0 x0 c0");
  EXPECT_TRUE(read_project_no_access(project));
  // A rate limit says nothing about access, so this pass fails and the marker must survive it.
  // Only a manifest that really arrives takes it away.
  EXPECT_EQ(pass().error(), "RateLimited");
  EXPECT_TRUE(read_project_no_access(project));
  auto back = pass();
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(counts(*back), "u2 d0 x0 c0");  // _project.md and a.md
  EXPECT_FALSE(read_project_no_access(project));
}

TEST_F(VemblePass, AMovedProjectIsMarkedAndNothingTravels) {
  Harness::write(project / "a.md", "changed here");
  ASSERT_TRUE(client.retire_remote_project(id).ok());
  // The second round shows that the state is stable: a pass over a project already marked as moved
  // gives the same empty report and keeps the marker.
  for (int i = 0; i < 2; ++i) {
    auto r = pass();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(counts(*r), "u0 d0 x0 c0");
    EXPECT_TRUE(read_project_moved(project));
  }
  // The local a.md was never uploaded, so a pass that went beyond the moved answer would have had
  // a transfer to make.
  EXPECT_EQ(transfers(), 0u);
}

TEST_F(VemblePass, TheOwnerMarkerFollowsTheAnswerThatNamesOne) {
  ASSERT_TRUE(mark_project_owner(project, 5).ok());
  // Shared through the store without an owner: the marker stays.
  const int64_t ownerless = w.store().create_project(kTeam, "Beta", std::nullopt);
  const stdfs::path beta = w.h.make_project(w.ws, "Beta");
  // Bound by hand to the project made in the store, because w.share would create another one and
  // this case needs the project that has no owner.
  Harness::write(beta / "_project.md", project_md_with_cloud_binding(Harness::read(beta / "_project.md"), kTeam, ownerless));
  ASSERT_TRUE(mark_project_owner(beta, 5).ok());
  ASSERT_TRUE(sync_project(client, beta, kTeam).ok());
  EXPECT_EQ(read_project_owner(beta), 5);
  // Alpha also started with owner 5, but its answer names an owner, so the same kind of pass
  // overwrites the marker that Beta kept.
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(read_project_owner(project), 1);  // the store's default owner
}

TEST_F(VemblePass, AFailedActionIsOneErrorAndThePassGoesOn) {
  Harness::write(project / "a.md", "mine");
  w.store().put_file(id, "b.md", "theirs");
  // A later entry for a.md without an upload address wins over the store's.
  w.store().plant_entry(id, json{{"relPath", "a.md"}});
  auto r = pass();
  ASSERT_TRUE(r.ok()) << r.error();
  // The plan lists a.md before b.md, so the download of b.md shows that an upload refused for want
  // of an address does not end the pass.
  EXPECT_EQ(r->downloaded, 1u);
  EXPECT_EQ(r->errors, std::vector<std::string>{"a.md: server returned no putUrl"});
  EXPECT_EQ(Harness::read(project / "b.md"), "theirs");
  EXPECT_FALSE(w.store().file_hash(id, "a.md"));
}

TEST_F(VemblePass, RefusedPortalEntriesAreNamedAndLeftAlone) {
  Harness::write(project / "a.md", "v1");
  // Agrees on v1 first. With a base row in place, the edit below would count as a plain local
  // change and be uploaded if the portal's entry were readable.
  ASSERT_TRUE(pass().ok());
  Harness::write(project / "a.md", "v2, not to be sent while the portal's entry is unreadable");
  // "zz" is not 64 lowercase hex digits. Reading such an entry as a missing file would plan an
  // upload over the team's copy, so the path has to be left out of the plan altogether.
  w.store().plant_entry(id, json{{"relPath", "a.md"}, {"serverHash", "zz"}});
  // The hash has a valid form and there is a download address, so the path rule is what keeps this
  // entry from being written into a dot folder.
  w.store().plant_entry(id, json{{"relPath", ".claude/settings.json"}, {"serverHash", std::string(64, 'a')},
                                 {"getUrl", w.store().presign("GET", "b1")}});
  // The first pass already moved file contents, so the count is compared with this value and not
  // with zero.
  const size_t before = transfers();
  ::testing::internal::CaptureStderr();
  auto r = pass();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  // The refusals come in the order the entries were planted; in byte order ".claude" would stand
  // before "a.md".
  EXPECT_EQ(r->errors, (std::vector<std::string>{"a.md: invalid server hash", ".claude/settings.json: unsafe path"}));
  EXPECT_EQ(counts(*r), "u0 d0 x0 c0");
  EXPECT_EQ(transfers(), before);
  EXPECT_FALSE(stdfs::exists(project / ".claude"));
  EXPECT_EQ(w.store().file_bytes(id, "a.md"), "v1");
  EXPECT_NE(log.find("[vemble] sync project='Alpha' (cloud_id=" + std::to_string(id) + ", 2 local files)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("sig="), std::string::npos) << log;
}

TEST_F(VemblePass, TransferFailuresNameThePathNeverTheAddress) {
  // Stored in the order cut.md, bad.md, while the errors below are expected in the plan's byte
  // order, bad.md first.
  w.store().put_file(id, "cut.md", "a long enough body to be cut in half");
  w.store().fault_on_get(id, "cut.md", testing::BlobFault::cut_body);
  w.store().put_file(id, "bad.md", "tampered on the way");
  w.store().fault_on_get(id, "bad.md", testing::BlobFault::wrong_bytes);
  ::testing::internal::CaptureStderr();
  auto r = pass();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->errors.size(), 2u);
  EXPECT_TRUE(r->errors[0].starts_with("bad.md: checksum mismatch")) << r->errors[0];
  EXPECT_TRUE(r->errors[1].starts_with("cut.md: ")) << r->errors[1];
  // Presigned addresses carry their own signature, so neither the report, which the user sees, nor
  // the log may quote one, even when the transfer itself is what failed.
  for (const auto& text : {r->errors[0], r->errors[1], log}) {
    EXPECT_EQ(text.find("presigned"), std::string::npos) << text;
    EXPECT_EQ(text.find("sig="), std::string::npos) << text;
  }
  // A corrupt download is never recorded as agreed: the next pass tries again.
  EXPECT_FALSE(stdfs::exists(project / "cut.md") || stdfs::exists(project / "bad.md"));
  // The faults are still set, so both paths must fail again. Had the first pass written a base row
  // for a file it never saved, this one would see "deleted here" and plan to delete the team's
  // copy.
  auto again = pass();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->errors.size(), 2u);
}

// A download that goes quiet past the transfer time-out fails the path,
// not the pass, and leaves nothing half-written; the next pass gets it.
TEST_F(VemblePass, AStalledDownloadIsReportedAndTheNextPassGetsIt) {
  w.store().put_file(id, "stall.md", "bytes that arrive one and then no more");
  w.store().put_file(id, "ok.md", "fine");
  w.store().fault_on_get(id, "stall.md", testing::BlobFault::stall, 400);
  // A copy of the world's options with a shorter transfer limit, which has to run out while the
  // portal is still stalling. The fixture's own client is left alone; both passes of this test use
  // the impatient one.
  http::Options impatient = w.quick;
  impatient.transfer_timeout = std::chrono::milliseconds(100);
  const auto quick = *TeamPortal::create(w.portal().url(), "tok", kTeam, impatient);
  auto r = sync_project(quick, project, kTeam);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->errors.size(), 1u);
  EXPECT_TRUE(r->errors[0].starts_with("stall.md: ")) << r->errors[0];
  EXPECT_EQ(counts(*r), "u1 d1 x0 c0");  // _project.md up, ok.md down
  EXPECT_FALSE(stdfs::exists(project / "stall.md"));
  // Looks for the temporary name a download is written under, so that an abandoned transfer leaves
  // neither the final file nor its partial one.
  EXPECT_EQ(TeamWorld::named(project, ".download"), std::vector<std::string>{});

  w.store().fault_on_get(id, "stall.md", testing::BlobFault::none);
  auto again = sync_project(quick, project, kTeam);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->errors, std::vector<std::string>{});
  // _project.md and ok.md were agreed by the first pass despite its error, so only stall.md is
  // left to move.
  EXPECT_EQ(counts(*again), "u0 d1 x0 c0");
  EXPECT_EQ(Harness::read(project / "stall.md"), "bytes that arrive one and then no more");
}

TEST_F(VemblePass, CuratorReturnsReachTheReturnsFile) {
  w.store().set_curation(id, json::parse(R"({"returned":[{"kind":"fact","relPath":"knowledge/a.md",
      "reason":"too vague","at":"2024-05-01T10:00:00Z"}]})"));
  ASSERT_TRUE(pass().ok());
  // The file holds the bare array of returns, without the "returned" key that wraps it in the
  // portal's answer.
  auto stored = json::parse(Harness::read(curation::returned_path(project)));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["relPath"], "knowledge/a.md");
  EXPECT_EQ(stored[0]["reason"], "too vague");
  // No returns in the next answer: the list goes.
  w.store().set_curation(id, nullptr);
  ASSERT_TRUE(pass().ok());
  EXPECT_FALSE(stdfs::exists(curation::returned_path(project)));
}

TEST(VembleBootstrap, DownloadsWhatThePortalHoldsAndListsWhatFailed) {
  TeamWorld w;
  const int64_t id = w.store().create_project(kTeam, "Alpha", 42);
  w.store().put_file(id, "_project.md", "---\nsharing: team\n---\n");
  w.store().put_file(id, "docs/a.md", "a");
  w.store().put_file(id, "bad.md", "b");
  w.store().fault_on_get(id, "bad.md", testing::BlobFault::wrong_bytes);
  w.store().put_file(id, "gone.md", "g");
  w.store().delete_file(id, "gone.md");
  // An entry with an address but no hash cannot be verified. It is neither downloaded nor
  // reported, as the two errors expected below show; gone.md, a deletion mark, is passed over in
  // the same way.
  w.store().plant_entry(id, json{{"relPath", "nohash.md"}, {"getUrl", w.store().get_url(id, "docs/a.md")}});
  // Hash and address both fit the bytes of docs/a.md, so the download would succeed: the path
  // check alone stops a file from landing outside the folder.
  w.store().plant_entry(id, json{{"relPath", "../escape.md"}, {"serverHash", hash::blake3_hex("a")},
                                 {"getUrl", w.store().get_url(id, "docs/a.md")}});
  const stdfs::path dir = w.ws / "Alpha";
  stdfs::create_directories(dir);

  auto r = bootstrap_project(w.client(), dir, id);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->downloaded, 2u);
  ASSERT_EQ(r->errors.size(), 2u);
  EXPECT_EQ(r->errors[0], "../escape.md: unsafe path");
  EXPECT_TRUE(r->errors[1].starts_with("bad.md: checksum mismatch")) << r->errors[1];
  EXPECT_EQ(TeamWorld::tree(dir), (std::vector<std::string>{".quorvance/owner", "_project.md", "docs/a.md"}));
  EXPECT_EQ(read_project_owner(dir), 42);
  auto db = open_vemble_db(dir);
  ASSERT_TRUE(db.ok());
  // Base rows exist for the two files that arrived. bad.md has none, so a later pass sees it as
  // new on the server and downloads it again.
  EXPECT_EQ(remote_all(**db)->size(), 2u);

  const stdfs::path other = w.ws / "Other";
  stdfs::create_directories(other);
  // Here an unknown project is an error, whereas a pass over a bound folder turns the same 404
  // into an empty report and a marker. The moved project below differs in the same way, and
  // neither leaves anything in the folder.
  EXPECT_EQ(bootstrap_project(w.client(), other, 999).error(), "NotFound");
  EXPECT_FALSE(read_project_no_access(other));
  ASSERT_TRUE(w.client().retire_remote_project(id).ok());
  EXPECT_EQ(bootstrap_project(w.client(), other, id).error(), "project_moved");
  EXPECT_EQ(TeamWorld::tree(other), std::vector<std::string>{});
}

// ---- the command ------------------------------------------------------------

class VembleSyncCommand : public VemblePass {
 protected:
  void SetUp() override {
    // The base SetUp comes first, as it fills id and project. No token is stored here, so each
    // test decides when the user is signed in.
    VemblePass::SetUp();
    ASSERT_TRUE(w.h.update_config([&](AppConfig& c) {
                  c.dashboard_url = w.portal().url();
                  c.selected_team_id = kTeam;
                }).ok());
  }
  json args(const stdfs::path& p) { return {{"project", p.string()}}; }
};

TEST_F(VembleSyncCommand, RunsOnePassForASignedInUser) {
  ASSERT_TRUE(auth::store_token("tok").ok());
  Harness::write(project / "a.md", "a");
  // The page may name the _project.md instead of its folder; the command finds the project from
  // either.
  auto r = w.h.ok("vemble_sync", args(project / "_project.md"));
  EXPECT_EQ(r.dump(), R"({"uploaded":2,"downloaded":0,"deleted":0,"conflicts":0,"errors":[]})");
  EXPECT_EQ(w.store().file_bytes(id, "a.md"), "a");
  EXPECT_EQ(w.portal().hits_on("/api/v1/vemblespace/sync/manifest").back().header("authorization"), "Bearer tok");
}

TEST_F(VembleSyncCommand, RefusesBeforeAnyRequest) {
  const stdfs::path elsewhere = w.h.root() / "elsewhere";
  w.h.make_project(w.h.root(), "elsewhere");
  stdfs::create_directory_symlink(elsewhere, w.ws / "linked");
  // Checked before any token is stored; the refusals that follow need a signed-in user to get past
  // this one.
  EXPECT_EQ(w.h.fail("vemble_sync", args(project)), "not_signed_in");
  ASSERT_TRUE(auth::store_token("tok").ok());
  EXPECT_EQ(w.h.fail("vemble_sync", args(elsewhere)), "outside_workspace");
  EXPECT_EQ(w.h.fail("vemble_sync", args(w.ws / "linked")), "outside_workspace");  // a link leading out
  EXPECT_EQ(w.h.fail("vemble_sync", args(w.ws / "Gone")), "project_folder_missing");
  // A copy of the folder carries the same binding: neither side syncs.
  stdfs::copy(project, w.ws / "Alpha kopia", stdfs::copy_options::recursive);
  // Each folder's message names the other one, so the user can tell which copy to remove whichever
  // of the two was being synchronised.
  const std::string dup = "cloud_id " + std::to_string(id) + " zdublowany (kopia folderu „";
  EXPECT_EQ(w.h.fail("vemble_sync", args(project)), dup + "Alpha kopia\"?) — synchronizacja tego folderu wstrzymana");
  EXPECT_EQ(w.h.fail("vemble_sync", args(w.ws / "Alpha kopia")), dup + "Alpha\"?) — synchronizacja tego folderu wstrzymana");
  // Without the copy the project is valid again, so the refusal below can only come from the
  // token's issuer.
  stdfs::remove_all(w.ws / "Alpha kopia");
  // A token that another server issued is never sent to this one: for
  // this server nobody is signed in, as the other team commands answer.
  ASSERT_TRUE(auth::record_token_issuer(w.h.app().folders(), "https://portal.quorvance.com").ok());
  EXPECT_EQ(w.h.fail("vemble_sync", args(project)), "not_signed_in");
  EXPECT_EQ(w.portal().hits().size(), 1u);  // the share's project creation alone
}

}  // namespace
}  // namespace qvx::sync::vemble
