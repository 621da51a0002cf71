#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/device.h"
#include "platform/folders.h"
#include "platform/shell_env.h"
#include "support/harness.h"

namespace qvx {

using testing::Harness;

TEST(Folders, FollowHomeAndXdgVariables) {
  Harness h;  // HOME and the XDG folders point into a temporary folder
  auto f = platform::Folders::from_environment();
  EXPECT_EQ(f.home, h.home());
  EXPECT_EQ(f.config, h.home() / ".config" / "app.quorvance.desktop");
  EXPECT_EQ(f.data, h.home() / ".local/share" / "app.quorvance.desktop");
  EXPECT_EQ(f.documents, h.home() / "Documents");

  // The user-dirs file names another documents folder; $HOME is expanded.
  Harness::write(h.home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\"\n");
  EXPECT_EQ(platform::Folders::from_environment().documents, h.home() / "Dokumenty");
  // A documents folder equal to the home folder means "not set".
  Harness::write(h.home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(platform::Folders::from_environment().documents, h.home() / "Documents");

  // Relative XDG values are ignored, as the base-directory rules say.
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(platform::Folders::from_environment().config, h.home() / ".config" / "app.quorvance.desktop");
  EXPECT_TRUE(platform::Folders::from_environment().resources.has_value());
}

TEST(ShellEnv, FindsToolsOnlyAsAbsoluteExecutables) {
  Harness h;
  auto sh = platform::find_tool("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ((*sh)[0], '/');
  // Names that would change what the lookup runs are refused unlooked.
  for (const char* bad : {"", "a;b", "$(id)", "../sh", "a b", "..", "x\ny"})
    EXPECT_FALSE(platform::find_tool(bad).has_value()) << bad;
  EXPECT_FALSE(platform::find_tool("qvx-no-such-tool-here").has_value());
  // A shell builtin answers with a bare word, not a path: refused.
  EXPECT_FALSE(platform::find_tool("cd").has_value());

  auto env = platform::login_shell_env();
  ASSERT_TRUE(env.has_value());
  EXPECT_TRUE(env->count("PATH"));
  EXPECT_EQ(env->at("HOME"), h.home().string());
}

TEST(Device, LabelsAreNeverEmpty) {
  EXPECT_FALSE(platform::device_name().empty());
  EXPECT_FALSE(platform::device_model().empty());
}

}  // namespace qvx
