// Two desktop clients sharing one team project through one portal: two
// folders, two bases, one stateful team store. What one side changes must
// arrive on the other, and both must come back to agreement after
// conflicts and after a pass cut short.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "sync/vemble/pass.h"
#include "sync/vemble/world.h"
#include "util/hash.h"

namespace qvx::sync::vemble {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;
using qvx::testing::TeamWorld;

constexpr int64_t kClientsNow = 1'700'000'000;

class TwoClients : public ::testing::Test {
 protected:
  void SetUp() override {
    id = w.share(w.ws, "Alpha");
    a = w.ws / "Alpha";
    b = w.h.root() / "second" / "Alpha";
  }

  // One pass; its counts "u{uploaded} d{downloaded} x{deleted} c{conflicts}",
  // a failing pass or any error failing the test.
  std::string pass(const stdfs::path& side, const PassOptions& options = {}) {
    PassOptions o = options;
    if (!o.now_secs) o.now_secs = [] { return kClientsNow; };
    auto r = sync_project(client, side, TeamWorld::kTeam, o);
    if (!r.ok()) return "failed: " + r.error();
    std::string out = "u" + std::to_string(r->uploaded) + " d" + std::to_string(r->downloaded) + " x" +
                      std::to_string(r->deleted) + " c" + std::to_string(r->conflicts);
    for (const auto& e : r->errors) out += " | " + e;
    return out;
  }

  // Shares A's files, then adopts the project on B.
  void start(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [rel, bytes] : files) Harness::write(a / rel, bytes);
    ASSERT_EQ(pass(a), "u" + std::to_string(files.size() + 1) + " d0 x0 c0");
    stdfs::create_directories(b);
    auto r = bootstrap_project(client, b, id);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->downloaded, files.size() + 1);
    EXPECT_TRUE(r->errors.empty());
    // The binding arrived with _project.md: B is a shared project now.
    EXPECT_EQ(read_project_cloud_id(b), id);
    ASSERT_EQ(pass(a), "u0 d0 x0 c0");
    ASSERT_EQ(pass(b), "u0 d0 x0 c0");
  }

  static size_t transfers() {
    size_t n = 0;
    for (const auto& hit : TeamWorld::portal().hits()) n += hit.path.starts_with("/presigned/");
    return n;
  }

  TeamWorld w;
  TeamPortal client = w.client();
  int64_t id = 0;
  stdfs::path a, b;
};

TEST_F(TwoClients, EditsTravelBothWaysAndAConflictKeepsBothVersions) {
  start({{"notes.md", "n1"}, {"docs/plan.md", "p1"}});
  EXPECT_EQ(Harness::read(b / "docs" / "plan.md"), "p1");

  Harness::write(a / "notes.md", "n2 from A");
  EXPECT_EQ(pass(a), "u1 d0 x0 c0");
  EXPECT_EQ(pass(b), "u0 d1 x0 c0");
  EXPECT_EQ(Harness::read(b / "notes.md"), "n2 from A");
  Harness::write(b / "docs" / "plan.md", "p2 from B");
  EXPECT_EQ(pass(b), "u1 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d1 x0 c0");
  EXPECT_EQ(Harness::read(a / "docs" / "plan.md"), "p2 from B");

  // Both edit one file; A's pass comes first.
  Harness::write(a / "notes.md", "n3 from A");
  Harness::write(b / "notes.md", "n3 from B");
  EXPECT_EQ(pass(a), "u1 d0 x0 c0");
  EXPECT_EQ(pass(b), "u1 d0 x0 c1");
  const std::string copy = "notes.conflict-" + hash::blake3_hex("n3 from A").substr(0, 8) + ".md";
  EXPECT_EQ(Harness::read(b / "notes.md"), "n3 from B");
  EXPECT_EQ(Harness::read(b / copy), "n3 from A");

  // B takes A's version and drops the copy before it travelled: both
  // sides agree again, and the next edits travel without a conflict.
  stdfs::rename(b / copy, b / "notes.md");
  EXPECT_EQ(pass(b), "u1 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d0 x0 c0");
  Harness::write(b / "notes.md", "n4 from B");
  EXPECT_EQ(pass(b), "u1 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d1 x0 c0");
  EXPECT_EQ(Harness::read(a / "notes.md"), "n4 from B");
}

TEST_F(TwoClients, DeletionsRenamesAndRestores) {
  start({{"a.md", "a"}, {"docs/b.md", "b"}, {"c.md", "c1"}});
  const std::string trash = ".quorvance/trash/" + std::to_string(kClientsNow) + "/";

  // A deletion reaches B's trash.
  stdfs::remove(a / "a.md");
  EXPECT_EQ(pass(a), "u0 d0 x1 c0");
  EXPECT_EQ(pass(b), "u0 d0 x1 c0");
  EXPECT_FALSE(stdfs::exists(b / "a.md"));
  EXPECT_EQ(Harness::read(b / (trash + "a.md")), "a");

  // A rename is a deletion and a new path.
  stdfs::rename(a / "docs" / "b.md", a / "docs" / "renamed.md");
  EXPECT_EQ(pass(a), "u1 d0 x1 c0");
  EXPECT_EQ(pass(b), "u0 d1 x1 c0");
  EXPECT_EQ(Harness::read(b / "docs" / "renamed.md"), "b");
  EXPECT_EQ(Harness::read(b / (trash + "docs/b.md")), "b");

  // B deletes what A has just changed: A's version comes back on B.
  stdfs::remove(b / "c.md");
  Harness::write(a / "c.md", "c2 from A");
  EXPECT_EQ(pass(a), "u1 d0 x0 c0");
  EXPECT_EQ(pass(b), "u0 d0 x0 c1");
  EXPECT_EQ(Harness::read(b / "c.md"), "c2 from A");
  EXPECT_EQ(pass(b), "u0 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d0 x0 c0");
  EXPECT_EQ(TeamWorld::named(b, "conflict-"), std::vector<std::string>{});
  EXPECT_FALSE(w.store().file_hash(id, "a.md") || w.store().file_hash(id, "docs/b.md"));
}

TEST_F(TwoClients, APassCutBeforeItsBaseWritesConvergesOnTheNextPass) {
  start({{"notes.md", "n1"}});
  PassOptions cut;
  cut.before_base_write = [](const std::string& rel) -> Status {
    if (rel == "notes.md") return err("cut");
    return {};
  };

  // A's upload reaches the portal; its base row does not.
  Harness::write(a / "notes.md", "n2 from A");
  EXPECT_EQ(pass(a, cut), "u0 d0 x0 c0 | notes.md: cut");
  EXPECT_EQ(w.store().file_bytes(id, "notes.md"), "n2 from A");
  // B's download reaches the disk; its base row does not.
  EXPECT_EQ(pass(b, cut), "u0 d0 x0 c0 | notes.md: cut");
  EXPECT_EQ(Harness::read(b / "notes.md"), "n2 from A");

  // Both sides hold the same content: the next passes only record it.
  const size_t before = transfers();
  EXPECT_EQ(pass(a), "u0 d0 x0 c0");
  EXPECT_EQ(pass(b), "u0 d0 x0 c0");
  EXPECT_EQ(transfers(), before);

  // Later edits travel without a conflict, either way.
  Harness::write(a / "notes.md", "n3 from A");
  EXPECT_EQ(pass(a), "u1 d0 x0 c0");
  EXPECT_EQ(pass(b), "u0 d1 x0 c0");
  Harness::write(b / "notes.md", "n4 from B");
  EXPECT_EQ(pass(b), "u1 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d1 x0 c0");
  EXPECT_EQ(Harness::read(a / "notes.md"), "n4 from B");
}

// Both edit plan.md from one version; A's pass comes first. B keeps its
// text at the path and A's beside it, sends its own over A's, and the
// copy follows: both texts reach both members, and nothing is planned
// again.
TEST_F(TwoClients, AConflictBringsBothTextsToEveryMemberOnce) {
  start({{"plan.md", "v0"}});
  Harness::write(a / "plan.md", "v1 from A");
  Harness::write(b / "plan.md", "v2 from B");
  EXPECT_EQ(pass(a), "u1 d0 x0 c0");
  EXPECT_EQ(pass(b), "u1 d0 x0 c1");
  const std::string copy = "plan.conflict-" + hash::blake3_hex("v1 from A").substr(0, 8) + ".md";
  EXPECT_EQ(w.store().file_bytes(id, "plan.md"), "v2 from B");
  EXPECT_EQ(pass(b), "u1 d0 x0 c0");  // the copy
  EXPECT_EQ(pass(a), "u0 d2 x0 c0");
  for (const auto& side : {a, b}) {
    EXPECT_EQ(Harness::read(side / "plan.md"), "v2 from B") << side;
    EXPECT_EQ(Harness::read(side / copy), "v1 from A") << side;
  }
  const size_t before = transfers();
  EXPECT_EQ(pass(b), "u0 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d0 x0 c0");
  EXPECT_EQ(transfers(), before);

  // B's next edit is an ordinary upload.
  Harness::write(b / "plan.md", "v3 from B");
  EXPECT_EQ(pass(b), "u1 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d1 x0 c0");
  EXPECT_EQ(Harness::read(a / "plan.md"), "v3 from B");
}

// The portal stored A's upload but A never recorded its answer: the pass
// was cut before the base write, or the answer was an error, cut off or
// too slow. A's next edit is its own successor, not a conflict with
// itself.
TEST_F(TwoClients, AnUploadWhoseAnswerWasLostIsTheBaseOfTheNextEdit) {
  start({{"notes.md", "n0"}});
  PassOptions cut;
  cut.before_base_write = [](const std::string&) -> Status { return err("cut"); };
  using testing::TeamStoreReply;
  struct Case {
    const char* what;
    PassOptions options;
    std::optional<TeamStoreReply> answer;
  } cases[] = {
      {"cut before the base write", cut, std::nullopt},
      {"500 after storing", {}, TeamStoreReply{500, R"({"error":"boom"})"}},
      {"answer cut off", {}, TeamStoreReply{200, "", "application/json", true}},
      {"answer stalled past the time-out", {}, TeamStoreReply{200, "", "application/json", false, 3300}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string stored = "stored " + std::to_string(++n);
    const std::string next = "next " + std::to_string(n);
    if (c.answer) w.store().lose_confirm_answers({*c.answer});
    Harness::write(a / "notes.md", stored);
    const std::string lost = pass(a, c.options);
    EXPECT_TRUE(lost.starts_with("u0 d0 x0 c0 | notes.md: ")) << c.what << ": " << lost;
    EXPECT_EQ(w.store().file_bytes(id, "notes.md"), stored) << c.what;

    Harness::write(a / "notes.md", next);
    EXPECT_EQ(pass(a), "u1 d0 x0 c0") << c.what;
    EXPECT_EQ(pass(b), "u0 d1 x0 c0") << c.what;
    EXPECT_EQ(Harness::read(b / "notes.md"), next) << c.what;
  }
  EXPECT_EQ(TeamWorld::named(a, "conflict-"), std::vector<std::string>{});
  EXPECT_EQ(TeamWorld::named(b, "conflict-"), std::vector<std::string>{});
}

// A killed pass leaves its hidden transfer files beside the files; the
// next pass removes those of processes that are gone, or that were last
// written too long ago to belong to a live transfer.
TEST_F(TwoClients, TransferTemporariesOfEndedPassesAreRemoved) {
  start({{"docs/plan.md", "p"}});
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child), live = std::to_string(::getpid());
  const std::vector<std::string> stale = {
      "docs/..vemble-" + dead + "-3.part." + dead + ".7.download",
      "docs/.vemble-" + dead + "-4.part",
      ".vemble-" + live + "-5.part",  // two days old: the id belongs to someone else now
  };
  const std::vector<std::string> kept = {
      ".vemble-" + live + "-6.part",  // a transfer of a running pass
      "docs/.vemble-notes.md",        // not ours
      "docs/plan.md",
      "_project.md",
  };
  for (const auto& rel : stale) Harness::write(a / rel, "partial");
  for (const auto& rel : kept)
    if (!stdfs::exists(a / rel)) Harness::write(a / rel, "user's");
  stdfs::last_write_time(a / stale[2], stdfs::file_time_type::clock::now() - std::chrono::hours(48));

  EXPECT_EQ(pass(a), "u0 d0 x0 c0");
  for (const auto& rel : stale) EXPECT_FALSE(stdfs::exists(a / rel)) << rel;
  for (const auto& rel : kept) EXPECT_TRUE(stdfs::exists(a / rel)) << rel;
}

TEST_F(TwoClients, LinksInsideTheProjectCarryWhatTheyLeadToAndEveryPassSettles) {
  start({{"docs/plan.md", "p1"}});
  // A's own links: one to a folder, one to a file, and one leading out.
  const stdfs::path outside = w.h.root() / "outside";
  Harness::write(outside / "secret.md", "private");
  stdfs::create_directory_symlink("docs", a / "a-docs");
  stdfs::create_symlink("docs/plan.md", a / "alias.md");
  stdfs::create_directory_symlink(outside, a / "out");
  EXPECT_EQ(pass(a), "u2 d0 x0 c0");  // a-docs/plan.md and alias.md; docs/plan.md stays listed under its own name
  EXPECT_EQ(pass(b), "u0 d2 x0 c0");
  EXPECT_EQ(Harness::read(b / "a-docs" / "plan.md"), "p1");
  EXPECT_FALSE(w.store().file_hash(id, "out/secret.md"));

  // A teammate's edit under the folder link lands in the real folder; the
  // next pass carries it to the other names of the same file.
  Harness::write(b / "a-docs" / "plan.md", "p2 from B");
  EXPECT_EQ(pass(b), "u1 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d1 x0 c0");
  EXPECT_EQ(pass(a), "u2 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d0 x0 c0");
  EXPECT_EQ(Harness::read(a / "docs" / "plan.md"), "p2 from B");

  // One onto the file link writes its target: no conflict, then or later.
  EXPECT_EQ(pass(b), "u0 d2 x0 c0");
  Harness::write(b / "alias.md", "p3 from B");
  EXPECT_EQ(pass(b), "u1 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d1 x0 c0");
  EXPECT_EQ(pass(a), "u2 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d0 x0 c0");
  EXPECT_EQ(Harness::read(a / "docs" / "plan.md"), "p3 from B");
  EXPECT_TRUE(stdfs::is_symlink(a / "alias.md"));
  EXPECT_TRUE(stdfs::is_symlink(a / "a-docs"));
  EXPECT_TRUE(TeamWorld::named(a, ".conflict-").empty());

  // What the portal holds under the link leading out is left alone.
  w.store().put_file(id, "out/planted.md", "from the portal");
  EXPECT_EQ(pass(a), "u0 d0 x0 c0");
  EXPECT_EQ(pass(a), "u0 d0 x0 c0");
  EXPECT_EQ(TeamWorld::tree(outside), std::vector<std::string>{"secret.md"});
}

}  // namespace
}  // namespace qvx::sync::vemble
