/*
 * Runs the shell's commands by name through a harness and compares their answers, the settings
 * stored on disk and the events sent. The first two tests need settings alone. The later ones
 * attach a fake desktop, so a test can script a dialog answer or a failing window, then read back
 * what was opened, shown or called. Refused commands are followed by a check that the stored or
 * visible state stayed as it was.
 */
#include <gtest/gtest.h>

#include "config.h"
#include "support/harness.h"

namespace qvx {

using testing::Harness;

// The rows run against one harness, so each starts from the locale the row before it stored and
// the event count is cumulative. The first "en" already raises it to 1, as the initial locale
// differs. "en-US" is stored as "pl" (2). "EN" and "" also come out as "pl", which is no change,
// so the count stays 2 until "en" makes it 3.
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
  for (const auto& s : steps) {
    EXPECT_TRUE(h.ok("set_ui_locale", {{"locale", s.locale}}).is_null());
    EXPECT_EQ(AppConfig::load(h.app().folders()).ui_locale, s.stored) << s.locale;
    EXPECT_EQ(h.events_named("background-changed").size(), s.events) << s.locale;
  }
}

// The mode is trimmed but matched by exact case: " agent " is accepted and "Agent" refused.
TEST(Shell, SetBackgroundAnalysis) {
  Harness h;
  EXPECT_TRUE(h.ok("set_background_analysis", {{"mode", " agent "}}).is_null());
  AppConfig c = AppConfig::load(h.app().folders());
  EXPECT_EQ(c.background_analysis, BackgroundAnalysis::agent);
  EXPECT_FALSE(c.ulvo_notice_seen);
  EXPECT_EQ(h.fail("set_background_analysis", {{"mode", "Agent"}}), "Nieznany tryb analizy w tle");
  // A refused mode must leave the earlier choice on disk.
  EXPECT_EQ(AppConfig::load(h.app().folders()).background_analysis, BackgroundAnalysis::agent);
  EXPECT_TRUE(h.ok("set_background_analysis", {{"mode", "ulvo"}}).is_null());
  c = AppConfig::load(h.app().folders());
  EXPECT_EQ(c.background_analysis, BackgroundAnalysis::ulvo);
  EXPECT_TRUE(c.ulvo_notice_seen && c.ulvo_notice_shown);  // choosing the service reads its notice
  // Two accepted changes give two events; the refused "Agent" between them adds none.
  EXPECT_EQ(h.events_named("background-changed").size(), 2u);
}

}  // namespace qvx

#include <sys/stat.h>

#include "platform/fakes.h"
#include "tray/tray.h"

namespace qvx {

namespace stdfs = std::filesystem;

namespace {

// A harness with the fake desktop attached before the first command runs. The fake stays reachable
// so that tests can script it and read its records.
struct Desk {
  Harness h;
  platform::FakeDesktop fake;
  Desk() { h.app().set_desktop(fake.desktop()); }
};

}  // namespace

TEST(ShellCommands, OpenUrlSchemes) {
  Desk d;
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b", true}, {"HTTPS://Example.com/X", true}, {"http://127.0.0.1:3000", true},
      {"mailto:a@example.com", true},    {"ftp://example.com/f", false},  {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},    {"tel:+48123", false},           {"example.com", false},
      {"", false},
  };
  // Collects the allowed URLs in call order. Comparing the whole list at the end also proves that
  // no refused URL reached the opener.
  std::vector<std::string> opened;
  for (const auto& [url, allowed] : cases) {
    CommandResult r = d.h.call("open_url", {{"url", url}});
    EXPECT_EQ(r.ok, allowed) << url;
    if (allowed) {
      opened.push_back(std::string("url:") + url);  // as sent, not lower-cased
    } else {
      // The message quotes the URL unchanged, so the empty one ends in "(got: )".
      EXPECT_EQ(r.error, std::string("open_url: scheme not allowed — only http, https, mailto are permitted (got: ") +
                             url + ")");
    }
  }
  EXPECT_EQ(d.fake.opener->opened(), opened);
}

TEST(ShellCommands, OpenExternalRefusals) {
  Desk d;
  const stdfs::path ws = d.h.make_workspace();
  Harness::write(ws / "notes.md", "x");
  Harness::write(ws / "run.sh", "#!/bin/sh\n");
  ::chmod((ws / "run.sh").c_str(), 0755);
  // Not executable and with an upper-case extension, so this refusal can come only from a
  // comparison of the extension that ignores case.
  Harness::write(ws / "App.DESKTOP", "[Desktop Entry]\n");
  Harness::write(d.h.root() / "outside" / "secret.md", "x");
  // By its text a path through this link lies inside the workspace; only resolving the link shows
  // that it leads out.
  stdfs::create_symlink(d.h.root() / "outside", ws / "link");
  stdfs::create_directories(ws / "Project");
  // The path with ".." leads to Documents/outside, which does not exist, yet it must report
  // outside_workspace: the place is judged before the file's existence. A missing file inside the
  // workspace gets the file error instead.
  struct Case {
    stdfs::path path;
    const char* error;  // nullptr: opened
  } cases[] = {
      {ws / "notes.md", nullptr},
      {ws / "Project", nullptr},  // folders open in the file manager
      {d.h.root() / "outside" / "secret.md", "outside_workspace"},
      {ws / ".." / "outside" / "secret.md", "outside_workspace"},
      {ws / "link" / "secret.md", "outside_workspace"},
      {ws / "run.sh", "open_external: refusing to run an executable file: "},
      {ws / "App.DESKTOP", "open_external: refusing to open a .desktop launcher: "},
      {ws / "missing.md", "Error when getting information for file"},
  };
  for (const auto& c : cases) {
    CommandResult r = d.h.call("open_external", {{"path", c.path.string()}});
    if (!c.error) {
      EXPECT_TRUE(r.ok) << c.path << ": " << r.error;
    } else {
      EXPECT_FALSE(r.ok) << c.path;
      // Position 0 means the message starts with the expected text; what follows it, such as a
      // path, is left open.
      EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.path << ": " << r.error;
    }
  }
  EXPECT_EQ(d.fake.opener->opened(),
            (std::vector<std::string>{"path:" + (ws / "notes.md").string(), "path:" + (ws / "Project").string()}));
}

TEST(ShellCommands, SwitchView) {
  Desk d;
  // Views live in the main window, so switching fails until open_main_window has run.
  EXPECT_EQ(d.h.fail("switch_view", {{"view", "home"}}), "dashboard webview not found");
  ASSERT_TRUE(d.h.ok("open_main_window").is_null());
  auto& shell = *d.fake.shell;
  EXPECT_TRUE(d.h.ok("switch_view", {{"view", "files"}}).is_null());
  EXPECT_TRUE(shell.visible("editor"));
  EXPECT_FALSE(shell.visible("dashboard"));
  EXPECT_EQ(d.h.fail("switch_view", {{"view", "Home"}}), "Unknown view: Home");
  // An unknown view must not hide the one on screen.
  EXPECT_TRUE(shell.visible("editor"));
  EXPECT_TRUE(d.h.ok("switch_view", {{"view", "home"}}).is_null());
  EXPECT_TRUE(shell.visible("dashboard"));
  EXPECT_FALSE(shell.visible("editor"));
}

TEST(ShellCommands, PickFolderAndWorkspace) {
  Desk d;
  const stdfs::path chosen = d.h.home() / "Documents" / "Chosen";
  stdfs::create_directories(chosen);
  // Raw text is compared, so any rewrite shows. A missing file reads as empty, so a file created
  // by a cancelled pick would show as well.
  const std::string before = Harness::read(d.h.config_file());

  d.fake.dialogs->answer(std::nullopt);  // the user cancels
  EXPECT_TRUE(d.h.ok("pick_folder").is_null());
  EXPECT_TRUE(d.h.ok("pick_workspace").is_null());
  EXPECT_EQ(Harness::read(d.h.config_file()), before);

  // A dialog that ends without an answer is an error, unlike a cancel, which succeeds with null.
  d.fake.dialogs->vanish();
  EXPECT_EQ(d.h.fail("pick_folder"), "channel closed");
  EXPECT_EQ(d.h.fail("pick_workspace"), "channel closed");

  d.fake.dialogs->answer(chosen);
  EXPECT_EQ(d.h.ok("pick_folder"), chosen.string());
  EXPECT_TRUE(d.h.events_named("workspace-changed").empty());  // nothing stored
  EXPECT_EQ(d.h.ok("pick_workspace"), chosen.string());
  EXPECT_EQ(AppConfig::load(d.h.app().folders()).workspace_root, chosen);
  EXPECT_EQ(d.h.events_named("workspace-changed").size(), 1u);

  // The workspace's own checks still apply to a picked folder.
  d.fake.dialogs->answer(d.h.home());
  // The home folder is refused as a workspace, and the earlier choice stays stored.
  EXPECT_FALSE(d.h.call("pick_workspace").ok);
  EXPECT_EQ(AppConfig::load(d.h.app().folders()).workspace_root, chosen);
}

TEST(ShellCommands, OpenMainWindow) {
  Desk d;
  auto& shell = *d.fake.shell;
  // Only the next creation fails, so the second call shows that opening can be tried again after
  // an error.
  shell.fail_next_create("no display");
  EXPECT_EQ(d.h.fail("open_main_window"), "no display");
  EXPECT_TRUE(d.h.ok("open_main_window").is_null());
  shell.close_main();
  // Drops the calls made while creating and closing, leaving those of the reopening alone to
  // compare.
  shell.clear_calls();
  // It exists: shown and focused, not created again, not unminimised.
  EXPECT_TRUE(d.h.ok("open_main_window").is_null());
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_TRUE(shell.visible("main"));
}

// With no desktop the commands still answer: views fail as if no window were open, and the picker
// as if its dialog had vanished.
TEST(ShellCommands, WithoutADesktop) {
  Harness h;  // the test host's case: no desktop set
  EXPECT_TRUE(h.ok("take_pending_view").is_null());
  EXPECT_EQ(h.fail("switch_view", {{"view", "home"}}), "dashboard webview not found");
  EXPECT_EQ(h.fail("pick_folder"), "channel closed");
}

}  // namespace qvx
