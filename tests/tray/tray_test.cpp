#include "tray/tray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "config.h"
#include "platform/fakes.h"
#include "windows.h"
#include "support/harness.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;

namespace {

// A harness with the whole desktop faked.
struct Desk {
  explicit Desk(std::shared_ptr<Clock> clock = nullptr) : h(std::move(clock)) { h.app().set_desktop(fake.desktop()); }
  Harness h;
  platform::FakeDesktop fake;
};

void set_config(Harness& h, const std::function<void(AppConfig&)>& change) {
  ASSERT_TRUE(h.update_config(change).ok());
}

// Runs the schedule tick by tick (every 2 s) for `seconds`; events arrive
// at their second (between ticks when odd). Returns the refresh times.
std::vector<int> simulate(const std::multimap<int, std::string>& events, int seconds) {
  tray::RefreshSchedule s;
  std::vector<int> refreshed;
  auto next = events.begin();
  for (int t = 0; t <= seconds; t += 2) {
    for (; next != events.end() && next->first <= t; ++next)
      next->second == "files" ? s.mark_files_dirty() : s.mark_dirty();
    if (s.due()) refreshed.push_back(t);
    s.slept(2);
  }
  return refreshed;
}

}  // namespace

TEST(TrayRefresher, Timing) {
  struct Case {
    const char* what;
    std::multimap<int, std::string> events;
    int seconds;
    std::vector<int> refreshes;
  };
  std::multimap<int, std::string> burst;
  for (int i = 0; i < 10; ++i) burst.emplace(i * 3 / 10 + 1, "files");  // ten within 3 s of the first refresh
  const Case cases[] = {
      {"idle: at start, then every 60 s", {}, 130, {0, 60, 120}},
      {"ten file changes: one refresh, 10 s after the last", burst, 30, {0, 10}},
      {"a status event shows at the next tick", {{1, "status"}}, 8, {0, 2}},
      {"file changes after the quiet period show at the next tick", {{13, "files"}}, 20, {0, 14}},
      {"status and file changes together: one refresh", {{1, "status"}, {1, "files"}}, 30, {0, 2, 12}},
  };
  for (const auto& c : cases) EXPECT_EQ(simulate(c.events, c.seconds), c.refreshes) << c.what;
}

TEST(TrayRefresher, ThreadRefreshesAtOnceAndFollowsEvents) {
  Desk d;
  ASSERT_TRUE(tray::setup_tray(d.h.app()).ok());
  tray::spawn_tray_refresher(d.h.app());
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 100 && d.fake.tray->text("st_scan") != text; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return d.fake.tray->text("st_scan");
  };
  EXPECT_EQ(wait_for("Wybierz folder workspace w aplikacji"), "Wybierz folder workspace w aplikacji");
  // The page's language changes: the next tick renders the menu in it.
  EXPECT_TRUE(d.h.ok("set_ui_locale", {{"locale", "en"}}).is_null());
  EXPECT_EQ(wait_for("Choose a workspace folder in the app"), "Choose a workspace folder in the app");
  EXPECT_EQ(d.fake.tray->text("quit"), "Quit Quorvance");
}

TEST(TrayRefresh, NoWorkspaceTextsAndNoPushWhenUnchanged) {
  Desk d;
  set_config(d.h, [](AppConfig& c) { c.ui_locale = "en"; });
  ASSERT_TRUE(tray::setup_tray(d.h.app()).ok());
  ASSERT_TRUE(d.fake.tray->set_title("stale").ok());
  tray::refresh_tray(d.h.app());
  const std::map<std::string, std::string> want = {
      {"st_scan", "Choose a workspace folder in the app"},
      {"st_curation", "Knowledge curation starts once a folder is chosen"},
      {"st_analysis", "Background analysis starts once a folder is chosen"},
      {"st_projects", "Projects: no workspace folder"},
      {"st_pending", "Nothing waits for your decision"},
      {"open_today", "Open Today"},
      {"open_inbox", "Open Inbox"},
      {"open_app", "Open Quorvance"},
      {"scan_now", "Review sessions now"},
      {"quit", "Quit Quorvance"},
  };
  for (const auto& [id, text] : want) EXPECT_EQ(d.fake.tray->text(id), text) << id;
  EXPECT_EQ(d.fake.tray->tooltip(), "Quorvance");
  EXPECT_EQ(d.fake.tray->title(), std::nullopt);
  const size_t pushes = d.fake.tray->text_pushes();
  EXPECT_EQ(pushes, 10u);
  tray::refresh_tray(d.h.app());
  EXPECT_EQ(d.fake.tray->text_pushes(), pushes);
}

TEST(TrayRefresh, DayCountsAreCachedPerFolderForAMinute) {
  auto clock = std::make_shared<FakeClock>();
  Desk d(clock);
  int counted = 0;
  std::vector<background::BackgroundStatus> seen;
  tray::TraySources src;
  src.day_counts = [&](const stdfs::path&) {
    ++counted;
    return std::pair<uint64_t, uint64_t>{3, 1};
  };
  src.tray_text = [&](const background::BackgroundStatus& s, int64_t, const std::string& locale) {
    seen.push_back(s);
    return background::no_workspace_text(locale);
  };
  tray::set_tray_sources(d.h.app(), src);
  d.h.make_workspace("a");
  set_config(d.h, [](AppConfig& c) {
    c.curation_digest = false;
    c.background_analysis.reset();
  });
  tray::refresh_tray(d.h.app());
  clock->advance_ms(30'000);
  tray::refresh_tray(d.h.app());
  EXPECT_EQ(counted, 1);
  d.h.make_workspace("b");  // another folder: counted afresh within the minute
  tray::refresh_tray(d.h.app());
  EXPECT_EQ(counted, 2);
  clock->advance_ms(60'000);
  tray::refresh_tray(d.h.app());
  EXPECT_EQ(counted, 3);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].today_items, 3u);
  EXPECT_EQ(seen[0].overdue_items, 1u);
  // No analysis setting and no digest: off, and the judging service unused.
  EXPECT_EQ(seen[0].analysis_mode, BackgroundAnalysis::off);
  EXPECT_FALSE(seen[0].ulvo_active);
  EXPECT_FALSE(seen[0].digest_enabled);
  EXPECT_TRUE(seen[0].scan_enabled);  // the friction log is on by default
}

TEST(TrayRefresh, CountsTheWorkspace) {
  Desk d;
  const stdfs::path ws = d.h.make_workspace();
  d.h.make_project(ws, "Alpha", "active", "## To do\n- [ ] Late task `due:2020-01-01`\n");
  Harness::write(ws / "_inbox" / "note.md", "A note\n");
  ASSERT_TRUE(tray::setup_tray(d.h.app()).ok());
  tray::refresh_tray(d.h.app());
  EXPECT_EQ(d.fake.tray->text("st_projects"), "Projekty: 1 · teraz 1 sprawa, 1 po terminie");
  EXPECT_EQ(d.fake.tray->text("st_pending"), "Do przejrzenia: 1");
  EXPECT_EQ(d.fake.tray->text("open_inbox"), "Otwórz Inbox (1)");
  EXPECT_EQ(d.fake.tray->text("open_today"), "Otwórz Dziś (1)");
  EXPECT_EQ(d.fake.tray->title(), "1");
  EXPECT_EQ(d.fake.tray->tooltip(), "Quorvance · kuruje wiedzę w tle · 1 do przejrzenia");
}

TEST(TraySetup, IconMenuAndRegisteredStates) {
  Desk d;
  // Before the set-up nothing is registered: both do nothing.
  tray::update_tray_auth_state(d.h.app(), true);
  EXPECT_EQ(tray::take_pending_view(d.h.app()), std::nullopt);

  ASSERT_TRUE(tray::setup_tray(d.h.app()).ok());
  EXPECT_EQ(d.fake.tray->icon_id(), "quorvance-main");
  EXPECT_TRUE(tray::icon_is_valid(tray::icon_png()));
  EXPECT_EQ(d.fake.tray->tooltip(), "Quorvance · kuruje wiedzę w tle");
  const platform::TrayMenu m = d.fake.tray->menu();
  std::vector<std::string> ids;
  for (const auto& i : m.items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"sync_now", "open_folder", "open_obsidian", "settings", "quit", "st_scan",
                                           "st_curation", "st_analysis", "st_projects", "st_pending", "open_app",
                                           "open_today", "open_inbox", "scan_now"}));
  EXPECT_EQ(m.entries, (std::vector<std::string>{"st_scan", "st_curation", "st_analysis", "st_projects", "st_pending",
                                                 "", "open_app", "open_today", "open_inbox", "scan_now", "", "quit"}));
  for (const char* id : {"sync_now", "open_folder", "open_obsidian", "settings", "st_scan", "st_pending"})
    EXPECT_FALSE(d.fake.tray->enabled(id)) << id;
  for (const char* id : {"quit", "open_app", "open_today", "open_inbox", "scan_now"})
    EXPECT_TRUE(d.fake.tray->enabled(id)) << id;
  EXPECT_EQ(d.fake.tray->text("st_scan"), "Sesje: pierwszy przegląd za chwilę");

  tray::update_tray_auth_state(d.h.app(), true);
  for (const char* id : {"sync_now", "open_folder", "open_obsidian", "settings"}) EXPECT_TRUE(d.fake.tray->enabled(id));
  tray::update_tray_auth_state(d.h.app(), false);
  EXPECT_FALSE(d.fake.tray->enabled("sync_now"));
}

TEST(TrayIcon, CheckRefusesOtherImages) {
  std::string png(tray::icon_png());
  EXPECT_TRUE(tray::icon_is_valid(png));
  std::string wide = png;
  wide[19] = 45;  // 45 pixels wide
  EXPECT_FALSE(tray::icon_is_valid(wide));
  EXPECT_FALSE(tray::icon_is_valid(png.substr(0, 20)));
  EXPECT_FALSE(tray::icon_is_valid("GIF89a" + png.substr(6)));
}

TEST(TrayMenu, Handlers) {
  Desk d;
  ASSERT_TRUE(tray::setup_tray(d.h.app()).ok());
  ASSERT_TRUE(platform::create_multi_webview_window(d.h.app()).ok());
  auto& shell = *d.fake.shell;

  // Today and Inbox: the later request wins, read once.
  d.fake.tray->click_item("open_today");
  d.fake.tray->click_item("open_inbox");
  auto ev = d.h.events_named("open-view");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(*ev[1].payload, "inbox");
  EXPECT_TRUE(d.h.ok("take_pending_view") == "inbox");
  EXPECT_TRUE(d.h.ok("take_pending_view").is_null());

  // Quit works while the window is hidden.
  shell.close_main();
  EXPECT_FALSE(shell.visible("main"));
  d.fake.tray->click_item("quit");
  EXPECT_EQ(shell.quit_status(), 0);

  // Open the app: the same window comes back.
  shell.clear_calls();
  d.fake.tray->click_item("open_app");
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_TRUE(shell.visible("main"));

  // Settings: created once, then shown and focused.
  shell.clear_calls();
  d.fake.tray->click_item("settings");
  d.fake.tray->click_item("settings");
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"create_settings", "show settings", "focus settings"}));
  EXPECT_EQ(shell.title("settings"), "Quorvance — ustawienia synchronizacji");

  // The icon: only a released left click shows the window.
  shell.clear_calls();
  using E = platform::TrayIconEvent;
  d.fake.tray->icon_event({E::Kind::Click, E::Button::Right, true});
  d.fake.tray->icon_event({E::Kind::Click, E::Button::Left, false});
  EXPECT_TRUE(shell.calls().empty());
  d.fake.tray->icon_event({E::Kind::Click, E::Button::Left, true});
  EXPECT_EQ(shell.calls().size(), 3u);

  d.fake.tray->click_item("no_such_item");  // ignored
}

TEST(TrayMenu, OpenObsidianEncodesTheVaultName) {
  Desk d;
  ASSERT_TRUE(tray::setup_tray(d.h.app()).ok());
  const stdfs::path sync = d.h.root() / "sync";
  set_config(d.h, [&](AppConfig& c) { c.sync_dir = sync; });
  d.fake.tray->click_item("open_obsidian");  // no sync folder: nothing
  Harness::write(sync / "notes.md", "x");
  Harness::write(sync / "Plain" / "a.md", "x");
  d.fake.tray->click_item("open_obsidian");  // no vault: nothing
  EXPECT_TRUE(d.fake.opener->opened().empty());
  stdfs::create_directories(sync / "My Vault" / ".obsidian");
  d.fake.tray->click_item("open_obsidian");
  EXPECT_EQ(d.fake.opener->opened(), (std::vector<std::string>{"url:obsidian://open?vault=My%20Vault"}));

  EXPECT_EQ(tray::obsidian_link("Ła & b#1/x?"), "obsidian://open?vault=%C5%81a%20%26%20b%231%2Fx%3F");

  d.fake.tray->click_item("open_folder");
  EXPECT_EQ(d.fake.opener->opened().back(), "path:" + sync.string());
}

}  // namespace qvx
