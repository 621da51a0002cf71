// The manager overview command through the command table, against the fake
// portal: the one request it sends, the answer passed on unchanged, the
// portal's refusals as its errors, and nothing asked without a token.
#include "desktop_project/overview.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "auth/backend.h"
#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "desktop_project/test_team.h"
#include "support/harness.h"
#include "sync/client/client.h"

namespace qvx::desktop_project {
namespace {

using testing::FakePortal;
using testing::Harness;
using testing::PortalAnswer;

const std::string kPath = "/api/v1/desktop/manager/overview";

// A signed-in user with team 5 selected and the fake portal configured.
class OverviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portal().reset();
    ASSERT_TRUE(h.update_config([](AppConfig& c) {
                  c.dashboard_url = FakePortal::shared().url();
                  c.selected_team_id = kTeam;
                }).ok());
    ASSERT_TRUE(auth::store_token("tok").ok());
    http::Options quick = sync::client::default_options();
    quick.total_timeout = std::chrono::milliseconds(3000);
    quick.connect_timeout = std::chrono::milliseconds(1000);
    h.app().state<sync::client::ClientOptions>().http = quick;
  }
  FakePortal& portal() { return FakePortal::shared(); }

  Harness h;
};

TEST_F(OverviewTest, OneGetWithoutQueryOrBodyCarryingTokenAndTeam) {
  portal().on("GET", kPath, PortalAnswer{200, "{}"});
  h.ok("manager_overview");
  // Stray arguments from the page change nothing in the request.
  h.ok("manager_overview", {{"path", "../../admin"}, {"teamId", 9}});
  auto hits = portal().hits();
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& hit : hits) {
    EXPECT_EQ(hit.method, "GET");
    EXPECT_EQ(hit.path, kPath);
    EXPECT_TRUE(hit.query.empty());
    EXPECT_EQ(hit.body, "");
    EXPECT_EQ(hit.header("authorization"), "Bearer tok");
    EXPECT_EQ(hit.header("accept"), "application/json");
    EXPECT_EQ(hit.header("x-team-id"), "5");
  }
}

TEST_F(OverviewTest, WithoutASelectedTeamNoTeamHeaderIsSent) {
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.selected_team_id.reset(); }).ok());
  portal().on("GET", kPath, PortalAnswer{200, "{}"});
  h.ok("manager_overview");
  auto hits = portal().hits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].header("x-team-id"), "");
}

TEST_F(OverviewTest, TheAnswerReachesThePageUnchanged) {
  const std::string full =
      R"({"groups":[{"id":1,"name":"Zarząd"},{"id":2,"name":"Ops"}],"week":"2026-W51",)"
      R"("deadline":"2026-12-18T16:00:00+01:00",)"
      R"("projects":[{"id":42,"name":"Alfa","pm":{"name":"Jan"},)"
      R"("assessment":{"thisWeek":"sent","last":{"status":"risk","sentAt":"2026-12-15T09:00:00Z",)"
      R"("week":"2026-W51","author":{"name":"Jan"},"reason":"late vendor","unchanged":false},"history":[]},)"
      R"("snapshot":{"reduced":true,"milestones":[{"label":"Beta","day":"2027-01-10"}]}},)"
      R"({"id":43,"name":"Beta","pm":null,"assessment":{"thisWeek":"paused","last":null,"history":[]},)"
      R"("snapshot":null,"extra":{"big":18446744073709551615,"f":2.5}}],)"
      R"("requestsToMe":[{"id":7,"status":"open","kind":"approve","title":"Budget"}]})";
  const std::string cases[] = {
      full,
      // Projects but no groups: the page reads this as "not a manager", so
      // it must arrive with its projects, not trimmed or refused here.
      R"({"groups":[],"week":"2026-W51","deadline":"2026-12-18T16:00:00Z",)"
      R"("projects":[{"id":42,"name":"Alfa"}],"requestsToMe":[]})",
      R"({"groups":[],"week":"2026-W51","deadline":null,"projects":[],"requestsToMe":[]})",
  };
  for (const auto& body : cases) {
    portal().on("GET", kPath, PortalAnswer{200, body});
    auto want = jsonx::parse(body);
    ASSERT_TRUE(want.ok()) << body;
    EXPECT_TRUE(jsonx::strict_equal(json(h.ok("manager_overview")), *want)) << body;
  }
}

TEST_F(OverviewTest, PortalRefusalsAreTheCommandsErrors) {
  struct Case {
    PortalAnswer answer;
    std::string want;
  } cases[] = {
      {{400, R"({"error":"bad_week"})"}, "Invalid:bad_week"},
      {{401, ""}, "Unauthorized"},
      {{403, R"({"error":"not_manager"})"}, "Forbidden:not_manager"},
      {{403, R"({"error":"not manager"})"}, "Forbidden:"},
      // A portal without the interface.
      {{404, ""}, "RouteMissing"},
      {{405, ""}, "RouteMissing"},
      {{404, R"({"error":"team_not_found"})"}, "NotFound:team_not_found"},
      {{429, ""}, "RateLimited"},
      {{500, R"({"error":"boom"})"}, "API error: 500"},
      {{503, ""}, "API error: 503"},
      // A success that is no JSON cannot be passed on.
      {{200, "<html>"}, "unknown"},
  };
  for (const auto& c : cases) {
    portal().on("GET", kPath, c.answer);
    EXPECT_EQ(h.fail("manager_overview"), c.want) << c.answer.status << " " << c.answer.body;
  }
}

TEST_F(OverviewTest, WithoutAUsableTokenNothingIsAsked) {
  portal().on("GET", kPath, PortalAnswer{200, "{}"});
  // A token another server issued is never sent here.
  ASSERT_TRUE(auth::record_token_issuer(h.app().folders(), "https://portal.quorvance.com").ok());
  EXPECT_EQ(h.fail("manager_overview"), "Unauthorized");
  auth::set_revoke_fn(h.app(), [](const std::string&, const std::string&) {});  // signing out asks nothing here
  ASSERT_TRUE(auth::delete_token(h.app()).ok());
  EXPECT_EQ(h.fail("manager_overview"), "Unauthorized");
  EXPECT_TRUE(portal().hits().empty());
}

}  // namespace
}  // namespace qvx::desktop_project
