// The weekly report and assessment commands through the command table,
// against the fake portal: the request each one sends, what is refused
// before any request, answers and refusals passed on unchanged, and which
// calls feed the open-portal-work record.
#include "desktop_project/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "auth/backend.h"
#include "auth/identity.h"
#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "sync/client/manager.h"
#include "desktop_project/test_team.h"
#include "support/harness.h"
#include "sync/client/client.h"

namespace qvx::desktop_project {
namespace {

using testing::FakePortal;
using testing::Harness;
using testing::PortalAnswer;

// sign_in stores this id by default, and report_for(kMe) names it as the project manager, so such
// a report waits for the signed-in user. kMe + 1 stands for somebody else.
constexpr int64_t kMe = 31;
// The 42 in both paths has to match the cloud_id that SetUp writes into Alfa's _project.md and the
// cloudId the tests pass.
const std::string kReportPath = kDesktop + "projects/42/report";
const std::string kAssessmentPath = kDesktop + "projects/42/assessment";

// A valid body of each action.
json send_body() {
  // The keys are written in reading order, but json keeps them sorted, so the expected request
  // bodies below list action, actionId, expectedRevision, reason, status, week. The reason holds
  // letters outside ASCII, so the byte-for-byte compare covers those too.
  return {{"action", "send"},        {"week", "2026-W07"},   {"expectedRevision", 3},
          {"actionId", "a1b2c3d4e5"}, {"status", "at_risk"}, {"reason", "Dostawca się spóźnia"}};
}
// Leaves out status and reason, which same, pause and undo must not carry. Nothing checks the
// action here, so tests also pass an unknown one such as "resend" to get a body that is refused.
json plain_body(const char* action) {
  return {{"action", action}, {"week", "2026-W07"}, {"expectedRevision", 3}, {"actionId", "a1b2c3d4e5"}};
}

// A report that waits for user `pm`: a draft the user may send, with a
// recipient.
json report_for(int64_t pm, const char* state = "draft") {
  // The state and the id are pasted between the literals without escaping, so state must be plain
  // text with no quotes. Nothing else varies: can.send stays true for "sent" as well, which means
  // a switch from "draft" to "sent" tests the state alone. The report carries no cloud id of its
  // own.
  return json::parse(R"({"project":{"name":"Alfa"},"week":"2026-W07","deadline":"2026-02-13T16:00:00+01:00",)"
                     R"("reminderAt":"2026-02-12T12:00:00+01:00",)"
                     R"("thisWeek":{"state":")" +
                     std::string(state) +
                     R"(","week":"2026-W07","revision":3,"status":null,"unchanged":false,"undoUntil":null},)"
                     R"("last":null,"history":[],"lead":{"pm":{"userId":)" +
                     std::to_string(pm) +
                     R"(,"name":"Ada"}},"recipients":[{"group":{"id":1,"name":"Zarząd"},)"
                     R"("recipient":{"userId":8,"name":"Ola"},"since":"2026-01-05"}],)"
                     R"("can":{"send":true,"same":false,"pause":true,"undo":false},)"
                     R"("snapshot":null,"managerSnapshot":null,"openRequests":[]})");
}

// A signed-in user (id kMe) with team 5 selected, the fake portal
// configured, and a workspace holding one project bound to cloud id 42.
class ReportTest : public ::testing::Test {
 protected:
  // FakePortal::shared() outlives a single test, so it is reset before anything else; the tests
  // count hits from zero. A failed ASSERT in here makes GoogleTest skip the test body, so no test
  // runs against a half-made setup.
  void SetUp() override {
    portal().reset();
    ws = h.make_workspace();
    auto p = h.make_project(ws, "Alfa");
    // The front matter is what binds the project to its cloud id. A test that needs another bound
    // project writes a second file like this one, as TwoProjectsWaitEachOnItsOwn does for 43.
    Harness::write(p / "_project.md", "---\nstatus: active\ncloud_id: 42\n---\n");
    ASSERT_TRUE(h.update_config([&](AppConfig& c) {
                  c.workspace_root = ws;
                  c.dashboard_url = FakePortal::shared().url();
                  c.selected_team_id = kTeam;
                }).ok());
    ASSERT_TRUE(auth::store_token("tok").ok());
    // Starts from the client's defaults and shortens just the two timeouts, so a request that
    // hangs fails its test after about 3 seconds. It has to be in the app state before the first
    // command runs.
    http::Options quick = sync::client::default_options();
    quick.total_timeout = std::chrono::milliseconds(3000);
    quick.connect_timeout = std::chrono::milliseconds(1000);
    h.app().state<sync::client::ClientOptions>().http = quick;
  }
  FakePortal& portal() { return FakePortal::shared(); }
  // Kept out of SetUp because the token and the identity are separate: with a token alone,
  // requests succeed but answers are not recorded. Tests about the open work must call this first.
  // The ASSERT returns from this helper, not from the calling test.
  void sign_in(int64_t id = kMe) {
    auth::Identity me;
    me.id = id;
    me.email = "ada@example.com";
    ASSERT_TRUE(auth::store_identity(h.app(), me).ok());
  }
  // Serves the tests in which both commands have to treat an answer alike. A later call replaces
  // the earlier answers, which is how the loops go from case to case.
  void answer_both(const PortalAnswer& a) {
    portal().on("GET", kReportPath, a);
    portal().on("POST", kAssessmentPath, a);
  }
  // Counts from the start of the test or from the last h.clear_events(), so each expected number
  // below has to be read from that point.
  size_t count_events() { return h.events_named("inbox-counts-changed").size(); }
  // Asks the manager for its count instead of looking into PortalWorkState; the tests that check
  // the record itself read waiting_reports or owner directly.
  uint64_t reports_waiting() { return manager::portal_work_counts(h.app(), ws).first; }

  // GoogleTest builds a new fixture for each test, so the harness and its events are new each
  // time, unlike the shared portal.
  Harness h;
  std::filesystem::path ws;
};

// Each row is checked against the one hit it adds. The bodies are compared as text, so a change in
// spacing, key order or escaping fails the test even where the JSON would mean the same.
TEST_F(ReportTest, EachCallSendsOneRequestWithItsExactBody) {
  // The largest cloud id must reach the path digit for digit. Passed through a double it would
  // become 9223372036854775808, and a 32-bit type could not hold it.
  const int64_t max = std::numeric_limits<int64_t>::max();
  answer_both(PortalAnswer{200, "{}"});
  portal().on("GET", kDesktop + "projects/9223372036854775807/report", PortalAnswer{200, "{}"});
  json padded = send_body();
  // This is a real newline. The expected body is a raw string, where \n is a backslash and an n,
  // the way JSON writes that newline.
  padded["reason"] = "  Dostawca się spóźnia \n";
  json extra = plain_body("pause");
  // Null counts as absent for an action that takes no status or reason, so this body is accepted,
  // yet the nulls still have to be sent.
  extra["status"] = nullptr;
  extra["reason"] = nullptr;
  extra["client"] = {{"v", 2}};
  json plus = plain_body("undo");
  // The two characters after "-W" read as 7, which is in range. The portal must receive "+7" and
  // not a tidied "07".
  plus["week"] = "2026-W+7";
  plus["expectedRevision"] = 0;
  struct Case {
    const char* command;
    json args;
    const char* method;
    std::string path;
    std::string body;  // empty: none
  } cases[] = {
      {"project_report", {{"cloudId", 42}}, "GET", kReportPath, ""},
      {"project_report", {{"cloudId", max}}, "GET", kDesktop + "projects/9223372036854775807/report", ""},
      {"assessment_action", {{"cloudId", 42}, {"body", send_body()}}, "POST", kAssessmentPath,
       R"({"action":"send","actionId":"a1b2c3d4e5","expectedRevision":3,"reason":"Dostawca się spóźnia",)"
       R"("status":"at_risk","week":"2026-W07"})"},
      // The body goes as it came: the reason untrimmed, the week as written,
      // nulls and keys of its own kept.
      {"assessment_action", {{"cloudId", 42}, {"body", padded}}, "POST", kAssessmentPath,
       R"({"action":"send","actionId":"a1b2c3d4e5","expectedRevision":3,"reason":"  Dostawca się spóźnia \n",)"
       R"("status":"at_risk","week":"2026-W07"})"},
      {"assessment_action", {{"cloudId", 42}, {"body", plain_body("same")}}, "POST", kAssessmentPath,
       R"({"action":"same","actionId":"a1b2c3d4e5","expectedRevision":3,"week":"2026-W07"})"},
      {"assessment_action", {{"cloudId", 42}, {"body", extra}}, "POST", kAssessmentPath,
       R"({"action":"pause","actionId":"a1b2c3d4e5","client":{"v":2},"expectedRevision":3,"reason":null,)"
       R"("status":null,"week":"2026-W07"})"},
      {"assessment_action", {{"cloudId", 42}, {"body", plus}}, "POST", kAssessmentPath,
       R"({"action":"undo","actionId":"a1b2c3d4e5","expectedRevision":0,"week":"2026-W+7"})"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.command) + " " + c.args.dump();
    // Hits pile up over the whole test, so each row compares with the number before its call.
    // Exactly one more also shows that nothing was retried or asked in addition.
    const size_t before = portal().hits().size();
    h.ok(c.command, c.args);
    auto hits = portal().hits();
    ASSERT_EQ(hits.size(), before + 1) << what;
    const auto& hit = hits.back();
    EXPECT_EQ(hit.method, c.method) << what;
    EXPECT_EQ(hit.path, c.path) << what;
    EXPECT_TRUE(hit.query.empty()) << what;
    EXPECT_EQ(hit.body, c.body) << what;
    // The GET rows have no body, so a content type is expected of the POST rows alone.
    if (!c.body.empty()) {
      EXPECT_EQ(hit.header("content-type"), "application/json") << what;
    }
    EXPECT_EQ(hit.header("authorization"), "Bearer tok") << what;
    EXPECT_EQ(hit.header("accept"), "application/json") << what;
    EXPECT_EQ(hit.header("x-team-id"), "5") << what;
  }
  // Without a selected team the requests carry no team header.
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.selected_team_id.reset(); }).ok());
  // The token and the harness are the same as before; just the config changed. The team is
  // therefore taken from the config as it stands at each request.
  h.ok("project_report", {{"cloudId", 42}});
  h.ok("assessment_action", {{"cloudId", 42}, {"body", send_body()}});
  auto hits = portal().hits();
  // The table has 7 rows and two calls follow, so 9 hits are expected and the loop looks at
  // indexes 7 and 8.
  ASSERT_EQ(hits.size(), std::size(cases) + 2);
  for (size_t i = hits.size() - 2; i < hits.size(); ++i) {
    // Asks whether the header exists, because a compare with "" might not tell a missing header
    // from one sent empty.
    EXPECT_FALSE(hits[i].has_header("x-team-id")) << hits[i].path;
    EXPECT_EQ(hits[i].header("authorization"), "Bearer tok") << hits[i].path;
  }
}

// Nearly every row changes one field of a valid body, so a refusal can be put down to that field.
// Rows on both sides of a limit pin it: ids of 7 and 8, 64 and 65, reasons of 400 and 401.
TEST_F(ReportTest, TheAssessmentBodyIsJudgedBeforeAnyRequest) {
  answer_both(PortalAnswer{200, R"({"thisWeek":{"state":"sent"},"last":null})"});
  // Takes the body by value and returns the changed copy, so calls can be nested, as in "undo with
  // nulls".
  auto with = [](json b, const char* key, json v) {
    b[key] = std::move(v);
    return b;
  };
  // Removes the key altogether. A missing key and a null one are different input and have rows of
  // their own.
  auto without = [](json b, const char* key) {
    b.erase(key);
    return b;
  };
  // The accepted row wraps r400 in a blank and a tab: 402 characters as sent, 400 once trimmed. A
  // check of the length before trimming would refuse it.
  const std::string r400(400, 'r'), r401(401, 'r');
  std::string z400, z401;  // 400 and 401 characters of two bytes each
  // z400 takes 800 bytes and must pass, so the limit has to count characters. A count of bytes
  // would already stop after 200 of these letters.
  for (int i = 0; i < 400; ++i) z400 += "ż";
  z401 = z400 + "ż";
  // The refused values are built to break one rule at a time. "abcdefgé", for example, has 8
  // characters, enough for an action id, so it fails for the last letter and not for its length.
  struct Case {
    const char* what;
    json body;
    bool accepted;
  } cases[] = {
      // The week: four digits, "-W", two characters that read as 1 to 53.
      {"week 53", with(send_body(), "week", "2026-W53"), true},
      {"week 01", with(send_body(), "week", "2026-W01"), true},
      {"plus and one digit", with(send_body(), "week", "2025-W+7"), true},
      {"one-digit week", with(send_body(), "week", "2025-W7"), false},
      {"two-digit year", with(send_body(), "week", "25-W07"), false},
      {"week 54", with(send_body(), "week", "2025-W54"), false},
      {"week 00", with(send_body(), "week", "2025-W00"), false},
      {"plus zero", with(send_body(), "week", "2025-W+0"), false},
      {"minus and one digit", with(send_body(), "week", "2025-W-7"), false},
      {"three-digit week", with(send_body(), "week", "2025-W007"), false},
      {"lower-case w", with(send_body(), "week", "2025-w07"), false},
      {"no separator", with(send_body(), "week", "2025W07"), false},
      {"blank after", with(send_body(), "week", "2025-W07 "), false},
      {"week as a number", with(send_body(), "week", 7), false},
      {"no week", without(send_body(), "week"), false},
      // The expected revision: an integer of 0 or more.
      {"revision 0", with(send_body(), "expectedRevision", 0), true},
      {"revision -1", with(send_body(), "expectedRevision", -1), false},
      {"revision 1.5", with(send_body(), "expectedRevision", 1.5), false},
      {"revision as text", with(send_body(), "expectedRevision", "3"), false},
      {"revision null", with(send_body(), "expectedRevision", nullptr), false},
      {"no revision", without(send_body(), "expectedRevision"), false},
      // The action id: 8 to 64 ASCII letters, digits, "_" and "-".
      {"id of 8", with(send_body(), "actionId", "ab_cd-12"), true},
      {"id of 64", with(send_body(), "actionId", std::string(64, 'f')), true},
      {"id of 7", with(send_body(), "actionId", "abcdefg"), false},
      {"id of 65", with(send_body(), "actionId", std::string(65, 'f')), false},
      {"id with a blank", with(send_body(), "actionId", "abcd efgh"), false},
      {"id with a dot", with(send_body(), "actionId", "abcd.efgh"), false},
      {"id not ASCII", with(send_body(), "actionId", "abcdefgé"), false},
      {"no id", without(send_body(), "actionId"), false},
      // The action.
      {"capitalised action", with(send_body(), "action", "Send"), false},
      {"unknown action", with(plain_body("pause"), "action", "resend"), false},
      {"no action", without(plain_body("pause"), "action"), false},
      // Send: a status and a reason of 1 to 400 characters once trimmed.
      {"on_track", with(send_body(), "status", "on_track"), true},
      {"blocked", with(send_body(), "status", "blocked"), true},
      {"unknown status", with(send_body(), "status", "late"), false},
      {"capitalised status", with(send_body(), "status", "At_risk"), false},
      {"no status", without(send_body(), "status"), false},
      {"reason of 400", with(send_body(), "reason", " " + r400 + "\t"), true},
      {"reason of 401", with(send_body(), "reason", r401), false},
      {"400 characters of two bytes", with(send_body(), "reason", z400), true},
      {"401 characters of two bytes", with(send_body(), "reason", z401), false},
      {"blank reason", with(send_body(), "reason", " \n\t "), false},
      {"empty reason", with(send_body(), "reason", ""), false},
      {"reason null", with(send_body(), "reason", nullptr), false},
      {"reason a number", with(send_body(), "reason", 4), false},
      // Same, pause and undo: no status and no reason.
      {"same", plain_body("same"), true},
      {"undo with nulls", with(with(plain_body("undo"), "status", nullptr), "reason", nullptr), true},
      {"pause with a status", with(plain_body("pause"), "status", "on_track"), false},
      {"same with a reason", with(plain_body("same"), "reason", "x"), false},
      {"undo with an empty reason", with(plain_body("undo"), "reason", ""), false},
      // Not an object at all.
      {"null body", nullptr, false},
      {"list body", json::array({send_body()}), false},
      {"text body", "send", false},
  };
  for (const auto& c : cases) {
    const size_t before = portal().hits().size();
    // Uses call and not ok or fail, since the row decides which outcome is right.
    auto r = h.call("assessment_action", {{"cloudId", 42}, {"body", c.body}});
    if (c.accepted) {
      EXPECT_TRUE(r.ok) << c.what << ": " << r.error;
      EXPECT_EQ(portal().hits().size(), before + 1) << c.what;
    } else {
      EXPECT_FALSE(r.ok) << c.what;
      // Every refusal gives the same text, so the page cannot tell from it which field was wrong.
      // The unchanged hit count shows that the refusal was made here and did not come from the
      // portal.
      EXPECT_EQ(r.error, "invalid_input") << c.what;
      EXPECT_EQ(portal().hits().size(), before) << c.what;
    }
  }
}

TEST_F(ReportTest, CloudIdsThatCannotBePathSegmentsAreRefusedBeforeAnyRequest) {
  answer_both(PortalAnswer{200, "{}"});
  // Without a signed-in user, report answers are not recorded at all, and the checks on the record
  // at the end would pass for the wrong reason.
  sign_in();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // These fit the argument's type, so the command layer lets them through and the command itself
  // must refuse them. The lowest accepted id is above 0; the highest, the int64 maximum, is sent
  // in the first test.
  for (int64_t id : {int64_t{0}, int64_t{-1}, min}) {
    EXPECT_EQ(h.fail("project_report", {{"cloudId", id}}), "invalid_input") << id;
    EXPECT_EQ(h.fail("assessment_action", {{"cloudId", id}, {"body", send_body()}}), "invalid_input") << id;
    // Both arguments are bad here and either one alone gives this text, so the row shows a refusal
    // but not which argument was judged first.
    EXPECT_EQ(h.fail("assessment_action", {{"cloudId", id}, {"body", "x"}}), "invalid_input") << id;
  }
  EXPECT_TRUE(portal().hits().empty());
  // A refused id is no report answer: the record is left alone.
  EXPECT_FALSE(h.app().state<manager::PortalWorkState>().work.owner);
  EXPECT_EQ(count_events(), 0u);
}

// These texts come from reading the arguments, before the command's own rules apply, and so differ
// from "invalid_input".
TEST_F(ReportTest, MissingOrMistypedArgumentsAreTheCommandLayersErrors) {
  answer_both(PortalAnswer{200, "{}"});
  EXPECT_EQ(h.fail("project_report"), "command project_report missing required key cloudId");
  EXPECT_EQ(h.fail("assessment_action", {{"body", send_body()}}),
            "command assessment_action missing required key cloudId");
  EXPECT_EQ(h.fail("assessment_action", {{"cloudId", 42}}), "command assessment_action missing required key body");
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // "starts with". The rest of the message is left open.
  EXPECT_EQ(h.fail("project_report", {{"cloudId", "42"}}).rfind("invalid args `cloudId` for command `project_report`: ", 0),
            0u);
  // 4.2 is a number but not an integer, so it is refused as mistyped and not rounded to 4.
  EXPECT_EQ(h.fail("assessment_action", {{"cloudId", 4.2}, {"body", send_body()}})
                .rfind("invalid args `cloudId` for command `assessment_action`: ", 0),
            0u);
  // A null body is a body, judged by the assessment rules.
  EXPECT_EQ(h.fail("assessment_action", {{"cloudId", 42}, {"body", nullptr}}), "invalid_input");
  EXPECT_TRUE(portal().hits().empty());
}

TEST_F(ReportTest, AnswersReachThePageUnchanged) {
  const std::string report = report_for(kMe).dump();
  // 18446744073709551615 is the largest unsigned 64-bit value. Read as a signed integer or a
  // double it would change, so it shows that numbers the command has no use for survive too.
  const std::string sent =
      R"({"ok":true,"thisWeek":{"state":"sent","week":"2026-W07","revision":4,"status":"at_risk",)"
      R"("unchanged":false,"undoUntil":"2026-02-13T16:00:00+01:00"},)"
      R"("last":{"status":"at_risk","sentAt":"2026-02-11T09:30:00Z","week":"2026-W07","author":{"name":"Ada"},)"
      R"("reason":"Dostawca","unchanged":false},"big":18446744073709551615,"ratio":0.25})";
  struct Case {
    const char* command;
    json args;
    const char* method;
    std::string path;
    std::string body;
  } cases[] = {
      {"project_report", {{"cloudId", 42}}, "GET", kReportPath, report},
      {"project_report", {{"cloudId", 42}}, "GET", kReportPath, R"({"week":"2026-W07","lead":{"pm":null}})"},
      {"project_report", {{"cloudId", 42}}, "GET", kReportPath, "[1,\"two\",null]"},
      {"assessment_action", {{"cloudId", 42}, {"body", send_body()}}, "POST", kAssessmentPath, sent},
      {"assessment_action", {{"cloudId", 42}, {"body", plain_body("undo")}}, "POST", kAssessmentPath,
       R"({"thisWeek":{"state":"draft","revision":5},"last":null})"},
  };
  for (const auto& c : cases) {
    // The rows for one path depend on each new answer replacing the one before.
    portal().on(c.method, c.path, PortalAnswer{200, c.body});
    auto want = jsonx::parse(c.body);
    ASSERT_TRUE(want.ok()) << c.body;
    // The result is turned into json before the compare, so values and types count but the order
    // of keys does not. The list answer shows that a report need not even be an object to be
    // passed on.
    EXPECT_TRUE(jsonx::strict_equal(json(h.ok(c.command, c.args)), *want)) << c.body;
  }
  // An answer with no content reads as null.
  answer_both(PortalAnswer{204, ""});
  EXPECT_EQ(h.ok("project_report", {{"cloudId", 42}}), ordered_json(nullptr));
  EXPECT_EQ(h.ok("assessment_action", {{"cloudId", 42}, {"body", plain_body("pause")}}), ordered_json(nullptr));
}

// Pins the error texts the page has to take apart. The portal's code follows the colon only if it
// has the shape of a code: "not_pm" is kept, while "not pm" with its blank leaves "Forbidden:"
// bare.
TEST_F(ReportTest, PortalRefusalsAreTheCommandsErrors) {
  struct Case {
    PortalAnswer answer;
    // Some statuses depend on the body. A 404 with a code is NotFound, but with an empty code or
    // no body it is RouteMissing, as a 405 is even with a code. A 409 hands on its other fields as
    // JSON after the code, here thisWeek with its keys sorted. A 503 is special for
    // assistant_unavailable alone, with the until time after the colon.
    std::string want;
  } cases[] = {
      {{400, R"({"error":"invalid_input"})"}, "Invalid:invalid_input"},
      {{400, "nope"}, "Invalid:"},
      {{401, R"({"error":"token_revoked"})"}, "Unauthorized"},
      {{403, R"({"error":"not_pm"})"}, "Forbidden:not_pm"},
      {{403, R"({"error":"not pm"})"}, "Forbidden:"},
      {{404, R"({"error":"project_not_found"})"}, "NotFound:project_not_found"},
      {{404, R"({"error":""})"}, "RouteMissing"},
      {{404, ""}, "RouteMissing"},
      {{405, R"({"error":"method"})"}, "RouteMissing"},
      {{409, R"({"error":"week_mismatch"})"}, "Conflict:week_mismatch"},
      {{409, R"({"error":"stale_revision","thisWeek":{"state":"sent","revision":4}})"},
       R"(Conflict:stale_revision {"thisWeek":{"revision":4,"state":"sent"}})"},
      {{409, R"({"error":"idempotency_conflict"})"}, "Conflict:idempotency_conflict"},
      {{429, R"({"error":"slow_down"})"}, "RateLimited"},
      {{503, R"({"error":"assistant_unavailable","until":"2026-02-12T10:00:00Z"})"},
       "AssistantUnavailable:2026-02-12T10:00:00Z"},
      {{503, R"({"error":"maintenance"})"}, "API error: 503"},
      {{500, ""}, "API error: 500"},
      // A success whose body is not JSON: nobody knows what happened.
      {{200, "<html>"}, "unknown"},
  };
  for (const auto& c : cases) {
    answer_both(c.answer);
    const std::string what = std::to_string(c.answer.status) + " " + c.answer.body;
    EXPECT_EQ(h.fail("project_report", {{"cloudId", 42}}), c.want) << what;
    EXPECT_EQ(h.fail("assessment_action", {{"cloudId", 42}, {"body", send_body()}}), c.want) << what;
  }
  // The status is 200 and the text is valid, but the body breaks off on the way. For the POST the
  // portal may already have acted, so the error must not read like a refusal.
  PortalAnswer cut{200, report_for(kMe).dump()};
  cut.cut_body = true;
  answer_both(cut);
  EXPECT_EQ(h.fail("project_report", {{"cloudId", 42}}), "unknown");
  EXPECT_EQ(h.fail("assessment_action", {{"cloudId", 42}, {"body", send_body()}}), "unknown");
}

// Follows the record through one long run, so every step relies on the state the step before left
// behind.
TEST_F(ReportTest, OnlyReportAnswersFeedTheOpenWork) {
  sign_in();
  portal().on("GET", kReportPath, PortalAnswer{200, report_for(kMe).dump()});
  // Two waiting answers in a row: one change, one event.
  h.ok("project_report", {{"cloudId", 42}});
  h.ok("project_report", {{"cloudId", 42}});
  // The first answer puts 42 into the set. The second finds it there and changes nothing, so it
  // raises no event.
  EXPECT_EQ(count_events(), 1u);
  EXPECT_EQ(reports_waiting(), 1u);

  // Assessment actions never touch the record, whatever they answer.
  h.clear_events();
  // A list gives its answers in turn, one to each of the three POSTs below. The first is a whole
  // report in state "sent": if it were taken for a report answer, 42 would drop out and the count
  // would be 0.
  portal().on("POST", kAssessmentPath,
              std::vector<PortalAnswer>{{200, report_for(kMe, "sent").dump()},
                                        {200, R"({"thisWeek":{"state":"sent"},"last":null})"},
                                        {409, R"({"error":"stale_revision"})"}});
  h.ok("assessment_action", {{"cloudId", 42}, {"body", send_body()}});
  h.ok("assessment_action", {{"cloudId", 42}, {"body", plain_body("pause")}});
  // A failed report request takes the project out, as shown further down; a failed action must
  // not.
  h.fail("assessment_action", {{"cloudId", 42}, {"body", plain_body("undo")}});
  EXPECT_EQ(count_events(), 0u);
  EXPECT_EQ(reports_waiting(), 1u);

  // A report that no longer waits takes the project out.
  portal().on("GET", kReportPath, PortalAnswer{200, report_for(kMe, "sent").dump()});
  h.ok("project_report", {{"cloudId", 42}});
  EXPECT_EQ(count_events(), 1u);
  EXPECT_EQ(reports_waiting(), 0u);
  // Nor does a report that waits for someone else.
  portal().on("GET", kReportPath, PortalAnswer{200, report_for(kMe + 1).dump()});
  h.ok("project_report", {{"cloudId", 42}});
  // The project was already out, so the count stays at the one event of the step before. It would
  // be 2 if the other user's report had put 42 back in.
  EXPECT_EQ(count_events(), 1u);

  // A failed report request counts as not waiting.
  h.clear_events();
  // The three answers in turn put 42 in, take it out and find it already out. That makes two
  // changes, hence the 2 events expected at the end.
  portal().on("GET", kReportPath,
              std::vector<PortalAnswer>{{200, report_for(kMe).dump()}, {500, ""}, {404, R"({"error":"project_not_found"})"}});
  h.ok("project_report", {{"cloudId", 42}});
  EXPECT_EQ(reports_waiting(), 1u);
  EXPECT_EQ(h.fail("project_report", {{"cloudId", 42}}), "API error: 500");
  EXPECT_EQ(reports_waiting(), 0u);
  EXPECT_EQ(h.fail("project_report", {{"cloudId", 42}}), "NotFound:project_not_found");
  EXPECT_EQ(count_events(), 2u);

  // So does a report that could not be asked for lack of a token.
  portal().on("GET", kReportPath, PortalAnswer{200, report_for(kMe).dump()});
  h.ok("project_report", {{"cloudId", 42}});
  EXPECT_EQ(reports_waiting(), 1u);
  // Clears the event of the waiting answer just above, so the one expected below can be just the
  // removal.
  h.clear_events();
  auth::set_revoke_fn(h.app(), [](const std::string&, const std::string&) {});
  ASSERT_TRUE(auth::delete_token(h.app()).ok());
  EXPECT_EQ(h.fail("project_report", {{"cloudId", 42}}), "Unauthorized");
  // One event covers the sign-out and the refused call together; the change must not be announced
  // twice.
  EXPECT_EQ(count_events(), 1u);
  EXPECT_TRUE(h.app().state<manager::PortalWorkState>().work.waiting_reports.empty());
}

// Both answers are the same text and name no cloud id, so the two entries can be told apart only
// by the cloudId of each call.
TEST_F(ReportTest, TwoProjectsWaitEachOnItsOwn) {
  sign_in();
  auto beta = h.make_project(ws, "Beta");
  Harness::write(beta / "_project.md", "---\nstatus: active\ncloud_id: 43\n---\n");
  portal().on("GET", kReportPath, PortalAnswer{200, report_for(kMe).dump()});
  portal().on("GET", kDesktop + "projects/43/report", PortalAnswer{200, report_for(kMe).dump()});
  h.ok("project_report", {{"cloudId", 42}});
  h.ok("project_report", {{"cloudId", 43}});
  // Each project is a change of its own, so two events, unlike two answers for the same project,
  // which raise one.
  EXPECT_EQ(count_events(), 2u);
  EXPECT_EQ(reports_waiting(), 2u);
  EXPECT_EQ(h.app().state<manager::PortalWorkState>().work.waiting_reports, (std::set<int64_t>{42, 43}));
}

// sign_in is left out on purpose of the case: the token still gets the answer to the page, but
// there is no user id to compare with the project manager's, so the record gets no owner and no
// entry.
TEST_F(ReportTest, WithNobodySignedInAnswersAreNotRecorded) {
  portal().on("GET", kReportPath, PortalAnswer{200, report_for(kMe).dump()});
  EXPECT_TRUE(jsonx::strict_equal(json(h.ok("project_report", {{"cloudId", 42}})), report_for(kMe)));
  EXPECT_EQ(count_events(), 0u);
  EXPECT_FALSE(h.app().state<manager::PortalWorkState>().work.owner);
  EXPECT_EQ(reports_waiting(), 0u);
}

TEST_F(ReportTest, WithoutAUsableTokenNothingIsAsked) {
  // The portal would answer with a waiting report, so a request that slipped through would succeed
  // and show up in the checks.
  answer_both(PortalAnswer{200, report_for(kMe).dump()});
  sign_in();
  // Run once for each reason the token cannot be used. The hits are not cleared in between, so the
  // check for none covers everything up to that point.
  auto refused_before_any_request = [&](const char* why) {
    EXPECT_EQ(h.fail("project_report", {{"cloudId", 42}}), "Unauthorized") << why;
    EXPECT_EQ(h.fail("assessment_action", {{"cloudId", 42}, {"body", send_body()}}), "Unauthorized") << why;
    // The arguments are judged first.
    EXPECT_EQ(h.fail("assessment_action", {{"cloudId", 42}, {"body", plain_body("resend")}}), "invalid_input") << why;
    EXPECT_EQ(h.fail("project_report", {{"cloudId", 0}}), "invalid_input") << why;
    EXPECT_TRUE(portal().hits().empty()) << why;
    EXPECT_EQ(reports_waiting(), 0u) << why;
  };
  // A token another server issued is never sent here.
  ASSERT_TRUE(auth::record_token_issuer(h.app().folders(), "https://portal.quorvance.com").ok());
  refused_before_any_request("token of another server");
  auth::set_revoke_fn(h.app(), [](const std::string&, const std::string&) {});  // signing out asks nothing here
  // Comes after the case of the other server's token because it removes the token; the other way
  // round, both runs would test a missing one.
  ASSERT_TRUE(auth::delete_token(h.app()).ok());
  refused_before_any_request("no token");
}

}  // namespace
}  // namespace qvx::desktop_project
