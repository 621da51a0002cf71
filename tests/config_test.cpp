#include "config.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/harness.h"
#include "util/fs.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;

namespace {

const char* kSix = R"("dashboard_url": "https://portal.quorvance.com", "sync_dir": "/s", "sync_interval_secs": 60,
  "autostart": false, "enabled_collection_ids": [3, 4], "setup_complete": true)";

std::string obj(const std::string& extra = "") {
  return "{" + std::string(kSix) + (extra.empty() ? "" : ", " + extra) + "}";
}

// The record get_config gives, with an existing workspace folder of the
// user's choice in it.
json saveable_record(Harness& h) {
  json rec = json::parse(jsonx::compact(h.ok("get_config")));
  stdfs::path ws = h.home() / "Documents" / "ws";
  stdfs::create_directories(ws);
  rec["workspace_root"] = ws.string();
  return rec;
}

}  // namespace

TEST(Config, FileContentsToLoadedRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    std::function<void(const AppConfig&, const platform::Folders&)> check;
  };
  std::vector<Case> cases = {
      {"missing", std::nullopt,
       [](const AppConfig& c, const platform::Folders& f) {
         EXPECT_EQ(c.background_analysis, BackgroundAnalysis::ulvo);
         EXPECT_EQ(c.workspace_root, *f.documents / "quorvance-vemblespace");
         EXPECT_EQ(c.sync_dir, *f.documents / "quorvance");
       }},
      {"broken json", std::string("{not json"),
       [](const AppConfig& c, const platform::Folders&) {
         EXPECT_EQ(c.background_analysis, BackgroundAnalysis::off);
         EXPECT_EQ(c.sync_interval_secs, 300u);
       }},
      {"lacks dashboard_url", std::string(R"({"sync_dir": "/s", "sync_interval_secs": 1, "autostart": true,
        "enabled_collection_ids": [], "setup_complete": false})"),
       [](const AppConfig& c, const platform::Folders&) {
         EXPECT_EQ(c.background_analysis, BackgroundAnalysis::off);
         EXPECT_EQ(c.sync_dir.string(), std::string(AppConfig::defaults(platform::Folders::from_environment()).sync_dir));
       }},
      {"wrong type elsewhere", obj(R"("memory_distill": "yes")"),
       [](const AppConfig& c, const platform::Folders&) { EXPECT_EQ(c.background_analysis, BackgroundAnalysis::off); }},
      {"six keys only", obj(),
       [](const AppConfig& c, const platform::Folders& f) {
         EXPECT_EQ(c.sync_dir, "/s");
         EXPECT_EQ(c.enabled_collection_ids, (std::vector<uint32_t>{3, 4}));
         EXPECT_EQ(c.workspace_root, config::default_workspace_root(f));
         EXPECT_TRUE(c.memory_distill && c.friction_log && c.curation_digest);
         EXPECT_EQ(c.digest_interval_hours, 24u);
         EXPECT_EQ(c.background_analysis, BackgroundAnalysis::ulvo);
       }},
      {"six keys, digest off", obj(R"("curation_digest": false)"),
       [](const AppConfig& c, const platform::Folders&) { EXPECT_EQ(c.background_analysis, BackgroundAnalysis::off); }},
      {"analysis agent with blanks", obj(R"("background_analysis": "  agent ")"),
       [](const AppConfig& c, const platform::Folders&) { EXPECT_EQ(c.background_analysis, BackgroundAnalysis::agent); }},
      {"analysis Agent", obj(R"("background_analysis": "Agent")"),
       [](const AppConfig& c, const platform::Folders&) { EXPECT_EQ(c.background_analysis, BackgroundAnalysis::off); }},
      {"analysis number", obj(R"("background_analysis": 1)"),
       [](const AppConfig& c, const platform::Folders&) { EXPECT_EQ(c.background_analysis, BackgroundAnalysis::off); }},
      {"analysis null derives", obj(R"("background_analysis": null, "curation_digest": true)"),
       [](const AppConfig& c, const platform::Folders&) { EXPECT_EQ(c.background_analysis, BackgroundAnalysis::ulvo); }},
      {"array form", std::string(R"(["https://app.quorvance.com///", "/s", 5, true, [], false, "/w", 7])"),
       [](const AppConfig& c, const platform::Folders&) {
         EXPECT_EQ(c.dashboard_url, "https://app.quorvance.com");
         EXPECT_EQ(c.workspace_root, "/w");
         EXPECT_EQ(c.selected_team_id, 7);
       }},
      {"array too long", std::string(R"(["a","/s",5,true,[],false,"/w",null,true,true,true,24,false,null,null,false,false,null,1])"),
       [](const AppConfig& c, const platform::Folders&) { EXPECT_EQ(c.background_analysis, BackgroundAnalysis::off); }},
      {"address with path", std::string(R"({"dashboard_url": "https://app.quorvance.com/x", "sync_dir": "/s",
        "sync_interval_secs": 1, "autostart": true, "enabled_collection_ids": [], "setup_complete": false})"),
       [](const AppConfig& c, const platform::Folders&) { EXPECT_EQ(c.dashboard_url, config::default_portal_address()); }},
      {"address upper case", std::string(R"({"dashboard_url": "https://APP.quorvance.com", "sync_dir": "/s",
        "sync_interval_secs": 1, "autostart": true, "enabled_collection_ids": [], "setup_complete": false})"),
       [](const AppConfig& c, const platform::Folders&) { EXPECT_EQ(c.dashboard_url, config::default_portal_address()); }},
      {"id out of u32 range", obj().replace(obj().find("[3, 4]"), 6, "[4294967296]"),
       [](const AppConfig& c, const platform::Folders&) { EXPECT_EQ(c.background_analysis, BackgroundAnalysis::off); }},
      {"duplicate key", obj(R"("autostart": true)"),
       [](const AppConfig& c, const platform::Folders&) { EXPECT_EQ(c.background_analysis, BackgroundAnalysis::off); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.file) Harness::write(h.config_file(), *c.file);
    c.check(AppConfig::load(h.app().folders()), h.app().folders());
  }
}

TEST(Config, DefaultSaveLayoutAndRoundTrip) {
  Harness h;
  const auto& f = h.app().folders();
  AppConfig c = AppConfig::defaults(f);
  ASSERT_TRUE(c.save(f).ok());
  std::string docs = f.documents->string();
  std::string want = "{\n"
                     "  \"dashboard_url\": \"https://portal.quorvance.com\",\n"
                     "  \"sync_dir\": \"" + docs + "/quorvance\",\n"
                     "  \"sync_interval_secs\": 300,\n"
                     "  \"autostart\": true,\n"
                     "  \"enabled_collection_ids\": [],\n"
                     "  \"setup_complete\": false,\n"
                     "  \"workspace_root\": \"" + docs + "/quorvance-vemblespace\",\n"
                     "  \"selected_team_id\": null,\n"
                     "  \"memory_distill\": true,\n"
                     "  \"friction_log\": true,\n"
                     "  \"curation_digest\": true,\n"
                     "  \"digest_interval_hours\": 24,\n"
                     "  \"vemble_sync_enabled\": false,\n"
                     "  \"backend_profile\": null,\n"
                     "  \"background_analysis\": \"ulvo\",\n"
                     "  \"ulvo_notice_seen\": false,\n"
                     "  \"ulvo_notice_shown\": false,\n"
                     "  \"ui_locale\": null\n"
                     "}";
  EXPECT_EQ(Harness::read(h.config_file()), want);
  c.enabled_collection_ids = {1, 2};
  ASSERT_TRUE(c.save(f).ok());
  EXPECT_NE(Harness::read(h.config_file()).find("\"enabled_collection_ids\": [\n    1,\n    2\n  ],"),
            std::string::npos);
  // Unknown keys are ignored on load and not written back.
  std::string text = Harness::read(h.config_file());
  Harness::write(h.config_file(), text.insert(1, "\n  \"extra\": 1,"));
  ASSERT_TRUE(AppConfig::load(f).save(f).ok());
  EXPECT_EQ(Harness::read(h.config_file()).find("extra"), std::string::npos);
}

TEST(Config, InvalidFileIsKeptAsideBeforeTheFirstSave) {
  Harness h;
  Harness::write(h.config_file(), "{\"dashboard_url\": 5");
  AppConfig c = AppConfig::load(h.app().folders());
  EXPECT_EQ(c.background_analysis, BackgroundAnalysis::off);
  ASSERT_TRUE(c.save(h.app().folders()).ok());
  int kept = 0;
  for (auto& e : stdfs::directory_iterator(h.config_file().parent_path())) {
    std::string n = e.path().filename().string();
    if (n.rfind("config.json.bad-", 0) == 0) {
      ++kept;
      EXPECT_EQ(Harness::read(e.path()), "{\"dashboard_url\": 5");
    }
  }
  EXPECT_EQ(kept, 1);
  // A valid file is simply replaced.
  ASSERT_TRUE(c.save(h.app().folders()).ok());
  EXPECT_TRUE(AppConfig::load(h.app().folders()).background_analysis == BackgroundAnalysis::off);
}

TEST(Config, ConcurrentUpdatesKeepEveryChange) {
  Harness h;
  const auto& f = h.app().folders();
  std::vector<std::thread> ths;
  for (uint32_t i = 0; i < 8; ++i)
    ths.emplace_back([&, i] {
      for (uint32_t k = 0; k < 5; ++k)
        ASSERT_TRUE(config::update(h.app().settings_lock().mu, f, [&](AppConfig& c) {
                      c.enabled_collection_ids.push_back(i * 10 + k);
                    }).ok());
    });
  for (auto& t : ths) t.join();
  EXPECT_EQ(AppConfig::load(f).enabled_collection_ids.size(), 40u);
}

TEST(Config, PortalAllowListIsSecureOriginsOnly) {
  const auto& list = config::portal_addresses();
  ASSERT_GE(list.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const std::string& a = list[i];
    EXPECT_EQ(a.rfind("https://", 0), 0u) << a;
    EXPECT_EQ(a.find('/', 8), std::string::npos) << a;  // no path, no trailing slash
  }
  // Only a test build may carry a fifth, loopback entry.
#ifndef QVX_TEST_PORTAL
  EXPECT_EQ(list.size(), 4u);
#endif
  EXPECT_EQ(config::allowed_portal_address(list[2] + "///"), list[2]);
  EXPECT_FALSE(config::allowed_portal_address("http://portal.quorvance.com").has_value());
}

TEST(Config, SaveConfigCommand) {
  Harness h;
  json rec = saveable_record(h);
  rec["dashboard_url"] = "https://app.quorvance.com/";  // stored unchanged, normalised on load
  EXPECT_TRUE(h.ok("save_config", {{"config", rec}}).is_null());
  EXPECT_NE(Harness::read(h.config_file()).find("\"https://app.quorvance.com/\""), std::string::npos);
  EXPECT_EQ(h.ok("get_config")["dashboard_url"], "https://app.quorvance.com");
  EXPECT_TRUE(h.events().empty());

  // Refusals leave the file as it was.
  std::string before = Harness::read(h.config_file());
  struct Case {
    std::string root;
    std::string error_prefix;
  } refusals[] = {
      {(h.home() / "nope").string(), "not_a_folder"},
      {"/", "workspace_too_broad"},
      {h.home().string(), "workspace_too_broad"},
      {h.home().string() + "/", "workspace_too_broad"},
  };
  for (const auto& r : refusals) {
    json bad = rec;
    bad["workspace_root"] = r.root;
    EXPECT_EQ(h.fail("save_config", {{"config", bad}}).rfind(r.error_prefix, 0), 0u) << r.root;
  }
  json missing = rec;
  missing.erase("sync_dir");
  EXPECT_EQ(h.fail("save_config", {{"config", missing}}),
            "invalid args `config` for command `save_config`: missing field `sync_dir`");
  EXPECT_EQ(h.fail("save_config", {{"config", 5}}),
            "invalid args `config` for command `save_config`: invalid type: integer `5`, expected struct AppConfig");
  EXPECT_EQ(Harness::read(h.config_file()), before);
}

// The sync-settings window sends back the very record get_config gave it,
// before any workspace exists and after the chosen one went away.
TEST(Config, SaveConfigKeepsAWorkspaceNotCreatedYet) {
  Harness h;
  const stdfs::path def = config::default_workspace_root(h.app().folders());
  ASSERT_FALSE(stdfs::exists(def));
  json rec = json::parse(jsonx::compact(h.ok("get_config")));
  ASSERT_EQ(rec["workspace_root"], def.string());
  rec["sync_interval_secs"] = 900;
  EXPECT_TRUE(h.ok("save_config", {{"config", rec}}).is_null());
  EXPECT_EQ(json::parse(jsonx::compact(h.ok("get_config"))), rec);
  EXPECT_FALSE(stdfs::exists(def));  // saving creates no workspace

  // No workspace key at all: the reader's default, the same folder.
  json without = rec;
  without.erase("workspace_root");
  EXPECT_TRUE(h.ok("save_config", {{"config", without}}).is_null());
  EXPECT_EQ(h.ok("get_config")["workspace_root"], def.string());

  // A chosen workspace that was removed stays in the record it came in.
  stdfs::path ws = h.make_workspace("gone");
  stdfs::remove_all(ws);
  rec = json::parse(jsonx::compact(h.ok("get_config")));
  EXPECT_TRUE(h.ok("save_config", {{"config", rec}}).is_null());
  EXPECT_EQ(h.ok("get_config")["workspace_root"], ws.string());
  // The default is still accepted beside it; another missing folder is not.
  rec["workspace_root"] = def.string();
  EXPECT_TRUE(h.ok("save_config", {{"config", rec}}).is_null());
  rec["workspace_root"] = ws.string();
  EXPECT_EQ(h.fail("save_config", {{"config", rec}}), "not_a_folder");

  // "/" or the home folder stay refused even as the loaded value of a file
  // edited by hand.
  for (const std::string root : {std::string("/"), h.home().string()}) {
    ASSERT_TRUE(h.update_config([&](AppConfig& c) { c.workspace_root = root; }));
    rec = json::parse(jsonx::compact(h.ok("get_config")));
    EXPECT_EQ(h.fail("save_config", {{"config", rec}}).rfind("workspace_too_broad", 0), 0u) << root;
  }
}

// A page that sends no background-analysis choice (null) must not pin the
// mode: the file keeps null and every load derives it from curation_digest.
TEST(Config, SaveConfigKeepsAnalysisAsSent) {
  Harness h;
  json rec = saveable_record(h);
  struct Case {
    bool digest;
    json sent;
    const char* in_file;
    const char* loaded;
  } cases[] = {
      {true, nullptr, "null", "ulvo"},    {false, nullptr, "null", "off"},
      {false, "ulvo", "\"ulvo\"", "ulvo"}, {true, "off", "\"off\"", "off"},
      {false, " agent ", "\"agent\"", "agent"},
  };
  for (const auto& c : cases) {
    rec["curation_digest"] = c.digest;
    rec["background_analysis"] = c.sent;
    SCOPED_TRACE(c.sent.dump() + (c.digest ? " digest on" : " digest off"));
    ASSERT_TRUE(h.ok("save_config", {{"config", rec}}).is_null());
    EXPECT_NE(Harness::read(h.config_file()).find(std::string("\"background_analysis\": ") + c.in_file),
              std::string::npos);
    EXPECT_EQ(h.ok("get_config")["background_analysis"], c.loaded);
  }
}

}  // namespace qvx
