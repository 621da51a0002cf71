#include "ulvo/internal.h"

#include <gtest/gtest.h>

#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_judging.h"
#include "fakes/fake_portal.h"
#include "support/harness.h"

namespace qvx::ulvo {
namespace {

using testing::FakePortal;
using testing::PortalAnswer;

UlvoDecision decision(const char* kind) { return UlvoDecision{kind, json{{"worth", 0.5}}, 0.9, "d"}; }

TEST(UlvoCacheTest, KeysAreCanonical) {
  EXPECT_EQ(cache_key("sentence_kind", json::parse(R"({"b":1,"a":[1.5,"x\n"]})")),
            cache_key("sentence_kind", json::parse(R"({"a":[1.5,"x\n"],"b":1})")));
  EXPECT_NE(cache_key("sentence_kind", json{{"text", "a"}}), cache_key("session_worth", json{{"text", "a"}}));
  std::string out;
  canonical(json::parse(R"({"b":[true,null,1,2.0,"\u0001é"],"a":{}})"), out);
  EXPECT_EQ(out, "{\"a\":{},\"b\":[true,null,1,2.0,\"\\u0001é\"]}");
  EXPECT_EQ(cache_key("k", json::object()).size(), 64u);
}

TEST(UlvoCacheTest, LifetimeEvictionAndFileMerge) {
  testing::Harness h;
  auto ws = h.make_workspace();
  auto p = h.make_project(ws, "Alpha", "active", "");
  const uint64_t now = 2'000'000'000;
  State s;
  auto file = cache_path(ws, p / "notes" / "a.md");
  ASSERT_EQ(file, p / ".quorvance" / "ulvo-cache.json");
  EXPECT_EQ(cache_path(ws, std::filesystem::path("/elsewhere/x")), ws / ".quorvance" / "ulvo-cache.json");
  EXPECT_FALSE(cache_path(h.root() / "missing", std::nullopt));

  s.remember("old", decision("session_worth"), file, now - 604'799);
  s.remember("older", decision("session_worth"), file, now - 604'800);
  EXPECT_TRUE(s.lookup("old", file, now));
  EXPECT_FALSE(s.lookup("older", file, now));

  // What memory holds wins over a file merged later.
  testing::Harness::write(ws / ".quorvance" / "ulvo-cache.json",
                          R"({"entries":{"k":{"at":)" + std::to_string(now) +
                              R"(,"kind":"from_file","result":1,"confidence":1}}})");
  State fresh;
  fresh.memory["k"] = CacheEntry{now, decision("in_memory")};
  EXPECT_EQ(fresh.lookup("k", ws / ".quorvance" / "ulvo-cache.json", now)->kind, "in_memory");

  std::vector<std::pair<std::string, CacheEntry>> many;
  for (int i = 0; i < 501; ++i) many.push_back({"k" + std::to_string(i), CacheEntry{now - 1000 + (i == 7 ? 0 : 1), {}}});
  many[7].second.at = now - 2000;
  EXPECT_EQ(evictions(many, now, 500), std::vector<std::string>{"k7"});
  State big;
  for (int i = 0; i < 4001; ++i) big.memory["m" + std::to_string(i)] = CacheEntry{now - 10 + (i == 3 ? -5 : 0), {}};
  big.trim_memory(now);
  EXPECT_EQ(big.memory.size(), 4000u);
  EXPECT_FALSE(big.memory.count("m3"));
}

TEST(UlvoBudgetTest, RollsOverAtLocalMidnight) {
  testing::Harness h;
  ::setenv("TZ", "UTC", 1);
  tzset();
  State s;
  s.budget_file = h.app().folders().config / "ulvo-budget.json";
  testing::Harness::write(s.budget_file, "damaged");
  FakeClock clock(1'767'225'000);  // 2025-12-31 23:50 UTC
  const uint64_t t = static_cast<uint64_t>(clock.now_unix());
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(s.spend_budget(t)) << i;
  EXPECT_FALSE(s.spend_budget(t));
  clock.advance_ms(20 * 60 * 1000);
  EXPECT_TRUE(s.spend_budget(static_cast<uint64_t>(clock.now_unix())));
  EXPECT_EQ(testing::Harness::read(s.budget_file), R"({"day":"2026-01-01","used":1})");
}

TEST(UlvoClassifyTest, FailuresAndRetryAfter) {
  EXPECT_EQ(classify(429, std::nullopt, R"({"retryAfter":2.2})").seconds, 3u);
  EXPECT_EQ(classify(429, std::nullopt, "").seconds, 60u);
  EXPECT_EQ(classify(429, 30, "").seconds, 30u);
  EXPECT_EQ(classify(429, std::nullopt, R"({"retryAfter":0})").seconds, 1u);
  EXPECT_EQ(classify(429, std::nullopt, R"({"retryAfter":200000})").seconds, 86'400u);
  EXPECT_EQ(classify(503, std::nullopt, R"({"error":"ulvo_disabled"})").kind, CallFailure::disabled);
  EXPECT_EQ(classify(503, std::nullopt, "nope").kind, CallFailure::unavailable);
  EXPECT_EQ(classify(422, std::nullopt, "").kind, CallFailure::invalid);
  EXPECT_EQ(classify(404, std::nullopt, "").kind, CallFailure::gone);
  EXPECT_EQ(parse_retry_after(" +12 "), 12u);
  EXPECT_FALSE(parse_retry_after("Wed, 21 Oct 2015 07:28:00 GMT"));
  EXPECT_FALSE(parse_retry_after("99999999999999999999999"));
}

TEST(UlvoInputTest, QuestionChecks) {
  auto items = [](int n, bool dup = false) {
    json a = json::array();
    for (int i = 0; i < n; ++i) a.push_back({{"id", dup ? "x" : "i" + std::to_string(i)}, {"text", ""}});
    return json{{"items", a}};
  };
  EXPECT_FALSE(validate_input("today_pick", items(1)).ok());
  EXPECT_FALSE(validate_input("today_pick", items(17)).ok());
  EXPECT_FALSE(validate_input("today_pick", items(2, true)).ok());
  EXPECT_TRUE(validate_input("today_pick", items(2)).ok());
  EXPECT_TRUE(validate_input("today_pick", items(16)).ok());
  EXPECT_TRUE(validate_input("sentence_kind", json{{"text", std::string(24'000, 'a')}}).ok());
  EXPECT_FALSE(validate_input("sentence_kind", json{{"text", std::string(24'001, 'a')}}).ok());
  EXPECT_FALSE(validate_input("sentence_kind", json{{"text", std::string(23'999, 'a') + "😀"}}).ok());
  EXPECT_FALSE(validate_input("nope", json{{"text", "a"}}).ok());
  json ff{{"fact", "f"}, {"quote", ""}};
  EXPECT_TRUE(validate_input("fact_filter", ff).ok());
  EXPECT_FALSE(parse_decision("fact_filter", ff, R"({"result":{"supported":1,"durable":0,"contradicts":[{"id":"c","confidence":1}]}})"));
  EXPECT_TRUE(parse_decision("fact_filter", ff, R"({"result":{"supported":1,"durable":0,"contradicts":[]}})"));
  auto d = parse_decision("session_worth", json{{"excerpt", "x"}}, R"({"result":{"worth":0.4},"confidence":1.5})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->confidence, 0.0);
  EXPECT_FALSE(parse_decision("session_worth", json{{"excerpt", "x"}}, R"({"kind":"other","result":{"worth":0.4}})"));
}

class UlvoServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'900'000'000);
  testing::Harness h{clock};
  testing::FakeJudgingService judging{h};
  json q{{"kind", "session_worth"}, {"input", {{"excerpt", "some session text"}}}};
};

TEST_F(UlvoServiceTest, NothingLeavesBeforeTheUserChoseTheService) {
  ASSERT_TRUE(h.update_config([](AppConfig& c) {
                c.background_analysis.reset();
                c.curation_digest = true;
                c.ulvo_notice_seen = false;
                c.ulvo_notice_shown = true;  // shown is not acknowledged
              }).ok());
  EXPECT_EQ(h.fail("ulvo_decide", q), "notice_pending");
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.background_analysis = BackgroundAnalysis::agent; }).ok());
  EXPECT_EQ(h.fail("ulvo_decide", q), "ulvo_off");
  auto st = h.ok("ulvo_status");
  EXPECT_EQ(st["reason"], "ulvo_off");
  EXPECT_TRUE(FakePortal::shared().hits().empty());

  // With no mode chosen the digest's default applies: once the notice is
  // acknowledged the question goes out, as `ulvo_status` says it would.
  FakePortal::shared().on("POST", "/api/v1/decisions", PortalAnswer{200, R"({"result":{"worth":1}})"});
  ASSERT_TRUE(h.update_config([](AppConfig& c) {
                c.background_analysis.reset();
                c.ulvo_notice_seen = true;
              }).ok());
  EXPECT_EQ(h.ok("ulvo_decide", q)["result"]["worth"], 1);
  EXPECT_EQ(FakePortal::shared().hits_on("/api/v1/decisions").size(), 1u);
}

TEST_F(UlvoServiceTest, UnknownServerKindIsProbedFirst) {
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.backend_profile.reset(); }).ok());
  auto& portal = FakePortal::shared();
  portal.on("GET", "/api/status", PortalAnswer{200, R"({"checks":{},"status":"ok"})"});
  portal.on("POST", "/api/v1/decisions", PortalAnswer{200, R"({"result":{"worth":0.5}})"});
  EXPECT_EQ(h.ok("ulvo_decide", q)["result"]["worth"], 0.5);
  EXPECT_EQ(portal.hits_on("/api/status").size(), 1u);
  EXPECT_EQ(portal.hits_on("/api/v1/decisions").at(0).header("authorization"), "Bearer tok");
  EXPECT_EQ(AppConfig::load(h.app().folders()).backend_profile, "portal");
}

TEST_F(UlvoServiceTest, RejectedInstallKeyIsRenewedOnceARejectedLoginTokenIsNot) {
  auth::set_revoke_fn(h.app(), [](const std::string&, const std::string&) {});
  ASSERT_TRUE(auth::delete_token(h.app()).ok());
  auth::set_revoke_fn(h.app(), nullptr);
  auto& portal = FakePortal::shared();
  portal.on("POST", "/api/v1/installs",
            std::vector<PortalAnswer>{{200, R"({"installKey":" uv-first "})"}, {200, R"({"installKey":"uv-second"})"}});
  portal.on("POST", "/api/v1/decisions",
            std::vector<PortalAnswer>{{401, ""}, {200, R"({"result":{"worth":0.2},"decisionId":"d9"})"}});
  EXPECT_EQ(h.ok("ulvo_decide", q)["decisionId"], "d9");
  auto installs = portal.hits_on("/api/v1/installs");
  auto asked = portal.hits_on("/api/v1/decisions");
  ASSERT_EQ(installs.size(), 2u);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(installs[0].has_header("authorization"));
  auto reg = json::parse(installs[0].body);
  EXPECT_EQ(reg["appVersion"], "0.1.0");
  EXPECT_TRUE(reg["label"].is_string());
  EXPECT_EQ(asked[0].header("authorization"), "Bearer uv-first");
  EXPECT_EQ(asked[1].header("authorization"), "Bearer uv-second");
  EXPECT_EQ(auth::get_install_key(portal.url() + "/"), "uv-second");

  // The user's own token is not renewed: one request, then "no_portal", and
  // the token stays stored.
  portal.reset();
  portal.on("POST", "/api/v1/decisions", PortalAnswer{401, ""});
  ASSERT_TRUE(auth::store_token("tok").ok());
  json other = q;
  other["input"]["excerpt"] = "another text";
  EXPECT_EQ(h.fail("ulvo_decide", other), "no_portal");
  EXPECT_EQ(portal.hits_on("/api/v1/decisions").size(), 1u);
  EXPECT_TRUE(portal.hits_on("/api/v1/installs").empty());
  EXPECT_EQ(auth::get_token()->value_or(""), "tok");
}

TEST_F(UlvoServiceTest, DecidesCachesAndBacksOff) {
  auto& portal = FakePortal::shared();
  portal.on("POST", "/api/v1/decisions",
            std::vector<PortalAnswer>{{200, R"({"kind":"session_worth","result":{"worth":0.7},"confidence":0.8,"decisionId":"d1"})"},
                                      {500, ""}});
  auto d = h.ok("ulvo_decide", q);
  EXPECT_EQ(jsonx::compact(d), R"({"kind":"session_worth","result":{"worth":0.7},"confidence":0.8,"decisionId":"d1"})");
  auto hit = portal.hits_on("/api/v1/decisions").at(0);
  EXPECT_EQ(hit.header("authorization"), "Bearer tok");
  EXPECT_EQ(hit.body, R"({"input":{"excerpt":"some session text"},"kind":"session_worth"})");
  // The same question again: from the cache, no request.
  h.ok("ulvo_decide", q);
  EXPECT_EQ(portal.hits_on("/api/v1/decisions").size(), 1u);

  // Unavailable answers back off 180, 360, 720, 900 seconds.
  for (uint64_t wait : {180, 360, 720, 900, 900}) {
    json other = q;
    other["input"]["excerpt"] = "text " + std::to_string(wait) + std::to_string(clock->now_unix());
    EXPECT_EQ(h.fail("ulvo_decide", other), "ulvo_unavailable");
    size_t before = portal.hits().size();
    clock->advance_ms((wait - 1) * 1000);
    EXPECT_EQ(h.fail("ulvo_decide", other), "ulvo_unavailable");
    EXPECT_EQ(portal.hits().size(), before) << wait;  // still blocked
    clock->advance_ms(1000);
  }
}

TEST_F(UlvoServiceTest, RateLimitedWithRetryAfterAndStatus) {
  PortalAnswer limited{429, "{}"};
  limited.headers.emplace("Retry-After", "7");
  FakePortal::shared().on("POST", "/api/v1/decisions", limited);
  EXPECT_EQ(h.fail("ulvo_decide", q), "rate_limited");
  clock->advance_ms(6000);
  EXPECT_EQ(h.fail("ulvo_decide", q), "rate_limited");
  EXPECT_EQ(FakePortal::shared().hits().size(), 1u);
  clock->advance_ms(1000);
  FakePortal::shared().on("GET", "/api/v1/decisions",
                          PortalAnswer{200, R"({"enabled":true,"region":"eu","dailyLimit":100,"usedToday":5})"});
  auto st = h.ok("ulvo_status");
  EXPECT_EQ(jsonx::compact(st),
            R"({"enabled":true,"mode":"ulvo","region":"eu","dailyLimit":100,"usedToday":5,"notice":false,"noticeShown":true})");
  // Fresh for 299 seconds, fetched again at 300.
  clock->advance_ms(299'000);
  h.ok("ulvo_status");
  EXPECT_EQ(FakePortal::shared().hits_on("/api/v1/decisions").size(), 2u);
  clock->advance_ms(1000);
  h.ok("ulvo_status");
  EXPECT_EQ(FakePortal::shared().hits_on("/api/v1/decisions").size(), 3u);
  // Choosing the mode again forgets the status.
  h.ok("set_background_analysis", {{"mode", " ulvo "}});
  h.ok("ulvo_status");
  EXPECT_EQ(FakePortal::shared().hits_on("/api/v1/decisions").size(), 4u);
  EXPECT_EQ(h.fail("set_background_analysis", {{"mode", "Agent"}}), "Nieznany tryb analizy w tle");
}

TEST_F(UlvoServiceTest, NoticeCommands) {
  ASSERT_TRUE(h.update_config([](AppConfig& c) {
                c.ulvo_notice_seen = false;
                c.ulvo_notice_shown = false;
              }).ok());
  EXPECT_EQ(h.ok("mark_ulvo_notice_shown"), false);  // no window answers
  set_window_query(h.app(), [] { return std::optional<bool>(true); });
  EXPECT_EQ(h.ok("mark_ulvo_notice_shown"), true);
  set_window_query(h.app(), nullptr);
  EXPECT_TRUE(AppConfig::load(h.app().folders()).ulvo_notice_shown);
  h.ok("dismiss_ulvo_notice");
  EXPECT_TRUE(AppConfig::load(h.app().folders()).ulvo_notice_seen);
  EXPECT_GE(h.events_named("background-changed").size(), 2u);
}

TEST(UlvoTargetTest, PickTarget) {
  auto t = std::get<Target>(pick_target("https://p.example/", std::string("portal"), std::string(" tok ")));
  EXPECT_EQ(t.base, "https://p.example");
  EXPECT_EQ(t.token, "tok");
  auto legacy = std::get<Target>(pick_target("https://p.example", std::string("legacy"), std::string("tok")));
  EXPECT_EQ(legacy.base, default_judging_address());
  EXPECT_FALSE(legacy.token);
  EXPECT_TRUE(std::holds_alternative<CallFailure>(pick_target("https://p", std::nullopt, std::string("tok"))));
  EXPECT_TRUE(std::holds_alternative<Target>(pick_target("https://p", std::nullopt, std::string("  "))));
}

}  // namespace
}  // namespace qvx::ulvo
