// The decision-request commands through the command table, against the
// fake portal: the request each one sends (query parameters in their
// order, bodies as given), what is refused before any request, which list
// feeds the open-portal-work count, and portal refusals passed on.
#include "desktop_project/decisions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "auth/backend.h"
#include "auth/identity.h"
#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "sync/client/manager.h"
#include "support/harness.h"
#include "sync/client/client.h"

namespace qvx::desktop_project {
namespace {

using testing::FakePortal;
using testing::Harness;
using testing::PortalAnswer;

// Runs the three decision-request commands and checks both ends of each call: what reaches the
// portal and what the caller gets back. The fixture signs in and points the app at one portal
// object that all tests share, so it is reset before each test. A test sets the answer for a
// route, runs a command through the harness, then reads the recorded hits or the app's state.
// Answers are set by path, so act_on_decision_request uses id 12 wherever it should reach the
// portal.
const std::string kList = "/api/v1/desktop/decision-requests";
const std::string kOne = "/api/v1/desktop/decision-requests/12";

// Passes the checks as it stands, so a case that changes one or two fields shows which rule
// refuses it. The title keeps its outer spaces when sent: the expected body is this object's own
// dump.
const json kNewRequest = json::parse(
    R"({"clientRequestId":"req-0001_ab","projectId":42,"addresseeId":7,"title":"  Buy it?  ",)"
    R"("context":"two quotes","amount":"12.5","currency":"EUR"})");
const json kAccept = json::parse(R"({"action":"accept","expectedRevision":3,"actionId":"act-00001"})");

// Returns a changed copy: body comes in by value, so the shared constants stay intact for the next
// case. Calls can be nested to change two keys.
json with(json body, const char* key, json value) {
  // Discarded is the JSON library's mark for no value at all, so it can stand for removing the
  // key. Null can't, being a value under test itself: an amount of null stays in the body.
  if (value.is_discarded()) {
    body.erase(key);
  } else {
    body[key] = std::move(value);
  }
  return body;
}
const json kDrop = json::value_t::discarded;

// A signed-in user (id 9) with team 5 selected and the fake portal configured.
class DecisionsTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp at once and the test body is then not run. The token and team set
  // here come back as the authorization and x-team-id headers checked below.
  void SetUp() override {
    portal().reset();
    ASSERT_TRUE(h.update_config([](AppConfig& c) {
                  c.dashboard_url = FakePortal::shared().url();
                  c.selected_team_id = 5;
                }).ok());
    ASSERT_TRUE(auth::store_token("tok").ok());
    auth::Identity me;
    me.id = 9;
    me.email = "me@x";
    ASSERT_TRUE(auth::store_identity(h.app(), me).ok());
    http::Options quick = sync::client::default_options();
    // Short limits keep a request that gets no answer from holding up the run. They must be in the
    // app's state before the first command sends.
    quick.total_timeout = std::chrono::milliseconds(3000);
    quick.connect_timeout = std::chrono::milliseconds(1000);
    h.app().state<sync::client::ClientOptions>().http = quick;
  }
  FakePortal& portal() { return FakePortal::shared(); }
  void answer_everywhere(const PortalAnswer& a) {
    portal().on("GET", kList, a);
    portal().on("POST", kList, a);
    portal().on("PATCH", kOne, a);
  }
  uint64_t open_decisions() { return h.app().state<manager::PortalWorkState>().work.open_decisions; }

  Harness h;
};

// Each case is one call and the exact request it must produce. A parameter that is null or absent
// is left out of the query. Bodies are compared as text with keys in alphabetical order: the
// answer case passes expectedRevision before actionId but expects actionId first. Limits 0, 250
// and 4294967295 go out as 1, 100 and 100; the last would become 1 if it were read as a signed
// 32-bit -1.
TEST_F(DecisionsTest, EachCommandSendsOneRequestWithItsQueryAndBody) {
  answer_everywhere(PortalAnswer{200, R"({"requests":[],"truncated":false})"});
  struct Case {
    const char* command;
    json args;
    const char* method;
    std::string target;  // path and query in order
    std::string body;    // empty: none
  } cases[] = {
      {"create_decision_request", {{"body", kNewRequest}}, "POST", kList, kNewRequest.dump()},
      {"act_on_decision_request", {{"id", 12}, {"body", kAccept}}, "PATCH", kOne, kAccept.dump()},
      {"act_on_decision_request",
       {{"id", 12}, {"body", json::parse(R"({"action":"answer","expectedRevision":1,"actionId":"a-b_c-d-e","text":" no "})")}},
       "PATCH", kOne, R"({"action":"answer","actionId":"a-b_c-d-e","expectedRevision":1,"text":" no "})"},
      {"decision_requests", {{"which", "to_me"}}, "GET", kList + "?box=to_me", ""},
      {"decision_requests", {{"which", "from_me"}, {"projectId", nullptr}, {"status", nullptr}, {"limit", nullptr}},
       "GET", kList + "?box=from_me", ""},
      {"decision_requests", {{"which", "project"}, {"projectId", 42}, {"status", "recent"}, {"limit", 20}}, "GET",
       kList + "?box=project&projectId=42&status=recent&limit=20", ""},
      // A project filter is sent with any box.
      {"decision_requests", {{"which", "to_me"}, {"projectId", 5}, {"status", "open"}}, "GET",
       kList + "?box=to_me&projectId=5&status=open", ""},
      // Other statuses are left out, not refused; the limit is brought into 1..100.
      {"decision_requests", {{"which", "to_me"}, {"status", "Open"}, {"limit", 0}}, "GET", kList + "?box=to_me&limit=1", ""},
      {"decision_requests", {{"which", "from_me"}, {"status", "answered"}, {"limit", 250}}, "GET",
       kList + "?box=from_me&limit=100", ""},
      {"decision_requests", {{"which", "from_me"}, {"limit", 100}}, "GET", kList + "?box=from_me&limit=100", ""},
      {"decision_requests", {{"which", "from_me"}, {"limit", 4294967295u}}, "GET", kList + "?box=from_me&limit=100", ""},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.command) + " " + c.args.dump();
    // Hits pile up over the cases, so each is measured from the count before its own call; exactly
    // one more also rules out a retry.
    const size_t before = portal().hits().size();
    h.ok(c.command, c.args);
    // Held in a local because hit refers into it. The size is asserted first, as back() on an
    // empty list is undefined.
    auto hits = portal().hits();
    ASSERT_EQ(hits.size(), before + 1) << what;
    const auto& hit = hits.back();
    EXPECT_EQ(hit.method, c.method) << what;
    EXPECT_EQ(hit.target, c.target) << what;
    EXPECT_EQ(hit.body, c.body) << what;
    if (!c.body.empty()) {
      EXPECT_EQ(hit.header("content-type"), "application/json") << what;
    }
    EXPECT_EQ(hit.header("authorization"), "Bearer tok") << what;
    EXPECT_EQ(hit.header("accept"), "application/json") << what;
    EXPECT_EQ(hit.header("x-team-id"), "5") << what;
  }
}

// Neighbouring cases mark where a rule turns. Twelve digits before the point pass as an amount,
// thirteen don't; two decimals pass, three don't; the number 12.5 is refused because an amount
// must be text. An amount may come without a currency, but not a currency without an amount. An
// answer needs text that isn't blank, a withdrawal with text is refused, and accept works with or
// without it.
TEST_F(DecisionsTest, BadInputIsRefusedBeforeAnyRequest) {
  answer_everywhere(PortalAnswer{200, "{}"});
  const std::string t601(601, 'x');
  // 604 characters in all, but 600 without the two spaces at each end. It passes, so the limit
  // counts trimmed text and 600 itself is allowed.
  const std::string t600 = "  " + std::string(600, 'x') + "  ";
  struct Case {
    const char* command;
    json args;
    bool passes;
  } cases[] = {
      // The list's box and project.
      {"decision_requests", {{"which", "project"}}, false},
      {"decision_requests", {{"which", "project"}, {"projectId", nullptr}}, false},
      {"decision_requests", {{"which", "TO_ME"}}, false},
      {"decision_requests", {{"which", ""}}, false},
      {"decision_requests", {{"which", "to_me"}, {"projectId", 0}}, false},
      {"decision_requests", {{"which", "project"}, {"projectId", -3}}, false},
      // New requests: amount and currency.
      {"create_decision_request", {{"body", kNewRequest}}, true},
      {"create_decision_request", {{"body", with(kNewRequest, "currency", kDrop)}}, true},
      {"create_decision_request", {{"body", with(with(kNewRequest, "amount", kDrop), "currency", kDrop)}}, true},
      {"create_decision_request", {{"body", with(kNewRequest, "amount", "999999999999.99")}}, true},
      {"create_decision_request", {{"body", with(kNewRequest, "amount", kDrop)}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "amount", nullptr)}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "amount", "12.345")}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "amount", "1234567890123")}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "amount", "12,5")}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "amount", "12.")}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "amount", 12.5)}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "currency", "eur")}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "currency", "EURO")}}, false},
      // New requests: ids and texts.
      {"create_decision_request", {{"body", with(kNewRequest, "clientRequestId", "short")}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "clientRequestId", "req 0001 ab")}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "projectId", 0)}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "addresseeId", 7.5)}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "addresseeId", "7")}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "title", "   ")}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "title", std::string(141, 't'))}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "context", t601)}}, false},
      {"create_decision_request", {{"body", with(kNewRequest, "context", nullptr)}}, true},
      {"create_decision_request", {{"body", json::array()}}, false},
      {"create_decision_request", {{"body", nullptr}}, false},
      // Actions.
      {"act_on_decision_request", {{"id", 12}, {"body", kAccept}}, true},
      {"act_on_decision_request", {{"id", 0}, {"body", kAccept}}, false},
      {"act_on_decision_request", {{"id", -12}, {"body", kAccept}}, false},
      {"act_on_decision_request", {{"id", 12}, {"body", with(kAccept, "expectedRevision", 0)}}, false},
      {"act_on_decision_request", {{"id", 12}, {"body", with(kAccept, "action", "reject")}}, false},
      {"act_on_decision_request", {{"id", 12}, {"body", with(kAccept, "actionId", "act")}}, false},
      {"act_on_decision_request", {{"id", 12}, {"body", with(kAccept, "text", t600)}}, true},
      {"act_on_decision_request", {{"id", 12}, {"body", with(kAccept, "text", t601)}}, false},
      {"act_on_decision_request", {{"id", 12}, {"body", with(kAccept, "text", nullptr)}}, true},
      {"act_on_decision_request", {{"id", 12}, {"body", with(kAccept, "action", "answer")}}, false},
      {"act_on_decision_request", {{"id", 12}, {"body", with(with(kAccept, "action", "answer"), "text", " ")}}, false},
      {"act_on_decision_request", {{"id", 12}, {"body", with(with(kAccept, "action", "withdraw"), "text", "x")}}, false},
      {"act_on_decision_request", {{"id", 12}, {"body", with(kAccept, "action", "withdraw")}}, true},
      {"act_on_decision_request", {{"id", 12}, {"body", json::object()}}, false},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.command) + " " + c.args.dump();
    const size_t before = portal().hits().size();
    auto r = h.call(c.command, c.args);
    if (c.passes) {
      EXPECT_TRUE(r.ok) << what << ": " << r.error;
      EXPECT_EQ(portal().hits().size(), before + 1) << what;
    } else {
      // The bare code marks a refusal made in the app. A portal 400 with the same code reads
      // Invalid:invalid_input instead, as a later test shows.
      EXPECT_EQ(r.error, "invalid_input") << what;
      EXPECT_EQ(portal().hits().size(), before) << what;
    }
  }
}

// The list that counts has box to_me, status exactly open and no projectId; a limit makes no
// difference. The steps build on each other: nothing recorded, then 2, then 0 after a failure.
TEST_F(DecisionsTest, OnlyTheOpenListAddressedToMeAcrossProjectsFeedsTheCount) {
  // Four requests, two of them open. The answered one and the one without a status must not count.
  portal().on("GET", kList,
              PortalAnswer{200, R"({"requests":[{"id":1,"status":"open"},{"id":2,"status":"answered"},)"
                                R"({"id":3,"status":"open"},{"id":4}],"truncated":false})"});
  // Lists that must leave the record alone.
  const json others[] = {
      {{"which", "to_me"}, {"status", "recent"}},
      {{"which", "to_me"}},
      {{"which", "to_me"}, {"status", "OPEN"}},
      {{"which", "to_me"}, {"status", "open"}, {"projectId", 5}},
      {{"which", "from_me"}, {"status", "open"}},
      {{"which", "project"}, {"projectId", 5}, {"status", "open"}},
  };
  for (const auto& args : others) h.ok("decision_requests", args);
  // Checks the owner rather than the count, because a count of 0 could also come from a list that
  // was recorded.
  EXPECT_FALSE(h.app().state<manager::PortalWorkState>().work.owner);
  EXPECT_TRUE(h.events_named("inbox-counts-changed").empty());

  const json mine = {{"which", "to_me"}, {"status", "open"}, {"limit", 50}};
  h.ok("decision_requests", mine);
  EXPECT_EQ(open_decisions(), 2u);
  EXPECT_EQ(h.events_named("inbox-counts-changed").size(), 1u);
  for (const auto& args : others) h.ok("decision_requests", args);
  EXPECT_EQ(open_decisions(), 2u);

  // A failed list counts as none open and is still the caller's error.
  h.clear_events();
  // The count falls from 2 to 0 and one event goes out; the earlier event was cleared so that it
  // isn't tallied again.
  portal().on("GET", kList, PortalAnswer{503, ""});
  EXPECT_EQ(h.fail("decision_requests", mine), "API error: 503");
  EXPECT_EQ(open_decisions(), 0u);
  EXPECT_EQ(h.events_named("inbox-counts-changed").size(), 1u);
  // A refused list never got that far.
  portal().on("GET", kList, PortalAnswer{200, R"({"requests":[{"status":"open"}]})"});
  // The route now holds one open request, so the count would be 1 had this call been sent and
  // counted. Project id 0 is refused first and it stays 0.
  EXPECT_EQ(h.fail("decision_requests", {{"which", "to_me"}, {"status", "open"}, {"projectId", 0}}), "invalid_input");
  EXPECT_EQ(open_decisions(), 0u);
}

TEST_F(DecisionsTest, AnswersAndPortalRefusalsReachThePageUnchanged) {
  // Holds values that a careless copy would change: an amount ending in a zero, a null that must
  // not vanish, and 2^64 - 1, which fits no signed 64-bit integer and no double exactly.
  const std::string request =
      R"({"id":12,"status":"accepted","revision":4,"title":"Buy it?","amount":"12.50","currency":null,)"
      R"("can":{"accept":false,"answer":false,"withdraw":false,"undo":true},"undoUntil":"2026-12-16T22:00:00Z",)"
      R"("project":{"id":42,"name":"Dom"},"big":18446744073709551615})";
  portal().on("PATCH", kOne, PortalAnswer{200, request});
  EXPECT_TRUE(jsonx::strict_equal(json(h.ok("act_on_decision_request", {{"id", 12}, {"body", kAccept}})),
                                  json::parse(request)));
  const std::string list = R"({"requests":[)" + request + R"(],"truncated":true})";
  portal().on("GET", kList, PortalAnswer{200, list});
  EXPECT_TRUE(jsonx::strict_equal(json(h.ok("decision_requests", {{"which", "from_me"}})), json::parse(list)));

  // The status picks the word before the colon and the body's error code follows it. On a 409 the
  // body's other members come after the code as JSON; with none, the text ends at the code. A 404
  // with a code is a missing record, an empty one a missing route. A 200 that isn't JSON is an
  // error too.
  struct Case {
    PortalAnswer answer;
    std::string want;
  } cases[] = {
      {{400, R"({"error":"invalid_input"})"}, "Invalid:invalid_input"},
      {{401, ""}, "Unauthorized"},
      {{403, R"({"error":"addressee_not_allowed"})"}, "Forbidden:addressee_not_allowed"},
      {{404, R"({"error":"request_not_found"})"}, "NotFound:request_not_found"},
      {{404, ""}, "RouteMissing"},
      {{409, R"({"error":"stale_revision","request":{"id":12,"revision":5}})"},
       R"(Conflict:stale_revision {"request":{"id":12,"revision":5}})"},
      {{409, R"({"error":"idempotency_conflict"})"}, "Conflict:idempotency_conflict"},
      {{429, ""}, "RateLimited"},
      {{500, ""}, "API error: 500"},
      {{200, "not json"}, "unknown"},
  };
  for (const auto& c : cases) {
    answer_everywhere(c.answer);
    EXPECT_EQ(h.fail("create_decision_request", {{"body", kNewRequest}}), c.want) << c.answer.status;
    EXPECT_EQ(h.fail("act_on_decision_request", {{"id", 12}, {"body", kAccept}}), c.want) << c.answer.status;
    EXPECT_EQ(h.fail("decision_requests", {{"which", "to_me"}}), c.want) << c.answer.status;
  }
}

// Every route would answer 200, so Unauthorized can only come from the app itself.
TEST_F(DecisionsTest, WithoutATokenNothingIsAsked) {
  answer_everywhere(PortalAnswer{200, R"({"requests":[]})"});
  auth::set_revoke_fn(h.app(), [](const std::string&, const std::string&) {});  // signing out asks nothing here
  // Must follow set_revoke_fn: a request made while signing out could land in the hits, which are
  // expected to be empty below.
  ASSERT_TRUE(auth::delete_token(h.app()).ok());
  EXPECT_EQ(h.fail("create_decision_request", {{"body", kNewRequest}}), "Unauthorized");
  EXPECT_EQ(h.fail("act_on_decision_request", {{"id", 12}, {"body", kAccept}}), "Unauthorized");
  EXPECT_EQ(h.fail("decision_requests", {{"which", "from_me"}}), "Unauthorized");
  EXPECT_TRUE(portal().hits().empty());
  // Bad input is still judged first.
  EXPECT_EQ(h.fail("decision_requests", {{"which", "project"}}), "invalid_input");
}

}  // namespace
}  // namespace qvx::desktop_project
