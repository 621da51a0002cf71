// The knowledge sync pass against the fake portal on loopback:
//   - a pass of 10,000 cards (20 pages of 500) into an empty tree, beside
//     the floor of writing the same bytes into the same files;
//   - a pass with nothing changed on the server, beside the floor of one
//     manifest request.
// Prints each median and its ratio to its floor. Needs a build with
// QVX_TEST_PORTAL (the only one that may talk to 127.0.0.1).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app_state.h"
#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "sync/client/client.h"
#include "sync/portal.h"
#include "sync/scheduler.h"
#include "timing.h"
#include "util/fs.h"

namespace {

namespace stdfs = std::filesystem;
using qvx::json;
using qvx::bench::time_ms;
using qvx::testing::FakePortal;
using qvx::testing::PortalAnswer;

constexpr int kPages = 20;
constexpr int kPerPage = 500;
const std::string kCards = "/api/v1/sync/collections/5/cards";

std::string manifest(const std::string& mark) {
  json docs = {{"id", 5},           {"name", "Dokumentacja"}, {"callbackId", "cb"},
               {"cardCount", kPages * kPerPage}, {"status", "active"}, {"lastModified", mark}};
  return json{{"teams", {{{"id", 3}, {"name", "Zespół"}, {"slug", "zespol"}, {"collections", {docs}}}}}}.dump();
}

std::string cards_page(int page) {
  json cards = json::array();
  for (int i = 0; i < kPerPage; ++i) {
    const std::string id = "card-" + std::to_string(page) + "-" + std::to_string(i);
    cards.push_back({{"knowledgeId", id},
                     {"title", "Karta " + id},
                     {"knowledgeType", i % 3 ? "fact" : "procedure"},
                     {"statement", std::string(400, 'z')},
                     {"importanceScore", 0.5},
                     {"confidenceScore", 0.9},
                     {"governed", i % 2 == 0},
                     {"sectionContext", "Sekcja " + std::to_string(i % 6)},
                     {"sourceDocuments", {"Podręcznik.pdf"}},
                     {"queryableAs", {"jak to działa", "co dalej"}},
                     {"updatedAt", "2026-01-02T00:00:00Z"},
                     {"createdAt", "2026-01-01T00:00:00Z"}});
  }
  return json{{"cards", cards},
              {"collection", {{"id", 5}, {"name", "Dokumentacja"}, {"callbackId", "cb"}}},
              {"pagination",
               {{"page", page}, {"limit", kPerPage}, {"totalCount", kPages * kPerPage}, {"hasNextPage", page < kPages}}}}
      .dump();
}

}  // namespace

int main() {
  const stdfs::path root = stdfs::temp_directory_path() / "qvx-bench" / "knowledge-sync";
  stdfs::remove_all(root);
  const stdfs::path home = root / "home", ws = root / "ws";
  stdfs::create_directories(home);
  stdfs::create_directories(ws);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);

  FakePortal& portal = FakePortal::shared();
  // The fake's server compresses a plain "application/json" answer with
  // brotli for a client that accepts it, which would make the fake, not the
  // pass, most of the time measured; with a charset parameter it sends the
  // bytes as they are.
  const std::string json_type = "application/json; charset=utf-8";
  for (int p = 1; p <= kPages; ++p)
    portal.on_query("GET", kCards, {{"page", std::to_string(p)}}, PortalAnswer{200, cards_page(p), json_type});
  portal.on("GET", "/api/v1/sync/collections/5/sources", PortalAnswer{200, R"({"sources":[]})"});

  qvx::AppState app(qvx::platform::Folders::from_environment());
  if (!qvx::auth::store_token("bench-token").ok()) return 1;
  if (!qvx::config::update(app.settings_lock().mu, app.folders(), [&](qvx::AppConfig& c) {
         c.dashboard_url = portal.url();
         c.enabled_collection_ids = {5};
         c.setup_complete = true;
         c.workspace_root = ws;
       }).ok())
    return 1;
  const stdfs::path tree = ws / ".quorvance" / "knowledge";
  const stdfs::path collection = tree / "Zespół" / "Dokumentacja";

  // Full passes: a new change mark and an empty tree each time.
  int mark = 0;
  std::vector<double> full_runs;
  for (int i = 0; i < 5; ++i) {
    stdfs::remove_all(tree);
    portal.on("GET", "/api/v1/sync/manifest", PortalAnswer{200, manifest("v" + std::to_string(++mark))});
    full_runs.push_back(time_ms([&] { qvx::sync::scheduler::run_sync(app, app.state<qvx::sync::scheduler::SyncState>()); }, 1));
  }
  const double full = qvx::bench::median(full_runs);

  // What the pass left, to be written again as plain files.
  std::vector<std::pair<stdfs::path, std::string>> files;
  size_t bytes = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(tree))
    if (e.is_regular_file()) {
      auto t = qvx::fs::read_file(e.path());
      if (!t.ok()) return 1;
      bytes += t->size();
      files.emplace_back(e.path(), std::move(*t));
    }
  if (!stdfs::exists(collection / "card-20-499.md")) return 1;
  std::vector<double> floor_runs;
  for (int i = 0; i < 5; ++i) {
    stdfs::remove_all(tree);
    floor_runs.push_back(time_ms(
        [&] {
          for (const auto& [path, text] : files) {
            stdfs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
          }
        },
        1));
  }
  const double write_floor = qvx::bench::median(floor_runs);

  // Nothing changed: the last full pass's mark again.
  stdfs::remove_all(tree);
  qvx::sync::scheduler::run_sync(app, app.state<qvx::sync::scheduler::SyncState>());
  const double unchanged = time_ms([&] { qvx::sync::scheduler::run_sync(app, app.state<qvx::sync::scheduler::SyncState>()); });
  auto client = qvx::sync::client::QuorvanceClient::create(portal.url(), "bench-token", std::nullopt);
  if (!client.ok()) return 1;
  const double manifest_floor = time_ms([&] {
    if (!qvx::sync::get_manifest(*client).ok()) std::abort();
  });

  std::printf("tree: %zu files, %.1f MB\n", files.size(), bytes / 1e6);
  std::printf("write the same files (floor)        %9.2f ms\n", write_floor);
  std::printf("sync pass, 10,000 cards, empty tree %9.2f ms  %.2fx\n", full, full / write_floor);
  std::printf("one manifest request (floor)        %9.2f ms\n", manifest_floor);
  std::printf("sync pass, nothing changed          %9.2f ms  %.2fx\n", unchanged, unchanged / manifest_floor);
  stdfs::remove_all(root);
  return 0;
}
