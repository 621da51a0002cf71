/*
 * Checks the two settings commands for locale and background analysis, reloading the configuration
 * from disk after each call instead of relying on the answer. Counting "background-changed" events
 * shows which calls really changed something.
 */
#include <gtest/gtest.h>

#include "config.h"
#include "support/harness.h"

namespace qvx {

using testing::Harness;

TEST(Shell, SetUiLocaleStoresOnlyChanges) {
  Harness h;
  struct Step {
    const char* locale;
    const char* stored;
    size_t events;  // "background-changed" so far
  } steps[] = {
      {"en", "en", 1}, {"en", "en", 1},  // the same again: nothing written, no event
      {"en-US", "pl", 2}, {"EN", "pl", 2}, {"", "pl", 2}, {"en", "en", 3},
  };
  // Order matters: the last "en" counts as a change only because the rows before it left "pl"
  // stored.
  for (const auto& s : steps) {
    EXPECT_TRUE(h.ok("set_ui_locale", {{"locale", s.locale}}).is_null());
    EXPECT_EQ(AppConfig::load(h.app().folders()).ui_locale, s.stored) << s.locale;
    EXPECT_EQ(h.events_named("background-changed").size(), s.events) << s.locale;
  }
}

TEST(Shell, SetBackgroundAnalysis) {
  Harness h;
  EXPECT_TRUE(h.ok("set_background_analysis", {{"mode", " agent "}}).is_null());
  AppConfig c = AppConfig::load(h.app().folders());
  EXPECT_EQ(c.background_analysis, BackgroundAnalysis::agent);
  // Choosing the agent leaves the service's notice unread; only the later switch to ulvo marks it.
  EXPECT_FALSE(c.ulvo_notice_seen);
  EXPECT_EQ(h.fail("set_background_analysis", {{"mode", "Agent"}}), "Nieznany tryb analizy w tle");
  EXPECT_EQ(AppConfig::load(h.app().folders()).background_analysis, BackgroundAnalysis::agent);
  EXPECT_TRUE(h.ok("set_background_analysis", {{"mode", "ulvo"}}).is_null());
  c = AppConfig::load(h.app().folders());
  EXPECT_EQ(c.background_analysis, BackgroundAnalysis::ulvo);
  EXPECT_TRUE(c.ulvo_notice_seen && c.ulvo_notice_shown);  // choosing the service reads its notice
  EXPECT_EQ(h.events_named("background-changed").size(), 2u);
}

}  // namespace qvx
