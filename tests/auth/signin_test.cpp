// Signing in through the watched login window and signing out, with the
// window shell faked and the portal on loopback.
#include "auth/signin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "agent/mcp.h"
#include "auth/keychain.h"
#include "auth/backend.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "auth/identity.h"
#include "platform/fakes.h"
#include "support/harness.h"
#include "sync/client/client.h"
#include "windows.h"
#include "tray/tray.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::FakePortal;
using testing::Harness;
using testing::PortalAnswer;

// POST here trades cookies for a token and DELETE revokes one, so plain hit counts include both.
constexpr const char* kTokenRoute = "/api/v1/auth/desktop-token";

// A clock whose sleeps wait for the test: each step() lets one sleep end.
class StepClock : public Clock {
 public:
  int64_t now_unix() override { return 1'700'000'000; }
  int64_t now_ms() override { return 0; }
  // Ignores the length asked for and blocks until a permit or stop() comes. False tells the caller
  // that the clock was stopped, and a stop wins over a permit still waiting.
  bool sleep_ms(int64_t) override {
    std::unique_lock lock(mu_);
    ++asleep_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return stopped_ || permits_ > 0; });
    --asleep_;
    if (stopped_) return false;
    --permits_;
    cv_.notify_all();
    return true;
  }
  // The flag stays set, so present sleepers wake and later sleeps return false at once.
  void stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  // Lets `n` polls run and waits until the watcher sleeps again.
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      std::unique_lock lock(mu_);
      release(lock);
      // The sleeper left the count before it took the permit, under one lock, so a sleeper seen
      // now is a new sleep and the poll between has finished. This holds for one watcher, not for
      // two.
      cv_.wait_for(lock, std::chrono::seconds(5), [&] { return asleep_ > 0; });
    }
  }
  // Lets the last poll run; the test then waits for the watcher's end.
  void last_step() {
    // There is no wait for a next sleep: a watcher that ends does not sleep again, and step()
    // would sit out its five seconds.
    std::unique_lock lock(mu_);
    release(lock);
  }

 private:
  // Needs mu_ held; the waits let go of it so the sleeper can move. A permit is given once
  // somebody sleeps, and the call returns when it is used, so permits do not pile up. After five
  // seconds a wait gives up without an error, so a missing watcher cannot hang the test here.
  void release(std::unique_lock<std::mutex>& lock) {
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return asleep_ > 0; });
    ++permits_;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return permits_ == 0; });
  }
  // Guards the two counters and the flag below.
  std::mutex mu_;
  std::condition_variable cv_;
  // Sleeps allowed to end but not yet woken.
  int permits_ = 0;
  int asleep_ = 0;
  bool stopped_ = false;
};

// A harness with the desktop faked, the tray set up and the portal on
// loopback; revocations go to the fake portal for real.
struct Desk {
  // The fake desktop must be in place before the tray is set up on it. EXPECT is used because a
  // failing ASSERT returns from its function in a way a constructor does not allow.
  explicit Desk(std::shared_ptr<Clock> clock = std::make_shared<FakeClock>())
      : h(std::move(clock)) {
    h.app().set_desktop(fake.desktop());
    FakePortal::shared().reset();
    EXPECT_TRUE(h.update_config([](AppConfig& c) { c.dashboard_url = FakePortal::shared().url(); }).ok());
    EXPECT_TRUE(tray::setup_tray(h.app()).ok());
  }
  std::string portal() const { return FakePortal::shared().url(); }
  // A failed read looks the same as no token here.
  std::optional<std::string> token() {
    auto t = auth::get_token();
    return t.ok() ? *t : std::nullopt;
  }
  // Leaves the three things a sign-out must remove: token, identity and the agent's config. An
  // ASSERT that fails here ends this helper, not the calling test.
  void sign_in_as_before(const std::string& token) {
    ASSERT_TRUE(auth::store_token(token).ok());
    auth::Identity id;
    id.id = 7;
    id.email = "ann@example.com";
    ASSERT_TRUE(auth::store_identity(h.app(), id).ok());
    ASSERT_TRUE(agent::write_config(h.app().folders().config, portal(), token).ok());
  }
  // The revocations the portal has seen, once `want` of them arrived (they
  // are sent in the background) or five seconds passed.
  std::vector<testing::PortalHit> revocations(size_t want) {
    std::vector<testing::PortalHit> out;
    for (int i = 0; i < 500; ++i) {
      // hits_on gives the whole history, so the list is built anew on each pass. When none are
      // wanted the first pass returns, so drain the pool before asking for zero.
      out.clear();
      for (auto& hit : FakePortal::shared().hits_on(kTokenRoute))
        if (hit.method == "DELETE") out.push_back(hit);
      if (out.size() >= want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }
  Harness h;
  platform::FakeDesktop fake;
};

platform::Cookie cookie(std::string name, std::string value, std::string domain) {
  platform::Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  return c;
}

bool contains(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// The words match whole path segments, in lower case and at any depth shown: /login/sso counts,
// /loginx and /Login do not. In the query the key auth counts with or without a value, but
// authority does not.
TEST(SignInRules, SignInPages) {
  const std::pair<const char*, bool> cases[] = {
      {"https://p.example/login", true},
      {"https://p.example/login/sso", true},
      {"https://p.example/auth/callback?code=1", true},
      {"https://p.example/x/signin", true},
      {"https://p.example/invite/abc", true},
      {"https://p.example/?auth=login", true},
      {"https://p.example/x?a=1&auth", true},
      {"https://p.example/login#top", true},
      {"/login", false},  // no "://": taken whole, so the path is "//login"
      {"login", true},
      {"https://p.example/", false},
      {"https://p.example/dashboard", false},
      {"https://p.example/loginx", false},
      {"https://p.example/?authority=1", false},
      {"https://p.example/Login", false},
      {"https://p.example?auth=login", false},  // nothing after the host
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(auth::is_auth_page(url), want) << url;
}

// Leading dots are dropped, then the domain must equal the host or be a suffix of it that starts
// after a dot. So ample.com does not match example.com, a portal cookie is not sent to its parent
// domain, and an empty domain matches nothing. The jar's order is kept.
TEST(SignInRules, CookieHeaderForHost) {
  const std::vector<platform::Cookie> jar = {cookie("a", "1", ".example.com"), cookie("b", "2", "portal.example.com"),
                                             cookie("c", "3", "ample.com"), cookie("d", "4", ""),
                                             cookie("e", "5", "..example.com")};
  const std::pair<const char*, const char*> cases[] = {
      {"portal.example.com", "a=1; b=2; e=5"},
      {"example.com", "a=1; e=5"},
      {"other.org", ""},
      {"xample.com", ""},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(auth::cookie_header_for_host(jar, host), want) << host;
}

// 119 letters and a two-unit smile make 121, so the smile goes whole, while 118 and the smile make
// exactly 120 and push out the "b". Blank labels fall back to a fixed name.
TEST(SignInRules, DeviceBodyClipsWholeCharactersAt120Units) {
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  struct Case {
    std::string label, want;
  } cases[] = {
      {std::string(200, 'a'), std::string(120, 'a')},
      {" \t\n ", "Quorvance Desktop"},
      {"", "Quorvance Desktop"},
      {"  Ann's laptop  ", "Ann's laptop"},
      {std::string(119, 'a') + smile, std::string(119, 'a')},          // the pair is never split
      {std::string(118, 'a') + smile + "b", std::string(118, 'a') + smile},
      {"\xC5\xBC\xC3\xB3\xC5\x82w", "\xC5\xBC\xC3\xB3\xC5\x82w"},  // "żółw": one unit each
  };
  for (const auto& c : cases) {
    const ordered_json body = auth::device_body(c.label);
    // Comparing dumped text also pins the order of the keys.
    EXPECT_EQ(body.dump(), ordered_json({{"appVersion", "0.1.0"}, {"deviceLabel", c.want}}).dump()) << c.label;
  }
  // One smile takes 2 of the 3 units and a second would reach 4, so one is kept.
  EXPECT_EQ(auth::clip_label(smile + smile, 3), smile);
  EXPECT_FALSE(auth::device_label().empty());
}

TEST(SignIn, WatcherTradesThePortalCookiesForATokenOnceOffTheSignInPages) {
  auto clock = std::make_shared<StepClock>();
  Desk d(clock);
  FakePortal::shared().on("POST", kTokenRoute, std::vector<PortalAnswer>{{500, "{}"}, {200, R"({"token":"desk-tok","x":1})"}});
  d.h.ok("open_login");
  // Set after open_login, which clears the portal's session and would take this cookie with it.
  d.fake.shell->set_cookies({cookie("session", "s3cret", "127.0.0.1"), cookie("other", "x", "elsewhere.org")});
  ASSERT_TRUE(d.fake.shell->login());
  EXPECT_EQ(d.fake.shell->login()->url, d.portal() + "/?auth=login");

  clock->step(3);  // still on the sign-in page: nothing is asked
  EXPECT_TRUE(FakePortal::shared().hits_on(kTokenRoute).empty());

  d.fake.shell->set_url("login", d.portal() + "/dashboard");
  clock->step();  // the portal fails once: tried again on the next poll
  // step() returned with the watcher asleep again, so this count is final for the poll and shows
  // the failure did not end the watch.
  ASSERT_EQ(FakePortal::shared().hits_on(kTokenRoute).size(), 1u);
  EXPECT_FALSE(d.token());
  EXPECT_TRUE(d.h.events_named("auth-success").empty());

  clock->last_step();
  d.h.app().blocking_pool().drain();  // the watcher has ended
  auto hits = FakePortal::shared().hits_on(kTokenRoute);
  ASSERT_EQ(hits.size(), 2u);
  const auto& hit = hits[1];
  EXPECT_EQ(hit.header("cookie"), "session=s3cret");
  EXPECT_FALSE(hit.has_header("authorization"));
  EXPECT_EQ(hit.header("content-type"), "application/json");
  EXPECT_EQ(hit.header("user-agent"), sync::client::desktop_user_agent());
  EXPECT_EQ(hit.body, auth::device_body(auth::device_label()).dump());

  EXPECT_EQ(d.token(), "desk-tok");
  EXPECT_TRUE(auth::token_issued_by(d.h.app().folders(), d.portal()));
  auto success = d.h.events_named("auth-success");
  ASSERT_EQ(success.size(), 1u);
  // auth-success carries no payload at all, while auth-changed carries a JSON null.
  EXPECT_FALSE(success[0].payload.has_value());
  EXPECT_FALSE(d.fake.shell->exists("login"));
  EXPECT_TRUE(d.fake.shell->visible("main"));
  EXPECT_TRUE(d.fake.tray->enabled("sync_now"));
}

TEST(SignIn, WatcherMakesNoRequestWithoutAMatchingCookieAndGivesUpAfter300Polls) {
  auto clock = std::make_shared<FakeClock>();
  Desk d(clock);
  d.fake.shell->set_cookies({cookie("other", "x", "elsewhere.org")});
  // Read before the watcher starts, because this clock's sleeps move the time on without waiting.
  const int64_t start = clock->now_ms();
  d.h.ok("open_login");
  d.fake.shell->set_url("login", d.portal() + "/dashboard");
  d.h.app().blocking_pool().drain();
  // One second of sleep for each of the 300 polls.
  EXPECT_EQ(clock->now_ms() - start, 300 * 1000);
  EXPECT_TRUE(FakePortal::shared().hits_on(kTokenRoute).empty());
  EXPECT_TRUE(d.h.events_named("auth-success").empty());
  EXPECT_TRUE(d.fake.shell->exists("login"));  // left for the user to close
}

TEST(SignIn, ATokenStoredMeanwhileEndsTheWatcherOnItsNextPoll) {
  auto clock = std::make_shared<FakeClock>();
  Desk d(clock);
  ASSERT_TRUE(auth::store_token("from-acquire").ok());
  const int64_t start = clock->now_ms();
  // Starts the watcher alone, with no login window open: the stored token is enough to finish the
  // sign-in and bring up the main window.
  auth::start_login_detection(d.h.app());
  d.h.app().blocking_pool().drain();
  // One sleep of a second, then the first poll finds the token.
  EXPECT_EQ(clock->now_ms() - start, 1000);
  EXPECT_EQ(d.h.events_named("auth-success").size(), 1u);
  EXPECT_TRUE(d.fake.shell->exists("main"));
}

TEST(SignIn, ANewSignInEndsTheOlderWatcherSoTheSessionIsTradedOnce) {
  auto clock = std::make_shared<StepClock>();
  Desk d(clock);
  d.h.ok("open_login");
  d.h.ok("open_login");  // both would watch the same window
  FakePortal::shared().on("POST", kTokenRoute, PortalAnswer{200, R"({"token":"only"})"});
  d.fake.shell->set_cookies({cookie("session", "s", "127.0.0.1")});
  d.fake.shell->set_url("login", d.portal() + "/dashboard");
  // Both watchers sleep on this clock, so each needs a permit: the newer one trades the cookie and
  // the older one ends without asking.
  clock->last_step();
  clock->last_step();
  d.h.app().blocking_pool().drain();
  EXPECT_EQ(FakePortal::shared().hits_on(kTokenRoute).size(), 1u);
  EXPECT_EQ(d.h.events_named("auth-success").size(), 1u);
  EXPECT_EQ(d.token(), "only");
}

TEST(SignIn, OpenLoginSignsTheOldAccountOutAndClearsOnlyThePortalsSession) {
  Desk d;
  d.sign_in_as_before("old-tok");
  // A login window left from before must be destroyed and made anew, not reused.
  ASSERT_TRUE(d.fake.shell->create_login("https://stale", "", "").ok());
  d.fake.shell->set_cookies({cookie("session", "1", "127.0.0.1"), cookie("pref", "2", "elsewhere.org")});
  // Forgets the setup's own window calls, which could otherwise count towards the order checked
  // below.
  d.fake.shell->clear_calls();

  d.h.ok("open_login");
  auto revoked = d.revocations(1);
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].header("authorization"), "Bearer old-tok");
  EXPECT_FALSE(d.token());
  EXPECT_FALSE(auth::load_identity(d.h.app()));
  EXPECT_FALSE(stdfs::exists(agent::config_path(d.h.app().folders().config)));
  const auto calls = d.fake.shell->calls();
  EXPECT_TRUE(contains(calls, "clear_origin_data " + d.portal()));
  // Both searches give npos for unrelated calls and 0 for a clearing of the portal's origin. A
  // clearing of another origin gives 0 and npos, which differ, so it fails.
  for (const auto& c : calls) EXPECT_EQ(c.find("clear_origin_data"), c.rfind("clear_origin_data " + d.portal(), 0)) << c;
  auto left = d.fake.shell->cookies("");
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "pref");
  const std::vector<std::string> order = {"destroy login", "create_login", "show login", "focus login"};
  // Each search goes on from the last match, so the calls must come in this order, though others
  // may stand between them.
  auto at = calls.begin();
  for (const auto& want : order) {
    at = std::find(at, calls.end(), want);
    EXPECT_NE(at, calls.end()) << want;
  }
  EXPECT_EQ(d.fake.shell->login()->url, d.portal() + "/?auth=login");
  EXPECT_EQ(d.fake.shell->login()->user_agent, auth::login_user_agent());
}

TEST(SignIn, AcquireDesktopTokenStoresTheTokenAndAnswersWithoutIt) {
  Desk d;
  EXPECT_EQ(d.h.fail("acquire_desktop_token"), "No usable webview found");
  ASSERT_TRUE(d.fake.shell->create_main().ok());
  d.fake.shell->set_cookies({cookie("session", "s", ".127.0.0.1"), cookie("x", "y", "elsewhere.org")});

  // A refused request keeps its status in the message; a token that is not text is treated like a
  // missing one.
  struct Case {
    PortalAnswer answer;
    const char* error;
  } failures[] = {
      {{401, "{}"}, "Failed to acquire token: 401 Unauthorized"},
      {{200, R"({"token":7})"}, "No token in response"},
      {{200, R"({"nothing":"here"})"}, "No token in response"},
  };
  for (const auto& c : failures) {
    FakePortal::shared().on("POST", kTokenRoute, c.answer);
    EXPECT_EQ(d.h.fail("acquire_desktop_token"), c.error);
    EXPECT_FALSE(d.token());
  }
  // Just the presence of an error is checked, not its wording.
  FakePortal::shared().on("POST", kTokenRoute, PortalAnswer{200, "not json"});
  EXPECT_FALSE(d.h.fail("acquire_desktop_token").empty());

  FakePortal::shared().on("POST", kTokenRoute, PortalAnswer{200, R"({"token":"t-1","expires":null})"});
  EXPECT_TRUE(d.h.ok("acquire_desktop_token").is_null());  // the token never reaches the page
  EXPECT_EQ(d.token(), "t-1");
  EXPECT_EQ(FakePortal::shared().hits_on(kTokenRoute).back().header("cookie"), "session=s");
  // The direct command announces nothing, unlike the watcher.
  EXPECT_TRUE(d.h.events_named("auth-success").empty());

  // With no matching cookie the request still goes, without a Cookie header.
  d.fake.shell->set_cookies({});
  FakePortal::shared().on("POST", kTokenRoute, PortalAnswer{401, "{}"});
  d.h.fail("acquire_desktop_token");
  EXPECT_FALSE(FakePortal::shared().hits_on(kTokenRoute).back().has_header("cookie"));
}

TEST(SignIn, ATokenAnswerThatNeverComesTimesOut) {
  Desk d;
  ASSERT_TRUE(d.fake.shell->create_main().ok());
  // The defaults are kept but for the total time: 300 ms against an answer delayed by 3000.
  http::Options quick = sync::client::default_options();
  quick.total_timeout = std::chrono::milliseconds(300);
  d.h.app().state<sync::client::ClientOptions>().http = quick;
  FakePortal::shared().on("POST", kTokenRoute, PortalAnswer{.status = 200, .body = R"({"token":"late"})", .delay_ms = 3000});
  EXPECT_FALSE(d.h.fail("acquire_desktop_token").empty());
  EXPECT_FALSE(d.token());
}

TEST(SignOut, DisconnectDropsTheAccountAndKeepsTheWindows) {
  Desk d;
  d.sign_in_as_before("tok-1");
  ASSERT_TRUE(d.fake.shell->create_main().ok());
  // Switched on first, so that the item going off is a visible change.
  tray::update_tray_auth_state(d.h.app(), true);
  // Cleared after the main window is made, so the empty list further down proves that disconnect
  // asks nothing of the windows, not even to clear the portal's cookies.
  d.fake.shell->clear_calls();

  EXPECT_TRUE(d.h.ok("disconnect").is_null());
  auto revoked = d.revocations(1);
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].header("authorization"), "Bearer tok-1");
  EXPECT_FALSE(d.token());
  EXPECT_FALSE(auth::load_identity(d.h.app()));
  EXPECT_FALSE(stdfs::exists(agent::config_path(d.h.app().folders().config)));
  EXPECT_FALSE(d.fake.tray->enabled("sync_now"));
  auto changed = d.h.events_named("auth-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, json(nullptr));
  EXPECT_TRUE(d.fake.shell->calls().empty());
  EXPECT_TRUE(d.fake.shell->visible("main"));
}

TEST(SignOut, LogoutLeavesTheMainWindowForAWatchedLoginWindow) {
  auto clock = std::make_shared<StepClock>();
  Desk d(clock);
  d.sign_in_as_before("tok-2");
  ASSERT_TRUE(d.fake.shell->create_main().ok());
  ASSERT_TRUE(d.fake.shell->create_settings("s").ok());
  tray::update_tray_auth_state(d.h.app(), true);

  EXPECT_TRUE(d.h.ok("logout").is_null());
  ASSERT_EQ(d.revocations(1).size(), 1u);
  EXPECT_FALSE(d.token());
  EXPECT_FALSE(auth::load_identity(d.h.app()));
  EXPECT_FALSE(d.fake.tray->enabled("sync_now"));  // the tray hears the sign-out
  EXPECT_FALSE(d.fake.shell->exists("main"));
  EXPECT_FALSE(d.fake.shell->exists("dashboard"));
  EXPECT_FALSE(d.fake.shell->exists("settings"));
  EXPECT_TRUE(d.fake.shell->visible("login"));
  EXPECT_TRUE(contains(d.fake.shell->calls(), "clear_origin_data " + d.portal()));
  // Unlike disconnect, logout sends no auth-changed.
  EXPECT_TRUE(d.h.events_named("auth-changed").empty());

  // The new window is watched: signing in there brings the main window back.
  FakePortal::shared().on("POST", kTokenRoute, PortalAnswer{200, R"({"token":"tok-3"})"});
  d.fake.shell->set_cookies({cookie("session", "new", "127.0.0.1")});
  // The root page is not a sign-in page, so the next poll may trade the cookie.
  d.fake.shell->set_url("login", d.portal() + "/");
  clock->last_step();
  d.h.app().blocking_pool().drain();
  EXPECT_EQ(d.token(), "tok-3");
  EXPECT_TRUE(d.fake.shell->visible("main"));
}

TEST(SignOut, WithoutATokenNothingIsRevokedAndTheRestStillRuns) {
  Desk d;
  ASSERT_TRUE(agent::write_config(d.h.app().folders().config, d.portal(), "stale").ok());
  EXPECT_TRUE(d.h.ok("disconnect").is_null());
  // A revocation would be sent from the pool, so wait for it before claiming there was none.
  d.h.app().blocking_pool().drain();
  EXPECT_TRUE(d.revocations(0).empty());
  EXPECT_FALSE(stdfs::exists(agent::config_path(d.h.app().folders().config)));
  EXPECT_EQ(d.h.events_named("auth-changed").size(), 1u);

  // No main, dashboard or settings window: those steps are skipped.
  EXPECT_TRUE(d.h.ok("logout").is_null());
  // logout starts a new watcher; with the fake clock its sleeps cost no real time, so this ends
  // soon.
  d.h.app().blocking_pool().drain();
  EXPECT_TRUE(d.fake.shell->exists("login"));
  EXPECT_FALSE(contains(d.fake.shell->calls(), "destroy main"));
}

}  // namespace
}  // namespace qvx

namespace qvx {
namespace {

// A token the program cannot keep is given back to the portal at once, so
// no forgotten token stays valid on the server; the next poll asks again.
TEST(SignIn, ATokenThatCannotBeKeptIsRevoked) {
  auto clock = std::make_shared<StepClock>();
  Desk d(clock);
  auto dir = auth::app_dir();
  ASSERT_TRUE(dir.ok());
  const stdfs::path path = *dir / "token";
  stdfs::create_directories(path / "blocked");  // a folder where the file should go: writing it fails
  FakePortal::shared().on("POST", kTokenRoute, std::vector<PortalAnswer>{{200, R"({"token":"lost-tok"})"}});
  d.h.ok("open_login");
  d.fake.shell->set_cookies({cookie("session", "s", "127.0.0.1")});
  d.fake.shell->set_url("login", d.portal() + "/dashboard");
  // step() and not last_step(), because the watcher goes on after a failed save and sleeps again.
  clock->step();
  auto revoked = d.revocations(1);
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].header("authorization"), "Bearer lost-tok");
  EXPECT_FALSE(d.token());
  EXPECT_TRUE(d.h.events_named("auth-success").empty());
  stdfs::remove_all(path);
  // The watcher is still asleep and gets no more permits; without the stop, drain would wait for
  // it forever.
  clock->stop();
  d.h.app().blocking_pool().drain();
}

}  // namespace
}  // namespace qvx
