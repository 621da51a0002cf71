/*
 * Checks the saved record of who is signed in. A refresh asks the portal with the stored token,
 * reshapes the answer, writes identity.json and selects the portal's current team when none is
 * chosen. A refresh that fails leaves the file alone, and one whose token was given up meanwhile
 * writes nothing. The last test puts files in place by hand to fix which are accepted and which
 * names count as the user's own.
 */
#include "auth/identity.h"

#include <gtest/gtest.h>

#include "auth/signin.h"
#include "auth/keychain.h"
#include "auth/backend.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "support/harness.h"
#include "sync/client/client.h"

namespace qvx::auth {
namespace {

using testing::FakePortal;
using testing::PortalAnswer;

TEST(IdentityTest, RefreshWritesTheExactFileAndSelectsTheTeamOnce) {
  testing::Harness h;
  FakePortal::shared().reset();
  EXPECT_EQ(h.fail("refresh_identity"), "not_signed_in");
  EXPECT_TRUE(FakePortal::shared().hits().empty());

  ASSERT_TRUE(h.update_config([](AppConfig& c) {
                c.dashboard_url = FakePortal::shared().url();
                c.selected_team_id.reset();
              }).ok());
  ASSERT_TRUE(store_token("tok").ok());
  // The second answer, a 401, is kept for the failing refresh further down.
  FakePortal::shared().on(
      "GET", "/api/v1/vemblespace/me",
      std::vector<PortalAnswer>{
          {200, R"({"user":{"id":7,"email":"Ann@x.pl","name":null},"currentTeamId":3,"teams":[{"id":3,"name":"T","slug":"t"}],)"
                R"("groups":[{"id":9,"name":"G"}],"extra":1})"},
          {401, ""}});
  auto id = h.ok("refresh_identity");
  // currentTeamId becomes team_id, the unknown "extra" is dropped, a missing role turns into null
  // and a group without isManager gets false.
  EXPECT_EQ(jsonx::compact(id),
            R"({"id":7,"email":"Ann@x.pl","name":null,"team_id":3,"teams":[{"id":3,"name":"T","slug":"t"}],"role":null,"groups":[{"id":9,"name":"G","isManager":false}]})");
  EXPECT_EQ(testing::Harness::read(h.app().folders().config / "identity.json"),
            "{\n  \"id\": 7,\n  \"email\": \"Ann@x.pl\",\n  \"name\": null,\n  \"team_id\": 3,\n  \"teams\": [\n    {\n"
            "      \"id\": 3,\n      \"name\": \"T\",\n      \"slug\": \"t\"\n    }\n  ],\n  \"role\": null,\n"
            "  \"groups\": [\n    {\n      \"id\": 9,\n      \"name\": \"G\",\n      \"isManager\": false\n    }\n  ]\n}");
  auto hit = FakePortal::shared().hits_on("/api/v1/vemblespace/me").at(0);
  EXPECT_EQ(hit.header("authorization"), "Bearer tok");
  EXPECT_FALSE(hit.has_header("x-team-id"));
  EXPECT_EQ(AppConfig::load(h.app().folders()).selected_team_id, 3);
  EXPECT_EQ(h.ok("get_identity")["id"], 7);

  // A failure leaves the stored identity in place.
  EXPECT_EQ(h.fail("refresh_identity"), "Unauthorized");
  EXPECT_TRUE(load_identity(h.app()));

  h.ok("set_selected_team_id", {{"teamId", nullptr}});
  EXPECT_FALSE(AppConfig::load(h.app().folders()).selected_team_id);
  h.ok("set_selected_team_id", {{"teamId", -4}});
  // -4 is accepted as it stands, and a choice already made wins over team 3 from the stored
  // identity.
  EXPECT_EQ(*ensure_team_selected(h.app()), -4);
}

// A sign-out while the portal is still answering: the late answer must not
// write an identity beside no token, nor for the account signed in since.
TEST(IdentityTest, AnAnswerThatArrivesAfterTheSignOutIsDropped) {
  testing::Harness h;
  FakePortal::shared().reset();
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.dashboard_url = FakePortal::shared().url(); }).ok());
  // A complete, valid answer, so the change of account is the one reason to drop it.
  const std::string me = R"({"user":{"id":7,"email":"a@x.pl","name":null},"currentTeamId":3,"teams":[],"groups":[]})";
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
  } cases[] = {
      {"signed out", [&] { ASSERT_TRUE(auth::disconnect(h.app()).ok()); }},
      {"signed in anew", [&] {
         // Here a token does exist when the answer arrives, but not the one the request was sent
         // with, so checking that some token is stored would not be enough.
         ASSERT_TRUE(auth::disconnect(h.app()).ok());
         ASSERT_TRUE(store_token("other").ok());
       }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store_token("tok").ok());
    ASSERT_TRUE(record_token_issuer(h.app().folders(), FakePortal::shared().url()).ok());
    PortalAnswer late{.status = 200, .body = me};
    late.before = c.meanwhile;
    FakePortal::shared().on("GET", "/api/v1/vemblespace/me", std::vector<PortalAnswer>{late});
    EXPECT_EQ(h.fail("refresh_identity"), "not_signed_in") << c.what;
    EXPECT_FALSE(std::filesystem::exists(h.app().folders().config / "identity.json")) << c.what;
  }
}

TEST(IdentityTest, FileRulesAndNames) {
  testing::Harness h;
  auto file = h.app().folders().config / "identity.json";
  testing::Harness::write(file, R"({"id":1,"email":"e@x","team_id":2})");
  auto id = load_identity(h.app());
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->teams.empty() && id->groups.empty() && !id->name && !id->role);
  // Left-out lists are fine but null ones are not. Also refused are a missing team_id, a repeated
  // key, 1.0 in place of a whole number, a null isManager and cut-off JSON.
  for (auto bad : {R"({"id":1,"email":"e@x"})", R"({"id":1,"email":"e@x","team_id":2,"id":3})",
                   R"({"id":1.0,"email":"e@x","team_id":2})", R"({"id":1,"email":"e@x","team_id":2,"teams":null})",
                   R"({"id":1,"email":"e@x","team_id":2,"groups":[{"id":1,"name":"G","isManager":null}]})", "{"}) {
    testing::Harness::write(file, bad);
    EXPECT_FALSE(load_identity(h.app())) << bad;
  }
  EXPECT_TRUE(h.ok("get_identity").is_null());

  // A blank name is skipped, which leaves the address and the part before its @.
  testing::Harness::write(file, R"({"id":1,"email":"jan.kowalski@x.pl","name":"  ","team_id":2})");
  EXPECT_EQ(me_full_names(h.app()), (std::vector<std::string>{"jan.kowalski@x.pl", "jan.kowalski"}));
  EXPECT_EQ(review_who(h.app()).first, "jan.kowalski@x.pl");

  // Names are lowercased and repeats dropped: the part before the @ equals the name already
  // listed, so two entries remain, not three.
  EXPECT_EQ(my_full_names(std::string("Jan.Kowalski"), std::string("jan.kowalski@x.pl")),
            (std::vector<std::string>{"jan.kowalski", "jan.kowalski@x.pl"}));
  auto mine = my_full_names(std::string("Łucja Nowak"), std::nullopt);
  // Outer spaces and leading @ signs are ignored and case is folded beyond ASCII, so Ł matches ł.
  // Blank text is nobody, even against a list holding an empty name.
  EXPECT_TRUE(is_me("  @@ŁUCJA NOWAK ", mine));
  EXPECT_FALSE(is_me("   ", {""}));
  EXPECT_FALSE(is_me("", {}));
}

}  // namespace
}  // namespace qvx::auth
