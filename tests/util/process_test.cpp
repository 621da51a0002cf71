#include "util/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "support/harness.h"

namespace qvx {

TEST(Process, PassesStdinArgumentsEnvironmentAndFolder) {
  testing::TempDir t;
  process::Spec s;
  // Arguments are never joined into a shell line: "$(echo no)" arrives literally.
  s.argv = {"/bin/sh", "-c", "cat; printf '%s|%s|%s' \"$1\" \"$QVX_X\" \"$(pwd)\"; echo err >&2; exit 3", "sh",
            "$(echo no)"};
  s.env = std::map<std::string, std::string>{{"QVX_X", "val"}, {"PATH", "/usr/bin:/bin"}};
  s.cwd = t.path().string();
  s.stdin_text = "input\n";
  auto r = process::run(s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, "input\n$(echo no)|val|" + t.path().string());
  EXPECT_EQ(r->err, "err\n");
  EXPECT_FALSE(r->success());
}

TEST(Process, TimeoutKillsTheWholeGroup) {
  testing::TempDir t;
  std::string pidfile = (t.path() / "child.pid").string();
  process::Spec s;
  // A grandchild that would outlive a kill of the leader alone.
  s.argv = {"/bin/sh", "-c", "sleep 30 & echo $! > \"$1\"; wait", "sh", pidfile};
  s.timeout_ms = 300;
  auto r = process::run(s);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Gone, or a zombie waiting for its new parent to reap it: not running.
  auto running = [&] {
    std::ifstream st("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, comm, state;
    if (!(st >> pid >> comm >> state)) return false;
    return state != "Z" && state != "X";
  };
  for (int i = 0; i < 100 && running(); ++i) usleep(10'000);
  EXPECT_FALSE(running());
}

TEST(Process, DrainsLargeOutputOnBothStreams) {
  process::Spec s;
  s.argv = {"/bin/sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"};
  auto r = process::run(s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 3000000u);
  EXPECT_EQ(r->err.size(), 2000000u);
}

// With SIGCHLD ignored the kernel keeps no exit status, so the wait fails:
// a program that failed must not then look like one that succeeded, with
// a time-out (polling wait) or without.
TEST(Process, ALostExitStatusIsAnErrorNotASuccess) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  for (int timeout : {0, 10000}) {
    process::Spec s;
    s.argv = {"/bin/sh", "-c", "exit 1"};
    s.timeout_ms = timeout;
    auto r = process::run(s);
    ASSERT_FALSE(r.ok()) << "timeout " << timeout << ": exit " << r->exit_code;
    EXPECT_EQ(r.error().rfind("wait failed: ", 0), 0u) << r.error();
  }
  ::sigaction(SIGCHLD, &old, nullptr);
}

TEST(Process, MissingProgramIsASpawnError) {
  process::Spec s;
  s.argv = {"qvx-no-such-program-anywhere"};
  auto r = process::run(s);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("spawn failed"), std::string::npos);
  // A child that exits without reading its stdin does not kill us.
  process::Spec t;
  t.argv = {"/bin/true"};
  t.stdin_text = std::string(1 << 20, 'x');
  EXPECT_TRUE(process::run(t).ok());
}

// The child starts as a fresh program would, whatever this process set
// for itself: SIGPIPE back at its default (a shell cannot undo an ignored
// signal), and a working folder that does not exist is an error, not a run
// in ours.
TEST(Process, ChildStartsWithDefaultSigpipeAndItsOwnFolder) {
  ::signal(SIGPIPE, SIG_IGN);  // as run() sets it for the program
  process::Spec s;
  s.argv = {"/bin/sh", "-c", "kill -s PIPE $$; echo alive"};
  auto r = process::run(s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "");
  EXPECT_FALSE(r->success());

  testing::TempDir t;
  process::Spec c;
  c.argv = {"/bin/pwd"};
  c.cwd = (t.path() / "missing").string();
  auto m = process::run(c);
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().find("spawn failed"), std::string::npos) << m.error();
}

}  // namespace qvx
