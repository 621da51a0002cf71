// The team-project calls of the portal against the fake portal's
// team store, and their status mappings.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_portal.h"
#include "fakes/kept_server.h"
#include "support/harness.h"
#include "sync/vemble/portal.h"
#include "util/hash.h"

namespace qvx::sync::vemble {
namespace {

using testing::BlobFault;
using testing::FakePortal;
using testing::FakeTeamStore;
using testing::PortalAnswer;

// Team that client() sends unless a test passes another. The store's projects are created under it
// as well, which is why the header checks expect the text "7".
constexpr int64_t kPortalTeam = 7;
// Used to filter recorded requests, to script answers and to choose the call in the status table,
// so it has to match the path the client really requests.
const std::string kManifestPath = "/api/v1/vemblespace/sync/manifest";

// The fake portal is one shared object, while client() builds a new TeamPortal on each call. What
// carries over from one call to the next within a test is therefore the portal's state: its store,
// its recorded requests and its scripted answers.
class TeamClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared portal outlives a single test, so requests and projects left by the previous one
    // have to go before anything is counted or named.
    FakePortal::shared().reset();
    // The result is dropped on purpose: the first test sends a client request before it touches
    // store(), and this call gives it a team store to talk to.
    FakePortal::shared().team_store();
    // Bounds how long a stalled answer can hold a test; the stall case of the download test has to
    // end in an error instead of waiting the fault out.
    quick.total_timeout = std::chrono::milliseconds(1500);
    quick.connect_timeout = std::chrono::milliseconds(1000);
  }
  FakePortal& portal() { return FakePortal::shared(); }
  FakeTeamStore& store() { return portal().team_store(); }
  // Dereferences the result of create without a check, so creation has to succeed for the fake
  // portal's URL. The token "tok" is the one the authorization checks expect as "Bearer tok".
  TeamPortal client(std::optional<int64_t> team = kPortalTeam) {
    return *TeamPortal::create(portal().url(), "tok", team, quick);
  }
  // Hash and size are computed from the given bytes, so {"notes.md", "hello"} becomes a file of
  // size 5. The modification time is fixed, and the name is "Alpha" whatever the project is called
  // in the store.
  static ManifestReq manifest_of(int64_t project, std::vector<std::pair<std::string, std::string>> files) {
    ManifestReq r{project, "Alpha", "team", {}};
    for (auto& [rel, bytes] : files) r.files.push_back({rel, hash::blake3_hex(bytes), bytes.size(), 1700000000});
    return r;
  }
  // Returns a pointer into `m.server`, valid only while that answer lives and its list is
  // unchanged; a path that is not listed gives nullptr.
  static const ServerFile* entry(const ManifestResp& m, const std::string& rel) {
    for (const auto& f : m.server)
      if (f.rel_path == rel) return &f;
    return nullptr;
  }
  // Uploads `bytes` for `rel` the way a pass does: manifest, PUT, confirm.
  Result<FileVerdict> upload(int64_t project, const std::string& rel, const std::string& bytes,
                             std::optional<std::string> base) {
    // A stale `base` does not stop the first two steps, since it is sent with the confirmation
    // alone. That is how a test gets a conflict verdict for bytes that were already transferred.
    auto m = client().vemble_manifest(manifest_of(project, {{rel, bytes}}));
    if (!m.ok()) return m.take_error();
    const ServerFile* f = entry(*m, rel);
    // Reported as an error, so a caller can tell a path that was not offered for upload from one
    // whose confirmation conflicted.
    if (!f || !f->put_url) return err("no putUrl");
    QVX_TRY(client().put_blob(*f->put_url, bytes));
    return client().vemble_confirm_file(project, {rel, hash::blake3_hex(bytes), base, bytes.size(), 1700000000});
  }
  testing::Harness h;
  http::Options quick = client::default_options();
};

// Follows one project through creation, refusal, retirement and reuse of its name. Checks on
// hits().back() look at the latest request, so they must stand directly after the call they
// describe.
TEST_F(TeamClientTest, ProjectsAreCreatedListedAndRetiredForTheirOwnTeam) {
  auto made = client().create_remote_project("Alpha");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->name, "Alpha");
  // Compared as text, which pins the key order along with the values.
  EXPECT_EQ(portal().hits().back().body, R"({"name":"Alpha","visibility":"team"})");
  EXPECT_EQ(portal().hits().back().header("x-team-id"), "7");
  // Names are unique per team: this second "Alpha" for team 7 is refused, while team 8 gets one in
  // the next check.
  EXPECT_EQ(client().create_remote_project("Alpha").error(), "name-taken");
  // The same name in another team is free.
  EXPECT_TRUE(client(8).create_remote_project("Alpha").ok());

  // Retiring under another team's header is refused; under the project's
  // own it succeeds, and the project stays listed as a tombstone.
  EXPECT_EQ(client(8).retire_remote_project(made->id).error(), "Forbidden");
  ASSERT_TRUE(client().retire_remote_project(made->id).ok());
  EXPECT_EQ(portal().hits().back().body, "{\"projectId\":" + std::to_string(made->id) + "}");
  // Retiring twice answers NotFound although the project is still listed as "moved". On its own
  // this error therefore does not tell a retired project from an unknown one; the list does.
  EXPECT_EQ(client().retire_remote_project(made->id).error(), "NotFound");
  auto listed = client().list_remote_projects();
  ASSERT_TRUE(listed.ok()) << listed.error();
  // One entry means that the "Alpha" of team 8 is left out and the retired project is kept. The
  // listing has to come before the name is used again, or there would be two.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, made->id);
  EXPECT_EQ((*listed)[0].status, "moved");
  // Its name is free again, and its manifest reports it moved.
  EXPECT_TRUE(client().create_remote_project("Alpha").ok());
  auto m = client().vemble_manifest(manifest_of(made->id, {{"a.md", "x"}}));
  ASSERT_TRUE(m.ok()) << m.error();
  // A retired project is a successful answer with an empty file list, not an error. A caller has
  // to look at the status before it reads the empty list as "no files on the server".
  EXPECT_EQ(m->project.status, "moved");
  EXPECT_TRUE(m->server.empty());

  int64_t kept = store().create_project(kPortalTeam, "Kept");
  // Here the team is the project's own, so "Forbidden" comes from the store's refusal and not from
  // a foreign header; the project must stay active.
  store().refuse_retire(kept);
  EXPECT_EQ(client().retire_remote_project(kept).error(), "Forbidden");
  EXPECT_EQ(store().project_status(kept), "active");
}

// The steps build on each other: the hash of "plan v1" is first the current version, then the
// accepted base of the upload, and after that a stale one. Moving a step changes which base counts
// as current.
TEST_F(TeamClientTest, FilesTravelThroughManifestTransferAndConfirmation) {
  int64_t p = store().create_project(kPortalTeam, "Alpha", 42);
  store().set_curation(p, json::parse(R"({"returned":[{"id":1}]})"));
  std::string old_hash = store().put_file(p, "docs/plan.md", "plan v1");
  // Storing and then deleting leaves a tombstone, so the path still appears in the manifest with
  // its deleted flag instead of vanishing.
  store().put_file(p, "gone.md", "bye");
  store().delete_file(p, "gone.md");

  // The two local files and the stored ones cover three situations: notes.md exists only locally,
  // docs/plan.md exists on both sides with different content, and gone.md is known only to the
  // server.
  auto m = client().vemble_manifest(manifest_of(p, {{"notes.md", "hello"}, {"docs/plan.md", "plan v2"}}));
  ASSERT_TRUE(m.ok()) << m.error();
  // The request keeps its key order, and carries bearer and team.
  const auto hit = portal().hits_on(kManifestPath).back();
  // The compared prefix ends where the first hash begins. It also shows that files are sent in the
  // order given, with notes.md first.
  EXPECT_TRUE(hit.body.starts_with(R"({"projectId":)" + std::to_string(p) + R"(,"name":"Alpha","visibility":"team","files":[{"relPath":"notes.md","localHash":")"))
      << hit.body;
  EXPECT_EQ(hit.header("authorization"), "Bearer tok");
  EXPECT_EQ(hit.header("x-team-id"), "7");
  EXPECT_EQ(m->project.id, p);
  EXPECT_EQ(m->project.owner_user_id, 42);
  ASSERT_TRUE(m->curation);
  EXPECT_EQ((*m->curation)["returned"][0]["id"], 1);
  const ServerFile* plan = entry(*m, "docs/plan.md");
  const ServerFile* notes = entry(*m, "notes.md");
  const ServerFile* gone = entry(*m, "gone.md");
  // The checks below dereference these pointers, so a missing entry has to end the test here.
  ASSERT_TRUE(plan && notes && gone);
  // The answer carries the hash of the stored "plan v1", not the hash of "plan v2" that the
  // request claimed for the local copy.
  EXPECT_EQ(plan->server_hash, old_hash);
  EXPECT_TRUE(plan->get_url && plan->put_url);
  // Nothing is stored under this path yet, so there is no server hash, but an upload address is
  // offered.
  EXPECT_FALSE(notes->server_hash);
  EXPECT_TRUE(notes->put_url);
  EXPECT_TRUE(gone->deleted);
  // A tombstone offers no transfer in either direction.
  EXPECT_FALSE(gone->get_url || gone->put_url);

  // Download: the bytes arrive checked at the target.
  auto target = h.root() / "plan.md";
  auto got = client().get_blob(*plan->get_url, target, old_hash);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(testing::Harness::read(target), "plan v1");

  // Upload over the stored version, then a stale base conflicts and names
  // the new hash; an upload over nothing may not claim a base.
  ASSERT_TRUE(client().put_blob(*plan->put_url, "plan v2").ok());
  // The base equals the current stored hash, so the upload is accepted. The 7 is the length of
  // "plan v2".
  auto ok = client().vemble_confirm_file(p, {"docs/plan.md", hash::blake3_hex("plan v2"), old_hash, 7, 1});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_FALSE(ok->conflict);
  EXPECT_EQ(ok->hash, hash::blake3_hex("plan v2"));
  EXPECT_EQ(store().file_bytes(p, "docs/plan.md"), "plan v2");
  auto stale = upload(p, "docs/plan.md", "plan v3", old_hash);
  // A conflict is a successful call with the flag set, not an error: the base is still v1 while
  // the store now holds v2.
  ASSERT_TRUE(stale.ok()) << stale.error();
  EXPECT_TRUE(stale->conflict);
  // The hash is that of v2, not of the uploaded v3, so a refused confirmation did not replace the
  // stored version.
  EXPECT_EQ(stale->hash, hash::blake3_hex("plan v2"));
  auto fresh = upload(p, "notes.md", "hello", std::nullopt);
  ASSERT_TRUE(fresh.ok() && !fresh->conflict);
  // The store answers the hash of what it received, not what was claimed.
  ASSERT_TRUE(client().put_blob(store().put_url(p, "odd.md"), "real bytes").ok());
  // Both the claimed hash and the size of 1 are wrong for the ten bytes sent. The verdict's hash
  // describes the stored content, so that is the one a caller should record.
  auto claimed = client().vemble_confirm_file(p, {"odd.md", std::string(64, 'a'), std::nullopt, 1, 1});
  ASSERT_TRUE(claimed.ok());
  EXPECT_EQ(claimed->hash, hash::blake3_hex("real bytes"));

  // Deletion: a base that is not the current hash conflicts; a 409 over a
  // path with no content names no hash.
  auto wrong = client().vemble_delete_file(p, {"notes.md", old_hash});
  // The base is the hash of the first docs/plan.md, which was never a version of notes.md.
  ASSERT_TRUE(wrong.ok());
  EXPECT_TRUE(wrong->conflict);
  EXPECT_EQ(wrong->hash, hash::blake3_hex("hello"));
  EXPECT_EQ(portal().hits().back().method, "DELETE");
  auto del = client().vemble_delete_file(p, {"notes.md", hash::blake3_hex("hello")});
  ASSERT_TRUE(del.ok());
  EXPECT_FALSE(del->conflict);
  EXPECT_TRUE(store().file_deleted(p, "notes.md"));
  // The path is already a tombstone, so there is no current version to name. The missing hash
  // separates "already gone" from "changed meanwhile".
  auto nothing = client().vemble_delete_file(p, {"gone.md", old_hash});
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->conflict);
  EXPECT_FALSE(nothing->hash);
}

// Each row scripts one answer for a method and path, makes the client call that sends such a
// request and compares the error text. The second half drops the scripts and checks what the store
// itself answers.
TEST_F(TeamClientTest, StatusMappingsOfEveryCall) {
  int64_t p = store().create_project(kPortalTeam, "Alpha");
  // Holds the number of this first project. The project made after the reset below does not use
  // it.
  const std::string files = "/api/v1/vemblespace/sync/projects/" + std::to_string(p) + "/files";
  struct Case {
    const char* method;
    std::string path;
    int status;
    std::string body, want;
  } cases[] = {
      {"POST", kManifestPath, 404, "", "NotFound"},
      {"POST", kManifestPath, 401, "", "Unauthorized"},
      {"POST", kManifestPath, 429, "", "RateLimited"},
      {"POST", kManifestPath, 500, "", "API error: 500 Internal Server Error"},
      {"POST", kManifestPath, 200, R"({"server":[]})", "error decoding response body"},
      {"POST", files, 404, "", "API error: 404 Not Found"},
      {"POST", files, 429, "", "RateLimited"},
      {"POST", files, 200, R"({"newHash":"/../../x"})", "error decoding response body: invalid value for `newHash`"},
      {"POST", files, 200, R"({"newHash":")" + std::string(64, 'A') + R"("})", "error decoding response body: invalid value for `newHash`"},
      {"POST", files, 409, R"({"serverHash":"/../../x"})", "error decoding response body: invalid value for `serverHash`"},
      {"POST", files, 200, "{}", "error decoding response body"},
      {"DELETE", files, 401, "", "Unauthorized"},
      {"DELETE", files, 500, "", "API error: 500 Internal Server Error"},
      {"DELETE", files, 409, R"({"serverHash":"abc"})", "error decoding response body: invalid value for `serverHash`"},
      {"POST", "/api/v1/vemblespace/projects", 409, "", "name-taken"},
      {"POST", "/api/v1/vemblespace/projects", 401, "", "Unauthorized"},
      {"POST", "/api/v1/vemblespace/projects", 201, R"({"project":{}})", "error decoding response body"},
      {"GET", "/api/v1/vemblespace/projects", 429, "", "RateLimited"},
      {"POST", "/api/v1/vemblespace/projects/retire", 404, "", "NotFound"},
      {"POST", "/api/v1/vemblespace/projects/retire", 403, "", "Forbidden"},
      {"POST", "/api/v1/vemblespace/projects/retire", 500, "", "API error: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    // Several rows share a method and path, so the newest script has to take the place of the one
    // before it.
    portal().on(c.method, c.path, PortalAnswer{c.status, c.body});
    std::string got;
    // Turned into a std::string because comparing a const char* with "POST" would compare
    // addresses, not text.
    const std::string method = c.method;
    // The branches depend on their order: retiring and creating are both POST, so the "/retire"
    // ending is tested first and creation is what remains.
    if (c.path == kManifestPath) got = client().vemble_manifest(manifest_of(p, {})).error();
    else if (c.path == files && method == "POST")
      got = client().vemble_confirm_file(p, {"a.md", std::string(64, 'a'), std::nullopt, 1, 1}).error();
    else if (c.path == files) got = client().vemble_delete_file(p, {"a.md", std::nullopt}).error();
    else if (c.path.ends_with("/retire")) got = client().retire_remote_project(p).error();
    else if (method == "GET") got = client().list_remote_projects().error();
    else got = client().create_remote_project("Beta").error();
    // Only the beginning is compared, which leaves room for detail after texts such as "error
    // decoding response body".
    EXPECT_TRUE(got.starts_with(c.want)) << c.method << " " << c.path << " " << c.status << ": " << got;
  }
  // Takes the scripted answers away and the store's projects with them, so a project has to be
  // created again.
  portal().reset();

  // The store's own answers: a bearer is required, another team's project is
  // unknown, and scripted manifest failures answer in turn.
  p = store().create_project(kPortalTeam, "Alpha");
  auto anonymous = *TeamPortal::create(portal().url(), "", kPortalTeam, quick);
  // Built by hand so that the bearer can be removed, leaving a request that carries the team but
  // no token.
  http::Request bare = anonymous.portal().portal_request("POST", kManifestPath);
  bare.bearer.reset();
  bare.raw_body(to_json(manifest_of(p, {})).dump(), "application/json");
  EXPECT_EQ(anonymous.portal().send(bare).status, 401);
  // For another team's project the manifest says NotFound, whereas retiring one under a foreign
  // team said Forbidden.
  EXPECT_EQ(client(8).vemble_manifest(manifest_of(p, {})).error(), "NotFound");
  // The two statuses are used up in order: the first call gets 429, the second 500, and the third
  // reaches the store's normal answer.
  store().fail_manifest({429, 500});
  EXPECT_EQ(client().vemble_manifest(manifest_of(p, {})).error(), "RateLimited");
  EXPECT_EQ(client().vemble_manifest(manifest_of(p, {})).error(), "API error: 500 Internal Server Error");
  EXPECT_TRUE(client().vemble_manifest(manifest_of(p, {})).ok());
  // Nothing answers at all: the HTTP client's own text.
  auto gone = *TeamPortal::create(FakePortal::refused_url(), "tok", kPortalTeam, quick);
  EXPECT_FALSE(gone.vemble_manifest(manifest_of(p, {})).error().empty());
}

TEST_F(TeamClientTest, PresignedAddressesRefuseCredentialsAndUnknownKeys) {
  int64_t p = store().create_project(kPortalTeam, "Alpha");
  store().put_file(p, "a.md", "alpha");
  const std::string get = store().get_url(p, "a.md");
  // A plain client is used for the first half because TeamPortal does not let a test add the
  // headers that these addresses must refuse.
  http::Client raw(quick);
  auto send = [&](const std::string& method, const std::string& url, http::Pairs headers) {
    http::Request r;
    r.method = method;
    r.url = url;
    r.headers = std::move(headers);
    if (method == "PUT") r.raw_body("x", "application/octet-stream");
    return raw.send(r).status;
  };
  // The expected statuses separate two checks: 403 stands for a credential header or a signature
  // that does not fit, 404 for a fitting signature over a key the store does not know.
  struct Case {
    const char* what;
    std::string method, url;
    http::Pairs headers;
    long want;
  } cases[] = {
      {"plain GET", "GET", get, {}, 200},
      {"with a bearer", "GET", get, {{"Authorization", "Bearer tok"}}, 403},
      {"with a team", "GET", get, {{"X-Team-Id", "7"}}, 403},
      {"PUT with a bearer", "PUT", store().put_url(p, "b.md"), {{"Authorization", "Bearer tok"}}, 403},
      {"signature of another method", "PUT", get, {}, 403},
      {"no signature", "GET", get.substr(0, get.find('?')), {}, 403},
      {"unknown key", "GET", store().presign("GET", "b999"), {}, 404},
      {"unknown upload key", "PUT", store().presign("PUT", "u999"), {}, 404},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.method, c.url, c.headers), c.want) << c.what;

  // The client's own transfers carry neither header, and are refused
  // before any request unless https or the loopback test entry.
  portal().reset();
  p = store().create_project(kPortalTeam, "Alpha");
  store().put_file(p, "a.md", "alpha");
  ASSERT_TRUE(client().put_blob(store().put_url(p, "b.md"), "beta").ok());
  ASSERT_TRUE(client().get_blob(store().get_url(p, "a.md"), h.root() / "a.md", hash::blake3_hex("alpha")).ok());
  ASSERT_EQ(portal().hits().size(), 2u);
  for (const auto& hit : portal().hits()) {
    EXPECT_FALSE(hit.has_header("authorization")) << hit.method;
    EXPECT_FALSE(hit.has_header("x-team-id")) << hit.method;
  }
  // Each address breaks a different rule: a file scheme, plain http to a host other than loopback,
  // a loopback host with the wrong scheme, and https with user information in it.
  for (std::string bad : {"file:///etc/passwd", "http://10.0.0.1/presigned/b1?sig=1", "ftp://127.0.0.1/x",
                          "https://user:pw@example.com/x"}) {
    EXPECT_EQ(client().put_blob(bad, "x").error(), "refused transfer URL") << bad;
    EXPECT_EQ(client().get_blob(bad, h.root() / "x", hash::blake3_hex("x")).error(), "refused transfer URL") << bad;
  }
  // Eight refused calls, two for each of the four addresses, add nothing to the count, so the
  // refusal comes before a request is sent.
  EXPECT_EQ(portal().hits().size(), 2u);
}

// Runs failing downloads over an existing file. The file, the error text and the log are checked
// each time, and the directory once at the end.
TEST_F(TeamClientTest, CorruptCutAndStalledDownloadsWriteNothingAndNameNoAddress) {
  int64_t p = store().create_project(kPortalTeam, "Alpha");
  const std::string bytes(64 * 1024, 'q');
  const std::string want = store().put_file(p, "big.bin", bytes);
  // A directory of its own, so the scan for leftovers sees nothing but the target and what
  // downloads put beside it.
  const auto dir = h.root() / "project";
  const auto target = dir / "big.bin";
  struct Case {
    BlobFault fault;
    std::string hash;
  } cases[] = {
      {BlobFault::wrong_bytes, want},
      {BlobFault::cut_body, want},
      {BlobFault::stall, want},
      {BlobFault::none, std::string(64, '0')},  // intact bytes, but not what the manifest promised
      {BlobFault::none, "/../../x"},
  };
  for (const auto& c : cases) {
    // Written anew in each round, so every case starts from an existing file whose survival can be
    // checked.
    testing::Harness::write(target, "local edit");
    store().fault_on_get(p, "big.bin", c.fault, 3000);
    const std::string url = store().get_url(p, "big.bin");
    // The 4 skips "sig=", leaving the signature that must not appear in any message.
    const std::string sig = url.substr(url.find("sig=") + 4);
    ::testing::internal::CaptureStderr();
    auto got = client().get_blob(url, target, c.hash);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(got.ok()) << static_cast<int>(c.fault);
    EXPECT_EQ(testing::Harness::read(target), "local edit") << got.error();
    // A plain GET of such an address succeeds without a token, so a signature in an error or a log
    // line would be enough to fetch the file.
    for (const auto& text : {got.error(), log}) {
      EXPECT_EQ(text.find(sig), std::string::npos) << text;
      EXPECT_EQ(text.find("/presigned/"), std::string::npos) << text;
    }
  }
  size_t leftovers = 0;
  // Adds one for each name that starts with a dot. The target's name does not, so a counted entry
  // would be something a download left behind.
  for (auto& e : std::filesystem::directory_iterator(dir)) leftovers += e.path().filename().string().starts_with(".");
  EXPECT_EQ(leftovers, 0u);

  // A failed upload names no address either.
  const std::string put = store().presign("PUT", "u999");
  auto refused = client().put_blob(put, "x");
  ASSERT_FALSE(refused.ok());
  // The whole text is compared, so neither the address nor its key can have been appended to the
  // status.
  EXPECT_EQ(refused.error(), "API error: 404 Not Found");
  // No server answers here, so the text comes from a failed connection instead of a status; it
  // must leave out the query as well.
  auto nowhere = client().put_blob(FakePortal::refused_url() + "/presigned/u1?sig=secret", "x");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().find("secret"), std::string::npos) << nowhere.error();
}

// A pass sends a PUT and a confirmation per file: the transfers of one
// client share one connection, and the portal calls another.
TEST(TeamClientConnectionTest, TransfersOfOneClientKeepTheirConnection) {
  testing::Harness h;
  testing::KeptServer server;
  // One client is kept for the whole test, unlike in the fixture above, because a fresh one for
  // each call could not show that a connection is reused.
  auto c = *TeamPortal::create(server.url(), "tok", kPortalTeam);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.put_blob(server.url("/blob/" + std::to_string(i)), "bytes").ok());
    // The expected hash is that of "ok", the body this server gives; another hash would make each
    // download fail.
    auto got = c.get_blob(server.url("/blob/" + std::to_string(i)), h.root() / "f.md", hash::blake3_hex("ok"));
    ASSERT_TRUE(got.ok()) << got.error();
  }
  // A portal call between the transfers goes over the portal's connection
  // ("ok" does not read as a project list; only the route matters here).
  (void)c.list_remote_projects();
  ASSERT_TRUE(c.put_blob(server.url("/blob/last"), "bytes").ok());
  const auto hits = server.hits();
  // Three rounds of an upload and a download make six requests; the project list and the last
  // upload bring them to eight.
  ASSERT_EQ(hits.size(), 8u);
  // The first and last requests are both transfers. Equal ports show that the portal call between
  // them did not cost the transfers their connection.
  EXPECT_EQ(hits[0].port, hits.back().port);
  EXPECT_EQ(server.connections(), 2u);
  for (const auto& hit : hits) {
    // The project list is skipped because the rule that no token or team header is sent applies to
    // the transfers alone.
    if (!hit.path.starts_with("/blob/")) continue;
    for (const char* secret : {"authorization", "x-team-id"}) EXPECT_FALSE(hit.has(secret)) << hit.path;
  }
}

}  // namespace
}  // namespace qvx::sync::vemble
