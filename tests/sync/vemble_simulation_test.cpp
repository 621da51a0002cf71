// Seeded scenarios of two clients of one team project meeting through the
// fake portal. From a seed follow the users' operations (create, edit,
// delete and rename files, among them nested, Polish, NFC/NFD, case-only
// twins and binary ones, also while a pass runs), the passes and the
// portal's faults (a failing manifest, a confirmation stored but its answer
// lost, a pass cut before its base writes). After the scenario both clients
// pass without faults until a round transfers nothing, and then:
//
//   - both folders hold the same files with the same bytes;
//   - every file holds bytes some user wrote (never a mix or a cut-off);
//   - every text a pass saw on disk is still on some client, as a file, a
//     conflict copy or in the project trash, unless a user replaced or
//     deleted it himself.
//
// A failing scenario prints its seed and its steps. QVX_VEMBLE_SIM_FIRST
// and QVX_VEMBLE_SIM_SEEDS choose the seeds (bench/vemble_simulation runs
// any number of them).
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "sync/vemble_pass.h"
#include "sync/vemble_world.h"
#include "util/hash.h"

namespace qvx::sync::vemble {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;
using qvx::testing::TeamStoreReply;
using qvx::testing::TeamWorld;

[[maybe_unused]] ::testing::Environment* const kPortalEnv =
    ::testing::AddGlobalTestEnvironment(new testing::FakePortalEnvironment);

constexpr int64_t kNow = 1'700'000'000;

// Names the users give files: nested folders, Polish letters, "ó" composed
// (NFC) and decomposed (NFD), names that differ only in letter case.
const char* const kNames[] = {
    "plan.md",          "notes.md",      "docs/spec.md",      "docs/deep/er/x.md", "Zażółć gęślą.md",
    "d\xc3\xb3.md",     "do\xcc\x81.md", "Readme.md",         "README.md",         "data/blob.bin",
    "docs/Łódź.txt",
};

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

class Scenario {
 public:
  Scenario(TeamWorld& w, uint64_t seed) : w_(w), rng_(seed), seed_(seed) {}

  // Runs the scenario; an empty text when every invariant held.
  std::string run() {
    id_ = w_.share(w_.ws, "Alpha");
    sides_ = {w_.ws / "Alpha", w_.h.root() / "second" / "Alpha"};
    if (const std::string r = pass(0); r != "u1 d0 x0 c0") return "first pass: " + r;
    stdfs::create_directories(sides_[1]);
    if (auto r = bootstrap_project(client_, sides_[1], id_); !r.ok()) return "bootstrap: " + r.error();
    const int steps = 8 + static_cast<int>(pick(10));
    for (int i = 0; i < steps; ++i) {
      const size_t side = pick(2);
      if (pick(3) == 0) faulty_pass(side);
      else user_op(side);
    }
    return check();
  }

  std::string steps() const { return log_.str(); }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Unique bytes: text, or now and then a binary or a multi-megabyte file
  // (rare: each costs as much as the rest of a scenario).
  std::string content(const std::string& rel) {
    std::string out = "seed " + std::to_string(seed_) + " write " + std::to_string(++writes_) + " of " + rel + "\n";
    if (rel.ends_with(".bin")) {
      for (int i = 0; i < 4096; ++i) out.push_back(static_cast<char>(pick(256)));
    } else if (pick(48) == 0) {
      out.append(2 << 20, 'x');
    }
    written_.insert(hash::blake3_hex(out));
    return out;
  }

  static std::string hash_of(const stdfs::path& file) { return hash::blake3_hex(Harness::read(file)); }

  // The synchronised files of one side by name, the hidden folder left out.
  std::vector<std::string> names(size_t side) const {
    std::vector<std::string> out;
    for (const auto& rel : TeamWorld::tree(sides_[side]))
      if (!rel.starts_with(".") && rel != "_project.md") out.push_back(rel);
    return out;
  }

  // The same with each file's content hash (the texts are compared by it).
  std::map<std::string, std::string> files(size_t side) const {
    std::map<std::string, std::string> out;
    for (const auto& rel : TeamWorld::tree(sides_[side]))
      if (!rel.starts_with(".")) out[rel] = hash_of(sides_[side] / rel);
    return out;
  }

  void user_op(size_t side) {
    const stdfs::path& dir = sides_[side];
    const std::vector<std::string> have = names(side);
    auto has = [&](const std::string& rel) { return std::find(have.begin(), have.end(), rel) != have.end(); };
    const std::string name = kNames[pick(std::size(kNames))];
    const size_t what = have.empty() ? 0 : pick(4);
    if (what == 0 || (what == 1 && !has(name))) {
      if (has(name)) superseded_.insert(hash_of(dir / name));
      Harness::write(dir / name, content(name));
      log_ << "  " << side << ": write " << name << "\n";
      return;
    }
    const std::string rel = have[pick(have.size())];
    if (what == 1) {
      superseded_.insert(hash_of(dir / rel));
      Harness::write(dir / rel, content(rel));
      log_ << "  " << side << ": edit " << rel << "\n";
    } else if (what == 2) {
      superseded_.insert(hash_of(dir / rel));
      stdfs::remove(dir / rel);
      log_ << "  " << side << ": delete " << rel << "\n";
    } else if (!has(name)) {
      stdfs::create_directories((dir / name).parent_path());
      stdfs::rename(dir / rel, dir / name);
      log_ << "  " << side << ": rename " << rel << " -> " << name << "\n";
    }
  }

  std::string pass(size_t side, const PassOptions& options = {}) {
    PassOptions o = options;
    o.now_secs = [] { return kNow; };
    auto r = sync_project(client_, sides_[side], TeamWorld::kTeam, o);
    if (!r.ok()) return "failed: " + r.error();
    std::string out = "u" + std::to_string(r->uploaded) + " d" + std::to_string(r->downloaded) + " x" +
                      std::to_string(r->deleted) + " c" + std::to_string(r->conflicts);
    for (const auto& e : r->errors) out += " | " + e;
    return out;
  }

  // What a pass walks is what it has seen: from then on it must not be lost.
  void saw(size_t side) {
    for (const auto& [rel, bytes] : files(side))
      if (rel != "_project.md") seen_.insert(bytes);
  }

  void faulty_pass(size_t side) {
    saw(side);
    PassOptions o;
    std::string fault = "none";
    switch (pick(5)) {
      case 0:
        w_.store().fail_manifest({500});
        fault = "manifest 500";
        break;
      case 1:
        w_.store().lose_confirm_answers({pick(2) ? TeamStoreReply{500, R"({"error":"boom"})"}
                                                 : TeamStoreReply{200, "", "application/json", true}});
        fault = "confirmation answer lost";
        break;
      case 2: {
        // Killed between a transfer and its base write: nothing later is recorded.
        auto cut = std::make_shared<bool>(false);
        const size_t after = pick(3);
        auto seen = std::make_shared<size_t>(0);
        o.before_base_write = [cut, after, seen](const std::string&) -> Status {
          if (*cut || (*seen)++ >= after) *cut = true;
          return *cut ? Status(err("killed")) : Status();
        };
        fault = "cut after " + std::to_string(after) + " base writes";
        break;
      }
      case 3: {
        // The user saves while the pass runs.
        auto done = std::make_shared<bool>(false);
        o.before_base_write = [this, side, done](const std::string&) -> Status {
          if (!*done) {
            *done = true;
            user_op(side);
          }
          return {};
        };
        fault = "user works during the pass";
        break;
      }
      default: break;
    }
    const std::string result = pass(side, o);  // the users' own steps during it are logged first
    log_ << "  " << side << ": pass (" << fault << ") -> " << result << "\n";
    w_.store().lose_confirm_answers({});
  }

  std::string check() {
    bool quiet = false;
    for (int round = 0; round < 8 && !quiet; ++round) {
      quiet = true;
      for (size_t side : {0, 1}) {
        saw(side);
        const std::string r = pass(side);
        log_ << "  " << side << ": converging pass -> " << r << "\n";
        if (r.find(" | ") != std::string::npos || r.starts_with("failed")) return "a fault-free pass failed: " + r;
        quiet = quiet && r == "u0 d0 x0 c0";
      }
    }
    if (!quiet) return "no convergence after 8 rounds";
    const auto a = files(0), b = files(1);
    if (a != b) return "the two folders differ after convergence";
    for (const auto& [rel, bytes] : a)
      if (rel != "_project.md" && !written_.count(bytes)) return rel + " holds bytes nobody wrote";
    std::set<std::string> kept;
    for (size_t side : {0, 1})
      for (const auto& rel : TeamWorld::tree(sides_[side]))
        if (!rel.starts_with(".") || rel.starts_with(".quorvance/trash/"))
          kept.insert(hash_of(sides_[side] / rel));
    for (const auto& text : seen_)
      if (!superseded_.count(text) && !kept.count(text)) return "a text a pass had seen is lost: " + text;
    return "";
  }

  TeamWorld& w_;
  client::QuorvanceClient client_ = w_.client();
  std::mt19937_64 rng_;
  uint64_t seed_;
  int64_t id_ = 0;
  std::array<stdfs::path, 2> sides_;
  uint64_t writes_ = 0;
  std::set<std::string> written_, seen_, superseded_;
  std::ostringstream log_;
};

// The scenarios' temporary folders, each seed's harness below one root of
// its own. On a RAM file system when the machine has one with room: a
// pass's durable writes (every base row, every marker) then cost no disk
// flush, which would otherwise be most of a seed's time. What the passes
// write is the same either way.
class SimulationRoot {
 public:
  SimulationRoot() {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old;
    stdfs::path parent = stdfs::temp_directory_path();
    struct statfs fs {};
    struct statvfs vfs {};
    if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::statvfs("/dev/shm", &vfs) == 0 &&
        static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize > (512ull << 20) && ::access("/dev/shm", W_OK) == 0)
      parent = "/dev/shm";
    std::string tmpl = (parent / "qvx-vemble-sim-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~SimulationRoot() {
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
  std::optional<std::string> saved_;
};

// The seeds run in shards, each its own test (and, under ctest, its own
// process), so a parallel ctest spreads them over the cores. Shard k of
// the run takes every kShards-th seed from QVX_VEMBLE_SIM_FIRST on.
constexpr int kShards = 4;
constexpr uint64_t kSuiteSeeds = 8;

class VembleSimulation : public ::testing::TestWithParam<int> {};

TEST_P(VembleSimulation, SeededScenariosKeepEveryTextAndConverge) {
  const uint64_t first = env_number("QVX_VEMBLE_SIM_FIRST", 1);
  const uint64_t count = env_number("QVX_VEMBLE_SIM_SEEDS", kSuiteSeeds);
  SimulationRoot root;
  for (uint64_t seed = first + static_cast<uint64_t>(GetParam()); seed < first + count; seed += kShards) {
    TeamWorld w;
    TeamWorld::portal().record_hits(false);
    TeamWorld::portal().uncompressed(true);
    Scenario s(w, seed);
    const std::string failed = s.run();
    ASSERT_EQ(failed, "") << "seed " << seed << " (replay: QVX_VEMBLE_SIM_FIRST=" << seed
                          << " QVX_VEMBLE_SIM_SEEDS=1)\n"
                          << s.steps();
  }
}

INSTANTIATE_TEST_SUITE_P(Shard, VembleSimulation, ::testing::Range(0, kShards));

}  // namespace
}  // namespace qvx::sync::vemble
