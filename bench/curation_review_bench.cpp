// The Inbox's review commands on a large workspace: 500 pending proposals of
// 8 open facts each, spread over 20 projects that hold 1,000 fact cards each
// (half team cards, half private), beside `cat` of every file the commands
// read (proposals, cards, _project.md), sent to /dev/null in the same run.
// session_review also sweeps (nothing is old enough to go) and labels every
// session; the label cache is warm after the first call, as in the program.
// The workspace is written once to /tmp/qvx-bench/curation-review and reused.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "commands.h"
#include "config.h"
#include "curation/records.h"
#include "curation/state.h"
#include "curation/views.h"
#include "platform/folders.h"
#include "timing.h"
#include "util/fs.h"

namespace {

namespace stdfs = std::filesystem;
using namespace qvx;

const stdfs::path kRoot = "/tmp/qvx-bench/curation-review";
constexpr int kProjects = 20;
constexpr int kCardsPerProject = 1000;
constexpr int kProposals = 500;
constexpr int kFactsPerProposal = 8;
constexpr uint64_t kNow = 1'800'000'000;

void write(const stdfs::path& p, const std::string& content) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// Sentences of six to nine words from a vocabulary of 600, so that cards
// and facts share words the way a project's facts do.
std::string sentence(uint64_t seed) {
  static const char* const stems[] = {"import", "eksport", "faktura", "klient", "serwer", "baza", "kolejka",
                                      "raport", "wdrożenie", "zespół", "budżet", "termin", "umowa", "płatność",
                                      "dostawa", "magazyn", "szablon", "kopia", "konto", "proces"};
  std::string s;
  const int n = 6 + static_cast<int>(seed % 4);
  for (int i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint64_t w = (seed >> 33) % 600;
    if (i) s += ' ';
    s += stems[w % 20];
    s += "ów" + std::to_string(w / 20);
  }
  return s + ".";
}

std::string project_name(int i) { return "projekt-" + std::to_string(i); }

std::string card(uint64_t seed, bool team) {
  return "---\nkind: decision\nvisibility: " + std::string(team ? "team" : "private") +
         "\nsource_session: s1\ncaptured: d20000\n---\n\n" + sentence(seed) + "\n\n> cytat z sesji\n";
}

void ensure_workspace(const stdfs::path& ws) {
  if (stdfs::exists(kRoot / "done-v1")) return;
  stdfs::remove_all(ws);
  for (int p = 0; p < kProjects; ++p) {
    const stdfs::path dir = ws / project_name(p);
    write(dir / "_project.md", "---\nstatus: active\ncuration: on\nsharing: " + std::string(p % 2 ? "team" : "none") +
                                   "\n---\n\n# Projekt\n");
    for (int c = 0; c < kCardsPerProject; ++c) {
      const bool team = c % 2 == 0;
      const stdfs::path folder = team ? dir / "knowledge" : dir / ".quorvance" / "knowledge";
      write(folder / ("d20000-karta-" + std::to_string(c) + ".md"), card(p * 100'000 + c, team));
    }
  }
  for (int i = 0; i < kProposals; ++i) {
    curation::DigestProposal prop;
    prop.project = project_name(i % kProjects);
    prop.created_secs = kNow - 3600 - static_cast<uint64_t>(i) * 600;
    prop.id = curation::digest_proposal_id(prop.project, prop.created_secs) + "-" + std::to_string(i);
    prop.date = curation::proposal_day(prop.created_secs);
    prop.reply.journal = "Praca nad importem.";
    for (int f = 0; f < kFactsPerProposal; ++f) {
      curation::Fact fact;
      // Every fourth fact restates a card of its project, so the similarity
      // test finds some.
      fact.statement = f % 4 == 0 ? sentence((i % kProjects) * 100'000 + (i * 7 + f) % kCardsPerProject)
                                  : sentence(9'000'000 + i * 100 + f);
      fact.kind = "decision";
      fact.quote = "cytat";
      fact.sid = "sesja-" + std::to_string(i % 50);
      prop.reply.facts.push_back(fact);
    }
    write(curation::pending_dir(ws) / (prop.id + ".json"), curation::proposal_pretty(prop));
  }
  write(kRoot / "done-v1", "1");
}

std::vector<std::string> files_read(const stdfs::path& ws) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(curation::pending_dir(ws))) out.push_back(e.path().string());
  for (int p = 0; p < kProjects; ++p) {
    const stdfs::path dir = ws / project_name(p);
    out.push_back((dir / "_project.md").string());
    for (const auto& sub : {dir / "knowledge", dir / ".quorvance" / "knowledge"})
      for (const auto& e : stdfs::directory_iterator(sub)) out.push_back(e.path().string());
  }
  return out;
}

// `cat` of the files, as few processes as xargs needs.
void cat_all(const stdfs::path& list) {
  const std::string cmd = "xargs -0 cat < '" + list.string() + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
}

size_t run(AppState& app, Result<ordered_json> (*cmd)(AppState&, const CommandArgs&)) {
  const json none = json::object();
  auto r = cmd(app, CommandArgs(none));
  if (!r) {
    std::fprintf(stderr, "command failed: %s\n", r.error().c_str());
    return 0;
  }
  return r->size();
}

}  // namespace

int main() {
  const stdfs::path ws = kRoot / "ws";
  ensure_workspace(ws);
  const stdfs::path home = kRoot / "home";
  stdfs::remove_all(home);
  stdfs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  const auto folders = platform::Folders::from_environment();

  const auto files = files_read(ws);
  const stdfs::path list = kRoot / "files.lst";
  {
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    for (const auto& f : files) out << f << '\0';
  }
  std::printf("workspace %s: %d proposals of %d facts, %d projects of %d cards (%zu files)\n", ws.c_str(), kProposals,
              kFactsPerProposal, kProjects, kCardsPerProject, files.size());

  AppState app(folders, std::make_shared<FakeClock>(static_cast<int64_t>(kNow)));
  (void)config::update(app.settings_lock().mu, folders, [&](AppConfig& c) { c.workspace_root = ws; });
  size_t cards = run(app, curation::cmd_session_review);  // warms the page cache and the label cache
  if (cards != kProposals) std::fprintf(stderr, "expected %d cards, got %zu\n", kProposals, cards);
  cat_all(list);

  const double review = bench::time_ms([&] { run(app, curation::cmd_session_review); }, 9);
  const double peek = bench::time_ms([&] { run(app, curation::cmd_session_review_peek); }, 9);
  const double cat = bench::time_ms([&] { cat_all(list); }, 9);
  // cat's own cost per file (a buffer mapped and unmapped for each) can
  // dwarf the reading; reading each file once in this process shows what
  // the commands add to the bare reading.
  size_t bytes = 0;
  const double read = bench::time_ms([&] {
    for (const auto& f : files) bytes += fs::read_file(f).value_or("").size();
  }, 9);
  std::printf("session_review: %.1f ms; session_review_peek: %.1f ms; cat of the same %zu files: %.1f ms; "
              "reading them once in-process: %.1f ms\n",
              review, peek, files.size(), cat, read);
  std::printf("ratio to cat: session_review %.2f, session_review_peek %.2f (goal <= 3); "
              "to the in-process read: %.2f, %.2f\n",
              review / cat, peek / cat, review / read, peek / read);
  app.shutdown();
  return 0;
}
