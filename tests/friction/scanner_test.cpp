#include "friction/scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "config.h"
#include "curation/agent_lines.h"
#include "curation/state.h"
#include "event_names.h"
#include "fakes/fake_judging.h"
#include "friction/log.h"
#include "workspace/linked_roots.h"
#include "support/env.h"
#include "support/harness.h"
#include "tray/tray.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::friction {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

constexpr int64_t kDay = 86'400;
constexpr int64_t kStart = 1'800'000'000;

const std::string kLinked = "a1a1a1a1-0000-4000-8000-000000000001";   // repo bound to acme and beta
const std::string kOld = "a1a1a1a1-0000-4000-8000-000000000002";      // 5 days: harvested, not pooled
const std::string kRead = "a1a1a1a1-0000-4000-8000-000000000003";     // digest ledger at its size
const std::string kPlain = "a1a1a1a1-0000-4000-8000-000000000004";    // project without curation
const std::string kAncient = "a1a1a1a1-0000-4000-8000-000000000005";  // 15 days: not listed
const std::string kElsewhere = "a1a1a1a1-0000-4000-8000-000000000006";  // outside every root
const std::string kCodex = "c0dec0de-0000-4000-8000-000000000007";

// A transcript whose only tool call fails, so a harvest finds one signal.
std::string failing_session(const std::string& cwd) {
  const json call = {{"type", "assistant"},
                     {"cwd", cwd},
                     {"message", {{"content", json::array({{{"type", "tool_use"}, {"id", "t1"}, {"name", "Bash"}}})}}}};
  const json result = {
      {"type", "user"},
      {"message",
       {{"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"is_error", true},
                                  {"content", "bash: rg: command not found"}}})}}}};
  return call.dump() + "\n" + result.dump() + "\n";
}

void set_age(const stdfs::path& p, int64_t age_secs) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const time_t t = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count() - age_secs);
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A workspace with projects acme and beta (curation on) and plain (off), a
// repository outside it bound to acme and beta, Claude Code sessions of
// several ages and folders, and one Codex session in beta.
class ScanTree {
 public:
  ScanTree() : h_(std::make_shared<FakeClock>(kStart)) {
    env_.set("CODEX_HOME", (h_.root() / "codex-home").string());
    ws_ = h_.make_workspace();
    for (const char* p : {"acme", "beta"})
      Harness::write(h_.make_project(ws_, p) / "_project.md", "---\nstatus: active\ncuration: on\n---\n");
    h_.make_project(ws_, "plain");
    stdfs::create_directories(repo() / "src");
    stdfs::create_directories(ws_ / "acme" / "notes");
    EXPECT_TRUE(linked_roots::save_roots(ws_, {{repo(), "acme"}, {repo(), "beta"}}).ok());

    claude(kLinked, repo() / "src", kDay);
    claude(kOld, ws_ / "acme" / "notes", 5 * kDay);
    claude(kRead, ws_ / "acme", kDay);
    claude(kPlain, ws_ / "plain", kDay);
    claude(kAncient, ws_ / "acme", 15 * kDay);
    claude(kElsewhere, h_.root() / "elsewhere", kDay);
    claude("a1a1a1a1_0000-4000-8000-000000000008", ws_ / "acme", kDay);
    claude(std::string(129, 'a'), ws_ / "acme", kDay);
    EXPECT_TRUE(curation::ledger_advance(h_.app().state<curation::LedgerLock>(), ws_, "acme", kRead,
                                         stdfs::file_size(claude_path(kRead)))
                    .ok());

    const json meta = {{"timestamp", "2025-12-14T10:20:30.123Z"},
                       {"type", "session_meta"},
                       {"payload", {{"id", kCodex}, {"cwd", (ws_ / "beta").string()}}}};
    Harness::write(codex_path(), meta.dump() + "\n");
  }

  Harness& h() { return h_; }
  const stdfs::path& ws() const { return ws_; }
  stdfs::path repo() const { return h_.root() / "repo"; }
  stdfs::path claude_path(const std::string& sid) const {
    return h_.home() / ".claude" / "projects" / "-some-folder" / (sid + ".jsonl");
  }
  stdfs::path codex_path() const {
    return h_.root() / "codex-home" / "sessions" / "misc" / ("rollout-" + kCodex + ".jsonl");
  }

  void switches(bool log, bool digest) {
    ASSERT_TRUE(h_.update_config([&](AppConfig& c) {
                    c.friction_log = log;
                    c.curation_digest = digest;
                  }).ok());
  }

  std::vector<std::string> pool(const std::string& project) const {
    std::vector<std::string> sids;
    for (const auto& e : curation::pool_read(ws_, project)) sids.push_back(e.sid);
    return sids;
  }

  // sid -> "surface|project" of each log entry.
  std::map<std::string, std::string> logged() const {
    std::map<std::string, std::string> out;
    auto text = fs::read_file(log_path(ws_));
    if (!text) return out;
    for (auto line : text::lines(*text)) {
      if (line.empty()) continue;
      const json e = json::parse(line);
      out[e["sid"].get<std::string>()] = e["surface"].get<std::string>() + "|" + (e["project"].is_null() ? "-" : e["project"].get<std::string>());
    }
    return out;
  }

  std::set<std::string> harvested() const {
    std::set<std::string> out;
    for (const auto& [sid, entry] : load_ledger(ws_)) out.insert(sid);
    return out;
  }

  // Every file below the workspace with its contents.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(ws_))
      if (e.is_regular_file()) out[e.path().lexically_relative(ws_).string()] = Harness::read(e.path());
    return out;
  }

 private:
  void claude(const std::string& sid, const stdfs::path& cwd, int64_t age) {
    Harness::write(claude_path(sid), failing_session(cwd.string()));
    set_age(claude_path(sid), age);
  }

  Harness h_;
  // After the harness, so it is restored first and the harness's own
  // restoring of CODEX_HOME comes last.
  testing::ScopedEnv env_;
  stdfs::path ws_;
};

TEST(SessionScanner, OnePassHarvestsPoolsAndStampsThenFindsNothingNew) {
  ScanTree t;
  ::testing::internal::CaptureStderr();
  scan_pass(t.h().app());
  const std::string log = ::testing::internal::GetCapturedStderr();

  // The linked repository's session counts for its first project; only
  // Claude Code sessions within 14 days and under a root are harvested.
  EXPECT_EQ(t.harvested(), (std::set<std::string>{kLinked, kOld, kRead, kPlain}));
  EXPECT_EQ(t.logged(), (std::map<std::string, std::string>{{kLinked, "external|acme"},
                                                           {kOld, "external|acme"},
                                                           {kRead, "external|acme"},
                                                           {kPlain, "external|plain"}}));
  // Pooled: fresh, curated, and with lines the project's digest has not read.
  EXPECT_EQ(t.pool("acme"), (std::vector<std::string>{kLinked}));
  EXPECT_EQ(t.pool("beta"), (std::vector<std::string>{kLinked, kCodex}));
  EXPECT_FALSE(stdfs::exists(curation::pool_path(t.ws(), "plain")));
  EXPECT_NE(log.find("[friction] skaner: 4 nowych sygnałów tarcia"), std::string::npos) << log;
  EXPECT_EQ(t.h().events_named(event_names::kFrictionChanged).size(), 1u);
  EXPECT_EQ(Harness::read(last_scan_path(t.ws())), std::to_string(kStart));
  EXPECT_EQ(t.h().ok("friction_last_scan"), kStart);

  // Nothing new: no event, no new entries, but the pass is still recorded.
  const auto log_before = Harness::read(log_path(t.ws()));
  t.h().clear_events();
  dynamic_cast<FakeClock&>(t.h().app().clock()).advance_ms(60'000);
  scan_pass(t.h().app());
  EXPECT_TRUE(t.h().events_named(event_names::kFrictionChanged).empty());
  EXPECT_EQ(Harness::read(log_path(t.ws())), log_before);
  EXPECT_EQ(read_last_scan(t.ws()), static_cast<uint64_t>(kStart + 60));
}

TEST(SessionScanner, EachSwitchGovernsItsOwnWork) {
  struct Case {
    bool log, digest;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string("friction_log ") + (c.log ? "on" : "off") + ", curation_digest " + (c.digest ? "on" : "off"));
    ScanTree t;
    t.switches(c.log, c.digest);
    const auto before = t.files();
    scan_pass(t.h().app());

    if (!c.log && !c.digest) {
      EXPECT_EQ(t.files(), before);  // not even last-scan
      continue;
    }
    EXPECT_EQ(stdfs::exists(log_path(t.ws())), c.log);
    EXPECT_EQ(stdfs::exists(ledger_path(t.ws())), c.log);
    const std::vector<std::string> pooled = c.digest ? std::vector<std::string>{kLinked, kCodex} : std::vector<std::string>{};
    EXPECT_EQ(t.pool("beta"), pooled);
    EXPECT_EQ(read_last_scan(t.ws()), static_cast<uint64_t>(kStart));
  }
}

TEST(SessionScanner, FailedHarvestIsLoggedAndThePassGoesOn) {
  ScanTree t;
  t.h().app().state<friction::HarvestLock>().poisoned = true;
  ::testing::internal::CaptureStderr();
  scan_pass(t.h().app());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[friction] " + kLinked + ": scan harvest nieudany: harvest lock poisoned"), std::string::npos)
      << log;
  EXPECT_TRUE(t.h().events_named(event_names::kFrictionChanged).empty());
  EXPECT_EQ(t.pool("acme"), (std::vector<std::string>{kLinked}));
  EXPECT_EQ(read_last_scan(t.ws()), static_cast<uint64_t>(kStart));
}

// (Without HOME the home folder comes from the password database, so a
// test cannot take the home folder away without reaching the real one.)
TEST(SessionScanner, PassWithoutWorkspaceFolderWritesNothing) {
  ScanTree t;
  stdfs::remove_all(t.ws());
  scan_pass(t.h().app());
  EXPECT_FALSE(stdfs::exists(t.ws()));
  EXPECT_FALSE(t.h().app().state<friction::FrictionScan>().scanning);
}

TEST(SessionScanner, ReadsLastScan) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"1800000000", 1'800'000'000},
      {"+42", 42},
      {" \n 17 \r\n", 17},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 0},
      {"-1", 0},
      {"12a", 0},
      {"1 2", 0},
      {"++1", 0},
      {"+", 0},
      {"", 0},
  };
  testing::TempDir ws;
  EXPECT_EQ(read_last_scan(ws.path()), 0u);  // missing
  for (const auto& [text, want] : cases) {
    Harness::write(last_scan_path(ws.path()), text);
    EXPECT_EQ(read_last_scan(ws.path()), want) << '"' << text << '"';
  }
}

TEST(SessionScanner, LastScanCommandBeforeAnyPass) {
  Harness h;
  EXPECT_EQ(h.ok("friction_last_scan"), 0);  // no workspace set at all
  h.make_workspace();
  EXPECT_EQ(h.ok("friction_last_scan"), 0);
}

TEST(SessionScanner, ImmediateScanRunsACurationTickThenTellsTheBackground) {
  Harness h(std::make_shared<FakeClock>(kStart));
  const stdfs::path ws = h.make_workspace();
  // A curated project with nothing pooled: the tick stamps it as due-and-done.
  Harness::write(h.make_project(ws, "quiet") / "_project.md", "---\nstatus: active\ncuration: on\n---\n");
  ASSERT_TRUE(h.update_config([](AppConfig& c) {
                 c.digest_interval_hours = 3;
                 c.background_analysis = BackgroundAnalysis::off;
               }).ok());

  // A pass already running: nothing is started.
  h.app().state<friction::FrictionScan>().scanning = true;
  EXPECT_EQ(h.ok("scan_sessions_now"), false);
  h.app().background().wait_idle();
  EXPECT_TRUE(h.events_named(event_names::kBackgroundChanged).empty());
  h.app().state<friction::FrictionScan>().scanning = false;

  EXPECT_EQ(h.ok("scan_sessions_now"), true);
  h.app().background().wait_idle();
  EXPECT_FALSE(h.app().state<friction::FrictionScan>().scanning);
  EXPECT_EQ(read_last_scan(ws), static_cast<uint64_t>(kStart));
  EXPECT_EQ(curation::read_last_digest(ws).at("quiet"), static_cast<uint64_t>(kStart));
  ASSERT_FALSE(h.events().empty());
  EXPECT_EQ(h.events().back().name, event_names::kBackgroundChanged);

  // The tray's item asks for the same scan.
  h.clear_events();
  stdfs::remove(last_scan_path(ws));
  tray::on_menu_event(h.app(), "scan_now");
  h.app().background().wait_idle();
  EXPECT_EQ(read_last_scan(ws), static_cast<uint64_t>(kStart));
  EXPECT_EQ(h.events_named(event_names::kBackgroundChanged).size(), 1u);
}

// The digest that follows an immediate scan is judged like the curation
// thread's own: a session the service finds not worth it is skipped, so
// the agent is never asked and nothing waits for review.
TEST(SessionScanner, ImmediateScanDigestsAskTheJudgingService) {
  Harness h(std::make_shared<FakeClock>(kStart));
  testing::ScopedEnv env;
  testing::FakeJudgingService judging(h);
  auto& portal = testing::FakePortal::shared();
  portal.on("POST", "/api/v1/decisions",
            testing::PortalAnswer{200, R"({"kind":"session_worth","result":{"worth":0.05},"confidence":0.95,"decisionId":"d1"})"});
  const stdfs::path ws = h.make_workspace();
  Harness::write(h.make_project(ws, "acme") / "_project.md", "---\nstatus: active\ncuration: on\n---\n# Acme\n");
  ASSERT_TRUE(h.update_config([](AppConfig& c) {
                 c.digest_interval_hours = 3;
                 c.friction_log = false;
                 c.curation_digest = true;
               }).ok());

  // A day-old session in acme, with enough said for a digest.
  const std::string sid = "a1a1a1a1-0000-4000-8000-0000000000aa";
  std::string body;
  for (const std::string& said : {"Ustalmy cenę: " + std::string(300, 'x'), "I jeszcze " + std::string(300, 'y')})
    body += json({{"type", "user"}, {"cwd", (ws / "acme").string()}, {"message", {{"role", "user"}, {"content", said}}}})
                .dump() +
            "\n";
  const stdfs::path transcript = h.home() / ".claude" / "projects" / "-acme" / (sid + ".jsonl");
  Harness::write(transcript, body);
  set_age(transcript, kDay);

  // Were it digested, the agent would propose a fact.
  env.set("PATH", testing::kOneshotFakes + ":/usr/bin:/bin");
  env.set("FAKE_CLAUDE_RECORD", (h.root() / "rec").string());
  Harness::write(h.root() / "reply.txt",
                 testing::agent_says({{"journal", "Ustalono cenę."},
                                      {"status_suggestions", json::array()},
                                      {"facts", json::array({{{"statement", "Cena wynosi 10 zł."},
                                                              {"kind", "decision"},
                                                              {"importance", 0.9},
                                                              {"quote", "q"},
                                                              {"sid", sid},
                                                              {"corrects", json::array()}}})}}));
  env.set("FAKE_CLAUDE_STDOUT", (h.root() / "reply.txt").string());
  env.set("FAKE_CLAUDE_EXIT", "0");

  EXPECT_EQ(h.ok("scan_sessions_now"), true);
  h.app().background().wait_idle();

  const auto asked = portal.hits_on("/api/v1/decisions");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].body.find(R"("kind":"session_worth")"), std::string::npos) << asked[0].body;
  EXPECT_FALSE(stdfs::exists(h.root() / "rec" / "stdin.txt"));  // the agent was never run
  EXPECT_TRUE(fs::list_dir(curation::pending_dir(ws)).empty());
  // Not worth a digest: its lines count as read.
  EXPECT_EQ(curation::ledger_offset(ws, "acme", sid), body.size());
  EXPECT_EQ(h.events_named(event_names::kBackgroundChanged).size(), 1u);
}

TEST(SessionScanner, ThreadPassesOnTheAppClockAndStopsPromptly) {
  auto clock = std::make_shared<FakeClock>(kStart);
  Harness h(clock);
  const stdfs::path ws = h.make_workspace();
  std::thread t = spawn_scanner(h.app());
  // The fake clock moves only as the thread sleeps: 120 s before the first
  // pass, then 1800 s after each.
  while (read_last_scan(ws) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  clock->stop();
  t.join();
  const uint64_t last = read_last_scan(ws);
  EXPECT_GE(last, static_cast<uint64_t>(kStart + kScanFirstSecs));
  EXPECT_EQ((last - kStart - kScanFirstSecs) % kScanPauseSecs, 0u) << last;
}

}  // namespace
}  // namespace qvx::friction
