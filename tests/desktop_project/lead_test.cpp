// The project-lead and report-recipient commands through the command table,
// against the fake portal: the request each one sends, the ids refused
// before any request, answers and refusals passed on unchanged.
#include "desktop_project/lead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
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

// Checks four commands that read or set a project's lead and a group's report recipient. The
// kRoutes table pairs one valid call of each with its method and path, and the fixture uses it to
// give every route the same answer. Tests on refusals and missing tokens loop over the table, so a
// new row is covered by them at once. The other tests have their own cases, either for exact
// request bodies or for answers that must come back whole.
struct Route {
  const char* command;
  json args;
  const char* method;
  std::string path;
};

// One valid call of each command and the route it takes.
const Route kRoutes[] = {
    {"project_lead", {{"cloudId", 42}}, "GET", kDesktop + "projects/42/lead"},
    {"set_project_lead", {{"cloudId", 42}, {"pmUserId", 7}}, "PUT", kDesktop + "projects/42/lead"},
    {"report_recipients", json::object(), "GET", kDesktop + "groups/report-recipients"},
    {"set_report_recipient", {{"groupId", 3}, {"userId", 8}}, "PUT", kDesktop + "groups/3/report-recipient"},
};

// A signed-in user with team 5 selected and the fake portal configured.
class LeadTest : public ::testing::Test {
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
  // Covers just the paths in the table, with ids 42 and 3. A test that uses another id has to set
  // its own route.
  void answer_everywhere(const PortalAnswer& a) {
    for (const auto& r : kRoutes) portal().on(r.method, r.path, a);
  }

  Harness h;
};

// The bodies are compared as text, so 0, -7 and null must each go out as given. An id of 0 in the
// body is not the same as no recipient, although in the path it would be refused.
TEST_F(LeadTest, EachCommandSendsOneRequestWithItsExactBody) {
  answer_everywhere(PortalAnswer{200, "{}"});
  const int64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* command;
    json args;
    const char* method;
    std::string path;
    std::string body;  // empty: none
  } cases[] = {
      {"project_lead", {{"cloudId", 42}}, "GET", kDesktop + "projects/42/lead", ""},
      {"project_lead", {{"cloudId", max}}, "GET", kDesktop + "projects/9223372036854775807/lead", ""},
      {"set_project_lead", {{"cloudId", 42}, {"pmUserId", 7}}, "PUT", kDesktop + "projects/42/lead",
       R"({"pmUserId":7})"},
      // Person ids are the portal's to judge.
      {"set_project_lead", {{"cloudId", 42}, {"pmUserId", -7}}, "PUT", kDesktop + "projects/42/lead",
       R"({"pmUserId":-7})"},
      {"report_recipients", json::object(), "GET", kDesktop + "groups/report-recipients", ""},
      {"set_report_recipient", {{"groupId", 3}, {"userId", 8}}, "PUT", kDesktop + "groups/3/report-recipient",
       R"({"userId":8})"},
      {"set_report_recipient", {{"groupId", 3}, {"userId", 0}}, "PUT", kDesktop + "groups/3/report-recipient",
       R"({"userId":0})"},
      // No recipient: null, whether sent as null or left out.
      {"set_report_recipient", {{"groupId", 3}, {"userId", nullptr}}, "PUT", kDesktop + "groups/3/report-recipient",
       R"({"userId":null})"},
      {"set_report_recipient", {{"groupId", 3}}, "PUT", kDesktop + "groups/3/report-recipient", R"({"userId":null})"},
  };
  // The largest id isn't in kRoutes, so its path needs an answer of its own. The case shows that
  // the id is printed in full as a 64-bit number.
  portal().on("GET", kDesktop + "projects/9223372036854775807/lead", PortalAnswer{200, "{}"});
  for (const auto& c : cases) {
    const std::string what = std::string(c.command) + " " + c.args.dump();
    const size_t before = portal().hits().size();
    h.ok(c.command, c.args);
    auto hits = portal().hits();
    ASSERT_EQ(hits.size(), before + 1) << what;
    const auto& hit = hits.back();
    EXPECT_EQ(hit.method, c.method) << what;
    EXPECT_EQ(hit.path, c.path) << what;
    EXPECT_TRUE(hit.query.empty()) << what;
    EXPECT_EQ(hit.body, c.body) << what;
    if (!c.body.empty()) {
      EXPECT_EQ(hit.header("content-type"), "application/json") << what;
    }
    EXPECT_EQ(hit.header("authorization"), "Bearer tok") << what;
    EXPECT_EQ(hit.header("accept"), "application/json") << what;
    EXPECT_EQ(hit.header("x-team-id"), "5") << what;
  }
}

// Cloud and group ids go into the path and must be above zero. Refusals name invalid_input for
// reads and writes alike, whatever the user id is.
TEST_F(LeadTest, IdsThatCannotBePathSegmentsAreRefusedBeforeAnyRequest) {
  answer_everywhere(PortalAnswer{200, "{}"});
  // The lowest value has no positive counterpart in 64 bits, so a check that flips the sign would
  // overflow on it.
  const int64_t min = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"project_lead", {{"cloudId", 0}}},
      {"project_lead", {{"cloudId", -5}}},
      {"project_lead", {{"cloudId", min}}},
      {"set_project_lead", {{"cloudId", 0}, {"pmUserId", 7}}},
      {"set_project_lead", {{"cloudId", -1}, {"pmUserId", 7}}},
      {"set_report_recipient", {{"groupId", 0}, {"userId", 8}}},
      {"set_report_recipient", {{"groupId", -3}, {"userId", nullptr}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h.fail(c.command, c.args), "invalid_input") << c.command << " " << c.args.dump();
  // The id is judged first, so it is the answer without a token too.
  ASSERT_TRUE(auth::store_token(" ").ok());
  EXPECT_EQ(h.fail("project_lead", {{"cloudId", 0}}), "invalid_input");
  EXPECT_TRUE(portal().hits().empty());
}

TEST_F(LeadTest, MissingOrMistypedArgumentsAreTheCommandLayersErrors) {
  answer_everywhere(PortalAnswer{200, "{}"});
  EXPECT_EQ(h.fail("project_lead"), "command project_lead missing required key cloudId");
  EXPECT_EQ(h.fail("set_project_lead", {{"cloudId", 42}}), "command set_project_lead missing required key pmUserId");
  EXPECT_EQ(h.fail("set_report_recipient", {{"userId", 8}}),
            "command set_report_recipient missing required key groupId");
  // A search from position 0 backwards can match only at the start, so this tests for a prefix.
  // The detail after the colon is left out of the comparison.
  EXPECT_NE(h.fail("set_project_lead", {{"cloudId", 42}, {"pmUserId", "7"}})
                .rfind("invalid args `pmUserId` for command `set_project_lead`: ", 0),
            std::string::npos);
  // userId may be absent or null, but a value that is given must still be a whole number.
  EXPECT_NE(h.fail("set_report_recipient", {{"groupId", 3}, {"userId", 1.5}})
                .rfind("invalid args `userId` for command `set_report_recipient`: ", 0),
            std::string::npos);
  EXPECT_TRUE(portal().hits().empty());
}

// Unlike the facts and people answers, these are not reshaped: unknown members such as extra and
// nick survive, and so does an answer that is an array instead of an object.
TEST_F(LeadTest, AnswersReachThePageUnchanged) {
  const std::string lead =
      R"({"lead":{"pm":{"userId":3,"name":"Jan","extra":[1,2.0,"x"]}},"can":{"setLead":true},)"
      R"("candidates":[{"userId":3,"name":"Jan"},{"userId":-4,"name":"Ewa","nick":null}],)"
      R"("more":{"big":18446744073709551615}})";
  const std::string recipients =
      R"({"recipients":[{"group":{"id":1,"name":"Zarząd"},"recipient":{"userId":8,"name":"Ola"},)"
      R"("since":"2026-01-05T00:00:00Z"}],"canManage":false})";
  struct Case {
    // Cases pick their route by its position in kRoutes: 0 reads the lead, 1 sets it, 2 lists
    // recipients, 3 sets one. Moving a row there would pair these answers with the wrong commands.
    const Route& route;
    std::string body;
  } cases[] = {
      {kRoutes[0], lead},
      {kRoutes[0], R"({"lead":{"pm":null},"can":{"setLead":false},"candidates":[]})"},
      {kRoutes[1], R"({"ok":true,"lead":{"pm":{"userId":7,"name":"Ada"}}})"},
      {kRoutes[2], recipients},
      {kRoutes[3], R"({"ok":true})"},
      {kRoutes[3], "[1,\"two\",null]"},
  };
  for (const auto& c : cases) {
    portal().on(c.route.method, c.route.path, PortalAnswer{200, c.body});
    auto want = jsonx::parse(c.body);
    // Must hold before want is dereferenced below.
    ASSERT_TRUE(want.ok()) << c.body;
    EXPECT_TRUE(jsonx::strict_equal(json(h.ok(c.route.command, c.route.args)), *want)) << c.body;
  }
  // A write answered with no content (204) reads as null.
  portal().on("PUT", kRoutes[1].path, PortalAnswer{204, ""});
  EXPECT_EQ(h.ok("set_project_lead", kRoutes[1].args), ordered_json(nullptr));
}

// The code after the colon is passed on only when it can be read: a body that isn't JSON, an empty
// one and the code not-allowed with its hyphen all leave it blank. After a 409 the other members
// follow in alphabetical order, so by comes before revision although the portal sent them the
// other way round. For 429 and 503 the body's code is ignored and the text is the same with or
// without one.
TEST_F(LeadTest, PortalRefusalsAreTheCommandsErrors) {
  struct Case {
    PortalAnswer answer;
    std::string want;
  } cases[] = {
      {{400, R"({"error":"bad_user"})"}, "Invalid:bad_user"},
      {{400, "nope"}, "Invalid:"},
      {{401, ""}, "Unauthorized"},
      {{403, R"({"error":"not_allowed"})"}, "Forbidden:not_allowed"},
      {{403, R"({"error":"not-allowed"})"}, "Forbidden:"},
      {{403, ""}, "Forbidden:"},
      {{404, R"({"error":"group_not_found"})"}, "NotFound:group_not_found"},
      {{404, ""}, "RouteMissing"},
      {{409, R"({"error":"stale_revision","revision":4,"by":{"userId":2}})"},
       R"(Conflict:stale_revision {"by":{"userId":2},"revision":4})"},
      {{409, R"({"error":"not_participant"})"}, "Conflict:not_participant"},
      {{429, R"({"error":"slow_down"})"}, "RateLimited"},
      {{503, R"({"error":"maintenance"})"}, "API error: 503"},
      {{503, ""}, "API error: 503"},
  };
  for (const auto& c : cases) {
    answer_everywhere(c.answer);
    for (const auto& r : kRoutes)
      EXPECT_EQ(h.fail(r.command, r.args), c.want) << r.command << " " << c.answer.status << " " << c.answer.body;
  }
}

TEST_F(LeadTest, WithoutAUsableTokenNothingIsAsked) {
  answer_everywhere(PortalAnswer{200, "{}"});
  // Called once for each reason. The hits are never cleared in between, so the second check also
  // covers the sign-out.
  auto refused_before_any_request = [&](const char* why) {
    for (const auto& r : kRoutes) EXPECT_EQ(h.fail(r.command, r.args), "Unauthorized") << r.command << ": " << why;
    EXPECT_TRUE(portal().hits().empty()) << why;
  };
  // A token another server issued is never sent here.
  ASSERT_TRUE(auth::record_token_issuer(h.app().folders(), "https://portal.quorvance.com").ok());
  refused_before_any_request("token of another server");
  auth::set_revoke_fn(h.app(), [](const std::string&, const std::string&) {});  // signing out asks nothing here
  // Comes after the issuer check, which needs a stored token to refuse.
  ASSERT_TRUE(auth::delete_token(h.app()).ok());
  refused_before_any_request("no token");
}

}  // namespace
}  // namespace qvx::desktop_project
