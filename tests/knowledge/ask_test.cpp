#include "knowledge/ask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "support/harness.h"
#include "sync/client/client.h"

namespace qvx::knowledge {
namespace {

using testing::FakePortal;
using testing::Harness;
using testing::PortalAnswer;

std::string citations_of(const std::string& sources) {
  auto list = jsonx::parse(sources);
  EXPECT_TRUE(list.ok()) << sources;
  ordered_json out = ordered_json::array();
  for (const auto& c : map_citations(list->get<std::vector<json>>())) out.push_back(c.to_json());
  return jsonx::compact(out);
}

TEST(MapCitations, ReadsEverySpellingAndKeepsOnlyNamedSources) {
  struct Case {
    const char* sources;
    const char* want;
  } cases[] = {
      // The first spelling present wins; a plain `id` counts for a citation.
      {R"([{"card_id":"c1","knowledgeId":"k1","title":"T","document":"D","page_numbers":[2]}])",
       R"([{"id":"c1","title":"T","document":"D","pages":[2]}])"},
      {R"([{"id":"x"}])", R"([{"id":"x","title":null,"document":null,"pages":[]}])"},
      {R"([{"knowledge_id":7,"id":"plain"}])", R"([{"id":"plain","title":null,"document":null,"pages":[]}])"},
      // Pages alone, a source that is no object, an empty object: nothing.
      {R"([{"pages":[1,2]},"loose",7,{}])", "[]"},
      // Documents: the named keys, then the first of `source_documents`.
      {R"([{"document":5,"document_name":"dn.pdf"}])", R"([{"id":null,"title":null,"document":"dn.pdf","pages":[]}])"},
      {R"([{"source_documents":[{"name":"plik.pdf"},"b.pdf"]}])",
       R"([{"id":null,"title":null,"document":"plik.pdf","pages":[]}])"},
      {R"([{"source_documents":["a.pdf",{"name":"b"}]}])", R"([{"id":null,"title":null,"document":"a.pdf","pages":[]}])"},
      {R"([{"source_documents":[],"title":"t"},{"source_documents":[{"name":3}]}])",
       R"([{"id":null,"title":"t","document":null,"pages":[]}])"},
      // Pages: only integers that fit, from the first key that holds a list.
      {R"([{"id":"p","pages":[3,"4",5.5,7,9223372036854775808,-2]}])",
       R"([{"id":"p","title":null,"document":null,"pages":[3,7,-2]}])"},
      {R"([{"id":"p","page_numbers":"1","pageNumbers":[4],"pages":[5]}])",
       R"([{"id":"p","title":null,"document":null,"pages":[4]}])"},
      {R"([{"id":"p","page_numbers":[],"pages":[5]}])", R"([{"id":"p","title":null,"document":null,"pages":[]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(citations_of(c.sources), c.want) << c.sources;
}

sync::DesktopAskResponse desktop(const std::string& body) {
  auto r = sync::read_desktop_ask(body);
  EXPECT_TRUE(r.ok()) << body << ": " << r.error();
  return r.ok() ? *r : sync::DesktopAskResponse{};
}

TEST(DesktopAnswerJson, CardIdsScoresAndConversationIds) {
  EXPECT_EQ(jsonx::compact(desktop_answer_json(desktop(
                R"({"answer":"A","model":"m","did_know_answer":true,"conversation_id":"c-1","message_id":12,)"
                R"("message":"note","sources":[{"card_id":"k1","title":"T","score":0.8},{"id":"only-id","score":0.35},)"
                R"({"knowledge_id":"k3"},{"knowledgeId":"k4","score":"0.1"}],"extra":1})"))),
            R"({"answer":"A","cardIds":["k1","k3","k4"],"citations":[)"
            R"({"id":"k1","title":"T","document":null,"pages":[]},{"id":"only-id","title":null,"document":null,"pages":[]},)"
            R"({"id":"k3","title":null,"document":null,"pages":[]},{"id":"k4","title":null,"document":null,"pages":[]}],)"
            R"("conversationId":"c-1","didKnow":true,"message":"note","messageId":12,"minScore":0.35})");
  EXPECT_EQ(jsonx::compact(desktop_answer_json(desktop("{}"))),
            R"({"answer":"","cardIds":[],"citations":[],"conversationId":null,"didKnow":null,"message":null,)"
            R"("messageId":null,"minScore":null})");

  struct Case {
    const char* body;
    const char* key;
    const char* want;
  } cases[] = {
      {R"({"conversation_id":42})", "conversationId", R"("42")"},
      {R"({"conversation_id":4.5})", "conversationId", R"("4.5")"},
      {R"({"conversation_id":{"id":1}})", "conversationId", "null"},
      {R"({"conversation_id":true})", "conversationId", "null"},
      {R"({"conversation_id":null})", "conversationId", "null"},
      {R"({"sources":[{"score":2},{"score":3.5}]})", "minScore", "2.0"},
      {R"({"sources":[{"id":"a"},{"score":null}]})", "minScore", "null"},
      {R"({"sources":[{"score":-1},{"score":0.5}]})", "minScore", "-1.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jsonx::compact(desktop_answer_json(desktop(c.body))[c.key]), c.want) << c.body;
}

TEST(OlderAnswerJson, CitesResultsOnlyWithoutSources) {
  auto older = [](const std::string& body) {
    auto r = sync::read_ask(body);
    EXPECT_TRUE(r.ok()) << r.error();
    return jsonx::compact(older_answer_json(*r));
  };
  EXPECT_EQ(older(R"({"answer":"A","results":[{"title":"R"}]})"),
            R"({"answer":"A","citations":[{"id":null,"title":"R","document":null,"pages":[]}],"message":null})");
  EXPECT_EQ(older(R"({"answer":"A","sources":[{"title":"S"}],"results":[{"title":"R"}],"message":"m"})"),
            R"({"answer":"A","citations":[{"id":null,"title":"S","document":null,"pages":[]}],"message":"m"})");
}

TEST(ReportAnswerBody, ChecksKindAndQuestionAndShapesTheRest) {
  auto body = report_answer_body("  Ile?\n", "Pięć.", {"k2", "k1"}, "incorrect", 0.5, "  za mało  ", "c-9");
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(jsonx::compact(*body),
            R"({"agentResponse":"Pięć.","confidenceScore":0.5,"conversationId":"c-9","feedbackType":"incorrect",)"
            R"("retrievedCardIds":["k2","k1"],"userComment":"za mało","userMessage":"Ile?"})");

  for (const char* kind : {"", "Missing", "wrong", "outdated "})
    EXPECT_EQ(report_answer_body("q", "a", {}, kind, {}, {}, {}).error(), "Invalid:type") << kind;
  EXPECT_EQ(report_answer_body(" \t\n", "a", {}, "missing", {}, {}, {}).error(), "Invalid:question");
  // The kind is checked first.
  EXPECT_EQ(report_answer_body("", "a", {}, "bad", {}, {}, {}).error(), "Invalid:type");

  auto bare = report_answer_body("q", "", {}, "missing", std::nan(""), "   ", {});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(jsonx::compact(*bare),
            R"({"agentResponse":"","confidenceScore":null,"conversationId":null,"feedbackType":"missing",)"
            R"("retrievedCardIds":[],"userComment":null,"userMessage":"q"})");
  EXPECT_TRUE((*report_answer_body("q", "", {}, "outdated", std::numeric_limits<double>::infinity(), {}, {}))
                  ["confidenceScore"].is_null());

  // The cut counts characters, not bytes: 1500 two-byte letters keep 1000.
  std::string long_comment;
  for (int i = 0; i < 1500; ++i) long_comment += "ż";
  auto cut = report_answer_body("q", "", {}, "missing", {}, long_comment, {});
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ((*cut)["userComment"].get<std::string>().size(), 2000u);
}

// A signed-in harness with a workspace whose knowledge tree holds
// collection 5 of team 12, talking to the fake portal.
class AskCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portal().reset();
    http::Options quick = sync::client::default_options();
    quick.total_timeout = std::chrono::milliseconds(1500);
    quick.connect_timeout = std::chrono::milliseconds(1000);
    h.app().state<sync::client::ClientOptions>().http = quick;
    auto ws = h.make_workspace();
    Harness::write(ws / ".quorvance/knowledge/Zespół/Ceny/.config", R"({"id":5,"name":"Ceny"})");
    Harness::write(ws / ".quorvance/knowledge/Zespół/.config", R"({"id":12,"name":"Zespół"})");
    ASSERT_TRUE(h.update_config([&](AppConfig& c) {
                   c.dashboard_url = portal().url();
                   c.backend_profile = "portal";
                   c.selected_team_id = 3;
                 }).ok());
    ASSERT_TRUE(auth::store_token("tok").ok());
  }
  FakePortal& portal() { return FakePortal::shared(); }
  json ask(uint32_t collection = 5, const std::string& query = "  Jak?  ") {
    return {{"collectionId", collection}, {"query", query}, {"history", json::array({json::array({"q1", "a1"})})}};
  }
  static constexpr const char* kDesktopAsk = "/api/v1/desktop/collections/5/ask";
  static constexpr const char* kOlderAsk = "/api/v1/collections/5/ask";
  static constexpr const char* kFeedback = "/api/v1/collections/5/feedback";

  Harness h;
};

TEST_F(AskCommandTest, DesktopAskCarriesTheOwningTeamAndTheQuestionAsPassed) {
  portal().on("POST", kDesktopAsk,
              PortalAnswer{200, R"({"answer":"Tak.","conversation_id":42,"message_id":7,"did_know_answer":false,)"
                                R"("sources":[{"card_id":"k1","title":"Cennik","score":0.8}]})"});
  auto answer = h.ok("knowledge_ask", ask());
  EXPECT_EQ(jsonx::compact(answer),
            R"({"answer":"Tak.","cardIds":["k1"],"citations":[{"id":"k1","title":"Cennik","document":null,"pages":[]}],)"
            R"("conversationId":"42","didKnow":false,"message":null,"messageId":7,"minScore":0.8})");
  auto hits = portal().hits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, kDesktopAsk);
  EXPECT_EQ(hits[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(hits[0].header("accept"), "application/json");
  EXPECT_EQ(hits[0].header("x-team-id"), "12");
  EXPECT_EQ(hits[0].header("user-agent"), sync::client::desktop_user_agent());
  EXPECT_EQ(hits[0].body, R"({"chat_history":[["q1","a1"]],"mode":"full","question":"  Jak?  "})");

  // A collection the tree does not hold goes with the selected team.
  portal().on("POST", "/api/v1/desktop/collections/6/ask", PortalAnswer{200, "{}"});
  h.ok("knowledge_ask", ask(6));
  EXPECT_EQ(portal().hits_on("/api/v1/desktop/collections/6/ask").at(0).header("x-team-id"), "3");
}

TEST_F(AskCommandTest, ServerWithoutTheDesktopRouteGetsTheOlderAskWithoutTeam) {
  portal().on("POST", kDesktopAsk, PortalAnswer{404, ""});
  portal().on("POST", kOlderAsk,
              std::vector<PortalAnswer>{{200, R"({"answer":"Stare.","results":[{"knowledgeId":"k2"}],"extra":[]})"},
                                        {404, R"({"error":"collection_not_found"})"}});
  EXPECT_EQ(jsonx::compact(h.ok("knowledge_ask", ask())),
            R"({"answer":"Stare.","citations":[{"id":"k2","title":null,"document":null,"pages":[]}],"message":null})");
  auto older = portal().hits_on(kOlderAsk).at(0);
  EXPECT_EQ(older.header("authorization"), "Bearer tok");
  EXPECT_FALSE(older.has_header("x-team-id"));
  EXPECT_NE(older.header("accept"), "application/json");
  EXPECT_EQ(older.body, R"({"chat_history":[["q1","a1"]],"mode":"full","question":"  Jak?  ","stream":false})");
  EXPECT_EQ(h.fail("knowledge_ask", ask()), "NotFound");

  // Another kind of server (or none recorded) asks the older route only.
  portal().reset();
  portal().on("POST", kOlderAsk, PortalAnswer{200, R"({"answer":"x"})"});
  for (std::optional<std::string> kind : {std::optional<std::string>("legacy"), std::optional<std::string>()}) {
    ASSERT_TRUE(h.update_config([&](AppConfig& c) { c.backend_profile = kind; }).ok());
    h.ok("knowledge_ask", ask());
  }
  EXPECT_EQ(portal().hits_on(kOlderAsk).size(), 2u);
  EXPECT_TRUE(portal().hits_on(kDesktopAsk).empty());
}

TEST_F(AskCommandTest, DesktopFailuresOtherThanAMissingRouteReachThePage) {
  struct Case {
    PortalAnswer answer;
    std::string want;
  } cases[] = {
      {{503, R"({"error":"assistant_unavailable","until":"2026-12-16T15:00:00Z"})"},
       "AssistantUnavailable:2026-12-16T15:00:00Z"},
      {{403, R"({"error":"desktop_only"})"}, "Forbidden:desktop_only"},
      {{429, ""}, "RateLimited"},
      {{401, ""}, "Unauthorized"},
      {{404, R"({"error":"collection_not_found"})"}, "NotFound:collection_not_found"},
      {{200, "<html>"}, "unknown"},
      {{200, R"({"answer":5})"}, "unknown"},
  };
  for (auto& c : cases) {
    portal().reset();
    portal().on("POST", kDesktopAsk, c.answer);
    EXPECT_EQ(h.fail("knowledge_ask", ask()), c.want) << c.answer.status << " " << c.answer.body;
    EXPECT_TRUE(portal().hits_on(kOlderAsk).empty()) << c.want;
  }
  PortalAnswer cut{200, R"({"answer":")" + std::string(4000, 'x') + R"("})"};
  cut.cut_body = true;
  portal().on("POST", kDesktopAsk, cut);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(h.fail("knowledge_ask", ask()), "unknown");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[desktop] answer lost after 200: "), std::string::npos);

  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.dashboard_url = FakePortal::refused_url(); }).ok());
  EXPECT_EQ(h.fail("knowledge_ask", ask()), "offline");
}

TEST_F(AskCommandTest, BlankQuestionAndMissingTokenStopBeforeAnyCall) {
  ASSERT_TRUE(auth::store_token("  ").ok());  // blank reads as no token
  EXPECT_EQ(h.fail("knowledge_ask", ask(5, " \n\t")), "empty_question");
  EXPECT_EQ(h.fail("knowledge_ask", ask()), "Unauthorized");
  EXPECT_EQ(h.fail("knowledge_rate_answer", {{"collectionId", 5}, {"messageId", 7}}), "Unauthorized");
  EXPECT_TRUE(portal().hits().empty());
}

TEST_F(AskCommandTest, RatingPatchesTheMessageWithTheDesktopHeaders) {
  portal().on("PATCH", "/api/messages/7/feedback", std::vector<PortalAnswer>{{200, R"({"ok":true})"}, {500, ""}});
  EXPECT_TRUE(h.ok("knowledge_rate_answer", {{"collectionId", 5}, {"messageId", 7}}).is_null());
  auto hit = portal().hits_on("/api/messages/7/feedback").at(0);
  EXPECT_EQ(hit.method, "PATCH");
  EXPECT_EQ(hit.body, R"({"feedbackId":null,"feedbackType":"up"})");
  EXPECT_EQ(hit.header("authorization"), "Bearer tok");
  EXPECT_EQ(hit.header("accept"), "application/json");
  EXPECT_EQ(hit.header("x-team-id"), "12");
  EXPECT_EQ(h.fail("knowledge_rate_answer", {{"collectionId", 5}, {"messageId", 7}}), "API error: 500");
}

json report(std::optional<int64_t> message_id, const std::string& comment = "Źle") {
  json a = {{"collectionId", 5},  {"conversationId", "c-1"}, {"question", " Ile? "}, {"answer", "Pięć"},
            {"cardIds", json::array({"k1"})}, {"kind", "outdated"},      {"comment", comment},     {"confidence", 0.25}};
  if (message_id) a["messageId"] = *message_id;
  return a;
}

TEST_F(AskCommandTest, ReportIsSentThenLinkedToTheAnswersRating) {
  portal().on("POST", kFeedback, PortalAnswer{200, R"({"id":99})"});
  portal().on("PATCH", "/api/messages/7/feedback", PortalAnswer{200, ""});
  EXPECT_EQ(h.ok("knowledge_report_answer", report(7, std::string(1500, 'c'))), 99);
  auto sent = portal().hits_on(kFeedback).at(0);
  EXPECT_EQ(sent.header("x-team-id"), "12");
  EXPECT_EQ(sent.header("accept"), "application/json");
  EXPECT_EQ(sent.body, R"({"agentResponse":"Pięć","confidenceScore":0.25,"conversationId":"c-1",)"
                       R"("feedbackType":"outdated","retrievedCardIds":["k1"],"userComment":")" +
                           std::string(1000, 'c') + R"(","userMessage":"Ile?"})");
  EXPECT_EQ(portal().hits_on("/api/messages/7/feedback").at(0).body,
            R"({"feedbackId":99,"feedbackType":"down:outdated"})");

  // Without a message there is nothing to link.
  portal().reset();
  portal().on("POST", kFeedback, PortalAnswer{200, R"({"id":100})"});
  EXPECT_EQ(h.ok("knowledge_report_answer", report(std::nullopt)), 100);
  EXPECT_EQ(portal().hits().size(), 1u);

  // A failed link still answers the report's id; only standard error tells.
  portal().on("PATCH", "/api/messages/8/feedback", PortalAnswer{500, ""});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(h.ok("knowledge_report_answer", report(8)), 100);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[knowledge] rating link: API error: 500"),
            std::string::npos);
}

TEST_F(AskCommandTest, ReportNeedsAnIntegerIdAndAValidKindBeforeSending) {
  for (const char* answer : {R"({"id":"12"})", R"({"id":12.5})", R"({"other":1})", "", R"({"id":9223372036854775808})"}) {
    portal().reset();
    portal().on("POST", kFeedback, PortalAnswer{200, answer});
    EXPECT_EQ(h.fail("knowledge_report_answer", report(7)), "API error: no id") << answer;
    EXPECT_TRUE(portal().hits_on("/api/messages/7/feedback").empty()) << answer;
  }
  portal().reset();
  json bad = report(7);
  bad["kind"] = "wrong";
  EXPECT_EQ(h.fail("knowledge_report_answer", bad), "Invalid:type");
  bad = report(7);
  bad["question"] = "   ";
  EXPECT_EQ(h.fail("knowledge_report_answer", bad), "Invalid:question");
  EXPECT_TRUE(portal().hits().empty());
  portal().on("POST", kFeedback, PortalAnswer{404, ""});
  EXPECT_EQ(h.fail("knowledge_report_answer", report(7)), "RouteMissing");
}

}  // namespace
}  // namespace qvx::knowledge
