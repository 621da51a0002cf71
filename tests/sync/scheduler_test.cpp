// The knowledge sync pass against the fake portal, through the harness: a
// signed-in user with a workspace, the application on a fake clock.
#include "sync/scheduler.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "knowledge_pages/pages.h"
#include "support/harness.h"
#include "sync/client/client.h"
#include "tray/tray.h"
#include "util/fs.h"
#include "util/json.h"

namespace qvx::sync::scheduler {
namespace {

namespace stdfs = std::filesystem;
using testing::FakePortal;
using testing::Harness;
using testing::PortalAnswer;

// Start of the fake clock in Unix seconds. The retry tests measure waiting as an offset from this
// value.
constexpr int64_t kStart = 1'700'000'000;
const std::string kManifest = "/api/v1/sync/manifest";
// The 5 in this path and the two below is the id that manifest() gives to Docs; the two have to
// change together.
const std::string kCards = "/api/v1/sync/collections/5/cards";
const std::string kSources = "/api/v1/sync/collections/5/sources";
const std::string kPages = "/api/v1/desktop/collections/5/pages";

// Team "Zespół" (3) holds Docs (5, enabled) and Other (6, not enabled); team
// "Idle" (4) holds nothing enabled.
std::string manifest(const json& docs_last_modified = "v1") {
  json docs = {{"id", 5}, {"name", "Docs"}, {"callbackId", "cb"}, {"cardCount", 3}, {"status", "active"}};
  // A null argument leaves the key out instead of sending null. The value works as a version mark:
  // a pass that sees the same mark again does not download the collection.
  if (!docs_last_modified.is_null()) docs["lastModified"] = docs_last_modified;
  json other = {{"id", 6}, {"name", "Other"}, {"callbackId", "cb6"}, {"cardCount", 1}, {"status", "active"}};
  json idle = {{"id", 9}, {"name", "Idle"}, {"callbackId", "cb9"}, {"cardCount", 0}, {"status", "active"}};
  return json{{"teams",
               {{{"id", 3}, {"name", "Zespół"}, {"slug", "zespol"}, {"collections", {docs, other}}},
                {{"id", 4}, {"name", "Idle"}, {"slug", "idle"}, {"collections", {idle}}}}}}
      .dump();
}

// The total is given separately and is not derived from the ids, because it covers the whole
// collection. The default of 3 fits the two pages of two cards and one card that serve_two_pages()
// sets up.
std::string cards_page(std::vector<std::string> ids, bool more, uint32_t page_no = 1, uint32_t total = 3) {
  json cards = json::array();
  for (auto& id : ids)
    cards.push_back({{"knowledgeId", id}, {"title", "T " + id}, {"knowledgeType", "fact"}, {"statement", "S " + id},
                     {"importanceScore", 0.5}, {"confidenceScore", 0.9}, {"governed", false},
                     {"updatedAt", "2026-01-02T00:00:00Z"}, {"createdAt", "2026-01-01T00:00:00Z"}});
  return json{{"cards", cards},
              {"collection", {{"id", 5}, {"name", "Docs"}, {"callbackId", "cb"}}},
              {"pagination", {{"page", page_no}, {"limit", 500}, {"totalCount", total}, {"hasNextPage", more}}}}
      .dump();
}

const char* kNoSources = R"({"sources":[]})";

// Each test begins signed in, set up and with one usable collection enabled, so a pass would run.
// Tests then spoil one condition or change the portal's answers.
class SyncPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The portal is shared by the tests, so answers and recorded requests left by an earlier test
    // have to be dropped first.
    portal().reset();
    ws = h.make_workspace();
    ASSERT_TRUE(h.update_config([&](AppConfig& c) {
                  c.dashboard_url = portal().url();
                  c.enabled_collection_ids = {5, 77};  // 77: in no team, ignored
                  c.setup_complete = true;
                }).ok());
    ASSERT_TRUE(auth::store_token("tok").ok());
    // Shortened so that a request which hangs fails the test within seconds. The limit still has
    // to stay well above the 300 ms delay that the tray test adds to the manifest.
    http::Options quick = client::default_options();
    quick.total_timeout = std::chrono::milliseconds(3000);
    quick.connect_timeout = std::chrono::milliseconds(1000);
    h.app().state<sync::client::ClientOptions>().http = quick;
  }
  FakePortal& portal() { return FakePortal::shared(); }
  // The pages are told apart by the query, so asking for page 1 twice would yield "a" and "b"
  // again and never "c".
  void serve_two_pages() {
    portal().on("GET", kManifest, PortalAnswer{200, manifest()});
    portal().on_query("GET", kCards, {{"page", "1"}}, PortalAnswer{200, cards_page({"a", "b"}, true, 1)});
    portal().on_query("GET", kCards, {{"page", "2"}}, PortalAnswer{200, cards_page({"c"}, false, 2)});
    portal().on("GET", kSources, PortalAnswer{200, kNoSources});
  }
  // trigger_sync with the pass's log.
  std::string pass() {
    ::testing::internal::CaptureStderr();
    // The command answers success with null whether the pass finished, failed or was skipped. What
    // really happened shows only in the log, the events and the status.
    auto r = h.call("trigger_sync");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    return log;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& e : h.events()) out.push_back(e.name);
    return out;
  }
  ordered_json status() { return h.ok("get_sync_status"); }
  stdfs::path team() const { return ws / ".quorvance" / "knowledge" / "Zespół"; }

  // Must be declared before the harness: members are initialised in order of declaration, and the
  // harness takes this clock.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStart);
  Harness h{clock};
  stdfs::path ws;
};

TEST_F(SyncPassTest, APassOfTwoCardPagesFillsTheTreeAndReportsEachStep) {
  serve_two_pages();
  const std::string log = pass();

  EXPECT_EQ(event_names(), (std::vector<std::string>{"sync-started", "sync-collection-done", "sync-complete"}));
  // The count of 3 is the sum over both pages, two cards and then one.
  EXPECT_EQ(*h.events_named("sync-collection-done")[0].payload,
            (json{{"name", "Docs"}, {"cardsSynced", 3}, {"cardsDeleted", 0}}));
  const auto st = status();
  EXPECT_EQ(st["isSyncing"], false);
  EXPECT_TRUE(st["lastError"].is_null());
  ASSERT_TRUE(st["lastSync"].is_string());
  // The event carries the very time that the status reports, not a second reading of the clock.
  EXPECT_EQ(*h.events_named("sync-complete")[0].payload, json(st["lastSync"].get<std::string>()));
  // The fraction may be missing or have exactly 3, 6 or 9 digits, and the offset is written as
  // +00:00, not as "Z".
  EXPECT_TRUE(std::regex_match(st["lastSync"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << st["lastSync"];

  // The manifest goes without a team; each card page once, in order.
  auto m = portal().hits_on(kManifest);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].header("authorization"), "Bearer tok");
  EXPECT_FALSE(m[0].has_header("x-team-id"));
  auto cards = portal().hits_on(kCards);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].query.find("page")->second, "1");
  EXPECT_EQ(cards[1].query.find("page")->second, "2");
  // A collection that is not enabled is left out before any card request, not filtered afterwards.
  EXPECT_TRUE(portal().hits_on("/api/v1/sync/collections/6/cards").empty());

  // The team with an enabled collection gets its folder and .config; the
  // other team, the disabled collection and the unknown id get nothing.
  auto team_config = jsonx::parse(*fs::read_file(team() / ".config"));
  ASSERT_TRUE(team_config.ok());
  // The whole object is compared, so an additional key in the file would fail the test as well.
  EXPECT_EQ(*team_config, (json{{"dashboardUrl", portal().url()}, {"id", 3}, {"name", "Zespół"}, {"slug", "zespol"}}));
  for (auto f : {"a.md", "b.md", "c.md", "_index.md", ".sync-state.json"}) EXPECT_TRUE(stdfs::exists(team() / "Docs" / f)) << f;
  EXPECT_FALSE(stdfs::exists(team() / "Other"));
  EXPECT_FALSE(stdfs::exists(team().parent_path() / "Idle"));
  EXPECT_FALSE(stdfs::exists(knowledge_pages::pages_dir(ws)));  // no portal profile: no pages step

  for (auto line : {"[sync] Starting sync...\n", "[sync] Token found in keychain\n", "[sync] Enabled collections: [5, 77]\n",
                    "[sync] Manifest: 2 teams\n", "[sync]   Team 'Zespół': 2 collections\n",
                    "[sync]   Team 'Idle': 1 collections\n", "[sync] Skipping collection 'Other' (id=6, not enabled)\n",
                    "[sync] Syncing collection 'Docs' (id=5, 3 cards)...\n",
                    "[sync] Collection 'Docs': 3 cards synced, 0 deleted\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_NE(log.find("[sync] Fetching manifest from " + portal().url() + "...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[sync] Sync complete at " + st["lastSync"].get<std::string>() + "\n"), std::string::npos);
  // The stored token is "tok" and must not reach the log. The search is case-sensitive, so the
  // line "Token found in keychain" does not trip it.
  EXPECT_EQ(log.find("tok"), std::string::npos) << log;
  EXPECT_EQ(log.find("collection 'Idle'"), std::string::npos) << log;  // a team without enabled ones is passed over

  // Unchanged on the server: only the manifest is asked, and the
  // collection still reports 0 and 0.
  portal().reset();
  // The mark is still "v1", and no cards route is set up after the reset, so a needless download
  // would show as an extra request.
  portal().on("GET", kManifest, PortalAnswer{200, manifest()});
  h.clear_events();
  pass();
  EXPECT_EQ(portal().hits().size(), 1u);
  EXPECT_EQ(*h.events_named("sync-collection-done")[0].payload,
            (json{{"name", "Docs"}, {"cardsSynced", 0}, {"cardsDeleted", 0}}));
}

TEST_F(SyncPassTest, ChangesReachTheFilesButEmptyServerAnswersNeverWipeThem) {
  serve_two_pages();
  pass();

  // A card gone from the server takes its file with it.
  portal().reset();
  // Each round needs a new mark, because with the old one the pass would stop at the manifest and
  // the cards would not be compared.
  portal().on("GET", kManifest, PortalAnswer{200, manifest("v2")});
  portal().on("GET", kCards, PortalAnswer{200, cards_page({"a", "b"}, false, 1, 2)});
  portal().on("GET", kSources, PortalAnswer{200, kNoSources});
  h.clear_events();
  pass();
  // Both cards still on the server count as synced although their content is unchanged; c.md is
  // the one deletion.
  EXPECT_EQ(*h.events_named("sync-collection-done")[0].payload,
            (json{{"name", "Docs"}, {"cardsSynced", 2}, {"cardsDeleted", 1}}));
  EXPECT_FALSE(stdfs::exists(team() / "Docs" / "c.md"));

  // A server answering no cards at all is taken for a fault: the pass
  // completes and the cards stay.
  portal().reset();
  portal().on("GET", kManifest, PortalAnswer{200, manifest("v3")});
  portal().on("GET", kCards, PortalAnswer{200, cards_page({}, false, 1, 0)});
  portal().on("GET", kSources, PortalAnswer{200, kNoSources});
  h.clear_events();
  pass();
  EXPECT_EQ(event_names(), (std::vector<std::string>{"sync-started", "sync-collection-done", "sync-complete"}));
  EXPECT_EQ(h.events_named("sync-collection-done")[0].payload->at("cardsDeleted"), 0);
  EXPECT_TRUE(stdfs::exists(team() / "Docs" / "a.md"));
  EXPECT_TRUE(stdfs::exists(team() / "Docs" / "b.md"));
}

TEST_F(SyncPassTest, AFailedManifestEndsThePassAndKeepsTheLastSync) {
  // The log field is the text that must occur in the log and may be only the start of a line.
  // Where the exact error text is not fixed, last_error is empty and the status is compared with
  // the event instead.
  struct Case {
    PortalAnswer answer;
    std::string event;
    std::optional<std::string> last_error;  // none: the event's payload
    std::string log;
  } cases[] = {
      {{401, "{}"}, "auth-expired", "Token expired", "[sync] Unauthorized — token expired\n"},
      {{429, "{}"}, "sync-error", "RateLimited", "[sync] Manifest error: RateLimited\n"},
      {{500, "{}"}, "sync-error", std::nullopt, "[sync] Manifest error: API error: 500"},
      {{200, R"({"teams":"none"})"}, "sync-error", std::nullopt, "[sync] Manifest error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    {
      // The sync state is guarded by this mutex. The braces release it before pass() starts, which
      // would otherwise run while this thread still holds the lock.
      std::lock_guard<std::mutex> lock(h.app().state<SyncState>().mu);
      h.app().state<SyncState>().last_sync = "2026-01-01T00:00:00+00:00";
    }
    portal().reset();
    portal().on("GET", kManifest, c.answer);
    h.clear_events();
    const std::string log = pass();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(event_names(), (std::vector<std::string>{"sync-started", c.event}));
    const auto st = status();
    EXPECT_EQ(st["isSyncing"], false);
    // A failed pass leaves the time of the last good one standing, so the user still sees how old
    // the data is.
    EXPECT_EQ(st["lastSync"], "2026-01-01T00:00:00+00:00");
    ASSERT_TRUE(st["lastError"].is_string());
    if (c.last_error) {
      EXPECT_EQ(st["lastError"], *c.last_error);
    }
    if (c.event == "sync-error") {
      EXPECT_EQ(*h.events_named("sync-error")[0].payload, json(st["lastError"].get<std::string>()));
    } else {
      // This event has no payload; its text is found only in lastError.
      EXPECT_FALSE(h.events_named("auth-expired")[0].payload.has_value());
    }
    // Nothing is created on disk until a manifest has been read successfully.
    EXPECT_FALSE(stdfs::exists(ws / ".quorvance" / "knowledge"));
  }

  // The next pass clears the error when it begins.
  serve_two_pages();
  pass();
  EXPECT_TRUE(status()["lastError"].is_null());
}

// A failure inside one collection is handled apart from a failed manifest: the collection gets one
// more attempt, and the pass goes on to its end either way.
TEST_F(SyncPassTest, AFailedCollectionIsRetriedOnceThirtySecondsLater) {
  // Fails once, then succeeds: one event, the success.
  portal().on("GET", kManifest, PortalAnswer{200, manifest()});
  // A list of answers is used up in order, so the first attempt gets the 500 and the retry gets
  // the card.
  portal().on("GET", kCards, std::vector<PortalAnswer>{{500, "{}"}, {200, cards_page({"a"}, false, 1, 1)}});
  portal().on("GET", kSources, PortalAnswer{200, kNoSources});
  std::string log = pass();
  EXPECT_NE(log.find("[sync] First attempt failed for 'Docs': API error: 500"), std::string::npos) << log;
  EXPECT_NE(log.find(", retrying in 30s...\n"), std::string::npos) << log;
  // The 30 seconds pass on the fake clock, which shows that the wait goes through it and costs the
  // test no real time.
  EXPECT_EQ(clock->now_unix(), kStart + 30);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"sync-started", "sync-collection-done", "sync-complete"}));
  EXPECT_EQ(portal().hits_on(kCards).size(), 2u);

  // A 401 on the cards is no sign-in matter: twice, 30 s apart, then the
  // collection's error, and the pass completes without an error of its own.
  portal().reset();
  portal().on("GET", kManifest, PortalAnswer{200, manifest("v2")});
  // A single answer is served again for every request, so both attempts fail alike.
  portal().on("GET", kCards, PortalAnswer{401, "{}"});
  h.clear_events();
  log = pass();
  // Thirty seconds from the first pass plus thirty from this one. A second retry would have moved
  // the clock to kStart + 90.
  EXPECT_EQ(clock->now_unix(), kStart + 60);
  EXPECT_EQ(portal().hits_on(kCards).size(), 2u);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"sync-started", "sync-error", "sync-complete"}));
  // The collection's name is put before the error. A 401 on the manifest raises auth-expired, but
  // here it is an ordinary collection error.
  EXPECT_EQ(*h.events_named("sync-error")[0].payload, json("Docs: Unauthorized"));
  EXPECT_NE(log.find("[sync] Collection 'Docs' failed: Unauthorized\n"), std::string::npos) << log;
  // The failure of one collection is reported by its event alone and does not become the error of
  // the pass.
  EXPECT_TRUE(status()["lastError"].is_null());
}

TEST_F(SyncPassTest, APassThatCannotStartSendsNothing) {
  // Each case starts from a state in which a pass could run, and arrange spoils a single
  // condition. A token made of blanks counts as no token.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string log;
  } cases[] = {
      {"no token", [] { ASSERT_TRUE(auth::store_token("  ").ok()); }, "[sync] No token in keychain, skipping\n"},
      {"setup", [&] { ASSERT_TRUE(h.update_config([](AppConfig& c) { c.setup_complete = false; }).ok()); },
       "[sync] Setup not complete, skipping\n"},
      {"running",
       [&] {
         // This case has to stay last: the loop restores the token and the setup flag but does not
         // clear is_syncing, so later cases would be skipped for the wrong reason.
         std::lock_guard<std::mutex> lock(h.app().state<SyncState>().mu);
         h.app().state<SyncState>().is_syncing = true;
       },
       "[sync] Already syncing, skipping\n"},
  };
  // With a valid manifest on offer, a pass that started by mistake would get through and leave
  // requests and events behind.
  portal().on("GET", kManifest, PortalAnswer{200, manifest()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case may have spoiled before the next condition is arranged.
    ASSERT_TRUE(auth::store_token("tok").ok());
    ASSERT_TRUE(h.update_config([](AppConfig& cfg) { cfg.setup_complete = true; }).ok());
    c.arrange();
    h.clear_events();
    const std::string log = pass();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_TRUE(h.events().empty());
    EXPECT_TRUE(portal().hits().empty());
    // A skipped pass is neither a success nor a failure, so both status fields stay null.
    EXPECT_TRUE(status()["lastSync"].is_null());
    EXPECT_TRUE(status()["lastError"].is_null());
  }
  EXPECT_EQ(status()["isSyncing"], true);  // the running pass's flag is not ours to clear
}

// The tray runs its pass on the blocking pool while the command is called from the test thread, so
// two passes really do compete for the flag.
TEST_F(SyncPassTest, TheTrayStartsAPassAndASecondPassMeanwhileIsSkipped) {
  serve_two_pages();
  PortalAnswer slow{200, manifest()};
  // Keeps the first pass waiting for its manifest long enough for the second call to find it
  // running.
  slow.delay_ms = 300;
  portal().on("GET", kManifest, slow);

  ::testing::internal::CaptureStderr();
  tray::on_menu_event(h.app(), "sync_now");  // returns at once
  // The flag is written by another thread, so it is read under the same mutex.
  auto running = [&] {
    std::lock_guard<std::mutex> lock(h.app().state<SyncState>().mu);
    return h.app().state<SyncState>().is_syncing;
  };
  // Polls until the background pass has raised its flag, for about two seconds at most. Calling
  // trigger_sync earlier could let that call become the running pass.
  for (int i = 0; i < 400 && !running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(running());
  auto r = h.call("trigger_sync");
  // Waits for the tray's pass to end. Without it the log could be cut short, and the events and
  // files checked below might not exist yet.
  h.app().blocking_pool().drain();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.ok);
  EXPECT_NE(log.find("[sync] Already syncing, skipping\n"), std::string::npos) << log;
  EXPECT_EQ(h.events_named("sync-started").size(), 1u);
  EXPECT_EQ(h.events_named("sync-complete").size(), 1u);
  // The skipped call gives way before it sends anything, so the manifest is requested once.
  EXPECT_EQ(portal().hits_on(kManifest).size(), 1u);
  EXPECT_TRUE(stdfs::exists(team() / "Docs" / "c.md"));
}

TEST_F(SyncPassTest, PagesFollowTheCollectionOnAPortalAtMostEveryNineHundredSeconds) {
  // The pages step depends on this profile; without it the first test finds no pages folder after
  // its pass.
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.backend_profile = "portal"; }).ok());
  serve_two_pages();
  portal().on("GET", kPages,
              PortalAnswer{200, R"({"collection":{"id":5,"name":"Docs"},"pages":[{"id":1,"number":1,"title":"Jeden","slug":"jeden"}]})"});
  std::string log = pass();
  EXPECT_NE(log.find("[sync]   pages: 1 written, 0 unchanged, 0 removed\n"), std::string::npos) << log;
  auto hits = portal().hits_on(kPages);
  ASSERT_EQ(hits.size(), 1u);
  // The pages request names the team that owns the collection, while the manifest request is sent
  // without a team.
  EXPECT_EQ(hits[0].header("x-team-id"), "3");
  EXPECT_TRUE(stdfs::exists(knowledge_pages::pages_dir(ws) / "jeden.md"));

  // After 899 seconds the interval has not run out, so this pass leaves the pages alone.
  clock->advance_ms(899'000);
  pass();
  EXPECT_EQ(portal().hits_on(kPages).size(), 1u);
  // One more second makes exactly 900, and that is already enough for a new request: the limit
  // itself counts as due.
  clock->advance_ms(1'000);
  pass();
  EXPECT_EQ(portal().hits_on(kPages).size(), 2u);

  // A server without the pages route: silent, and the pass completes.
  clock->advance_ms(900'000);
  portal().on("GET", kPages, PortalAnswer{404, ""});
  h.clear_events();
  log = pass();
  EXPECT_EQ(log.find("pages:"), std::string::npos) << log;
  EXPECT_EQ(h.events_named("sync-complete").size(), 1u);
  // The third request proves that the silence came from handling the 404 and not from the
  // interval.
  EXPECT_EQ(portal().hits_on(kPages).size(), 3u);
}

TEST_F(SyncPassTest, FetchManifestAnswersTheManifestOrNotSignedIn) {
  portal().on("GET", kManifest, PortalAnswer{200, manifest(nullptr)});
  auto m = h.ok("fetch_manifest");
  EXPECT_EQ(m["teams"][0]["collections"][0]["id"], 5);
  // The portal's answer has no lastModified key at all, yet the command's answer includes it with
  // null, so a caller can rely on the key being there.
  ASSERT_TRUE(m["teams"][0]["collections"][0].contains("lastModified"));
  EXPECT_TRUE(m["teams"][0]["collections"][0]["lastModified"].is_null());
  EXPECT_FALSE(portal().hits_on(kManifest)[0].has_header("x-team-id"));

  portal().on("GET", kManifest, PortalAnswer{429, "{}"});
  EXPECT_EQ(h.fail("fetch_manifest"), "RateLimited");
  // The route still answers 429, so getting not_signed_in shows that the missing token is what
  // decides the result.
  ASSERT_TRUE(auth::store_token("").ok());
  EXPECT_EQ(h.fail("fetch_manifest"), "not_signed_in");
}

// A team without collections never matches, and neither does an empty list of enabled ids. The
// match on 8 is with the second collection, so the search must not stop at the first.
TEST(TeamHasEnabledCollections, MatchesById) {
  TeamWithCollections team;
  EXPECT_FALSE(team_has_enabled_collections(team, {1}));
  team.collections.resize(2);
  team.collections[0].id = 4;
  team.collections[1].id = 8;
  EXPECT_TRUE(team_has_enabled_collections(team, {8}));
  EXPECT_FALSE(team_has_enabled_collections(team, {}));
  EXPECT_FALSE(team_has_enabled_collections(team, {5, 9}));
}

}  // namespace
}  // namespace qvx::sync::scheduler
