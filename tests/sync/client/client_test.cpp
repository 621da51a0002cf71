#include "sync/client/client.h"

#include <gtest/gtest.h>

#include "auth/keychain.h"
#include "auth/backend.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "desktop_project/commands.h"
#include "support/harness.h"
#include "sync/portal.h"
#include "util/hash.h"

namespace qvx::sync::client {
namespace {

using testing::FakePortal;
using testing::PortalAnswer;

class PortalClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePortal::shared().reset();
    quick.total_timeout = std::chrono::milliseconds(1500);
    quick.connect_timeout = std::chrono::milliseconds(1000);
  }
  FakePortal& portal() { return FakePortal::shared(); }
  http::Options quick = default_options();
  QuorvanceClient client(std::optional<int64_t> team = std::nullopt, std::string base = "") {
    return *QuorvanceClient::create(base.empty() ? portal().url() : base, "tok", team, quick);
  }
};

TEST(DesktopErrorTest, EveryMappingOfTheDesktopApi) {
  struct Case {
    long status;
    std::string body, want;
  } cases[] = {
      {400, R"({"error":"bad_title"})", "Invalid:bad_title"},
      {400, "plain text", "Invalid:"},
      {401, "", "Unauthorized"},
      {403, R"({"error":"not_member"})", "Forbidden:not_member"},
      {403, "", "Forbidden:"},
      {404, R"({"error":"collection_gone"})", "NotFound:collection_gone"},
      {404, "", "RouteMissing"},
      {404, "<html>nope</html>", "RouteMissing"},
      {404, R"({"error":""})", "RouteMissing"},
      {404, R"({"error":5})", "RouteMissing"},
      {404, R"({"error":"not found"})", "NotFound:"},
      {404, R"({"error":"żółw"})", "NotFound:"},
      {405, R"({"error":"x"})", "RouteMissing"},
      {409, R"({"error":"stale","serverHash":"h1"})", R"(Conflict:stale {"serverHash":"h1"})"},
      {409, R"({"zeta":1,"error":"stale","alpha":[1,2]})", R"(Conflict:stale {"alpha":[1,2],"zeta":1})"},
      {409, R"({"error":"stale"})", "Conflict:stale"},
      {409, R"({"serverHash":"h1"})", "Conflict:"},
      {429, "", "RateLimited"},
      {503, R"({"error":"assistant_unavailable","until":"2026-01-01T10:00:00Z"})",
       "AssistantUnavailable:2026-01-01T10:00:00Z"},
      {503, R"({"error":"assistant_unavailable"})", "AssistantUnavailable:"},
      {503, R"({"error":"other"})", "API error: 503"},
      {418, "", "API error: 418"},
      {500, R"({"error":"boom"})", "API error: 500"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_error(c.status, c.body), c.want) << c.status << " " << c.body;
}

TEST(CheckStatusTest, StatusAloneWithReasonPhrase) {
  EXPECT_TRUE(QuorvanceClient::check_status(204).ok());
  EXPECT_EQ(QuorvanceClient::check_status(429).error(), "RateLimited");
  EXPECT_EQ(QuorvanceClient::check_status(401).error(), "Unauthorized");
  EXPECT_EQ(QuorvanceClient::check_status(418).error(), "API error: 418 I'm a teapot");
  EXPECT_EQ(QuorvanceClient::check_status(500).error(), "API error: 500 Internal Server Error");
  EXPECT_EQ(QuorvanceClient::check_status(599).error(), "API error: 599 <unknown status code>");
}

TEST_F(PortalClientTest, DesktopCallCarriesBearerAcceptTeamAndQuery) {
  portal().on("POST", "/api/v1/desktop/projects/7/lead", PortalAnswer{200, R"({"ok":true})"});
  auto r = client(-5).desktop_json("POST", "//projects/7/lead", {{"a b", "1&2"}, {"z", "ż"}}, json{{"x", 1}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["ok"], true);
  auto hits = portal().hits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(hits[0].header("accept"), "application/json");
  EXPECT_EQ(hits[0].header("x-team-id"), "-5");
  EXPECT_EQ(hits[0].header("content-type"), "application/json");
  EXPECT_EQ(hits[0].header("user-agent"), desktop_user_agent());
  EXPECT_EQ(hits[0].body, R"({"x":1})");
  EXPECT_EQ(hits[0].query.find("a b")->second, "1&2");
  EXPECT_EQ(hits[0].query.find("z")->second, "ż");
}

TEST_F(PortalClientTest, SlashesAtTheEndOfTheBaseAndTheStartOfThePathDoNotMatter) {
  portal().on("GET", "/api/v1/sync/manifest", PortalAnswer{200, R"({"teams":[]})"});
  portal().on("GET", "/api/v1/desktop/me/x", PortalAnswer{200, "{}"});
  for (std::string tail : {"", "/", "///"}) {
    ASSERT_TRUE(get_manifest(client(std::nullopt, portal().url() + tail)).ok()) << tail;
    ASSERT_TRUE(client(std::nullopt, portal().url() + tail).desktop_json("GET", "/me/x", {}, {}).ok());
  }
  for (const auto& h : portal().hits()) {
    EXPECT_TRUE(h.path == "/api/v1/sync/manifest" || h.path == "/api/v1/desktop/me/x") << h.path;
    EXPECT_FALSE(h.has_header("x-team-id"));
  }
  // The manifest call sends no accept header of its own.
  EXPECT_NE(portal().hits_on("/api/v1/sync/manifest")[0].header("accept"), "application/json");
}

TEST_F(PortalClientTest, TransportFailuresAndBodies) {
  // Refused port: offline on the desktop path, the client's own text on the manifest.
  auto refused = *QuorvanceClient::create(FakePortal::refused_url(), "tok", std::nullopt, quick);
  EXPECT_EQ(refused.desktop_json("GET", "x", {}, {}).error(), "offline");
  auto m = get_manifest(refused);
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error(), "offline");
  // A plain-http address that is not the loopback test entry is never contacted.
  auto plain = *QuorvanceClient::create("http://example.invalid", "tok", std::nullopt, quick);
  EXPECT_EQ(plain.desktop_json("GET", "x", {}, {}).error(), "offline");

  // A hang past the (shortened) time-out: unknown, not offline.
  portal().on("GET", "/api/v1/desktop/slow", PortalAnswer{.status = 200, .body = "{}", .delay_ms = 3000});
  EXPECT_EQ(client().desktop_json("GET", "slow", {}, {}).error(), "unknown");
  // A body cut short after a 200: unknown.
  PortalAnswer cut{200, std::string(2000, ' ') + "{}"};
  cut.cut_body = true;
  portal().on("GET", "/api/v1/desktop/cut", cut);
  EXPECT_EQ(client().desktop_json("GET", "cut", {}, {}).error(), "unknown");
  // A 2xx body that is not JSON: unknown. An empty 204: null.
  portal().on("GET", "/api/v1/desktop/html", PortalAnswer{200, "<html>", "text/html"});
  EXPECT_EQ(client().desktop_json("GET", "html", {}, {}).error(), "unknown");
  portal().on("DELETE", "/api/v1/desktop/gone", PortalAnswer{204, ""});
  auto empty = client().desktop_json("DELETE", "gone", {}, {});
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->is_null());
  // Errors go through the desktop mapping.
  portal().on("GET", "/api/v1/desktop/conflict", PortalAnswer{409, R"({"error":"stale","serverHash":"h"})"});
  EXPECT_EQ(client().desktop_json("GET", "conflict", {}, {}).error(), R"(Conflict:stale {"serverHash":"h"})");
}

TEST_F(PortalClientTest, ManifestDecodingAndStatusChecks) {
  portal().on("GET", "/api/v1/sync/manifest",
              std::vector<PortalAnswer>{
                  {200, R"({"teams":[{"id":1,"name":"T","slug":"t","collections":[{"id":2,"name":"C","callbackId":"cb"}]}]})"},
                  {200, R"({"teams":[{"id":-1,"name":"T","slug":"t","collections":[]}]})"},
                  {401, ""},
                  {500, ""}});
  auto ok = get_manifest(client(3));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(jsonx::compact(to_json(*ok)),
            R"({"teams":[{"id":1,"name":"T","slug":"t","collections":[{"id":2,"name":"C","callbackId":"cb","cardCount":0,"lastModified":null,"status":""}]}]})");
  EXPECT_EQ(portal().hits()[0].header("x-team-id"), "3");
  auto bad = get_manifest(client());
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("error decoding"), std::string::npos);
  EXPECT_EQ(get_manifest(client()).error(), "Unauthorized");
  EXPECT_EQ(get_manifest(client()).error(), "API error: 500 Internal Server Error");
}

TEST_F(PortalClientTest, BlobsGoWithoutCredentialsAndOnlyToAllowedAddresses) {
  portal().on("GET", "/blob/1", PortalAnswer{200, "raw bytes", "application/octet-stream"});
  auto b = client(9).get_blob(portal().url() + "/blob/1?sig=abc");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(*b, "raw bytes");
  auto hit = portal().hits_on("/blob/1").at(0);
  EXPECT_FALSE(hit.has_header("authorization"));
  EXPECT_FALSE(hit.has_header("x-team-id"));
  EXPECT_FALSE(client().get_blob("http://10.0.0.1/blob").ok());
  EXPECT_FALSE(client().get_blob("file:///etc/passwd").ok());
}

TEST_F(PortalClientTest, RedirectsStayOnTheOriginAndKeepTheBearerThere) {
  // Same origin: followed.
  PortalAnswer move{302, ""};
  move.headers.emplace("Location", "/api/v1/desktop/there");
  portal().on("GET", "/api/v1/desktop/here", move);
  portal().on("GET", "/api/v1/desktop/there", PortalAnswer{200, R"({"at":"there"})"});
  auto r = client().desktop_json("GET", "here", {}, {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["at"], "there");
  EXPECT_EQ(portal().hits_on("/api/v1/desktop/there").at(0).header("authorization"), "Bearer tok");
  // Another origin (another port on the same host): not followed.
  PortalAnswer away{302, ""};
  away.headers.emplace("Location", FakePortal::refused_url() + "/steal");
  portal().on("GET", "/api/v1/desktop/away", away);
  EXPECT_EQ(client().desktop_json("GET", "away", {}, {}).error(), "API error: 302");
}

TEST_F(PortalClientTest, PortalClientNeedsATokenIssuedByTheConfiguredServer) {
  testing::Harness h;
  EXPECT_EQ(portal_client(h.app(), std::nullopt).error(), "Unauthorized");
  ASSERT_TRUE(h.update_config([&](AppConfig& c) {
                c.dashboard_url = portal().url();
                c.selected_team_id = 4;
              }).ok());
  ASSERT_TRUE(auth::store_token("tok").ok());
  auto c = portal_client(h.app(), std::nullopt);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->team_id(), 4);
  EXPECT_EQ(portal_client(h.app(), 8)->team_id(), 8);
  // A token recorded as issued by another server is never sent here.
  ASSERT_TRUE(auth::record_token_issuer(h.app().folders(), "https://portal.quorvance.com").ok());
  EXPECT_EQ(desktop_api(h.app(), "GET", "x", {}, {}).error(), "Unauthorized");
  EXPECT_TRUE(portal().hits().empty());
}

TEST(HttpTest, AddressPolicyAndPaths) {
  EXPECT_TRUE(http::allowed_url("https://portal.quorvance.com/x"));
  EXPECT_TRUE(http::allowed_url("http://127.0.0.1:8080/x"));  // test builds only
  EXPECT_FALSE(http::allowed_url("http://127.0.0.1:80@evil.example/"));
  EXPECT_FALSE(http::allowed_url("http://localhost:8080/"));
  EXPECT_FALSE(http::allowed_url("ftp://host/"));
  EXPECT_FALSE(http::allowed_url("not a url"));
  EXPECT_EQ(http::origin_of("HTTPS://Portal.Example.com/a?b"), "https://portal.example.com:443");
  for (auto p : {"a/b.md", "docs/readme"}) EXPECT_TRUE(http::safe_relative_path(p)) << p;
  for (auto p : {"", "/etc", "a//b", "a/", "./a", "a/../b", "..", "a\\b"})
    EXPECT_FALSE(http::safe_relative_path(p)) << p;
  EXPECT_FALSE(http::safe_relative_path(std::string("a\0b", 3)));
  EXPECT_EQ(http::with_query("https://h/p", {{"a", "x y"}, {"b", "ą"}}), "https://h/p?a=x+y&b=%C4%85");
  EXPECT_EQ(http::with_query("https://h/p?k=1", {{"a", "1"}}), "https://h/p?k=1&a=1");
}

TEST_F(PortalClientTest, DownloadStreamsToTheTargetOnlyWhenTheHashMatches) {
  testing::Harness h;
  const std::string bytes(300000, 'q');
  portal().on("GET", "/file", PortalAnswer{200, bytes, "application/octet-stream"});
  http::Client c;
  auto target = h.root() / "out.bin";
  auto bad = c.download(http::Request::get(portal().url() + "/file"), target, {.sha256 = std::string(64, '0')});
  ASSERT_TRUE(std::holds_alternative<http::DownloadError>(bad));
  EXPECT_FALSE(std::filesystem::exists(target));
  auto good = c.download(http::Request::get(portal().url() + "/file"), target, {.sha256 = hash::sha256_hex(bytes)});
  ASSERT_TRUE(std::holds_alternative<http::Downloaded>(good)) << std::get<http::DownloadError>(good).message;
  EXPECT_EQ(testing::Harness::read(target), bytes);
  // No temporary file is left behind, whatever happened.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(h.root())) files += e.path().filename() != "out.bin" &&
                                                                          e.path().extension() == ".download";
  EXPECT_EQ(files, 0u);
  portal().on("GET", "/missing", PortalAnswer{404, "nope"});
  auto missing = c.download(http::Request::get(portal().url() + "/missing"), h.root() / "m.bin");
  ASSERT_TRUE(std::holds_alternative<http::DownloadError>(missing));
  EXPECT_EQ(std::get<http::DownloadError>(missing).status, 404);
  EXPECT_FALSE(std::filesystem::exists(h.root() / "m.bin"));
}

TEST_F(PortalClientTest, FactsAnswerIsATypedRecord) {
  const std::string path = "/api/v1/desktop/projects/42/facts";
  portal().on("GET", path,
              std::vector<PortalAnswer>{
                  {200, R"({"facts":[{"relPath":"knowledge/a.md","statement":"S","status":"returned",)"
                        R"("sharedBy":{"userId":3,"name":"Ola"},"returnedReason":"why?","extra":1}],)"
                        R"("summary":{"shared":1,"returned":1}})"},
                  {204, ""},
                  {200, R"({"facts":[{"sharedBy":{"name":"no id"}}]})"},
                  {404, R"({"error":"project_gone"})"}});
  auto f = desktop_project::portal_facts(client(6), 42);
  ASSERT_TRUE(f.ok()) << f.error();
  ASSERT_EQ(f->facts.size(), 1u);
  EXPECT_EQ(jsonx::compact(to_json(f->facts[0])),
            R"({"relPath":"knowledge/a.md","statement":"S","status":"returned","sharedAt":null,)"
            R"("sharedBy":{"userId":3,"name":"Ola"},"decidedAt":null,"returnedReason":"why?"})");
  EXPECT_EQ(jsonx::compact(to_json(f->summary)),
            R"({"shared":1,"accepted":0,"pending":0,"rejected":0,"returned":1})");
  auto hit = portal().hits_on(path).at(0);
  EXPECT_EQ(hit.header("accept"), "application/json");
  EXPECT_EQ(hit.header("x-team-id"), "6");
  // An empty success is no facts; a record that does not read is "unknown".
  auto empty = desktop_project::portal_facts(client(), 42);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->facts.empty());
  EXPECT_EQ(desktop_project::portal_facts(client(), 42).error(), "unknown");
  EXPECT_EQ(desktop_project::portal_facts(client(), 42).error(), "NotFound:project_gone");
}

TEST_F(PortalClientTest, LargeTransfersStreamPastTheCallLimitButNotPastAStall) {
  testing::Harness h;
  // About 2.4 s in all: longer than the 1.5 s limit of an ordinary call,
  // but never quiet for long.
  const std::string bytes(8 * 4096, 'b');
  PortalAnswer steady{200, bytes, "application/octet-stream"};
  steady.chunk_bytes = 4096;
  steady.chunk_ms = 300;
  portal().on("GET", "/blob/steady", steady);
  const std::string url = portal().url() + "/blob/steady?sig=1";
  EXPECT_FALSE(client().get_blob(url).ok());
  auto target = h.root() / "steady.bin";
  auto got = client(3).download_blob(url, target, {.blake3 = hash::blake3_hex(bytes)});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->bytes, bytes.size());
  EXPECT_TRUE(testing::Harness::read(target) == bytes);
  for (const auto& hit : portal().hits_on("/blob/steady")) {
    EXPECT_FALSE(hit.has_header("authorization"));
    EXPECT_FALSE(hit.has_header("x-team-id"));
  }

  // A wrong hash or a transfer that stops leaves the old file in place.
  testing::Harness::write(target, "old");
  portal().on("GET", "/blob/small", PortalAnswer{200, "new", "application/octet-stream"});
  EXPECT_FALSE(client().download_blob(portal().url() + "/blob/small", target, {.blake3 = std::string(64, '0')}).ok());
  PortalAnswer stall = steady;
  stall.chunk_bytes = 256;
  stall.chunk_ms = 0;
  stall.stall_ms = 4000;
  portal().on("GET", "/blob/stall", stall);
  EXPECT_FALSE(client().download_blob(portal().url() + "/blob/stall", target, {}).ok());
  EXPECT_EQ(testing::Harness::read(target), "old");

  portal().on("GET", "/blob/denied", PortalAnswer{403, "<Error/>", "application/xml"});
  EXPECT_EQ(client().download_blob(portal().url() + "/blob/denied", target, {}).error(), "API error: 403 Forbidden");
  EXPECT_EQ(client().download_blob("http://10.0.0.1/blob", target, {}).error(), "refused transfer URL");
  EXPECT_EQ(testing::Harness::read(target), "old");
  size_t leftovers = 0;
  for (auto& e : std::filesystem::directory_iterator(h.root())) leftovers += e.path().extension() == ".download";
  EXPECT_EQ(leftovers, 0u);
}

}  // namespace
}  // namespace qvx::sync::client
