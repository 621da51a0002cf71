// `list_knowledge` over a generated knowledge tree of 10,000 card files in
// 20 collections (every collection enabled) beside the floor of opening and
// reading the same files once in this process, which the command must do at
// least. Prints each median and the ratio to the floor.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "config.h"
#include "knowledge/commands.h"
#include "util/fs.h"
#include "timing.h"

namespace {

namespace stdfs = std::filesystem;
using namespace qvx;

constexpr int kTeams = 4;
constexpr int kCollections = 20;
constexpr int kCardsPerCollection = 500;

// A card file of the shape the sync writes: front matter with scores,
// queries and a section, a title line and a paragraph of statement.
std::string card_text(int c, int i) {
  const std::string id = "k-" + std::to_string(c) + "-" + std::to_string(i);
  std::string s = "---\nid: \"" + id + "\"\ntype: \"fact\"\nimportance: " + std::to_string((i * 37 % 100) / 100.0) +
                  "\nconfidence: 0.80\ngoverned: false\nsource: \"Cennik 2026.pdf\"\nsection: \"Ceny\"\n"
                  "queries:\n  - \"ile kosztuje usługa " + std::to_string(i) + "\"\n  - \"rabat dla klienta\"\n---\n\n"
                  "# Karta " + id + "\n\n";
  for (int w = 0; w < 12; ++w) s += "Stawka podstawowa wynosi 120 zł netto za godzinę pracy zespołu. ";
  return s + "\n";
}

// Plain writes: the generator needs no fsync per file.
void put(const stdfs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::vector<stdfs::path> generate(const stdfs::path& knowledge) {
  std::vector<stdfs::path> files;
  for (int c = 0; c < kCollections; ++c) {
    const stdfs::path team = knowledge / ("Zespół " + std::to_string(c % kTeams));
    const stdfs::path dir = team / ("Kolekcja " + std::to_string(c));
    stdfs::create_directories(dir / "sources");
    put(team / ".config", "{\"id\":" + std::to_string(100 + c % kTeams) + "}");
    put(dir / ".config", "{\"id\":" + std::to_string(c + 1) + ",\"name\":\"Kolekcja " + std::to_string(c) + "\"}");
    put(dir / ".sync-state.json", "{\"lastSync\":\"2026-12-16T10:00:00+00:00\"}");
    put(dir / "_index.md", "# Indeks\n");
    for (int i = 0; i < kCardsPerCollection; ++i) {
      files.push_back(dir / ("karta-" + std::to_string(i) + ".md"));
      put(files.back(), card_text(c, i));
    }
  }
  return files;
}

}  // namespace

int main() {
  const stdfs::path root = stdfs::temp_directory_path() / "qvx-bench" / "knowledge-list";
  stdfs::remove_all(root);
  const stdfs::path ws = root / "ws", home = root / "home";
  stdfs::create_directories(ws);
  stdfs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  const auto folders = platform::Folders::from_environment();

  const stdfs::path knowledge = ws / ".quorvance" / "knowledge";
  const auto files = generate(knowledge);
  std::printf("knowledge tree %s: %d collections, %zu card files\n", knowledge.c_str(), kCollections, files.size());

  AppState app(folders);
  if (!config::update(app.settings_lock().mu, folders, [&](AppConfig& c) {
        c.workspace_root = ws;
        for (int i = 1; i <= kCollections; ++i) c.enabled_collection_ids.push_back(i);
      })) {
    std::fprintf(stderr, "cannot write the settings\n");
    return 1;
  }

  size_t cards = 0;
  const json none = json::object();
  auto list = [&] {
    auto r = knowledge::cmd_list_knowledge(app, CommandArgs(none));
    if (!r) std::abort();
    for (const auto& c : *r) cards += c["cards"].size();
  };
  list();  // warms the page cache
  if (cards != files.size()) std::fprintf(stderr, "expected %zu cards, got %zu\n", files.size(), cards);

  size_t bytes = 0;
  const double floor = bench::time_ms([&] {
    for (const auto& f : files) bytes += fs::read_file(f).value_or("").size();
  }, 9);
  const double listed = bench::time_ms(list, 9);
  std::printf("open + read the %zu files (floor)  %8.2f ms\n", files.size(), floor);
  std::printf("list_knowledge                     %8.2f ms  %.2fx\n", listed, listed / floor);
  app.shutdown();
  stdfs::remove_all(root);
  return bytes == 0 ? 1 : 0;
}
