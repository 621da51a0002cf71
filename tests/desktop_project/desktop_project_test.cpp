// The facts, people and facts-overview commands through the command table,
// against the fake portal: what each request carries, how strictly the
// answers are read, and what reaches the page.
#include "desktop_project/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "auth/backend.h"
#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "desktop_project/test_team.h"
#include "support/harness.h"
#include "sync/client/client.h"
#include "sync/vemble/binding.h"

namespace qvx::desktop_project {
namespace {

namespace stdfs = std::filesystem;
using testing::FakePortal;
using testing::Harness;
using testing::PortalAnswer;


// Checks three read commands: facts and people for one project, and an overview that adds up the
// fact counts of many. The first two take a cloud id and turn one portal answer into a fixed
// shape. The overview takes its projects from _project.md files in the workspace, so its tests
// write those first, give each cloud id an answer and then compare the compact JSON text. The path
// helpers build the routes both for setting answers and for checking hits, so the ids in the files
// and in the routes must agree.
std::string facts_path(int64_t cloud_id) {
  return "/api/v1/desktop/projects/" + std::to_string(cloud_id) + "/facts";
}
std::string people_path(int64_t cloud_id) {
  return "/api/v1/desktop/projects/" + std::to_string(cloud_id) + "/people";
}
// A facts answer with the given counts, in the order the page gets them. The one fact in it must
// not show up in the overview, which passes on sums alone.
std::string summary_body(int shared, int accepted, int pending, int rejected, int returned) {
  return R"({"facts":[{"statement":"dropped"}],"summary":{"shared":)" + std::to_string(shared) +
         R"(,"accepted":)" + std::to_string(accepted) + R"(,"pending":)" + std::to_string(pending) +
         R"(,"rejected":)" + std::to_string(rejected) + R"(,"returned":)" + std::to_string(returned) + "}}";
}

// A signed-in user with team 5 selected, the fake portal configured and an
// empty workspace.
class DesktopProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portal().reset();
    ws = h.make_workspace();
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
  // An empty value selects no team. A failed ASSERT here ends only this helper; the calling test
  // runs on.
  void select_team(std::optional<int64_t> team) {
    ASSERT_TRUE(h.update_config([&](AppConfig& c) { c.selected_team_id = team; }).ok());
  }
  // The frontmatter must end with a newline, because the closing --- is appended straight after
  // it. Returns the project's folder, which the mark_project calls take.
  stdfs::path project(const std::string& name, const std::string& frontmatter) {
    Harness::write(ws / name / "_project.md", "---\n" + frontmatter + "---\n\n# " + name + "\n");
    return ws / name;
  }
  static std::string shared(int64_t cloud_id, int64_t team = kTeam) {
    return "status: active\nsharing: team\nteam_id: " + std::to_string(team) + "\ncloud_id: " +
           std::to_string(cloud_id) + "\n";
  }
  // Compact text makes key order part of the comparison; an overview with nothing to show is the
  // text null.
  std::string overview() { return jsonx::compact(h.ok("desktop_facts_overview")); }

  Harness h;
  stdfs::path ws;
};

// ---- requests ---------------------------------------------------------------

TEST_F(DesktopProjectTest, FactsAndPeopleAskTheirRouteForTheGivenElseTheSelectedTeam) {
  portal().on("GET", facts_path(42), PortalAnswer{200, "{}"});
  // People needs at least me.userId to be readable, while facts can be read from an empty object.
  portal().on("GET", people_path(42), PortalAnswer{200, R"({"me":{"userId":1}})"});
  struct Case {
    std::optional<int64_t> selected;
    json args;
    std::string team;  // empty: no team header
  } cases[] = {
      {kTeam, {{"cloudId", 42}, {"teamId", 7}}, "7"},
      {kTeam, {{"cloudId", 42}, {"teamId", nullptr}}, "5"},
      {kTeam, {{"cloudId", 42}}, "5"},
      {std::nullopt, {{"cloudId", 42}}, ""},
  };
  for (const char* command : {"desktop_project_facts", "desktop_project_people"}) {
    const std::string path = std::string(command) == "desktop_project_facts" ? facts_path(42) : people_path(42);
    for (const auto& c : cases) {
      select_team(c.selected);
      const size_t before = portal().hits().size();
      h.ok(command, c.args);
      auto hits = portal().hits();
      ASSERT_EQ(hits.size(), before + 1) << command << " " << c.args.dump();
      const auto& hit = hits.back();
      EXPECT_EQ(hit.method, "GET");
      EXPECT_EQ(hit.path, path);
      EXPECT_TRUE(hit.query.empty());
      EXPECT_EQ(hit.header("authorization"), "Bearer tok");
      EXPECT_EQ(hit.header("accept"), "application/json");
      // Presence is checked apart from the value, since the next check expects an empty string
      // when no team is sent and a blank header would match that as well.
      EXPECT_EQ(hit.has_header("x-team-id"), !c.team.empty()) << command << " " << c.args.dump();
      EXPECT_EQ(hit.header("x-team-id"), c.team) << command << " " << c.args.dump();
    }
  }
  // The cloud id goes into the path as given, negative ones too.
  portal().on("GET", facts_path(-3), PortalAnswer{200, "{}"});
  h.ok("desktop_project_facts", {{"cloudId", -3}});
  EXPECT_EQ(portal().hits().back().path, facts_path(-3));
}

TEST_F(DesktopProjectTest, WithoutAUsableTokenNothingIsAsked) {
  // The overview needs a project to ask about. Without one it returns null before it misses the
  // token, and the Unauthorized check below would fail.
  project("alpha", shared(1));
  portal().on("GET", facts_path(1), PortalAnswer{200, "{}"});
  portal().on("GET", people_path(1), PortalAnswer{200, R"({"me":{"userId":1}})"});
  auto refused_before_any_request = [&](const char* why) {
    EXPECT_EQ(h.fail("desktop_project_facts", {{"cloudId", 1}}), "Unauthorized") << why;
    EXPECT_EQ(h.fail("desktop_project_people", {{"cloudId", 1}, {"teamId", 7}}), "Unauthorized") << why;
    EXPECT_EQ(h.fail("desktop_facts_overview"), "Unauthorized") << why;
    EXPECT_TRUE(portal().hits().empty()) << why;
  };
  // A token another server issued is never sent here.
  ASSERT_TRUE(auth::record_token_issuer(h.app().folders(), "https://portal.quorvance.com").ok());
  refused_before_any_request("token of another server");
  ASSERT_TRUE(auth::store_token(" ").ok());  // reads as no token
  refused_before_any_request("no token");
}

// A 404 with an error code is about the project, one without a body about the route. The overview
// depends on this split: it skips the first and stops at the second.
TEST_F(DesktopProjectTest, PortalRefusalsAreTheCommandsErrors) {
  struct Case {
    PortalAnswer answer;
    std::string want;
  } cases[] = {
      {{404, R"({"error":"project_gone"})"}, "NotFound:project_gone"},
      {{404, ""}, "RouteMissing"},
      {{403, R"({"error":"not_member"})"}, "Forbidden:not_member"},
      {{401, ""}, "Unauthorized"},
      {{500, ""}, "API error: 500"},
  };
  for (const auto& c : cases) {
    portal().on("GET", facts_path(9), c.answer);
    portal().on("GET", people_path(9), c.answer);
    EXPECT_EQ(h.fail("desktop_project_facts", {{"cloudId", 9}}), c.want);
    EXPECT_EQ(h.fail("desktop_project_people", {{"cloudId", 9}}), c.want);
  }
}

// ---- answers ----------------------------------------------------------------

TEST_F(DesktopProjectTest, FactsReachThePageReshapedWithEveryKey) {
  // The two answers are given in turn, one for each call below. The first mixes full, partial and
  // unknown members; the second is empty.
  portal().on("GET", facts_path(42),
              std::vector<PortalAnswer>{
                  {200, R"({"summary":{"returned":1,"shared":2,"extra":9},"facts":[)"
                        R"({"relPath":"knowledge/a.md","statement":"S","status":"returned","sharedAt":"t1",)"
                        R"("sharedBy":{"userId":3,"name":"Ola","x":1},"decidedAt":"2026-01-02T10:00:00Z",)"
                        R"("returnedReason":"why?"},)"
                        R"({"status":"odd","sharedBy":null},{"sharedBy":{"userId":4}}]})"},
                  {200, "{}"}});
  // Keys come out in a fixed order whatever the portal's order was. Unknown members such as extra
  // and x are dropped, missing counts become 0, missing relPath, statement, status and name become
  // empty strings, and the remaining ones become null. The status odd passes as it is, as no list
  // of known values is applied.
  EXPECT_EQ(jsonx::compact(h.ok("desktop_project_facts", {{"cloudId", 42}})),
            R"({"summary":{"shared":2,"accepted":0,"pending":0,"rejected":0,"returned":1},"facts":[)"
            R"({"relPath":"knowledge/a.md","statement":"S","status":"returned","sharedAt":"t1",)"
            R"("sharedBy":{"userId":3,"name":"Ola"},"decidedAt":"2026-01-02T10:00:00Z","returnedReason":"why?"},)"
            R"({"relPath":"","statement":"","status":"odd","sharedAt":null,"sharedBy":null,"decidedAt":null,)"
            R"("returnedReason":null},)"
            R"({"relPath":"","statement":"","status":"","sharedAt":null,"sharedBy":{"userId":4,"name":""},)"
            R"("decidedAt":null,"returnedReason":null}]})");
  EXPECT_EQ(jsonx::compact(h.ok("desktop_project_facts", {{"cloudId", 42}})),
            R"({"summary":{"shared":0,"accepted":0,"pending":0,"rejected":0,"returned":0},"facts":[]})");
}

// A person's missing name becomes an empty string, but a recipient's missing groupName, groupId or
// since becomes null. Negative group ids such as -2 are kept. The second answer shows that
// me.userId alone is enough: flags turn false and lists come out empty.
TEST_F(DesktopProjectTest, PeopleReachThePageWithEveryKey) {
  portal().on("GET", people_path(42),
              std::vector<PortalAnswer>{
                  {200, R"({"canInvite":true,"recipients":[)"
                        R"({"since":"2026-01-01","groupName":"Zarząd","groupId":-2,"name":"Ewa","userId":8},)"
                        R"({"userId":9,"groupId":null}],)"
                        R"("people":[{"via":"group","deputy":true,"pm":true,"owner":true,"initials":"JK",)"
                        R"("name":"Jan Kowalski","userId":3},{"userId":4}],)"
                        R"("me":{"recipient":true,"deputy":true,"pm":true,"access":"viewer","userId":3,"z":0}})"},
                  {200, R"({"me":{"userId":3}})"}});
  EXPECT_EQ(jsonx::compact(h.ok("desktop_project_people", {{"cloudId", 42}})),
            R"({"me":{"userId":3,"access":"viewer","pm":true,"deputy":true,"recipient":true},"people":[)"
            R"({"userId":3,"name":"Jan Kowalski","initials":"JK","owner":true,"pm":true,"deputy":true,"via":"group"},)"
            R"({"userId":4,"name":"","initials":"","owner":false,"pm":false,"deputy":false,"via":""}],)"
            R"("recipients":[{"userId":8,"name":"Ewa","groupId":-2,"groupName":"Zarząd","since":"2026-01-01"},)"
            R"({"userId":9,"name":"","groupId":null,"groupName":null,"since":null}],"canInvite":true})");
  EXPECT_EQ(jsonx::compact(h.ok("desktop_project_people", {{"cloudId", 42}})),
            R"({"me":{"userId":3,"access":"","pm":false,"deputy":false,"recipient":false},)"
            R"("people":[],"recipients":[],"canInvite":false})");
}

// One bad member spoils the whole answer; nothing is returned in part. Leaving a member out is
// mostly fine, but null in place of a list, flag or object is not, apart from those that may be
// null, like sharedBy. Refused as well are a key given twice, a fraction or a negative number as a
// count, text after the JSON, and 9223372036854775808, one more than a signed 64-bit id can hold.
TEST_F(DesktopProjectTest, AnAnswerThatDoesNotReadIsUnknownWhole) {
  struct Case {
    const char* command;
    const char* body;
  } cases[] = {
      {"desktop_project_facts", R"({"facts":[{"sharedBy":{"name":"no id"}}]})"},
      {"desktop_project_facts", R"({"facts":[{"statement":"a","statement":"b"}]})"},
      {"desktop_project_facts", R"({"summary":{"shared":1.5}})"},
      {"desktop_project_facts", R"({"summary":{"pending":-1}})"},
      {"desktop_project_facts", R"({"facts":null})"},
      {"desktop_project_facts", R"({"facts":[{"decidedAt":7}]})"},
      {"desktop_project_facts", "[]"},
      {"desktop_project_people", "{}"},
      {"desktop_project_people", R"({"me":null})"},
      {"desktop_project_people", R"({"me":{"name":"no id"}})"},
      {"desktop_project_people", R"({"me":{"userId":1.5}})"},
      {"desktop_project_people", R"({"me":{"userId":1},"me":{"userId":2}})"},
      {"desktop_project_people", R"({"me":{"userId":1,"pm":null}})"},
      {"desktop_project_people", R"({"me":{"userId":1,"access":2}})"},
      {"desktop_project_people", R"({"me":{"userId":1},"people":[{"name":"no id"}]})"},
      {"desktop_project_people", R"({"me":{"userId":1},"people":[{"userId":2,"owner":"yes"}]})"},
      {"desktop_project_people", R"({"me":{"userId":1},"people":null})"},
      {"desktop_project_people", R"({"me":{"userId":1},"recipients":[{"userId":2,"groupId":"3"}]})"},
      {"desktop_project_people", R"({"me":{"userId":1},"recipients":[{"userId":9223372036854775808}]})"},
      {"desktop_project_people", R"({"me":{"userId":1},"canInvite":null})"},
      {"desktop_project_people", R"({"me":{"userId":1}} trailing)"},
  };
  for (const auto& c : cases) {
    portal().on("GET", facts_path(1), PortalAnswer{200, c.body});
    portal().on("GET", people_path(1), PortalAnswer{200, c.body});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(h.fail(c.command, {{"cloudId", 1}}), "unknown") << c.command << " " << c.body;
    // The caller sees just unknown, so the log line is what tells an unreadable answer from other
    // failures. Reading the text also ends the capture, which must happen before the next case
    // starts one.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[desktop] unreadable answer: "), std::string::npos)
        << c.body;
  }
}

// ---- overview ---------------------------------------------------------------

TEST_F(DesktopProjectTest, OverviewSumsTheProjectsSharedWithTheSelectedTeam) {
  // Two of the eight projects qualify, alpha and Omega. The others each fail one condition:
  // another team, moved, no access, no cloud_id, private or archived. The sums are 5 + 3 shared
  // and 1 + 3 rejected.
  project("alpha", shared(1));
  project("beta", shared(2, 99));  // another team's
  ASSERT_TRUE(sync::vemble::mark_project_moved(project("gamma", shared(3))).ok());
  ASSERT_TRUE(sync::vemble::mark_project_no_access(project("delta", shared(4))).ok());
  project("epsilon", "status: active\nsharing: team\nteam_id: 5\n");  // no cloud_id
  project("zeta", "status: active\nsharing: private\nteam_id: 5\ncloud_id: 6\n");
  project("eta", "status: archived\nsharing: team\nteam_id: 5\ncloud_id: 7\n");
  // The capital tests the order: by byte value Omega would come before alpha, but with case
  // ignored it comes last.
  project("Omega", shared(8));
  // Every id gets an answer of nines first, and 1 and 8 are then replaced. A project asked by
  // mistake would so add nine to each sum rather than fail and be skipped unseen.
  for (int64_t id = 1; id <= 8; ++id) portal().on("GET", facts_path(id), PortalAnswer{200, summary_body(9, 9, 9, 9, 9)});
  portal().on("GET", facts_path(1), PortalAnswer{200, summary_body(5, 1, 2, 1, 1)});
  portal().on("GET", facts_path(8), PortalAnswer{200, summary_body(3, 0, 0, 3, 0)});

  EXPECT_EQ(overview(), R"({"summary":{"shared":8,"accepted":1,"pending":2,"rejected":4,"returned":1},"projects":2})");
  auto hits = portal().hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].path, facts_path(1));  // folder-name order, case aside
  EXPECT_EQ(hits[1].path, facts_path(8));
  for (const auto& hit : hits) {
    EXPECT_EQ(hit.header("x-team-id"), "5");
    EXPECT_EQ(hit.header("authorization"), "Bearer tok");
  }
}

TEST_F(DesktopProjectTest, OverviewAsksOnlyTheFirstTwentyProjects) {
  for (int i = 0; i < 21; ++i) {
    // Created in reverse so that creation order is not folder-name order.
    const int n = 20 - i;
    // The leading zero makes name order match number order; without it p10 would sort before p2.
    project("p" + std::string(n < 10 ? "0" : "") + std::to_string(n), shared(100 + n));
    portal().on("GET", facts_path(100 + n), PortalAnswer{200, summary_body(1, 1, 0, 0, 0)});
  }
  // Each project adds 1 shared and 1 accepted, so 20 means that one was left out. It is p20, the
  // last by name though created first.
  EXPECT_EQ(overview(), R"({"summary":{"shared":20,"accepted":20,"pending":0,"rejected":0,"returned":0},"projects":20})");
  auto hits = portal().hits();
  ASSERT_EQ(hits.size(), 20u);
  for (int n = 0; n < 20; ++n) EXPECT_EQ(hits[n].path, facts_path(100 + n));
}

// Project b fails in a different way in each case, between two that answer well. If it is skipped,
// a and c give 1 + 2 = 3 shared and all three are asked. A 401, a 405 or a 404 without a code ends
// the run after two requests, and the result is null even though a was already read.
TEST_F(DesktopProjectTest, OverviewSkipsFailedProjectsButStopsForARefusedTokenOrAMissingRoute) {
  project("a", shared(1));
  project("b", shared(2));
  project("c", shared(3));
  portal().on("GET", facts_path(1), PortalAnswer{200, summary_body(1, 1, 0, 0, 0)});
  portal().on("GET", facts_path(3), PortalAnswer{200, summary_body(2, 0, 1, 0, 1)});
  // The counts in the body are valid, so 4 more shared would show if a broken-off answer were
  // used.
  PortalAnswer cut{200, summary_body(4, 4, 0, 0, 0)};
  cut.cut_body = true;
  struct Case {
    PortalAnswer second;
    std::string want;
    size_t asked;
  } cases[] = {
      {{404, R"({"error":"project_gone"})"}, R"({"summary":{"shared":3,"accepted":1,"pending":1,"rejected":0,"returned":1},"projects":2})", 3},
      {{403, R"({"error":"not_member"})"}, R"({"summary":{"shared":3,"accepted":1,"pending":1,"rejected":0,"returned":1},"projects":2})", 3},
      {{500, ""}, R"({"summary":{"shared":3,"accepted":1,"pending":1,"rejected":0,"returned":1},"projects":2})", 3},
      {cut, R"({"summary":{"shared":3,"accepted":1,"pending":1,"rejected":0,"returned":1},"projects":2})", 3},
      {{200, R"({"summary":{"shared":0.5}})"}, R"({"summary":{"shared":3,"accepted":1,"pending":1,"rejected":0,"returned":1},"projects":2})", 3},
      {{404, ""}, "null", 2},
      {{405, ""}, "null", 2},
      {{401, ""}, "null", 2},
  };
  for (const auto& c : cases) {
    portal().on("GET", facts_path(2), c.second);
    const size_t before = portal().hits().size();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(overview(), c.want) << c.second.status << " " << c.second.body;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(portal().hits().size() - before, c.asked) << c.second.status << " " << c.second.body;
  }
}

// Both failures are of the kind that is skipped, so both projects are asked. The result is null,
// not a summary of zeros that would look like real data.
TEST_F(DesktopProjectTest, OverviewIsNullWhenNothingCouldBeRead) {
  project("a", shared(1));
  project("b", shared(2));
  portal().on("GET", facts_path(1), PortalAnswer{500, ""});
  portal().on("GET", facts_path(2), PortalAnswer{404, R"({"error":"project_gone"})"});
  EXPECT_EQ(overview(), "null");
  EXPECT_EQ(portal().hits().size(), 2u);
}

TEST_F(DesktopProjectTest, OverviewWithNothingToAskIsNullWithoutARequestOrAToken) {
  // A missing token matters only once there is a project to ask about. If it were checked sooner,
  // these calls would fail with Unauthorized instead of returning null.
  ASSERT_TRUE(auth::store_token(" ").ok());  // reads as no token
  EXPECT_EQ(overview(), "null");  // no projects
  project("a", shared(1));
  select_team(std::nullopt);
  EXPECT_EQ(overview(), "null");  // the project names team 5, none is selected
  // Puts the team back so that the missing folder is the one reason left for null.
  select_team(kTeam);
  ASSERT_TRUE(h.update_config([&](AppConfig& c) { c.workspace_root = ws / "missing"; }).ok());
  EXPECT_EQ(overview(), "null");
  EXPECT_TRUE(portal().hits().empty());
}

TEST_F(DesktopProjectTest, OverviewSumsHoldAtTheLargestCount) {
  project("a", shared(1));
  project("b", shared(2));
  for (int64_t id : {1, 2})
    portal().on("GET", facts_path(id), PortalAnswer{200, R"({"summary":{"shared":4294967295,"pending":2}})"});
  // The shared sum stays at 4294967295, the largest unsigned 32-bit value; wrapping round would
  // give 4294967294. The pending sum, 2 + 2, still adds up normally.
  EXPECT_EQ(overview(),
            R"({"summary":{"shared":4294967295,"accepted":0,"pending":4,"rejected":0,"returned":0},"projects":2})");
}

}  // namespace
}  // namespace qvx::desktop_project
