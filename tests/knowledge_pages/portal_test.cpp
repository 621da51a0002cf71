// The pages step and page feedback against the fake portal, through the
// harness (a signed-in user on a temporary workspace).
#include <gtest/gtest.h>

#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "knowledge_pages/feedback.h"
#include "knowledge_pages/pages.h"
#include "support/harness.h"
#include "sync/client/client.h"
#include "util/text.h"

namespace qvx::knowledge_pages {
namespace {

namespace stdfs = std::filesystem;
using testing::FakePortal;
using testing::Harness;
using testing::PortalAnswer;

constexpr int64_t kStart = 1'700'000'000;
const std::string kPagesPath = "/api/v1/desktop/collections/7/pages";

const char* kTwoPages = R"({"collection":{"id":7,"name":"Wiedza"},"pages":[
  {"id":1,"number":1,"title":"Jeden","slug":"jeden","version":{"number":3},
   "paragraphs":[{"index":0,"anchor":"p0","text":"A"},{"index":1,"anchor":"p1","text":"B"}]},
  {"id":2,"number":2,"title":"Dwa","slug":"dwa"}]})";

class PagesPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portal().reset();
    ws = h.make_workspace();
    ASSERT_TRUE(h.update_config([&](AppConfig& c) {
                  c.dashboard_url = portal().url();
                  c.enabled_collection_ids = {7};
                  c.backend_profile = "portal";
                }).ok());
    ASSERT_TRUE(auth::store_token("tok").ok());
    http::Options quick = sync::client::default_options();
    quick.total_timeout = std::chrono::milliseconds(3000);
    quick.connect_timeout = std::chrono::milliseconds(1000);
    h.app().state<sync::client::ClientOptions>().http = quick;
  }
  FakePortal& portal() { return FakePortal::shared(); }
  stdfs::path dir() const { return pages_dir(ws); }
  AppConfig settings() { return AppConfig::load(h.app().folders()); }
  // The pages step as the sync pass runs it, with its log lines.
  std::string step(uint32_t collection = 7, int64_t team = 12) {
    ::testing::internal::CaptureStderr();
    refresh_pages(h.app(), settings(), "tok", collection, team);
    return ::testing::internal::GetCapturedStderr();
  }
  void advance(int64_t secs) { clock->advance_ms(secs * 1000); }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStart);
  Harness h{clock};
  stdfs::path ws;
};

TEST_F(PagesPortalTest, AStepWritesThePagesWithTheDesktopHeaders) {
  portal().on("GET", kPagesPath, PortalAnswer{200, kTwoPages});
  EXPECT_EQ(step(), "[sync]   pages: 2 written, 0 unchanged, 0 removed\n");
  auto hits = portal().hits_on(kPagesPath);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].method, "GET");
  EXPECT_EQ(hits[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(hits[0].header("accept"), "application/json");
  EXPECT_EQ(hits[0].header("x-team-id"), "12");
  auto index = read_pages(dir(), 7);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->team_id, 12);
  EXPECT_EQ(index->fetched_at, static_cast<uint64_t>(kStart));
  EXPECT_TRUE(stdfs::exists(dir() / "jeden.md"));
  EXPECT_TRUE(stdfs::exists(dir() / "dwa.md"));

  // The command gives the index to the page while the collection is enabled.
  auto shown = h.ok("knowledge_pages", {{"collectionId", 7}});
  EXPECT_EQ(shown["pages"][0]["file"], "jeden.md");
  EXPECT_EQ(shown["teamId"], 12);
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.enabled_collection_ids = {8}; }).ok());
  EXPECT_TRUE(h.ok("knowledge_pages", {{"collectionId", 7}}).is_null());
  EXPECT_TRUE(h.ok("knowledge_pages", {{"collectionId", 8}}).is_null());  // enabled, no index
}

TEST_F(PagesPortalTest, PagesAreAskedForAtMostOnceInNineHundredSeconds) {
  portal().on("GET", kPagesPath, PortalAnswer{200, kTwoPages});
  step();
  advance(899);
  EXPECT_EQ(step(), "");
  EXPECT_EQ(portal().hits_on(kPagesPath).size(), 1u);
  advance(1);
  EXPECT_EQ(step(), "[sync]   pages: 0 written, 2 unchanged, 0 removed\n");
  EXPECT_EQ(portal().hits_on(kPagesPath).size(), 2u);
  EXPECT_EQ(read_pages(dir(), 7)->fetched_at, static_cast<uint64_t>(kStart + 900));
}

TEST_F(PagesPortalTest, AHiddenCollectionLosesItsPageFiles) {
  portal().on("GET", kPagesPath, std::vector<PortalAnswer>{{200, kTwoPages}, {404, R"({"error":"collection_not_found"})"}});
  step();
  advance(900);
  EXPECT_EQ(step(), "[sync]   pages: collection hidden, 2 removed\n");
  auto index = read_pages(dir(), 7);
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->pages.empty());
  EXPECT_EQ(index->collection_name, "");
  EXPECT_FALSE(stdfs::exists(dir() / "jeden.md"));
}

TEST_F(PagesPortalTest, FailedCallsWriteNothing) {
  struct Case {
    PortalAnswer answer;
    std::string log;
  } cases[] = {
      {{404, ""}, ""},  // no pages route on this server: silent
      {{405, R"({"error":"x"})"}, ""},
      {{404, R"({"error":"page_gone"})"}, "[sync]   pages: NotFound:page_gone\n"},
      {{500, ""}, "[sync]   pages: API error: 500\n"},
      {{200, R"({"pages":[]})"}, "[desktop] unreadable answer: "},
      {{200, R"({"collection":{"id":8},"pages":[]})"}, "[sync]   pages: answer for collection 8 ≠ 7, ignored\n"},
  };
  for (const auto& c : cases) {
    portal().on("GET", kPagesPath, c.answer);
    const std::string log = step();
    if (c.log.empty()) {
      EXPECT_EQ(log, "") << c.answer.status << " " << c.answer.body;
    } else {
      EXPECT_EQ(log.substr(0, c.log.size()), c.log) << c.answer.status << " " << c.answer.body;
    }
    EXPECT_FALSE(stdfs::exists(dir())) << c.answer.status << " " << c.answer.body;
  }
  PortalAnswer cut{200, kTwoPages};
  cut.cut_body = true;
  portal().on("GET", kPagesPath, cut);
  EXPECT_NE(step().find("[desktop] answer lost after 200: "), std::string::npos);
  EXPECT_FALSE(stdfs::exists(dir()));

  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.dashboard_url = FakePortal::refused_url(); }).ok());
  EXPECT_EQ(step(), "[sync]   pages: offline\n");
}

// ---- page feedback ----------------------------------------------------------

const char* kIndexPages = R"({"collection":{"id":7,"name":"W"},"pages":[
  {"id":5,"number":1,"title":"Strona","slug":"strona","version":{"number":2},
   "paragraphs":[{"index":0,"anchor":"wstep","text":"A"},{"index":1,"anchor":"dalej","text":"B"}]},
  {"id":5,"number":9,"title":"Duplikat","slug":"duplikat","version":{"number":3},
   "paragraphs":[{"index":0,"anchor":"wstep","text":"A"}]}]})";

LocalPages index_pages() {
  auto r = read_pages_response(kIndexPages);
  EXPECT_TRUE(r.ok()) << r.error();
  LocalPages l;
  l.collection_id = 7;
  l.pages = r->pages;
  return l;
}

TEST(FeedbackBodyTest, ChecksRunInOrderAndTheBodyIsAlphabetical) {
  const LocalPages pages = index_pages();
  struct Case {
    int64_t page;
    uint32_t version, index;
    std::string anchor, kind, want;
  } cases[] = {
      {99, 9, 9, "x", "Outdated", "Invalid:type"},  // the kind before the page
      {99, 2, 0, "wstep", "missing", "Stale"},
      {5, 3, 0, "wstep", "incorrect", "Stale"},    // only the first page of that id counts
      {5, 2, 0, "dalej", "outdated", "Stale"},     // index matches, anchor does not
      {5, 2, 1, "wstep", "outdated", "Stale"},     // anchor matches, index does not
      {5, 2, 0, "Wstep", "outdated", "Stale"},     // byte for byte
  };
  for (const auto& c : cases) {
    auto r = feedback_body(pages, c.page, c.version, c.index, c.anchor, c.kind, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.page << c.anchor << c.kind;
    EXPECT_EQ(r.error(), c.want) << c.page << " " << c.anchor << " " << c.kind;
  }
  auto body = feedback_body(pages, 5, 2, 1, "dalej", "outdated", "  zła data\n");
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(jsonx::compact(*body),
            R"({"anchor":"dalej","comment":"zła data","paragraphIndex":1,"type":"outdated","version":2})");

  struct Comment {
    std::optional<std::string> given;
    std::optional<std::string> sent;
  } comments[] = {
      {std::nullopt, std::nullopt},
      {" \n\t ", std::nullopt},
      {std::string(1500, 'x'), std::string(1000, 'x')},
  };
  for (const auto& c : comments) {
    auto b = feedback_body(pages, 5, 2, 0, "wstep", "missing", c.given);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->contains("comment") ? std::optional<std::string>((*b)["comment"]) : std::nullopt, c.sent);
  }
  std::string polish;
  for (int i = 0; i < 1500; ++i) polish += "ż";
  auto cut = feedback_body(pages, 5, 2, 0, "wstep", "missing", polish);
  EXPECT_EQ(text::char_count((*cut)["comment"].get<std::string>()), 1000u);
}

class PageFeedbackTest : public PagesPortalTest {
 protected:
  const std::string kPath = "/api/v1/desktop/pages/5/feedback";
  json args(std::string kind = "outdated") {
    return {{"collectionId", 7}, {"pageId", 5},        {"version", 2},
            {"paragraphIndex", 1}, {"anchor", "dalej"}, {"kind", kind}, {"comment", "  Stare dane  "}};
  }
  void write_index(std::optional<int64_t> team) {
    auto a = read_pages_response(kIndexPages);
    ASSERT_TRUE(write_pages(dir(), team, *a, 1).ok());
  }
};

TEST_F(PageFeedbackTest, WithoutAnIndexEveryReportIsStale) {
  EXPECT_EQ(h.fail("page_feedback", args("nonsense")), "Stale");
  EXPECT_TRUE(portal().hits().empty());
}

TEST_F(PageFeedbackTest, TheReportGoesOutForTheIndexTeamAndItsAnswerComesBack) {
  write_index(21);
  portal().on("POST", kPath, PortalAnswer{200, R"({"id":3,"status":"received"})"});
  auto answer = h.ok("page_feedback", args());
  EXPECT_EQ(jsonx::compact(answer), R"({"id":3,"status":"received"})");
  auto hits = portal().hits_on(kPath);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].body, R"({"anchor":"dalej","comment":"Stare dane","paragraphIndex":1,"type":"outdated","version":2})");
  EXPECT_EQ(hits[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(hits[0].header("accept"), "application/json");
  EXPECT_EQ(hits[0].header("x-team-id"), "21");

  EXPECT_EQ(h.fail("page_feedback", args("Outdated")), "Invalid:type");
  EXPECT_EQ(portal().hits_on(kPath).size(), 1u);
}

TEST_F(PageFeedbackTest, TheTeamComesFromTheTreeThenTheSetting) {
  write_index(std::nullopt);
  portal().on("POST", kPath, PortalAnswer{200, "{}"});
  auto team_of_last = [&] {
    auto hits = portal().hits_on(kPath);
    return hits.back().has_header("x-team-id") ? hits.back().header("x-team-id") : std::string("none");
  };
  h.ok("page_feedback", args());
  EXPECT_EQ(team_of_last(), "none");
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.selected_team_id = 4; }).ok());
  h.ok("page_feedback", args());
  EXPECT_EQ(team_of_last(), "4");
  const stdfs::path k = ws / ".quorvance/knowledge";
  Harness::write(k / "Zespół/.config", R"({"id":33,"name":"Zespół"})");
  Harness::write(k / "Zespół/Wiedza/.config", R"({"id":7,"name":"Wiedza"})");
  h.ok("page_feedback", args());
  EXPECT_EQ(team_of_last(), "33");
}

TEST_F(PageFeedbackTest, PortalRefusalsComeBackAsTheirCodes) {
  write_index(21);
  struct Case {
    PortalAnswer answer;
    std::string want;
  } cases[] = {
      {{409, R"({"error":"paragraph_out_of_range"})"}, "Conflict:paragraph_out_of_range"},
      {{404, R"({"error":"version_not_found"})"}, "NotFound:version_not_found"},
      {{404, ""}, "RouteMissing"},
      {{401, ""}, "Unauthorized"},
  };
  for (const auto& c : cases) {
    portal().on("POST", kPath, c.answer);
    EXPECT_EQ(h.fail("page_feedback", args()), c.want) << c.answer.status;
  }
  ASSERT_TRUE(auth::delete_token(h.app()).ok());
  EXPECT_EQ(h.fail("page_feedback", args()), "Unauthorized");
}

}  // namespace
}  // namespace qvx::knowledge_pages
