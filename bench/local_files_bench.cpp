// `list_local_files` over a generated `sync_dir` of 10,000 card files in 20
// collections (each with a few source files) beside the floor of opening
// and reading the same card files once in this process, which the command
// must do at least to find each card's title. Prints each median and the
// ratio to the floor.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "config.h"
#include "knowledge/local_files.h"
#include "util/fs.h"
#include "timing.h"

namespace {

namespace stdfs = std::filesystem;
using namespace qvx;

constexpr int kTeams = 4;
constexpr int kCollections = 20;
constexpr int kCardsPerCollection = 500;
constexpr int kSourcesPerCollection = 5;

// A card file of the shape the sync writes: front matter, a title line and
// a paragraph of statement.
std::string card_text(int c, int i) {
  const std::string id = "k-" + std::to_string(c) + "-" + std::to_string(i);
  std::string s = "---\nid: \"" + id + "\"\ntype: \"fact\"\nimportance: 0.5\nconfidence: 0.80\nsection: \"Ceny\"\n"
                  "queries:\n  - \"ile kosztuje usługa " + std::to_string(i) + "\"\n---\n\n# Karta " + id + "\n\n";
  for (int w = 0; w < 12; ++w) s += "Stawka podstawowa wynosi 120 zł netto za godzinę pracy zespołu. ";
  return s + "\n";
}

void put(const stdfs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::vector<stdfs::path> generate(const stdfs::path& root) {
  std::vector<stdfs::path> cards;
  for (int c = 0; c < kCollections; ++c) {
    const stdfs::path dir = root / ("Zespół " + std::to_string(c % kTeams)) / ("Kolekcja " + std::to_string(c));
    stdfs::create_directories(dir / "sources");
    stdfs::create_directories(dir / ".editor" / "history");
    put(dir / ".config", "{\"id\":" + std::to_string(c + 1) + ",\"callbackId\":\"cb-" + std::to_string(c) + "\"}");
    put(dir / ".sync-state.json", "{\"lastSync\":\"2026-12-16T10:00:00+00:00\"}");
    put(dir / "_index.md", "# Indeks\n");
    for (int s = 0; s < kSourcesPerCollection; ++s) put(dir / "sources" / ("zrodlo-" + std::to_string(s) + ".md"), "# Źródło\n");
    for (int i = 0; i < kCardsPerCollection; ++i) {
      cards.push_back(dir / ("karta-" + std::to_string(i) + ".md"));
      put(cards.back(), card_text(c, i));
    }
  }
  return cards;
}

}  // namespace

int main() {
  const stdfs::path root = stdfs::temp_directory_path() / "qvx-bench" / "local-files";
  stdfs::remove_all(root);
  const stdfs::path home = root / "home", sync_dir = root / "sync";
  stdfs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  const auto folders = platform::Folders::from_environment();

  const auto cards = generate(sync_dir);
  std::printf("sync_dir %s: %d collections, %zu card files\n", sync_dir.c_str(), kCollections, cards.size());

  AppState app(folders);
  if (!config::update(app.settings_lock().mu, folders, [&](AppConfig& c) { c.sync_dir = sync_dir; })) {
    std::fprintf(stderr, "cannot write the settings\n");
    return 1;
  }

  size_t listed_files = 0;
  const json none = json::object();
  auto list = [&] {
    auto r = knowledge::cmd_list_local_files(app, CommandArgs(none));
    if (!r) std::abort();
    for (const auto& t : *r)
      for (const auto& c : t["collections"]) listed_files += c["files"].size();
  };
  list();  // warms the page cache
  const size_t want = cards.size() + kCollections * kSourcesPerCollection;
  if (listed_files != want) std::fprintf(stderr, "expected %zu files, got %zu\n", want, listed_files);

  size_t bytes = 0;
  const double floor = bench::time_ms([&] {
    for (const auto& f : cards) bytes += fs::read_file(f).value_or("").size();
  }, 9);
  const double listed = bench::time_ms(list, 9);
  std::printf("open + read the %zu card files (floor)  %8.2f ms\n", cards.size(), floor);
  std::printf("list_local_files                      %8.2f ms  %.2fx\n", listed, listed / floor);
  app.shutdown();
  stdfs::remove_all(root);
  return bytes == 0 ? 1 : 0;
}
