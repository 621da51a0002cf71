// `knowledge_candidates` with sphere on, over a project of 2,000 knowledge
// notes and 20,000 cards in 20 enabled collections: cold (the card index
// and the notes dropped before each call, so every file is read and parsed again)
// and warm (the index kept, as between the page's calls while the user
// types), each beside `cat` of the files that call must read at least:
// the project notes for a warm call, notes and cards for a cold one.
// Goal: warm at most 2x cat of the project notes. The notes are kept
// parsed too and read again only when their identity changes; a warm call
// after one note was rewritten is printed as well. The page cache is warm
// for both sides. Prints the medians and the ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "config.h"
#include "margin/candidates.h"
#include "util/text.h"
#include "timing.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using namespace qvx;

constexpr int kNotes = 2000;
constexpr int kCollections = 20;
constexpr int kCardsPerCollection = 1000;

const char* const kWords[] = {"budżet", "wdrożenie", "stawka",  "klient", "umowa",   "faktura", "termin",
                              "serwer", "kopia",     "zapasowa", "raport", "zespół",  "projekt", "ryzyko",
                              "koszt",  "rabat",     "oferta",  "cennik", "wsparcie", "licencja"};

std::string words(int seed, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kWords[(seed * 7 + i * 13) % 20];
    s += std::to_string((seed + i) % 50);
  }
  return s;
}

void put(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

// A note of the shape document facts and promoted notes have.
std::string note_text(int i) {
  return "---\nkind: fact\ncaptured: 2026-01-" + std::to_string(10 + i % 18) + "\nsource_doc: docs/plan.md\n---\n\n" +
         "# Notatka " + std::to_string(i) + "\n\n" + words(i, 40) + ".\n\n" + words(i + 1, 30) + ".\n\n> docs/plan.md, ¶" +
         std::to_string(i % 30) + "\n";
}

std::string card_text(int c, int i) {
  const std::string id = "k-" + std::to_string(c) + "-" + std::to_string(i);
  return "---\nid: \"" + id + "\"\ntype: \"fact\"\nimportance: " + std::to_string((i * 37 % 100) / 100.0) +
         "\ngoverned: false\nupdated: 2026-02-01\nqueries:\n  - \"" + words(i, 4) + "\"\n---\n\n# Karta " + id + "\n\n" +
         words(c * 1000 + i, 30) + ".\n";
}

// One `cat` per 1,000 files (the argument list stays far below ARG_MAX).
double cat_ms(const std::vector<std::string>& files) {
  auto cat = [](std::vector<std::string>::const_iterator from, std::vector<std::string>::const_iterator to) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>("cat")};
    for (auto f = from; f != to; ++f) argv.push_back(const_cast<char*>(f->c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &fa, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
  };
  return bench::time_ms([&] {
    for (size_t i = 0; i < files.size(); i += 1000)
      cat(files.begin() + static_cast<std::ptrdiff_t>(i),
          files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), i + 1000)));
  }, 5);
}

}  // namespace

int main() {
  const stdfs::path root = stdfs::temp_directory_path() / "qvx-bench" / "margin-candidates";
  stdfs::remove_all(root);
  const stdfs::path ws = root / "ws", home = root / "home";
  const stdfs::path project = ws / "Alpha";
  stdfs::create_directories(project / "knowledge");
  stdfs::create_directories(project / "docs");
  stdfs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  const auto folders = platform::Folders::from_environment();

  put(project / "_project.md", "---\nstatus: active\n---\n# Alpha\n");
  const stdfs::path doc = project / "docs" / "plan.md";
  put(doc, "# Plan\n");
  std::vector<std::string> notes, all;
  for (int i = 0; i < kNotes; ++i) {
    notes.push_back((project / "knowledge" / ("notatka-" + std::to_string(i) + ".md")).string());
    put(notes.back(), note_text(i));
  }
  all = notes;
  for (int c = 0; c < kCollections; ++c) {
    const stdfs::path dir = ws / ".quorvance" / "knowledge" / ("Zespół " + std::to_string(c % 4)) /
                            ("Kolekcja " + std::to_string(c));
    stdfs::create_directories(dir);
    put(dir / ".config", "{\"id\":" + std::to_string(c + 1) + ",\"name\":\"Kolekcja " + std::to_string(c) + "\"}");
    put(dir / ".sync-state.json", "{\"lastSync\":\"2026-12-16T10:00:00+00:00\"}");
    for (int i = 0; i < kCardsPerCollection; ++i) {
      all.push_back((dir / ("karta-" + std::to_string(i) + ".md")).string());
      put(all.back(), card_text(c, i));
    }
  }
  std::printf("project notes: %d, cards: %d in %d collections\n", kNotes, kCollections * kCardsPerCollection,
              kCollections);

  AppState app(folders);
  if (!config::update(app.settings_lock().mu, folders, [&](AppConfig& c) {
        c.workspace_root = ws;
        for (int i = 1; i <= kCollections; ++i) c.enabled_collection_ids.push_back(i);
      })) {
    std::fprintf(stderr, "cannot write the settings\n");
    return 1;
  }

  const json args = {{"file", doc.string()},
                     {"text", "Budżet wdrożenia zależy od stawki dla klienta i terminu umowy z serwerem kopii."},
                     {"sphere", true},
                     {"limit", nullptr}};
  size_t found = 0;
  auto call = [&] {
    auto r = margin::cmd_knowledge_candidates(app, CommandArgs(args));
    if (!r) std::abort();
    found = r->size();
  };
  call();  // warms the page cache and checks the answer
  if (found != 6) std::fprintf(stderr, "expected 6 candidates, got %zu\n", found);

  const double warm = bench::time_ms(call, 15);
  const double cold = bench::time_ms([&] {
    app.state<margin::sphere_index::Cache>().entry.reset();
    app.state<margin::sphere_index::Cache>().notes.reset();
    call();
  }, 5);
  std::vector<double> edited;
  for (int i = 0; i < 15; ++i) {
    put(notes[static_cast<size_t>(i) * 97 % notes.size()], note_text(i) + "\n");
    auto t0 = std::chrono::steady_clock::now();
    call();
    edited.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double one_edited = bench::median(edited);
  const double cat_notes = cat_ms(notes);
  const double cat_all = cat_ms(all);
  std::printf("cat of the %zu project notes            %8s ms\n", notes.size(), text::fixed_decimal(cat_notes, 2).c_str());
  std::printf("cat of notes and cards (%zu files)     %8s ms\n", all.size(), text::fixed_decimal(cat_all, 2).c_str());
  std::printf("knowledge_candidates warm              %8s ms  %sx cat of the notes (goal <= 2x)\n", text::fixed_decimal(warm, 2).c_str(), text::fixed_decimal(warm / cat_notes, 2).c_str());
  std::printf("knowledge_candidates warm, 1 note new   %8s ms  %sx cat of the notes\n", text::fixed_decimal(one_edited, 2).c_str(), text::fixed_decimal(one_edited / cat_notes, 2).c_str());
  std::printf("knowledge_candidates cold              %8s ms  %sx cat of notes and cards\n", text::fixed_decimal(cold, 2).c_str(), text::fixed_decimal(cold / cat_all, 2).c_str());
  std::printf("\n| work | now | floor, in the same run | ratio | goal |\n|---|---|---|---|---|\n");
  bench::table_row("knowledge_candidates, warm", warm, "reading the documents once (cat of the notes)", cat_notes, "<= 2x", 2);
  app.shutdown();
  stdfs::remove_all(root);
  return 0;
}
