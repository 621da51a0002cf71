// keep_all_session_facts over 100 open facts in 50 pending proposals (two
// projects' worth of days), beside `cat` of the same proposal files in the
// same run: the least any keep-all must read. Each fact is decided under its
// own pending lock, so a run that reloaded the whole pending folder per fact
// would show here as a ratio growing with the number of proposals.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_state.h"
#include "commands.h"
#include "config.h"
#include "curation/fact_decisions.h"
#include "curation/records.h"
#include "curation/state.h"
#include "platform/folders.h"
#include "timing.h"

namespace {

namespace stdfs = std::filesystem;
using namespace qvx;

const stdfs::path kRoot = "/tmp/qvx-bench/curation-keep-all";
constexpr int kProposals = 50;
constexpr int kFactsEach = 2;
constexpr uint64_t kDay = 86'400;
constexpr uint64_t kStart = 1'772'366'400;

curation::Fact fact(int p, int i) {
  curation::Fact f;
  f.statement = "Fakt numer " + std::to_string(i) + " z propozycji " + std::to_string(p) + ": importy idą nocą.";
  f.kind = "decision";
  f.importance = 0.5;
  f.quote = "cytat z sesji " + std::string(200, 'x');
  f.sid = "s" + std::to_string(p);
  f.label = "sesja";
  return f;
}

// A fresh workspace: two projects, 50 proposals on consecutive days.
void reset(const stdfs::path& ws) {
  stdfs::remove_all(ws);
  for (const char* project : {"acme", "beta"}) {
    stdfs::create_directories(ws / project);
    std::ofstream(ws / project / "_project.md") << "---\nstatus: active\n---\n";
  }
  const stdfs::path dir = curation::pending_dir(ws);
  stdfs::create_directories(dir);
  for (int p = 0; p < kProposals; ++p) {
    curation::DigestProposal prop;
    prop.project = p % 2 ? "beta" : "acme";
    prop.created_secs = kStart - static_cast<uint64_t>(p / 2) * kDay;
    prop.id = curation::digest_proposal_id(prop.project, prop.created_secs);
    prop.date = curation::proposal_day(prop.created_secs);
    for (int i = 0; i < kFactsEach; ++i) prop.reply.facts.push_back(fact(p, i));
    std::ofstream(dir / (prop.id + ".json")) << curation::proposal_pretty(prop);
  }
}

}  // namespace

int main() {
  const stdfs::path home = kRoot / "home";
  stdfs::remove_all(kRoot);
  stdfs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  AppState app(platform::Folders::from_environment());
  const stdfs::path ws = kRoot / "ws";
  stdfs::create_directories(ws);
  if (!config::update(app.settings_lock().mu, app.folders(), [&](AppConfig& c) { c.workspace_root = ws; }).ok()) {
    std::fprintf(stderr, "cannot store the workspace\n");
    return 1;
  }
  const json none = json::object();
  const std::string cat = "cat " + curation::pending_dir(ws).string() + "/*.json > /dev/null";

  std::vector<double> keep_ms, cat_ms;
  size_t kept = 0;
  for (int round = 0; round < 9; ++round) {
    reset(ws);
    keep_ms.push_back(bench::time_ms(
        [&] {
          auto r = curation::cmd_keep_all_session_facts(app, CommandArgs(none));
          if (!r) std::fprintf(stderr, "keep all: %s\n", r.error().c_str());
          else kept = (*r)["count"].get<size_t>();
        },
        1));
    cat_ms.push_back(bench::time_ms(
        [&] {
          if (std::system(cat.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
        },
        1));
  }
  const double keep = bench::median(keep_ms), floor = bench::median(cat_ms);
  std::printf("keep_all_session_facts (%zu facts kept in %d proposals): %.1f ms (%.2f ms a fact); cat of the "
              "proposals: %.1f ms; ratio %.2f\n",
              kept, kProposals, keep, keep / static_cast<double>(kept ? kept : 1), floor, keep / floor);
  return 0;
}
