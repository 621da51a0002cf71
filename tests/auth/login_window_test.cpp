// The portal's sign-in window, asked of the fake window shell.
#include "auth/login_window.h"

#include <gtest/gtest.h>

#include "config.h"
#include "platform/fakes.h"
#include "support/harness.h"
#include "util/http.h"

namespace qvx {

using testing::Harness;

namespace {

// A harness with the whole desktop faked.
struct LoginDesk {
  LoginDesk() { h.app().set_desktop(fake.desktop()); }
  Harness h;
  platform::FakeDesktop fake;
};

}  // namespace

TEST(LoginWindow, OpensThePortalsSignInPageAndClearsItsSession) {
  LoginDesk d;
  ASSERT_TRUE(auth::create_login_window(d.h.app()).ok());
  auto login = d.fake.shell->login();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->title, "Quorvance — logowanie");
  EXPECT_EQ(login->user_agent,
            "Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 (KHTML, like Gecko) QuorvanceShell/2.0 Quorvance/0.1");
  const std::string base = AppConfig::load(d.h.app().folders()).dashboard_url;
  EXPECT_EQ(login->url.rfind(base, 0), 0u) << login->url;

  ASSERT_TRUE(auth::clear_portal_session(d.h.app()).ok());
  EXPECT_EQ(d.fake.shell->calls().back(), "clear_origin_data " + http::origin_of(base));
}

// The login window stays on the portal's origin and signing out clears it:
// every spelling of that origin compares equal, nothing else passes.
TEST(LoginWindow, UrlOrigin) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Portal.Example.com/login?x=1", "https://portal.example.com:443"},
      {"https://portal.example.com:443/other", "https://portal.example.com:443"},
      {"http://127.0.0.1:8123/?auth=login", "http://127.0.0.1:8123"},
      {"http://portal.example.com/", "http://portal.example.com:80"},
      {"https://a.example#frag", "https://a.example:443"},
      {"https://[::1]:8443/x", "https://[::1]:8443"},
      {"https://user@evil.example/", ""},
      {"https://portal.example.com@evil.example/", ""},
      {"file:///etc/passwd", ""},
      {"ftp://portal.example.com/", ""},
      {"portal.example.com/login", ""},
      {"https:///path", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(http::origin_of(url), origin) << url;
  EXPECT_EQ(http::host_of("https://Portal.Example.com:8443/x"), "portal.example.com");
  EXPECT_EQ(http::host_of("https://[::1]:8443/x"), "[::1]");
  EXPECT_EQ(http::host_of("not a url"), "");
}

}  // namespace qvx
