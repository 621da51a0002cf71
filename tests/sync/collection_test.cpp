#include "sync/collection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/fake_portal.h"
#include "support/harness.h"
#include "util/fs.h"
#include "util/json.h"

namespace qvx::sync {
namespace {

namespace stdfs = std::filesystem;
using testing::FakePortal;
using testing::PortalAnswer;

const std::string kCards = "/api/v1/sync/collections/5/cards";
const std::string kSources = "/api/v1/sync/collections/5/sources";

json card_json(const std::string& id) {
  return {{"knowledgeId", id},       {"title", "T " + id},
          {"knowledgeType", "fact"}, {"statement", "S " + id},
          {"importanceScore", 0.5},  {"confidenceScore", 0.9},
          {"governed", false},       {"updatedAt", "2026-01-02T00:00:00Z"},
          {"createdAt", "2026-01-01T00:00:00Z"}};
}

std::string page(std::vector<std::string> ids, bool more, uint32_t page_no = 1, uint32_t total = 0) {
  json cards = json::array();
  for (auto& id : ids) cards.push_back(card_json(id));
  return json{{"cards", cards},
              {"collection", {{"id", 5}, {"name", "Docs"}, {"callbackId", "cb"}}},
              {"pagination", {{"page", page_no}, {"limit", 500}, {"totalCount", total}, {"hasNextPage", more}}}}
      .dump();
}

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::list_dir(dir)) out.push_back(e.name());
  std::sort(out.begin(), out.end());
  return out;
}

std::chrono::system_clock::time_point at_noon() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1'767'268'800));  // 2026-01-01T12:00:00Z
}

class SyncCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePortal::shared().reset();
    quick.total_timeout = std::chrono::milliseconds(3000);
    quick.connect_timeout = std::chrono::milliseconds(1000);
    info.id = 5;
    info.name = "Docs";
    info.callback_id = "cb";
    info.last_modified = "v1";
  }
  FakePortal& portal() { return FakePortal::shared(); }
  client::QuorvanceClient client() { return *client::QuorvanceClient::create(portal().url(), "tok", 77, quick); }
  Result<CollectionSynced> run() { return sync_collection(client(), info, team.path() / "Team", at_noon); }
  stdfs::path dir() const { return team.path() / "Team" / "Docs"; }
  json state() const { return *jsonx::parse(*fs::read_file(dir() / ".sync-state.json")); }
  std::vector<std::string> cards_asked() {
    std::vector<std::string> out;
    for (auto& h : portal().hits_on(kCards)) {
      auto p = h.query.find("page"), l = h.query.find("limit");
      out.push_back((p == h.query.end() ? "?" : p->second) + "/" + (l == h.query.end() ? "?" : l->second));
    }
    return out;
  }

  http::Options quick = client::default_options();
  CollectionInfo info;
  testing::TempDir team;
};

TEST_F(SyncCollectionTest, TwoPagesWriteCardsIndexSourcesAndStateWithBearerOnly) {
  portal().on_query("GET", kCards, {{"page", "1"}}, PortalAnswer{200, page({"b", "a/1"}, true, 1, 3)});
  portal().on_query("GET", kCards, {{"page", "2"}}, PortalAnswer{200, page({"c"}, false, 2, 3)});
  portal().on("GET", kSources,
              PortalAnswer{200, R"({"sources":[{"id":1,"name":"Guide.v2.pdf","content":"# G"},)"
                                R"({"id":2,"name":"empty.pdf","content":null}]})"});

  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "Docs");
  EXPECT_EQ(r->cards_synced, 3u);
  EXPECT_EQ(r->cards_deleted, 0u);

  EXPECT_EQ(cards_asked(), (std::vector<std::string>{"1/500", "2/500"}));
  for (const auto& h : portal().hits()) {
    EXPECT_EQ(h.header("authorization"), "Bearer tok") << h.path;
    EXPECT_FALSE(h.has_header("x-team-id")) << h.path;
    EXPECT_NE(h.header("accept"), "application/json") << h.path;
  }
  EXPECT_EQ(names_in(dir()),
            (std::vector<std::string>{".config", ".sync-state.json", "_index.md", "a_1.md", "b.md", "c.md",
                                      "sources"}));
  EXPECT_EQ(*fs::read_file(dir() / "sources" / "Guide.v2.md"), "# G");
  EXPECT_FALSE(fs::exists(dir() / "sources" / "empty.md"));
  EXPECT_NE(fs::read_file(dir() / "_index.md")->find("last_sync: 2026-01-01T12:00:00+00:00\n"), std::string::npos);
  EXPECT_EQ(state(), (json{{"cardsCount", 3},
                           {"lastSync", "2026-01-01T12:00:00+00:00"},
                           {"serverLastModified", "v1"},
                           {"sourcesCount", 2}}));
}

TEST_F(SyncCollectionTest, UnchangedPassSendsNothingAndRemovedCardsGoOnTheNextChange) {
  portal().on("GET", kCards, PortalAnswer{200, page({"a", "b"}, false)});
  portal().on("GET", kSources, PortalAnswer{200, R"({"sources":[]})"});
  ASSERT_TRUE(run());
  ASSERT_TRUE(fs::write_atomic(dir() / "stray.md", "not a card of the server"));

  portal().reset();
  auto same = run();
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->cards_synced, 0u);
  EXPECT_TRUE(portal().hits().empty());

  info.last_modified = "v2";
  portal().on("GET", kCards, PortalAnswer{200, page({"a"}, false)});
  portal().on("GET", kSources, PortalAnswer{200, R"({"sources":[]})"});
  auto changed = run();
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->cards_synced, 1u);
  EXPECT_EQ(changed->cards_deleted, 2u);  // b.md and stray.md
  EXPECT_TRUE(fs::exists(dir() / "a.md"));
  EXPECT_FALSE(fs::exists(dir() / "b.md"));
  EXPECT_FALSE(fs::exists(dir() / "stray.md"));
  EXPECT_EQ(state()["serverLastModified"], "v2");
}

TEST_F(SyncCollectionTest, ZeroCardsNeverWipeLocalCards) {
  portal().on("GET", kCards, PortalAnswer{200, page({"a"}, false)});
  portal().on("GET", kSources, PortalAnswer{200, R"({"sources":[]})"});
  ASSERT_TRUE(run());
  const std::string index = *fs::read_file(dir() / "_index.md");

  info.last_modified = "v2";
  portal().reset();
  portal().on("GET", kCards, PortalAnswer{200, page({}, false)});
  portal().on("GET", kSources, PortalAnswer{200, R"({"sources":[{"id":1,"name":"n","content":"x"}]})"});
  ::testing::internal::CaptureStderr();
  auto r = run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->cards_synced, 0u);
  EXPECT_EQ(r->cards_deleted, 0u);
  EXPECT_NE(log.find("[sync]   WARNING: serwer zwrócił 0 kart, a lokalnie jest 1 — pomijam reconcile"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("tok"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir() / "a.md"));
  EXPECT_EQ(*fs::read_file(dir() / "_index.md"), index);
  EXPECT_TRUE(fs::exists(dir() / "sources" / "n.md"));
  EXPECT_EQ(state()["cardsCount"], 0);
  EXPECT_EQ(state()["sourcesCount"], 1);
}

TEST_F(SyncCollectionTest, FailedLaterPageWritesNoCardAndNoState) {
  struct Case {
    PortalAnswer second;
    std::string error;  // the start of it
  } cases[] = {
      {{401, ""}, "Unauthorized"},
      {{429, ""}, "RateLimited"},
      {{500, R"({"error":"boom"})"}, "API error: 500 Internal Server Error"},
      {{200, R"({"cards":[]})"}, "error decoding response body: "},
      {{200, page({"b"}, false, 2, 600), "application/json", {}, 0, true}, ""},  // cut body: the client's text
  };
  for (const auto& c : cases) {
    portal().reset();
    portal().on_query("GET", kCards, {{"page", "1"}}, PortalAnswer{200, page({"a"}, true, 1, 600)});
    portal().on_query("GET", kCards, {{"page", "2"}}, c.second);
    auto r = run();
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{".config"}) << c.error;
    EXPECT_TRUE(portal().hits_on(kSources).empty());
  }
}

TEST_F(SyncCollectionTest, ServerThatNeverEndsItsPagesIsCutShort) {
  // Every page says there is more; 2 cards announced allow ceil(2/500)+1 = 2 pages.
  portal().on_query("GET", kCards, {{"page", "1"}}, PortalAnswer{200, page({"a"}, true, 1, 2)});
  portal().on_query("GET", kCards, {{"page", "2"}}, PortalAnswer{200, page({"b"}, true, 2, 2)});
  portal().on("GET", kCards, PortalAnswer{200, page({"z"}, true, 9, 2)});
  portal().on("GET", kSources, PortalAnswer{200, R"({"sources":[]})"});
  ::testing::internal::CaptureStderr();
  auto r = run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->cards_synced, 2u);
  EXPECT_EQ(cards_asked(), (std::vector<std::string>{"1/500", "2/500"}));
  EXPECT_NE(log.find("[sync]   Stopping after 2 pages"), std::string::npos) << log;

  // A page without cards that still announces more ends the list too.
  info.last_modified = "v2";
  portal().reset();
  portal().on_query("GET", kCards, {{"page", "1"}}, PortalAnswer{200, page({"a"}, true, 1, 5000)});
  portal().on("GET", kCards, PortalAnswer{200, page({}, true, 2, 5000)});
  portal().on("GET", kSources, PortalAnswer{200, R"({"sources":[]})"});
  ::testing::internal::CaptureStderr();
  r = run();
  const std::string log2 = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->cards_synced, 1u);
  EXPECT_EQ(cards_asked(), (std::vector<std::string>{"1/500", "2/500"}));
  EXPECT_NE(log2.find("[sync]   Page 2 had no cards but announced more; stopping"), std::string::npos) << log2;
}

TEST_F(SyncCollectionTest, SourcesAreBestEffort) {
  struct Case {
    PortalAnswer answer;
    std::string log;
  } cases[] = {
      {{200, R"({"other":[]})"}, "[sync]   Sources deserialization error: "},
      {{200, R"({"sources":[{"id":1}]})"}, "[sync]   Sources deserialization error: "},
      {{500, ""}, "[sync]   Warning: could not fetch sources: API error: 500 Internal Server Error"},
      {{200, "not json"}, "[sync]   Warning: could not fetch sources: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    info.last_modified = "v" + std::to_string(++n);
    portal().reset();
    portal().on("GET", kCards, PortalAnswer{200, page({"a"}, false)});
    portal().on("GET", kSources, c.answer);
    ::testing::internal::CaptureStderr();
    auto r = run();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_NE(log.find("[sync]   Warning: could not fetch sources: "), std::string::npos) << log;
    EXPECT_EQ(state()["sourcesCount"], 0) << c.answer.body;
  }
}

TEST(Rfc3339Test, UtcWithThreeSixOrNineFractionDigits) {
  using namespace std::chrono;
  const system_clock::time_point base(seconds(1'767'268'800));
  EXPECT_EQ(rfc3339_utc(base), "2026-01-01T12:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(base + milliseconds(120)), "2026-01-01T12:00:00.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + microseconds(1)), "2026-01-01T12:00:00.000001+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(5)), "2026-01-01T12:00:00.000000005+00:00");
}

}  // namespace
}  // namespace qvx::sync
