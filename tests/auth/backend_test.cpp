/*
 * Checks how a portal's status answer is classified, when that verdict reaches the saved config,
 * and what a change of server address takes down with it. Tests that need an app share one fake
 * portal, reset first, with the config pointed at it. They run commands by name through the
 * harness and then load the config again to see what was really saved. Queued portal answers are
 * used up in order, so the order of the calls matters.
 */
#include "auth/backend.h"

#include <gtest/gtest.h>

#include "agent/mcp.h"
#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "auth/identity.h"
#include "platform/fakes.h"
#include "tray/tray.h"
#include "support/harness.h"

namespace qvx::auth {
namespace {

using testing::FakePortal;
using testing::PortalAnswer;

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePortal::shared().reset();
    h.app().state<auth::BackendOptions>().probe_timeout = std::chrono::milliseconds(1500);
    // Starts from "portal", so a stored "legacy" verdict shows up as a change.
    ASSERT_TRUE(h.update_config([](AppConfig& c) {
                  c.dashboard_url = FakePortal::shared().url();
                  c.backend_profile = "portal";
                }).ok());
  }
  AppConfig cfg() { return AppConfig::load(h.app().folders()); }
  testing::Harness h;
};

// Status and body decide together. An object under "checks" means a portal with 200 or 503 but not
// with 500, an array there does not count, and a 200 that is not JSON stays unknown. 404 and 405
// mean legacy, with an HTML page or with an empty body.
TEST(BackendClassifyTest, Table) {
  struct Case {
    long status;
    std::string body, kind;
  } cases[] = {
      {200, R"({"checks":{},"version":"1.2","environment":"prod","status":"ok"})", "portal"},
      {503, R"({"checks":{"db":"down"},"status":"degraded"})", "portal"},
      {200, R"({"checks":[]})", "legacy"},
      {200, R"({"hello":1})", "legacy"},
      {404, "<html>Not Found</html>", "legacy"},
      {405, "", "legacy"},
      {500, R"({"checks":{}})", "unknown"},
      {502, "<html>bad gateway</html>", "unknown"},
      {200, "<html>captive page</html>", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.status, c.body).kind, c.kind) << c.status << " " << c.body;
  // The version here is a number and not a string, so it reads as null, just like the absent
  // environment.
  auto p = classify(503, R"({"checks":{},"status":"degraded","version":3})");
  EXPECT_EQ(jsonx::compact(p.to_json()), R"({"kind":"portal","version":null,"environment":null,"status":"degraded"})");
}

TEST_F(BackendTest, ProbeStoresOnlyWhatAnAnswerShows) {
  auto& portal = FakePortal::shared();
  portal.on("GET", "/api/status",
            std::vector<PortalAnswer>{{200, R"({"hello":1})"}, {500, "oops"}, {200, "<html>", "text/html"},
                                      {503, R"({"checks":{},"status":"degraded"})"}});
  auto legacy = h.ok("backend_status");
  EXPECT_EQ(legacy["kind"], "legacy");
  EXPECT_EQ(cfg().backend_profile, "legacy");
  EXPECT_EQ(portal.hits_on("/api/status").at(0).header("accept"), "application/json");
  // A server error or a page that is not JSON does not relabel the server.
  EXPECT_EQ(h.ok("backend_status")["kind"], "unknown");
  EXPECT_EQ(h.ok("backend_status")["kind"], "unknown");
  EXPECT_EQ(cfg().backend_profile, "legacy");
  EXPECT_EQ(h.ok("backend_status")["status"], "degraded");
  EXPECT_EQ(cfg().backend_profile, "portal");
}

TEST_F(BackendTest, RefusedOrChangedDuringTheProbeStoresNothing) {
  // The saved value is the opposite of what the answer will show, so storing that answer would be
  // noticed.
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.backend_profile = "legacy"; }).ok());
  PortalAnswer late{200, R"({"checks":{}})"};
  // Runs while the probe is waiting: the config moves to another address, and the verdict then
  // describes a server that is no longer the chosen one. The caller still gets it, but it is not
  // saved.
  late.before = [&] {
    ASSERT_TRUE(h.update_config([](AppConfig& c) {
                  c.dashboard_url = "https://portal-staging.quorvance.com";
                }).ok());
  };
  FakePortal::shared().on("GET", "/api/status", late);
  EXPECT_EQ(h.ok("backend_status")["kind"], "portal");
  EXPECT_EQ(cfg().backend_profile, "legacy");
  EXPECT_EQ(cfg().dashboard_url, "https://portal-staging.quorvance.com");
}

TEST_F(BackendTest, SwitchGivesTheTokenUpBeforeSavingTheNewServer) {
  ASSERT_TRUE(store_token("old-token").ok());
  ASSERT_TRUE(h.update_config([](AppConfig& c) {
                c.selected_team_id = 5;
                c.enabled_collection_ids = {1, 2};
              }).ok());
  auth::Identity id;
  id.id = 1;
  id.email = "a@b.c";
  ASSERT_TRUE(auth::store_identity(h.app(), id).ok());
  ASSERT_TRUE(agent::write_config(h.app().folders().config, FakePortal::shared().url(), "old-token").ok());
  platform::FakeDesktop desk;
  h.app().set_desktop(desk.desktop());
  ASSERT_TRUE(tray::setup_tray(h.app()).ok());
  tray::update_tray_auth_state(h.app(), true);

  std::string url_when_removed;
  // Notes which address is saved at the moment of removal, then fails. It must still be the old
  // one, since the new address may be saved only after the token is gone.
  h.app().state<auth::BackendOptions>().token_remover = [&](AppState& app) -> Status {
    url_when_removed = AppConfig::load(app.folders()).dashboard_url;
    return err("keyring locked");
  };
  // A failing token removal aborts the switch: nothing changes.
  EXPECT_EQ(h.fail("set_backend_url", {{"url", "https://portal-staging.quorvance.com/"}}), "keyring locked");
  EXPECT_EQ(url_when_removed, FakePortal::shared().url());
  EXPECT_EQ(cfg().dashboard_url, FakePortal::shared().url());
  EXPECT_EQ(cfg().selected_team_id, 5);
  EXPECT_TRUE(h.events_named("auth-changed").empty());

  // This one really deletes the token. The revoke hook does nothing for that time, so no
  // revocation is sent, and it is taken off again before the status is returned.
  h.app().state<auth::BackendOptions>().token_remover = [&](AppState& app) -> Status {
    url_when_removed = AppConfig::load(app.folders()).dashboard_url;
    set_revoke_fn(app, [](const std::string&, const std::string&) {});
    Status s = delete_token(app);
    set_revoke_fn(app, nullptr);
    return s;
  };
  h.ok("set_backend_url", {{"url", "https://portal-staging.quorvance.com//"}});
  EXPECT_EQ(url_when_removed, FakePortal::shared().url());
  AppConfig after = cfg();
  EXPECT_EQ(after.dashboard_url, "https://portal-staging.quorvance.com");
  // The team, the collections and the profile belong to the old server, so none is carried over to
  // the new one.
  EXPECT_FALSE(after.selected_team_id);
  EXPECT_TRUE(after.enabled_collection_ids.empty());
  EXPECT_FALSE(after.backend_profile);
  EXPECT_FALSE(get_token()->has_value());
  EXPECT_FALSE(std::filesystem::exists(agent::config_path(h.app().folders().config)));
  EXPECT_FALSE(auth::load_identity(h.app()));
  EXPECT_FALSE(desk.tray->enabled("sync_now"));  // the sign-in items follow
  EXPECT_EQ(h.events_named("auth-changed").size(), 1u);

  // The same server again: nothing happens.
  h.clear_events();
  h.ok("set_backend_url", {{"url", "https://portal-staging.quorvance.com"}});
  EXPECT_TRUE(h.events_named("auth-changed").empty());
  EXPECT_EQ(h.fail("set_backend_url", {{"url", ""}}), "unknown_server");
  EXPECT_EQ(h.fail("set_backend_url", {{"url", "https://evil.example"}}), "unknown_server");
  EXPECT_EQ(h.ok("is_url_configurable"), false);
}

// Trailing slashes go before the path is added. Just the exact lowercase "portal" profile leads to
// /login; another spelling or no profile gets the query form. The host comes without its port and
// path, and is empty for text that is no URL.
TEST(BackendUrlsTest, LoginUrlAndHost) {
  EXPECT_EQ(login_url("https://p.example/", std::string("portal")), "https://p.example/login");
  EXPECT_EQ(login_url("https://p.example//", std::string("legacy")), "https://p.example/?auth=login");
  EXPECT_EQ(login_url("https://p.example", std::nullopt), "https://p.example/?auth=login");
  EXPECT_EQ(login_url("https://p.example", std::string("Portal")), "https://p.example/?auth=login");
  EXPECT_EQ(backend_host("https://portal.quorvance.com:8443/x"), "portal.quorvance.com");
  EXPECT_EQ(backend_host("not a url"), "");
}

}  // namespace
}  // namespace qvx::auth
