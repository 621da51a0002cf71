#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/device.h"
#include "platform/folders.h"
#include "platform/shell_env.h"
#include "support/env.h"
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

// The installed tree and the build tree each find their own files; a
// build folder that happens to sit beside a share/quorvance is still one.
TEST(Folders, ProgramFilesByLayout) {
  Harness h;
  namespace stdfs = std::filesystem;
  const stdfs::path installed = h.root() / "prefix";
  stdfs::create_directories(installed / "bin");
  stdfs::create_directories(installed / "share" / "quorvance");
  const stdfs::path build = h.root() / "src" / "build";
  stdfs::create_directories(build / "dev" / "resources");
  stdfs::create_directories(build / "share" / "quorvance");
  const stdfs::path bare = h.root() / "bare";
  stdfs::create_directories(bare);
  struct Case {
    stdfs::path exe_dir;
    bool installed;
    stdfs::path resources, binaries, fonts;
  } cases[] = {
      {installed / "bin", true, installed / "share" / "quorvance", installed / "lib" / "quorvance",
       installed / "share" / "quorvance" / "fonts"},
      {build / "dev", false, build / "dev" / "resources", build / "dev", build / "dev" / "fonts"},
      {bare, false, bare / "resources", bare, bare / "fonts"},
  };
  for (const auto& c : cases) {
    const platform::ProgramFiles p = platform::program_files(c.exe_dir);
    EXPECT_EQ(p.installed, c.installed) << c.exe_dir;
    EXPECT_EQ(p.resources, c.resources);
    EXPECT_EQ(p.binaries, c.binaries);
    EXPECT_EQ(p.fonts, c.fonts);
  }
  EXPECT_TRUE(platform::program_files({}).resources.empty());
  // The test program runs from its build tree.
  EXPECT_FALSE(platform::own_program_files().installed);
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

// A desktop session's login shell may not know a tool that the program's
// own PATH has (the extraction tools are looked up this way too).
TEST(ShellEnv, ProgramsAreFoundOnTheOwnPathWhenTheLoginShellLacksThem) {
  Harness h;
  const auto tools = h.root() / "own-bin";
  Harness::write(tools / "qvx-own-path-tool", "#!/bin/sh\n");
  ::chmod((tools / "qvx-own-path-tool").c_str(), 0755);
  Harness::write(tools / "qvx-not-executable", "#!/bin/sh\n");
  testing::ScopedEnv env;
  const char* old = std::getenv("PATH");
  env.set("PATH", "relative-dir:" + tools.string() + ":" + (old ? old : ""));
  EXPECT_FALSE(platform::find_tool("qvx-own-path-tool").has_value());
  EXPECT_EQ(platform::find_program("qvx-own-path-tool"), (tools / "qvx-own-path-tool").string());
  EXPECT_FALSE(platform::find_program("qvx-not-executable").has_value());
  EXPECT_FALSE(platform::find_program("own-bin/qvx-own-path-tool").has_value());
  EXPECT_TRUE(platform::find_program("sh").has_value());  // the login shell's answer first
}

TEST(Device, LabelsAreNeverEmpty) {
  EXPECT_FALSE(platform::device_name().empty());
  EXPECT_FALSE(platform::device_model().empty());
}

}  // namespace qvx
