#include "background/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "curation/state.h"
#include "friction/scanner.h"
#include "support/harness.h"

namespace qvx::background {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

void project(const stdfs::path& ws, const std::string& name, const std::string& fm) {
  Harness::write(ws / name / "_project.md", "---\n" + fm + "---\n");
}

// alpha and delta are curated, plain is not, beta is archived.
struct Fixture {
  Harness h;
  stdfs::path ws = h.make_workspace();
  Fixture() {
    project(ws, "alpha", "status: active\ncuration: on\n");
    project(ws, "beta", "status: archived\ncuration: on\n");
    project(ws, "Delta", "status: active\ncuration: on\n");
    project(ws, "plain", "status: active\n");
  }
};

TEST(BackgroundCollect, WithoutAnyFileEverythingIsZero) {
  Fixture f;
  const BackgroundStatus s = collect(f.h.app(), f.ws, true, false, 4, 2);
  EXPECT_EQ(s.to_json().dump(),
            R"({"last_scan_secs":0,"last_digest_secs":0,"live_projects":3,"curated_projects":2,)"
            R"("digest_enabled":true,"scan_enabled":false,"work":4,"facts_open":2,"digest_failed":0,)"
            R"("digest_running":false,"digest_nothing":false,"today_items":0,"overdue_items":0})");
  for (const auto& p : per_project(f.ws)) EXPECT_EQ(p.last_digest_secs, 0u) << p.name;
}

TEST(BackgroundCollect, ReadsTheCurationFiles) {
  Fixture f;
  Harness::write(friction::last_scan_path(f.ws), "1234\n");
  ASSERT_TRUE(curation::write_last_digest(f.ws, {{"alpha", 100}, {"beta", 300}}).ok());
  ASSERT_TRUE(curation::write_failures(f.ws, {{"alpha", {1000, 3, "agent failed"}},
                                              {"beta", {1000, 1, "archived"}},
                                              {"plain", {1000, 6, "curation is off"}},
                                              {"*agent", {1000, 1, "no agent"}}})
                  .ok());
  ASSERT_TRUE(curation::write_nothing(f.ws, {{"alpha", 100}}).ok());
  f.h.app().state<curation::CurationFlags>().distilling.store(true);

  const BackgroundStatus s = collect(f.h.app(), f.ws, true, true, 0, 0);
  EXPECT_EQ(s.last_scan_secs, 1234u);
  EXPECT_EQ(s.last_digest_secs, 300u);  // beta is archived, its time still counts
  EXPECT_EQ(s.digest_failed, 1u);       // not the archived one, not "*agent", not plain (curation off)
  EXPECT_TRUE(s.digest_running);
  EXPECT_TRUE(s.digest_nothing);  // the only digested curated project found nothing

  const auto lines = per_project(f.ws);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].to_json().dump(), R"({"name":"alpha","path":")" + (f.ws / "alpha").string() +
                                           R"(","curation":true,"last_digest_secs":100,"failed":"agent failed",)"
                                           R"("retry_secs":15400,"nothing":true})");
  EXPECT_EQ(lines[1].name, "Delta");
  EXPECT_EQ(lines[1].failed, std::nullopt);
  EXPECT_EQ(lines[1].retry_secs, 0u);
  EXPECT_EQ(lines[2].name, "plain");
  EXPECT_FALSE(lines[2].curation);
  EXPECT_EQ(lines[2].failed, "curation is off");  // shown on its line, never counted
  EXPECT_EQ(lines[2].retry_secs, 1000u + 86'400);
}

TEST(BackgroundPerProject, RetryBackOff) {
  Fixture f;
  const uint64_t t = 1'700'000'000;
  const std::pair<uint32_t, uint64_t> cases[] = {{0, 3600},      {1, 3600},      {2, 7200},   {3, 14'400},
                                                 {5, 57'600},    {6, 86'400},    {40, 86'400}};
  for (const auto& [count, wait] : cases) {
    ASSERT_TRUE(curation::write_failures(f.ws, {{"alpha", {t, count, "x"}}}).ok());
    EXPECT_EQ(per_project(f.ws)[0].retry_secs, t + wait) << "count " << count;
  }
}

TEST(BackgroundCollect, NothingWorthSummarizing) {
  struct Case {
    std::map<std::string, uint64_t> last, nothing;
    bool want;
  };
  const std::vector<std::string> curated = {"alpha", "beta"};
  const Case cases[] = {
      {{{"alpha", 10}, {"beta", 20}}, {{"alpha", 1}, {"beta", 1}}, true},
      {{{"alpha", 10}, {"beta", 20}}, {{"alpha", 1}}, false},
      {{{"alpha", 10}, {"beta", 0}}, {{"alpha", 1}}, true},  // beta was never digested
      {{}, {{"alpha", 1}}, false},                            // nothing digested at all
      {{{"alpha", 10}}, {}, false},
      {{{"gamma", 10}}, {{"gamma", 1}}, false},  // not a curated project
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(nothing_worth(curated, cases[i].last, cases[i].nothing), cases[i].want) << "case " << i;
}

TEST(BackgroundSources, AlwaysTheHomesCodexFolder) {
  testing::TempDir home;
  stdfs::create_directories(home.path() / ".claude" / "projects");
  const auto s = sources(home.path());
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].to_json().dump(), R"({"name":"Claude Code","path":"~/.claude/projects","found":true,"supported":true})");
  EXPECT_EQ(s[1].to_json().dump(), R"({"name":"Codex","path":"~/.codex/sessions","found":false,"supported":true})");
}

TEST(BackgroundOverview, Command) {
  Fixture f;
  ASSERT_TRUE(f.h.update_config([](AppConfig& c) { c.digest_interval_hours = 3; }).ok());
  Harness::write(f.ws / "_inbox" / "note.md", "A note\n");
  stdfs::create_directories(f.h.home() / ".codex" / "sessions");
  ordered_json o = f.h.ok("background_overview");
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "next_digest_secs", "digest_hour", "digest_every_hours",
                                            "projects", "sources"}));
  EXPECT_EQ(o["status"]["work"], 1);  // the note
  EXPECT_EQ(o["status"]["live_projects"], 3);
  EXPECT_EQ(o["digest_hour"], 18);
  EXPECT_EQ(o["digest_every_hours"], 3);
  EXPECT_EQ(o["projects"].size(), 3u);
  EXPECT_EQ(o["sources"][1]["found"], true);

  ASSERT_TRUE(f.h.update_config([](AppConfig& c) { c.digest_interval_hours = 24; }).ok());
  o = f.h.ok("background_overview");
  EXPECT_TRUE(o["digest_every_hours"].is_null());
  EXPECT_EQ(o["digest_hour"], 18);

  // No workspace folder: zero status, no projects; the sources still show.
  ASSERT_TRUE(f.h.update_config([&](AppConfig& c) { c.workspace_root = f.h.root() / "gone"; }).ok());
  o = f.h.ok("background_overview");
  EXPECT_EQ(o["status"], BackgroundStatus{}.to_json());
  EXPECT_TRUE(o["projects"].empty());
  EXPECT_EQ(o["sources"].size(), 2u);
}

// ---- tray texts ----

TEST(BackgroundAgo, Boundaries) {
  struct Case {
    uint64_t secs;
    const char *en, *pl;
  };
  const Case cases[] = {
      {0, "just now", "przed chwilą"},        {59, "just now", "przed chwilą"},
      {60, "1 min ago", "1 min temu"},        {3599, "59 min ago", "59 min temu"},
      {3600, "1 h ago", "1 godz. temu"},      {86'399, "23 h ago", "23 godz. temu"},
      {86'400, "yesterday", "wczoraj"},       {172'799, "yesterday", "wczoraj"},
      {172'800, "2 days ago", "2 dni temu"},  {864'000, "10 days ago", "10 dni temu"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ago(c.secs, "en"), c.en) << c.secs;
    EXPECT_EQ(ago(c.secs, "pl"), c.pl) << c.secs;
  }
}

constexpr int64_t kNow = 1'800'000'000;

// A quiet status: scanning and curating, nothing waits.
BackgroundStatus quiet() {
  BackgroundStatus s;
  s.scan_enabled = s.digest_enabled = true;
  s.last_scan_secs = kNow - 90;
  s.live_projects = 4;
  s.curated_projects = 3;
  s.analysis_mode = BackgroundAnalysis::agent;
  return s;
}

TEST(BackgroundTrayText, StatusLines) {
  struct Case {
    const char* what;
    std::function<void(BackgroundStatus&)> change;
    std::string TrayText::*field;
    const char* locale;
    std::string want;
  };
  using T = TrayText;
  const Case cases[] = {
      {"scan off", [](auto& s) { s.scan_enabled = false; }, &T::st_scan, "en", "Session review off"},
      {"never scanned", [](auto& s) { s.last_scan_secs = 0; }, &T::st_scan, "en", "Sessions: first review in a moment"},
      {"scanned 90 s ago", [](auto&) {}, &T::st_scan, "pl", "Sesje sprawdzone 1 min temu"},
      {"scan in the future", [](auto& s) { s.last_scan_secs = kNow + 500; }, &T::st_scan, "en", "Sessions checked just now"},

      {"running beats off", [](auto& s) { s.digest_running = true; s.digest_enabled = false; }, &T::st_curation, "en",
       "Knowledge curation: summarizing sessions now…"},
      {"off", [](auto& s) { s.digest_enabled = false; }, &T::st_curation, "en", "Knowledge curation off in settings"},
      {"no projects", [](auto& s) { s.curated_projects = s.live_projects = 0; }, &T::st_curation, "en",
       "Knowledge curation: no projects"},
      {"none curated", [](auto& s) { s.curated_projects = 0; }, &T::st_curation, "en",
       "Knowledge curation off — turn it on in a project"},
      {"never digested", [](auto&) {}, &T::st_curation, "en", "Knowledge curation: 3 projects"},
      {"digested an hour ago", [](auto& s) { s.last_digest_secs = kNow - 3600; }, &T::st_curation, "en",
       "Knowledge curation: 3 projects · summary 1 h ago"},
      {"digested, Polish few", [](auto& s) { s.last_digest_secs = kNow - 3600; }, &T::st_curation, "pl",
       "Kuracja wiedzy: 3 projekty · podsumowanie 1 godz. temu"},
      {"failure first", [](auto& s) { s.last_digest_secs = kNow - 3600; s.digest_failed = 1; s.digest_nothing = true; },
       &T::st_curation, "en", "Knowledge curation: 3 projects · summary failed, will retry later"},
      {"nothing worth it", [](auto& s) { s.last_digest_secs = kNow - 3600; s.digest_nothing = true; }, &T::st_curation,
       "en", "Knowledge curation: 3 projects · nothing worth summarizing"},
      {"one project, Polish", [](auto& s) { s.curated_projects = 1; }, &T::st_curation, "pl", "Kuracja wiedzy: 1 projekt"},
      {"five projects, Polish", [](auto& s) { s.curated_projects = 5; }, &T::st_curation, "pl", "Kuracja wiedzy: 5 projektów"},

      {"no live projects", [](auto& s) { s.live_projects = 0; }, &T::st_projects, "en", "Projects: none yet"},
      {"nothing today", [](auto&) {}, &T::st_projects, "en", "Projects: 4 · nothing urgent"},
      {"two now, one late", [](auto& s) { s.today_items = 2; s.overdue_items = 1; }, &T::st_projects, "en",
       "Projects: 4 · now 2 items, 1 overdue"},
      {"two now, Polish", [](auto& s) { s.today_items = 2; s.overdue_items = 1; }, &T::st_projects, "pl",
       "Projekty: 4 · teraz 2 sprawy, 1 po terminie"},
      {"one now, none late", [](auto& s) { s.live_projects = 1; s.today_items = 1; }, &T::st_projects, "pl",
       "Projekty: 1 · teraz 1 sprawa"},
      {"five now, Polish", [](auto& s) { s.today_items = 5; }, &T::st_projects, "pl", "Projekty: 4 · teraz 5 spraw"},

      {"nothing pending", [](auto&) {}, &T::st_pending, "en", "Nothing waits for your decision"},
      {"facts only", [](auto& s) { s.facts_open = 1; }, &T::st_pending, "en", "From sessions: 1 fact to share"},
      {"facts only, Polish", [](auto& s) { s.facts_open = 2; }, &T::st_pending, "pl", "Z sesji: 2 fakty do udostępnienia"},
      {"work only", [](auto& s) { s.work = 3; }, &T::st_pending, "en", "To review: 3"},
      {"both", [](auto& s) { s.work = 3; s.facts_open = 2; }, &T::st_pending, "en", "To review: 3 · from sessions: 2 facts"},
      {"both, Polish", [](auto& s) { s.work = 3; s.facts_open = 5; }, &T::st_pending, "pl",
       "Do przejrzenia: 3 · z sesji: 5 faktów"},

      {"idle tooltip", [](auto& s) { s.facts_open = 2; }, &T::tooltip, "en", "Quorvance · curating knowledge in the background"},
      {"work tooltip", [](auto& s) { s.work = 3; }, &T::tooltip, "en",
       "Quorvance · curating knowledge in the background · 3 to review"},
      {"running tooltip", [](auto& s) { s.work = 3; s.digest_running = true; }, &T::tooltip, "pl",
       "Quorvance · podsumowuje sesje teraz…"},
      {"inbox count", [](auto& s) { s.work = 3; s.facts_open = 2; }, &T::open_inbox, "en", "Open Inbox (3)"},
      {"facts give no inbox count", [](auto& s) { s.facts_open = 2; }, &T::open_inbox, "en", "Open Inbox"},
      {"today count", [](auto& s) { s.today_items = 2; }, &T::open_today, "pl", "Otwórz Dziś (2)"},
      {"no today count", [](auto&) {}, &T::open_today, "en", "Open Today"},

      {"ulvo active", [](auto& s) { s.analysis_mode = BackgroundAnalysis::ulvo; s.ulvo_active = true; }, &T::st_analysis,
       "en", "Background analysis: Ulvo"},
      {"ulvo inactive falls through", [](auto& s) { s.analysis_mode = BackgroundAnalysis::ulvo; }, &T::st_analysis, "en",
       "Background analysis: my agent"},
      {"agent", [](auto&) {}, &T::st_analysis, "pl", "Analiza w tle: mój agent"},
      {"off even while running", [](auto& s) { s.analysis_mode = BackgroundAnalysis::off; s.digest_running = true; },
       &T::st_analysis, "en", "Background analysis off"},
      {"agent running", [](auto& s) { s.digest_running = true; }, &T::st_analysis, "en",
       "Background analysis: summarizing now…"},
      {"agent, curation off", [](auto& s) { s.digest_enabled = false; }, &T::st_analysis, "en", "Background analysis off"},
      {"agent, nothing curated", [](auto& s) { s.curated_projects = 0; }, &T::st_analysis, "en", "Background analysis off"},
  };
  for (const auto& c : cases) {
    BackgroundStatus s = quiet();
    c.change(s);
    EXPECT_EQ(tray_text(s, kNow, c.locale).*c.field, c.want) << c.what;
  }
}

TEST(BackgroundTrayText, TitleAndFixedLabels) {
  BackgroundStatus s = quiet();
  EXPECT_EQ(tray_text(s, kNow, "en").title, std::nullopt);
  s.facts_open = 4;
  EXPECT_EQ(tray_text(s, kNow, "en").title, std::nullopt);  // facts never make a title
  s.work = 3;
  const TrayText t = tray_text(s, kNow, "pl");
  EXPECT_EQ(t.title, "3");
  EXPECT_EQ(t.open_app, "Otwórz Quorvance");
  EXPECT_EQ(t.scan_now, "Przejrzyj sesje teraz");
  EXPECT_EQ(t.quit, "Zakończ Quorvance");
}

TEST(BackgroundTrayText, NoWorkspace) {
  for (const char* l : {"pl", "en"}) {
    const TrayText t = no_workspace_text(l);
    EXPECT_EQ(t.tooltip, "Quorvance") << l;
    EXPECT_EQ(t.title, std::nullopt) << l;
  }
  const TrayText pl = no_workspace_text("pl");
  EXPECT_EQ(pl.st_scan, "Wybierz folder workspace w aplikacji");
  EXPECT_EQ(pl.st_projects, "Projekty: brak folderu workspace");
  EXPECT_EQ(pl.st_pending, "Nic nie czeka na Twoją decyzję");
  EXPECT_EQ(pl.open_inbox, "Otwórz Inbox");
  const TrayText en = no_workspace_text("en");
  EXPECT_EQ(en.st_curation, "Knowledge curation starts once a folder is chosen");
  EXPECT_EQ(en.st_analysis, "Background analysis starts once a folder is chosen");
  EXPECT_EQ(en.open_today, "Open Today");
}

}  // namespace
}  // namespace qvx::background
