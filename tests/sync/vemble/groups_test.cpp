// The organisation's members, its access groups and the grants of shared
// projects through the command table, against the fake portal: one table
// for the seven commands, each one request whose answer passes unchanged.
#include "sync/vemble/groups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/backend.h"
#include "auth/keychain.h"
#include "fakes/fake_portal.h"
#include "support/harness.h"
#include "sync/client/client.h"

namespace qvx::sync::vemble {
namespace {

using testing::FakePortal;
using testing::Harness;
using testing::PortalAnswer;
using testing::PortalHit;

const std::string V = "/api/v1/vemblespace/";

// A signed-in desktop with team 7 selected and the fake portal configured.
struct SignedIn {
  Harness h;

  SignedIn() {
    portal().reset();
    EXPECT_TRUE(h.update_config([](AppConfig& c) {
                   c.dashboard_url = FakePortal::shared().url();
                   c.selected_team_id = 7;
                 }).ok());
    EXPECT_TRUE(auth::store_token("tok").ok());
    limit(std::chrono::milliseconds(3000));
  }
  static FakePortal& portal() { return FakePortal::shared(); }
  void limit(std::chrono::milliseconds total) {
    http::Options o = client::default_options();
    o.total_timeout = total;
    o.connect_timeout = std::chrono::milliseconds(1000);
    h.app().state<sync::client::ClientOptions>().http = o;
  }
};

struct Case {
  const char* command;
  json args;
  const char* method;
  std::string path;
  std::multimap<std::string, std::string> query;
  std::optional<std::string> body;  // exact bytes sent; none: no body
  // The portal's answer on success, and what the command then answers:
  // the same text for the lists, null for the changes.
  std::string portal_says;
  std::string answer;
  std::map<int, std::string> own;  // the command's own status mapping
};

// Answers in the portal's own key order and spelling (not alphabetical,
// an integer past 2^53, non-ASCII text), so any re-reading would show.
const std::string kMembers = R"({"members":[{"id":3,"name":null,"email":"ola@x.pl"},{"id":4,"name":"Łucja","email":"l@x.pl"}]})";
const std::string kGroups =
    R"({"groups":[{"id":9007199254740993,"name":"Projektanci","members":[{"userId":3,"isManager":true}],"grantCount":2}]})";
const std::string kGroup = R"({"id":12,"name":" Zespół ł ","members":[],"grantCount":0})";
const std::string kGrants = R"({"grants":[{"kind":"group","groupId":5},{"kind":"user","userId":9},{"kind":"org"}]})";

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"vemble_org_members", json::object(), "GET", V + "members", {}, std::nullopt, kMembers, kMembers, {}},
      {"vemble_groups", json::object(), "GET", V + "groups", {}, std::nullopt, kGroups, kGroups, {}},
      // The name goes as the page gave it: the page trims, not the command.
      {"vemble_create_group", {{"name", " Zespół ł "}}, "POST", V + "groups", {}, R"({"name":" Zespół ł "})", kGroup,
       kGroup, {{409, "name-taken"}}},
      // The arguments arrive as a JSON value, so the members' keys are in
      // byte order by then; the outer body is the command's own.
      {"vemble_set_group_members",
       {{"groupId", 9007199254740993LL},
        {"members", json::array({{{"userId", 3}, {"isManager", true}}, {{"userId", 4}, {"isManager", false}}})}},
       "PUT", V + "groups/9007199254740993", {},
       R"({"members":[{"isManager":true,"userId":3},{"isManager":false,"userId":4}]})", R"({"ok":true})", "null",
       {{403, "Forbidden"}}},
      {"vemble_delete_group", {{"groupId", 12}}, "DELETE", V + "groups/12", {}, std::nullopt, "", "null",
       {{403, "Forbidden"}}},
      {"vemble_project_grants", {{"cloudId", 42}}, "GET", V + "projects/grants", {{"projectId", "42"}}, std::nullopt,
       kGrants, kGrants, {{404, "NotFound"}, {403, "Forbidden"}}},
      {"vemble_set_project_grants",
       {{"cloudId", 42}, {"grants", json::array({{{"kind", "group"}, {"groupId", 5}}, {{"kind", "org"}}})}}, "PUT",
       V + "projects/grants", {}, R"({"projectId":42,"grants":[{"groupId":5,"kind":"group"},{"kind":"org"}]})",
       R"({"grants":[]})", "null", {{404, "NotFound"}, {403, "Forbidden"}}},
  };
  return all;
}

bool answers_json(const Case& c) { return c.answer != "null"; }

PortalHit only_hit() {
  auto hits = FakePortal::shared().hits();
  EXPECT_EQ(hits.size(), 1u);
  return hits.empty() ? PortalHit{} : hits.front();
}

TEST(VembleGroups, EachCommandSendsItsOneRequestAndPassesTheAnswerOn) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.command);
    SignedIn t;
    t.portal().on(c.method, c.path, PortalAnswer{200, c.portal_says});

    EXPECT_EQ(t.h.ok(c.command, c.args).dump(), c.answer);
    PortalHit hit = only_hit();
    EXPECT_EQ(hit.method, c.method);
    EXPECT_EQ(hit.path, c.path);
    EXPECT_EQ(hit.query, c.query);
    EXPECT_EQ(hit.body, c.body.value_or(""));
    if (c.body) {
      EXPECT_EQ(hit.header("content-type"), "application/json");
    }
    EXPECT_EQ(hit.header("authorization"), "Bearer tok");
    EXPECT_EQ(hit.header("x-team-id"), "7");
    EXPECT_TRUE(t.h.events().empty());

    // Without a selected team the request goes without the team header.
    ASSERT_TRUE(t.h.update_config([](AppConfig& cfg) { cfg.selected_team_id.reset(); }).ok());
    t.portal().reset();
    t.portal().on(c.method, c.path, PortalAnswer{200, c.portal_says});
    EXPECT_EQ(t.h.ok(c.command, c.args).dump(), c.answer);
    EXPECT_FALSE(only_hit().has_header("x-team-id"));
  }
}

TEST(VembleGroups, StatusesMapToTheCommandsOwnTextsThenToTheSharedOnes) {
  // Every status some command of the family maps itself; for the others it
  // is the shared check's "API error" text.
  const std::map<int, std::string> shared = {
      {401, "Unauthorized"},
      {429, "RateLimited"},
      {500, "API error: 500 Internal Server Error"},
      {403, "API error: 403 Forbidden"},
      {404, "API error: 404 Not Found"},
      {409, "API error: 409 Conflict"},
  };
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.command);
    SignedIn t;
    for (const auto& [status, text] : shared) {
      SCOPED_TRACE(status);
      auto own = c.own.find(status);
      t.portal().on(c.method, c.path, PortalAnswer{status, R"({"error":"nope"})"});
      EXPECT_EQ(t.h.fail(c.command, c.args), own != c.own.end() ? own->second : text);
    }
    EXPECT_EQ(t.portal().hits().size(), shared.size());
  }
}

TEST(VembleGroups, TransportFailuresAndUnreadableAnswers) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.command);
    SignedIn t;
    // No answer within the limit: the HTTP client's own text.
    t.limit(std::chrono::milliseconds(200));
    t.portal().on(c.method, c.path, PortalAnswer{.status = 200, .body = c.portal_says, .delay_ms = 600});
    const std::string no_answer = t.h.fail(c.command, c.args);
    EXPECT_TRUE(no_answer.starts_with("Operation timed out")) << no_answer;
    t.limit(std::chrono::milliseconds(3000));

    // A 2xx answer that is not JSON fails the lists; the changes never read it.
    t.portal().on(c.method, c.path, PortalAnswer{200, "<html>ok</html>", "text/html"});
    if (answers_json(c)) {
      const std::string unread = t.h.fail(c.command, c.args);
      EXPECT_TRUE(unread.starts_with("error decoding response body: ")) << unread;
    } else {
      EXPECT_EQ(t.h.ok(c.command, c.args).dump(), "null");
    }
  }
}

TEST(VembleGroups, NobodySignedInIsRefusedBeforeAnyRequest) {
  const std::pair<const char*, void (*)(SignedIn&)> ways[] = {
      {"no token", [](SignedIn&) { ASSERT_TRUE(auth::store_token(" ").ok()); }},
      {"a token another server issued",
       [](SignedIn& t) {
         ASSERT_TRUE(auth::record_token_issuer(t.h.app().folders(), "https://portal.quorvance.com").ok());
       }},
  };
  for (const auto& [what, sign_out] : ways) {
    SCOPED_TRACE(what);
    SignedIn t;
    sign_out(t);
    for (const Case& c : cases()) {
      t.portal().on(c.method, c.path, PortalAnswer{200, c.portal_says});
      EXPECT_EQ(t.h.fail(c.command, c.args), "not_signed_in") << c.command;
    }
    EXPECT_TRUE(t.portal().hits().empty());
  }
}

}  // namespace
}  // namespace qvx::sync::vemble
