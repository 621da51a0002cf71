// Commands whose writes fail or are killed half-way: whatever write of the
// command fails, what the user had stays (the board, the waiting proposal),
// and a failure is reported, never a success.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "memory/proposals.h"
#include "support/harness.h"
#include "support/tree.h"
#include "support/write_faults.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/text.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::WriteFault;

const std::string kBoard = "## Do zrobienia\n- [ ] a\n\n## Zrobione\n";
const std::string kSid = "abcdef12-3456";

json add_args(const stdfs::path& project) {
  return {{"path", project.string()}, {"column", "Do zrobienia"}, {"text", "nowe"}, {"makeStub", false}};
}

// The entries of a folder that the writer's temporaries would be.
std::vector<std::string> temporaries(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::list_dir(dir))
    if (e.name().ends_with(".tmp")) out.push_back(e.name());
  return out;
}

// How many writer calls a command makes when nothing fails.
int calls_of(const std::function<void()>& run) {
  WriteFault counting({});
  run();
  return counting.calls();
}

}  // namespace

TEST(CommandWriteFaults, ABoardEditThatFailsKeepsTheBoard) {
  for (int e : {ENOSPC, EIO, EROFS}) {
    const int calls = [&] {
      Harness h;
      auto p = h.make_project(h.make_workspace(), "Alpha", "active", kBoard);
      return calls_of([&] { h.ok("add_task", add_args(p)); });
    }();
    ASSERT_GT(calls, 0);
    for (int n = 1; n <= calls; ++n) {
      Harness h;
      auto p = h.make_project(h.make_workspace(), "Alpha", "active", kBoard);
      CommandResult r;
      {
        WriteFault fault({.call = {}, .nth = n, .error = e});
        r = h.call("add_task", add_args(p));
      }
      const std::string board = Harness::read(p / "TASKS.md");
      const std::string where = "call " + std::to_string(n) + " / " + errno_text(e);
      if (r.ok) {
        EXPECT_NE(board.find("- [ ] nowe"), std::string::npos) << where;
      } else {
        EXPECT_EQ(r.error, "write_failed: " + errno_text(e)) << where;
        EXPECT_EQ(board, kBoard) << where;
      }
      EXPECT_TRUE(temporaries(p).empty()) << where;
      EXPECT_TRUE(temporaries(p.parent_path() / ".quorvance").empty()) << where;
    }
  }
}

TEST(CommandWriteFaults, AnAcceptedProposalWhoseWriteFailsStaysOpen) {
  auto setup = [](Harness& h) {
    const stdfs::path ws = h.make_workspace("ws");
    memory::JournalProposal p;
    p.session_id = kSid;
    p.project = "acme";
    p.date = "2027-01-15";
    p.title = "Schemat";
    p.body = "Ustaliliśmy schemat.";
    EXPECT_TRUE(memory::write_pending(ws, p).ok());
    return std::pair{ws, json{{"sessionId", kSid}, {"decision", json::parse(memory::to_json(p).dump())}}};
  };
  const int calls = [&] {
    Harness h;
    auto [ws, args] = setup(h);
    return calls_of([&] { h.ok("apply_memory_proposal", args); });
  }();
  ASSERT_GT(calls, 0);
  for (int n = 1; n <= calls; ++n) {
    Harness h;
    auto [ws, args] = setup(h);
    CommandResult r;
    {
      WriteFault fault({.call = {}, .nth = n, .error = ENOSPC});
      r = h.call("apply_memory_proposal", args);
    }
    const auto open = h.ok("list_memory_proposals");
    const std::string journal = Harness::read(ws / "journal.md");
    const std::string where = "call " + std::to_string(n);
    if (r.ok) {
      EXPECT_TRUE(open.empty()) << where;
      EXPECT_NE(journal.find("Ustaliliśmy schemat."), std::string::npos) << where;
    } else {
      EXPECT_EQ(r.error, "write_failed: " + errno_text(ENOSPC)) << where;
      ASSERT_EQ(open.size(), 1u) << where;
      EXPECT_EQ(open[0]["session_id"], kSid) << where;
      EXPECT_EQ(journal.find("Ustaliliśmy schemat."), std::string::npos) << where;
    }
  }
}

// The command run in a process of its own, killed at each writer call in
// turn: the board holds the old text or the new one, the next edit works on
// it, and the temporaries the kills left go at the next write.
TEST(CommandWriteFaults, ABoardEditKilledAtAnyCallLeavesOldOrNewBoard) {
  Harness h;
  auto p = h.make_project(h.make_workspace(), "Alpha", "active", kBoard);
  const std::string invoke = std::string(testing::binary_dir()) + "/qvx-invoke";
  auto run = [&](int kill_at) {
    auto env = process::current_env();
    env["QVX_TEST_WRITE_KILL_AT"] = std::to_string(kill_at);
    auto r = process::run({.argv = {invoke, "add_task", add_args(p).dump()}, .env = env, .timeout_ms = 60000});
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : process::Output{};
  };
  const auto whole = run(0);
  ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
  const std::string added = Harness::read(p / "TASKS.md");
  ASSERT_NE(added, kBoard);
  auto workspace_temporaries = [&] {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(p.parent_path()))
      if (e.path().filename().string().ends_with(".tmp")) out.push_back(e.path().string());
    return out;
  };
  int killed = 0, left_behind = 0;
  for (int n = 1; n < 64; ++n) {
    Harness::write(p / "TASKS.md", kBoard);
    const auto r = run(n);
    if (r.signal != SIGKILL) {  // the command made fewer calls than n
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      break;
    }
    ++killed;
    left_behind += !workspace_temporaries().empty();
    const std::string board = Harness::read(p / "TASKS.md");
    EXPECT_TRUE(board == kBoard || board == added) << "killed at call " << n << ":\n" << board;
  }
  EXPECT_GE(killed, 5);
  // The kills between a temporary's creation and its rename left it
  // behind (until a later write into its folder); the next whole run, a
  // later process, removes every one the ended runs left.
  EXPECT_GT(left_behind, 0);
  Harness::write(p / "TASKS.md", kBoard);
  EXPECT_EQ(run(0).exit_code, 0);
  EXPECT_EQ(workspace_temporaries(), std::vector<std::string>{});
  EXPECT_EQ(Harness::read(p / "TASKS.md"), added);
  h.ok("add_task", add_args(p));
  EXPECT_NE(Harness::read(p / "TASKS.md").find("- [ ] nowe"), std::string::npos);
}

}  // namespace qvx
