// Seeded scenarios of two or three clients of one team project meeting
// through the fake portal. From a seed follow the users' operations
// (create, edit, delete and rename files, among them nested, Polish,
// NFC/NFD, case-only twins, binary and multi-megabyte ones, also while a
// pass runs), the passes and the portal's faults: a failing manifest, a
// confirmation stored but its answer lost or stalled past the client's
// time-out, an upload that fails, a download cut mid-body or stalled past
// the transfer time-out, a pass cut before its base writes, a pass stopped
// between two steps of an action, one killed there with SIGKILL (a
// subprocess) and one killed at a write of its base database (before it,
// or half-way through it), each resumed by a new client on the same
// folder. Checked along the way:
//
//   - a pass that reports no error left no edit of its client off the
//     portal;
//   - a pass one of whose downloads stalled reports a failure;
//   - after a kill the base database is whole (SQLite's integrity check
//     on a copy of what the kill left, its log replayed);
//   - the pass after a stop or a kill completes without an error.
//
// After the scenario every client passes without faults until a round
// transfers nothing, and then:
//
//   - all folders hold the same files with the same bytes;
//   - every file holds bytes some user wrote (never a mix or a cut-off);
//   - every text a pass saw on disk is still on some client, as a file, a
//     conflict copy or in the project trash, unless a user replaced or
//     deleted it himself;
//   - every base database is whole;
//   - nothing was written outside the project folders (and their bases)
//     in the whole temporary root around them, and no transfer file of an
//     ended pass is left behind.
//
// A failing scenario prints its seed and its steps. QVX_VEMBLE_SIM_FIRST
// and QVX_VEMBLE_SIM_SEEDS choose the seeds (bench/vemble_simulation runs
// any number of them); QVX_VEMBLE_SIM_TRACE=1 prints every seed's steps.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "support/tree.h"
#include "sync/vemble/base.h"
#include "sync/vemble/pass.h"
#include "sync/vemble/paths.h"
#include "sync/vemble/world.h"
#include "util/hash.h"
#include "util/process.h"
#include "workspace/dbpath.h"

namespace qvx::sync::vemble {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::BlobFault;
using qvx::testing::Harness;
using qvx::testing::PutFault;
using qvx::testing::TeamStoreReply;
using qvx::testing::TeamWorld;


// Names the users give files: nested folders, Polish letters, "ó" composed
// (NFC) and decomposed (NFD), names that differ only in letter case.
const char* const kNames[] = {
    "plan.md",          "notes.md",      "docs/spec.md",      "docs/deep/er/x.md", "Zażółć gęślą.md",
    "d\xc3\xb3.md",     "do\xcc\x81.md", "Readme.md",         "README.md",         "data/blob.bin",
    "docs/Łódź.txt",
};

// The steps between which a pass is stopped or killed: a download beside
// its place, an upload sent but not confirmed, an action done but its base
// row not written, a file about to move into the trash; "any" is each of
// them.
const char* const kSteps[] = {"staged", "sent", "done", "trash", "any", "any", "any"};

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Whether a kill is a real one, of a subprocess. A sanitizer build's
// program takes seconds to start (far more than a whole scenario), so
// there the pass is stopped in-process instead; the test build kills.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRealKills = false;
#else
constexpr bool kRealKills = true;
#endif

// Thrown from a pass's step seam: the pass stops there, as if the program
// ended (only the destructors still run).
struct Stopped {};

// A folder of its own for a copy, removed with everything in it.
struct SimBaseCopy {
  stdfs::path dir;
  explicit SimBaseCopy(const stdfs::path& parent) {
    std::string tmpl = (parent / "qvx-vemble-base-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
  }
  ~SimBaseCopy() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
};

bool hidden(const std::string& rel) { return rel.starts_with(".") || rel.find("/.") != std::string::npos; }

class Scenario {
 public:
  Scenario(TeamWorld& w, uint64_t seed, stdfs::path root) : w_(w), rng_(seed), seed_(seed), root_(std::move(root)) {}

  // Runs the scenario; an empty text when every invariant held.
  std::string run() {
    id_ = w_.share(w_.ws, "Alpha");
    sides_ = {w_.ws / "Alpha", w_.h.root() / "second" / "Alpha"};
    if (pick(3) == 0) sides_.push_back(w_.h.root() / "third" / "Alpha");
    log_ << "  " << sides_.size() << " clients\n";
    if (const std::string r = pass(0); r != "u1 d0 x0 c0") return "first pass: " + r;
    for (size_t side = 1; side < sides_.size(); ++side) {
      stdfs::create_directories(sides_[side]);
      if (auto r = bootstrap_project(w_.client(), sides_[side], id_); !r.ok()) return "bootstrap: " + r.error();
    }
    outside_ = outside();
    const int steps = 8 + static_cast<int>(pick(10));
    for (int i = 0; i < steps && violation_.empty(); ++i) {
      const size_t side = pick(sides_.size());
      if (pick(3) == 0) faulty_pass(side);
      else user_op(side);
    }
    if (!violation_.empty()) return violation_;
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

  // The synchronised files of one side by name (hidden ones left out).
  std::vector<std::string> names(size_t side) const {
    std::vector<std::string> out;
    for (const auto& rel : TeamWorld::tree(sides_[side]))
      if (!hidden(rel) && rel != "_project.md") out.push_back(rel);
    return out;
  }

  // The same with each file's content hash (the texts are compared by it).
  std::map<std::string, std::string> files(size_t side) const {
    std::map<std::string, std::string> out;
    for (const auto& rel : TeamWorld::tree(sides_[side]))
      if (!hidden(rel)) out[rel] = hash_of(sides_[side] / rel);
    return out;
  }

  // Everything in the temporary root around the projects but the project
  // folders and their bases: path to content hash ("" for a folder).
  std::map<std::string, std::string> outside() const {
    std::vector<stdfs::path> own;
    for (const auto& side : sides_) {
      own.push_back(side);
      own.push_back(dbpath::project_db_dir(side));
    }
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(root_, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
      const stdfs::path& p = it->path();
      if (std::any_of(own.begin(), own.end(), [&](const stdfs::path& o) { return p == o; })) {
        it.disable_recursion_pending();
        continue;
      }
      out[p.lexically_relative(root_).generic_string()] = it->is_directory() ? "" : hash_of(p);
    }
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
      touched_.insert(name);
      log_ << "  " << side << ": write " << name << "\n";
      return;
    }
    const std::string rel = have[pick(have.size())];
    if (what == 1) {
      superseded_.insert(hash_of(dir / rel));
      Harness::write(dir / rel, content(rel));
      touched_.insert(rel);
      log_ << "  " << side << ": edit " << rel << "\n";
    } else if (what == 2) {
      superseded_.insert(hash_of(dir / rel));
      stdfs::remove(dir / rel);
      touched_.insert(rel);
      log_ << "  " << side << ": delete " << rel << "\n";
    } else if (!has(name)) {
      stdfs::create_directories((dir / name).parent_path());
      stdfs::rename(dir / rel, dir / name);
      touched_.insert(rel);
      touched_.insert(name);
      log_ << "  " << side << ": rename " << rel << " -> " << name << "\n";
    }
  }

  // One pass by a new client object (timeouts `http` when given). What it
  // walks is what it has seen: from then on that must not be lost. A pass
  // that reports no error must have left no edit of its client off the
  // portal (the user's saves during the pass aside).
  std::string pass(size_t side, const PassOptions& options = {}, const http::Options* http = nullptr) {
    PassOptions o = options;
    o.now_secs = [] { return kNow; };
    const auto before = files(side);
    for (const auto& [rel, text] : before)
      if (rel != "_project.md") seen_.insert(text);
    touched_.clear();
    const TeamPortal client =
        *TeamPortal::create(TeamWorld::portal().url(), "tok", TeamWorld::kTeam, http ? *http : w_.quick);
    Result<SyncReport> r = err("stopped");
    try {
      r = sync_project(client, sides_[side], TeamWorld::kTeam, o);
    } catch (const Stopped&) {
      return "stopped";
    }
    if (!r.ok()) return "failed: " + r.error();
    std::string out = "u" + std::to_string(r->uploaded) + " d" + std::to_string(r->downloaded) + " x" +
                      std::to_string(r->deleted) + " c" + std::to_string(r->conflicts);
    for (const auto& e : r->errors) out += " | " + e;
    if (r->errors.empty() && violation_.empty())
      for (const auto& [rel, text] : before)
        if (!touched_.count(rel) && !w_.store().ever_held(id_, rel, text))
          violation_ = "side " + std::to_string(side) + " reported a clean pass (" + out + "), but " + rel +
                       " as it was never reached the portal\n" + log_.str();
    return out;
  }

  // The same pass in a subprocess killed with SIGKILL at the `at`-th `step`.
  std::string killed_pass(size_t side, const std::string& step, size_t at) {
    for (const auto& [rel, text] : files(side))
      if (rel != "_project.md") seen_.insert(text);
    process::Spec spec;
    spec.argv = {std::string(qvx::testing::binary_dir()) + "/qvx-vemble-pass", sides_[side].string(),
                 TeamWorld::portal().url(), std::to_string(TeamWorld::kTeam), step, std::to_string(at)};
    spec.timeout_ms = 60'000;
    auto out = process::run(spec);
    if (!out.ok()) return "not started: " + out.error();
    if (out->signal == SIGKILL) return "killed";
    return "ended by itself (" + std::to_string(out->exit_code) + ")";
  }

  void faulty_pass(size_t side) {
    PassOptions o;
    std::string fault = "none";
    http::Options impatient = w_.quick;
    const http::Options* http = nullptr;
    std::optional<std::pair<std::string, size_t>> stop, kill;
    size_t stalls = 0;
    switch (pick(12)) {
      case 0:
        w_.store().fail_manifest({500});
        fault = "manifest 500";
        break;
      case 1:
        w_.store().lose_confirm_answers({pick(2) ? TeamStoreReply{500, R"({"error":"boom"})"}
                                                 : TeamStoreReply{200, "", "application/json", true}});
        fault = "confirmation answer lost";
        break;
      case 2:
        // The portal stores the upload, then goes quiet past the time-out.
        impatient.total_timeout = std::chrono::milliseconds(60);
        http = &impatient;
        w_.store().lose_confirm_answers({TeamStoreReply{200, "", "application/json", false, 150}});
        fault = "confirmation answer stalls past the time-out";
        break;
      case 3: {
        const PutFault f = std::array{PutFault::refused, PutFault::kept_but_failed, PutFault::kept_answer_cut}[pick(3)];
        w_.store().fail_puts({f});
        fault = "upload fails (" + std::to_string(static_cast<int>(f)) + ")";
        break;
      }
      case 4: {
        const size_t n = 1 + pick(2);
        w_.store().fault_next_gets(n, BlobFault::cut_body);
        fault = std::to_string(n) + " downloads cut mid-body";
        break;
      }
      case 5: {
        // Cut between a transfer and its base write: nothing later is recorded.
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
      case 6: {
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
      case 7:
      case 8:
        stop = std::make_pair(std::string(kSteps[pick(std::size(kSteps))]), pick(3));
        fault = "stopped at " + stop->first + " #" + std::to_string(stop->second);
        break;
      case 10: {
        // The portal sends a byte of each and goes quiet past the time-out.
        impatient.transfer_timeout = std::chrono::milliseconds(60);
        http = &impatient;
        stalls = 1 + pick(2);
        w_.store().fault_next_gets(stalls, BlobFault::stall, 150);
        fault = std::to_string(stalls) + " downloads stall past the time-out";
        break;
      }
      case 11:
        // At a write, truncation or sync of the base's files: an odd count
        // dies half-way through a write.
        kill = std::make_pair(std::string("base"), pick(16));
        fault = "SIGKILL at base call #" + std::to_string(kill->second);
        if (!kRealKills) {
          stop = std::make_pair(std::string("done"), kill->second % 3);
          kill.reset();
          fault = "stopped at done #" + std::to_string(stop->second) + " (for a SIGKILL in the base)";
        }
        break;
      case 9:
        kill = std::make_pair(std::string(kSteps[pick(std::size(kSteps))]), pick(3));
        fault = "SIGKILL at " + kill->first + " #" + std::to_string(kill->second);
        if (!kRealKills) {
          stop = kill;
          kill.reset();
          fault = "stopped at " + stop->first + " #" + std::to_string(stop->second) + " (for a SIGKILL)";
        }
        break;
      default: break;
    }
    if (stop) {
      auto left = std::make_shared<size_t>(stop->second);
      auto reach = [left, step = stop->first](std::string_view at) {
        if ((at == step || step == "any") && (*left)-- == 0) throw Stopped{};
      };
      o.at_step = [reach](std::string_view at, const std::string&) -> Status {
        reach(at);
        return {};
      };
      o.before_base_write = [reach](const std::string&) -> Status {
        reach("done");
        return {};
      };
    }
    // The users' own steps during the pass are logged first.
    const std::string result = kill ? killed_pass(side, kill->first, kill->second) : pass(side, o, http);
    log_ << "  " << side << ": pass (" << fault << ") -> " << result << "\n";
    const bool stalled = stalls > w_.store().next_get_faults_left();
    w_.store().clear_faults();
    if (stalled && violation_.empty() && result.find(" | ") == std::string::npos && !result.starts_with("failed"))
      violation_ = "a pass whose download stalled reported no failure: " + result + "\n" + log_.str();
    if (result == "killed" && violation_.empty())
      if (const std::string damage = base_damage(side, true); !damage.empty()) violation_ = damage + "\n" + log_.str();
    if (result != "stopped" && result != "killed") return;
    // A new client on the same folder completes what the stopped one left.
    const std::string resumed = pass(side);
    log_ << "  " << side << ": resumed pass -> " << resumed << "\n";
    if (violation_.empty() && (resumed.find(" | ") != std::string::npos || resumed.starts_with("failed")))
      violation_ = "the pass after a stopped one failed: " + resumed + "\n" + log_.str();
  }

  // Whether SQLite finds the side's base whole (a log left by a kill is
  // replayed on the opening): empty when it does. `copy` checks a copy of
  // its files (the shared-memory index aside, as after a restart) beside
  // the temporary root, so the next pass still meets what the kill left.
  std::string base_damage(size_t side, bool copy = false) const {
    const stdfs::path real = vemble_db_path(sides_[side]);
    stdfs::path at = real;
    std::optional<SimBaseCopy> copied;
    if (copy) {
      if (!stdfs::exists(real)) return "";
      copied.emplace(root_.parent_path());
      for (const char* suffix : {"", "-wal"})
        if (stdfs::exists(real.string() + suffix))
          stdfs::copy_file(real.string() + suffix, copied->dir / (std::string("vemble.db") + suffix));
      at = copied->dir / "vemble.db";
    }
    auto db = qvx_index::Db::open(at);
    if (!db.ok()) return "the base of side " + std::to_string(side) + " does not open: " + db.error();
    auto st = (*db)->prepare("PRAGMA integrity_check");
    if (!st.ok()) return "the base of side " + std::to_string(side) + " cannot be checked: " + st.error();
    std::string found;
    if (auto ran = st->each([&] { found += st->text(0) + ";"; }); !ran.ok())
      return "the base of side " + std::to_string(side) + " cannot be checked: " + ran.error();
    return found == "ok;" ? "" : "the base of side " + std::to_string(side) + " is damaged: " + found;
  }

  std::string check() {
    bool quiet = false;
    for (int round = 0; round < 8 && !quiet; ++round) {
      quiet = true;
      for (size_t side = 0; side < sides_.size(); ++side) {
        const std::string r = pass(side);
        log_ << "  " << side << ": converging pass -> " << r << "\n";
        if (!violation_.empty()) return violation_;
        if (r.find(" | ") != std::string::npos || r.starts_with("failed")) return "a fault-free pass failed: " + r;
        quiet = quiet && r == "u0 d0 x0 c0";
      }
    }
    if (!quiet) return "no convergence after 8 rounds";
    const auto a = files(0);
    for (size_t side = 1; side < sides_.size(); ++side)
      if (files(side) != a) return "folders 0 and " + std::to_string(side) + " differ after convergence";
    for (const auto& [rel, bytes] : a)
      if (rel != "_project.md" && !written_.count(bytes)) return rel + " holds bytes nobody wrote";
    std::set<std::string> kept;
    for (const auto& side : sides_)
      for (const auto& rel : TeamWorld::tree(side))
        if (!hidden(rel) || rel.starts_with(".quorvance/trash/")) kept.insert(hash_of(side / rel));
    for (const auto& text : seen_)
      if (!superseded_.count(text) && !kept.count(text)) return "a text a pass had seen is lost: " + text;
    for (size_t side = 0; side < sides_.size(); ++side)
      if (const std::string damage = base_damage(side); !damage.empty()) return damage;
    const auto now = outside();
    for (const auto& [rel, text] : now)
      if (!outside_.count(rel) || outside_.at(rel) != text) return "written outside the projects: " + rel;
    for (const auto& [rel, text] : outside_)
      if (!now.count(rel)) return "removed outside the projects: " + rel;
    for (const auto& side : sides_)
      for (const auto& rel : TeamWorld::tree(side)) {
        const auto owner = transfer_temporary_owner(stdfs::path(rel).filename().string());
        if (owner && *owner != ::getpid()) return "a transfer file of an ended pass is left: " + rel;
      }
    return "";
  }

  TeamWorld& w_;
  std::mt19937_64 rng_;
  uint64_t seed_;
  stdfs::path root_;
  int64_t id_ = 0;
  std::vector<stdfs::path> sides_;
  uint64_t writes_ = 0;
  std::set<std::string> written_, seen_, superseded_;
  std::set<std::string> touched_;  // paths the users changed since the current pass began
  std::map<std::string, std::string> outside_;
  std::string violation_;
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
// the run takes every kShards-th seed from QVX_VEMBLE_SIM_FIRST on. The
// suite runs 1,500 seeds, and 300 under the sanitizers (a seed costs about
// five times as much there), so both runs of the test command stay within
// about three minutes on two cores.
constexpr int kShards = 8;
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kSuiteSeeds = 300;
#else
constexpr uint64_t kSuiteSeeds = 1500;
#endif

class VembleSimulation : public ::testing::TestWithParam<int> {};

TEST_P(VembleSimulation, SeededScenariosKeepEveryTextAndConverge) {
  const uint64_t first = env_number("QVX_VEMBLE_SIM_FIRST", 1);
  const uint64_t count = env_number("QVX_VEMBLE_SIM_SEEDS", kSuiteSeeds);
  SimulationRoot root;
  for (uint64_t seed = first + static_cast<uint64_t>(GetParam()); seed < first + count; seed += kShards) {
    TeamWorld w;
    TeamWorld::portal().record_hits(false);
    TeamWorld::portal().uncompressed(true);
    Scenario s(w, seed, root.path());
    const std::string failed = s.run();
    if (env_number("QVX_VEMBLE_SIM_TRACE", 0)) std::cout << "seed " << seed << "\n" << s.steps();
    ASSERT_EQ(failed, "") << "seed " << seed << " (replay: QVX_VEMBLE_SIM_FIRST=" << seed
                          << " QVX_VEMBLE_SIM_SEEDS=1)\n"
                          << s.steps();
  }
}

INSTANTIATE_TEST_SUITE_P(Shard, VembleSimulation, ::testing::Range(0, kShards));

// Seeds that once found a fault, each with what it found.
const uint64_t kFoundFaults[] = {
    93,  // a conflict whose copy download was cut reported a clean pass with the local edit unsent
};

TEST(VembleSimulationFound, SeedsThatFoundAFaultStayMended) {
  SimulationRoot root;
  for (uint64_t seed : kFoundFaults) {
    TeamWorld w;
    TeamWorld::portal().record_hits(false);
    TeamWorld::portal().uncompressed(true);
    Scenario s(w, seed, root.path());
    const std::string failed = s.run();
    EXPECT_EQ(failed, "") << "seed " << seed << "\n" << s.steps();
  }
}

}  // namespace
}  // namespace qvx::sync::vemble
