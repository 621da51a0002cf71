// The read-only project view through the command table, against the fake
// portal: the list request, the path checks, which files are fetched at all,
// the preview limit announced and while arriving, the content hash, and
// that the download carries no portal credential.
#include "desktop_project/view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "support/harness.h"
#include "sync/client/client.h"
#include "util/hash.h"

namespace qvx::desktop_project {
namespace {

using testing::FakePortal;
using testing::Harness;
using testing::PortalAnswer;

const std::string kView = "/api/v1/desktop/projects/42/view";
const std::string kFile = "/api/v1/desktop/projects/42/view/file";
const std::string kBlob = "/blob/one";

class ProjectViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portal().reset();
    ASSERT_TRUE(h.update_config([](AppConfig& c) {
                  c.dashboard_url = FakePortal::shared().url();
                  c.selected_team_id = 5;
                }).ok());
    ASSERT_TRUE(auth::store_token("tok").ok());
    http::Options quick = sync::client::default_options();
    quick.total_timeout = std::chrono::milliseconds(3000);
    quick.connect_timeout = std::chrono::milliseconds(1000);
    h.app().state<sync::client::ClientOptions>().http = quick;
  }
  FakePortal& portal() { return FakePortal::shared(); }

  // A description of `size` bytes (none when negative) at the blob route.
  void describe(long long size, const std::string& extra = "") {
    std::string d = R"({"url":")" + portal().url() + kBlob + R"(")";
    if (size >= 0) d += R"(,"sizeBytes":)" + std::to_string(size);
    portal().on("GET", kFile, PortalAnswer{200, d + extra + "}"});
  }
  void blob(PortalAnswer a) { portal().on("GET", kBlob, std::move(a)); }
  ordered_json view_file(const std::string& path) { return h.ok("project_view_file", {{"cloudId", 42}, {"path", path}}); }
  std::string view_file_fails(const std::string& path) {
    return h.fail("project_view_file", {{"cloudId", 42}, {"path", path}});
  }
  size_t blob_hits() { return portal().hits_on(kBlob).size(); }

  Harness h;
};

TEST_F(ProjectViewTest, ListAsksWithTheCursorAsGivenAndPassesTheAnswerOn) {
  const std::string page = R"({"project":{"name":"Alpha","status":"active"},"files":[],"nextCursor":null})";
  portal().on("GET", kView, PortalAnswer{200, page});
  EXPECT_EQ(json::parse(jsonx::compact(h.ok("project_view", {{"cloudId", 42}, {"cursor", nullptr}}))),
            json::parse(page));
  EXPECT_TRUE(portal().hits().back().query.empty());
  EXPECT_EQ(portal().hits().back().header("authorization"), "Bearer tok");
  for (std::string cursor : {" c2 ", ""}) {
    h.ok("project_view", {{"cloudId", 42}, {"cursor", cursor}});
    auto q = portal().hits().back().query;
    ASSERT_EQ(q.count("cursor"), 1u) << "[" << cursor << "]";
    EXPECT_EQ(q.find("cursor")->second, cursor);
  }
  portal().on("GET", kView, PortalAnswer{404, R"({"error":"project_not_found"})"});
  EXPECT_EQ(h.fail("project_view", {{"cloudId", 42}}), "NotFound:project_not_found");
  const size_t before = portal().hits().size();
  EXPECT_EQ(h.fail("project_view", {{"cloudId", 0}}), "invalid_input");
  EXPECT_EQ(portal().hits().size(), before);
}

TEST_F(ProjectViewTest, BadIdsAndPathsAreRefusedBeforeAnyRequest) {
  for (std::string bad : {"docs/../x.md", "./a.md", "a//b.md", "/abs.md", "dir/", "a\\b.md", "  ", "a/./b"})
    EXPECT_EQ(view_file_fails(bad), "invalid_path") << bad;
  EXPECT_EQ(view_file_fails(std::string("a\0b.md", 6)), "invalid_path");
  EXPECT_EQ(h.fail("project_view_file", {{"cloudId", -1}, {"path", "/abs.md"}}), "invalid_input");
  EXPECT_TRUE(portal().hits().empty());

  describe(2);
  blob(PortalAnswer{200, "hi", "text/plain"});
  auto got = view_file("  docs/a.md ");
  EXPECT_EQ(got["relPath"], "docs/a.md");
  auto q = portal().hits_on(kFile).back().query;
  ASSERT_EQ(q.count("path"), 1u);
  EXPECT_EQ(q.find("path")->second, "docs/a.md");
}

TEST_F(ProjectViewTest, WithoutATokenNothingIsAsked) {
  ASSERT_TRUE(auth::store_token(" ").ok());
  EXPECT_EQ(h.fail("project_view", {{"cloudId", 42}}), "Unauthorized");
  EXPECT_EQ(view_file_fails("a.md"), "Unauthorized");
  EXPECT_TRUE(portal().hits().empty());
}

TEST_F(ProjectViewTest, OnlyTextLikeFilesWithinTheLimitAreDownloaded) {
  struct Case {
    std::string path;
    long long size;  // negative: the description has none
    std::string kind;
    bool fetched;
  } cases[] = {
      {"README", 10, "text", true},
      {"notes.MD", 10, "text", true},
      {"release1.2/notes", 10, "text", true},
      {"archive.zip", 10, "binary", false},
      {"big.md", 2'097'153, "too_large", false},
      {"a.md", -1, "too_large", false},
      {"a.png", -1, "binary", false},
  };
  blob(PortalAnswer{200, "0123456789", "text/plain"});
  for (const auto& c : cases) {
    describe(c.size);
    const size_t before = blob_hits();
    auto got = view_file(c.path);
    EXPECT_EQ(got["kind"], c.kind) << c.path;
    EXPECT_EQ(blob_hits() - before, c.fetched ? 1u : 0u) << c.path;
    EXPECT_EQ(got["text"], c.fetched ? ordered_json("0123456789") : ordered_json(nullptr)) << c.path;
    EXPECT_EQ(got["sizeBytes"], c.size < 0 ? ordered_json(nullptr) : ordered_json(c.size)) << c.path;
  }
}

TEST_F(ProjectViewTest, TheLimitHoldsAnnouncedAndWhileArriving) {
  const std::string full(kPreviewLimit, 'a');
  describe(kPreviewLimit);
  blob(PortalAnswer{200, full, "text/plain"});
  auto got = view_file("a.md");
  EXPECT_EQ(got["kind"], "text");
  EXPECT_EQ(got["text"].get<std::string>().size(), kPreviewLimit);

  // The description understates the size: an announced length past the
  // limit, or a chunked body that runs past it, is cut short.
  const std::string over = full + "b";
  blob(PortalAnswer{200, over, "text/plain"});
  EXPECT_EQ(view_file("a.md")["kind"], "too_large");
  PortalAnswer chunked{200, over, "text/plain"};
  chunked.chunk_bytes = 256 * 1024;
  blob(chunked);
  got = view_file("a.md");
  EXPECT_EQ(got["kind"], "too_large");
  EXPECT_EQ(got["text"], nullptr);
  EXPECT_EQ(got["sizeBytes"], kPreviewLimit);
}

TEST_F(ProjectViewTest, ContentChecks) {
  const std::string body = "hello";
  std::string upper = hash::blake3_hex(body);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  blob(PortalAnswer{200, body, "text/plain"});
  describe(5, R"(,"contentHash":")" + upper + R"(")");
  EXPECT_EQ(view_file("a.md")["text"], "hello");
  describe(5, R"(,"contentHash":")" + hash::blake3_hex("other") + R"(")");
  EXPECT_EQ(view_file_fails("a.md"), "hash_mismatch");
  describe(5, R"(,"contentHash":"")");
  EXPECT_EQ(view_file("a.md")["kind"], "text");

  for (std::string bytes : {std::string("a\0b", 3), std::string("caf\xC3", 4)}) {
    blob(PortalAnswer{200, bytes, "application/octet-stream"});
    describe(static_cast<long long>(bytes.size()));
    auto got = view_file("a.md");
    EXPECT_EQ(got["kind"], "binary");
    EXPECT_EQ(got["text"], nullptr);
    EXPECT_EQ(got["sizeBytes"], bytes.size());
  }
}

TEST_F(ProjectViewTest, DownloadFailuresAndRefusedAddresses) {
  describe(10);
  PortalAnswer cut{200, "0123456789", "text/plain"};
  cut.cut_body = true;  // a length that the body never reaches
  struct Case {
    PortalAnswer answer;
    std::string want;
  } cases[] = {
      {cut, "unknown"},
      {{429, ""}, "RateLimited"},
      {{401, ""}, "Unauthorized"},
      {{404, R"({"error":"gone"})"}, "API error: 404"},
      {{500, ""}, "API error: 500"},
  };
  for (const auto& c : cases) {
    blob(c.answer);
    EXPECT_EQ(view_file_fails("a.md"), c.want) << c.answer.status;
  }

  portal().on("GET", kFile, PortalAnswer{200, R"({"sizeBytes":10,"url":")" + FakePortal::refused_url() + R"(/x"})"});
  EXPECT_EQ(view_file_fails("a.md"), "offline");

  // Only a transfer address is fetched: nothing else the description names
  // is read, a local file least of all.
  const auto secret = h.root() / "secret.md";
  Harness::write(secret, "do not read");
  const size_t before = portal().hits().size();
  for (const std::string& url : std::vector<std::string>{"file://" + secret.string(), "http://example.com/x", "ftp://127.0.0.1/x", secret.string()}) {
    portal().on("GET", kFile, PortalAnswer{200, R"({"sizeBytes":11,"url":")" + url + R"("})"});
    EXPECT_EQ(view_file_fails("a.md"), "file_not_found") << url;
  }
  portal().on("GET", kFile, PortalAnswer{200, R"({"sizeBytes":11,"url":7})"});
  EXPECT_EQ(view_file_fails("a.md"), "file_not_found");
  auto hits = portal().hits();
  ASSERT_EQ(hits.size(), before + 5);
  for (size_t i = before; i < hits.size(); ++i) EXPECT_EQ(hits[i].path, kFile);
}

TEST_F(ProjectViewTest, TheDownloadCarriesNoPortalCredential) {
  describe(2);
  blob(PortalAnswer{200, "hi", "text/plain"});
  view_file("a.md");
  auto desc = portal().hits_on(kFile).back();
  EXPECT_EQ(desc.header("authorization"), "Bearer tok");
  EXPECT_EQ(desc.header("x-team-id"), "5");
  auto get = portal().hits_on(kBlob);
  ASSERT_EQ(get.size(), 1u);
  EXPECT_FALSE(get[0].has_header("authorization"));
  EXPECT_FALSE(get[0].has_header("x-team-id"));
  EXPECT_EQ(get[0].header("user-agent"), sync::client::desktop_user_agent());
}

}  // namespace
}  // namespace qvx::desktop_project
