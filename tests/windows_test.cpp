/*
 * Checks with a faked desktop that showing the main window creates it, both at first and again
 * after it was destroyed, with the dashboard visible and the editor not.
 */
#include "windows.h"

#include <gtest/gtest.h>

#include "platform/fakes.h"
#include "support/harness.h"

namespace qvx {

using testing::Harness;

namespace {

// A harness with the whole desktop faked.
struct Desk {
  Desk() { h.app().set_desktop(fake.desktop()); }
  Harness h;
  platform::FakeDesktop fake;
};

}  // namespace

TEST(Windows, ShowMainCreatesAGoneWindow) {
  Desk d;
  auto& shell = *d.fake.shell;
  platform::show_main(d.h.app());
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"create_main"}));
  EXPECT_TRUE(shell.visible("dashboard"));
  EXPECT_FALSE(shell.visible("editor"));
  ASSERT_TRUE(shell.destroy("main").ok());
  // Drops the first create_main, so the next check sees only the second.
  shell.clear_calls();
  platform::show_main(d.h.app());
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"create_main"}));
  EXPECT_TRUE(shell.visible("dashboard"));
  EXPECT_FALSE(shell.visible("editor"));
}

}  // namespace qvx
