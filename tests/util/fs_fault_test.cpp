// The one writer against a failing disk: whichever of its system calls
// fails, and however, the target holds its old bytes or its new ones, no
// temporary file is left, and the caller gets the failure as the pages'
// code with the system's text. Only the folder's fsync, after the rename,
// is no failure of the write: the new bytes are what everyone reads by then.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "i18n.h"
#include "support/harness.h"
#include "support/write_faults.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using fs::WriteCall;
using testing::Harness;
using testing::WriteFault;
using testing::WriteFaultPlan;

const std::string kOld = "stara treść\n";
// Larger than one write of the system's pipe size, so a short write leaves a
// real part behind.
const std::string kNew = std::string(200000, 'n') + "\n";

struct Step {
  const char* name;
  WriteCall call;
  bool short_write;
  bool lands;  // the rename was made before the failure: the new bytes stay, and the write counts as done
};
const Step kSteps[] = {
    {"open", WriteCall::open, false, false},         {"write", WriteCall::write, false, false},
    {"short write", WriteCall::write, true, false},  {"fsync", WriteCall::fsync, false, false},
    {"close", WriteCall::close, false, false},       {"rename", WriteCall::rename, false, false},
    {"fsync of the folder", WriteCall::fsync_folder, false, true},
};
const int kErrors[] = {ENOSPC, EIO, EROFS};

}  // namespace

TEST(WriteFaults, EachCallThatFailsLeavesOldOrNewBytesAndNoTemporary) {
  for (bool existed : {true, false}) {
    for (const Step& s : kSteps) {
      for (int e : kErrors) {
        testing::TempDir t;
        const stdfs::path target = t.path() / "plan.md";
        if (existed) Harness::write(target, kOld);
        Status r;
        {
          WriteFault fault({.call = s.call, .nth = 1, .error = e, .short_write = s.short_write});
          r = fs::write_atomic(target, kNew);
          EXPECT_TRUE(fault.fired()) << s.name;
        }
        const std::string where = std::string(s.name) + " / " + errno_text(e) + (existed ? "" : " / new file");
        if (s.lands) {
          EXPECT_TRUE(r.ok()) << where;
        } else {
          ASSERT_FALSE(r.ok()) << where;
          EXPECT_EQ(r.error(), "write_failed: " + errno_text(e)) << where;
        }
        const std::vector<std::string> only_target{"plan.md"};
        if (s.lands) {
          EXPECT_EQ(Harness::read(target), kNew) << where;
        } else if (existed) {
          EXPECT_EQ(Harness::read(target), kOld) << where;
        }
        EXPECT_EQ(t.names(), (existed || s.lands ? only_target : std::vector<std::string>{})) << where;
      }
    }
  }
}

// The exclusive creator shares the writer's calls: a failure leaves no
// file of that name and no temporary.
TEST(WriteFaults, CreateNewLeavesNothingWhenACallFails) {
  for (const Step& s : kSteps) {
    if (s.lands) continue;
    testing::TempDir t;
    WriteFault fault({.call = s.call, .nth = 1, .error = ENOSPC, .short_write = s.short_write});
    auto r = fs::create_new(t.path() / "stub.md", kNew);
    ASSERT_FALSE(r.ok()) << s.name;
    EXPECT_EQ(r.error(), "write_failed: " + errno_text(ENOSPC)) << s.name;
    EXPECT_TRUE(t.names().empty()) << s.name;
  }
}

// The failure's code has a text of its own in both dictionaries, the
// system's sentence as its detail.
TEST(WriteFaults, TheFailureReadsInTheChosenLanguage) {
  EXPECT_EQ(i18n::tr("pl", "errors.write_failed", {{"detail", "No space left on device"}}),
            "Nie udało się zapisać pliku: No space left on device");
  EXPECT_EQ(i18n::tr("en", "errors.write_failed", {{"detail", "No space left on device"}}),
            "The file could not be saved: No space left on device");
}

// A process killed between any two of the writer's calls leaves the old
// bytes or the new ones.
TEST(WriteFaults, AKillBetweenAnyTwoCallsLeavesOldOrNewBytes) {
  testing::TempDir t;
  const stdfs::path target = t.path() / "plan.md";
  int calls = 0;
  {
    Harness::write(target, kOld);
    WriteFault counting({});
    ASSERT_TRUE(fs::write_atomic(target, kNew).ok());
    calls = counting.calls();
  }
  ASSERT_GE(calls, 5);
  for (int n = 1; n <= calls; ++n) {
    Harness::write(target, kOld);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      WriteFault kill({.call = {}, .nth = n, .kill = true});
      (void)fs::write_atomic(target, kNew);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "call " << n;
    const std::string now = Harness::read(target);
    EXPECT_TRUE(now == kOld || now == kNew) << "killed at call " << n << ": " << now.size() << " bytes";
    // Only the kill's own temporary may remain beside the target.
    for (const auto& name : t.names())
      if (name != "plan.md") stdfs::remove(t.path() / name);
  }
}

}  // namespace qvx
