// Agent terminals against a fake interactive agent installed as the pinned
// Claude Code CLI.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/mcp.h"
#include "agent/terminal.h"
#include "agent/transcript.h"
#include "auth/keychain.h"
#include "agent/runtime.h"
#include "config.h"
#include "platform/folders.h"
#include "support/env.h"
#include "support/harness.h"
#include "support/tree.h"
#include "util/fs.h"
#include "util/hash.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

// Shaped like a session id the start command accepts: hex digits in groups parted by hyphens. The
// resume test also uses it as the name of a stored transcript.
const std::string kTerminalSid = "0123abcd-4567-89ef";

// Drives terminals through the harness's commands and judges them by the events they send:
// `output` joins the byte events, `line` picks a reported value out of them, and the two wait
// methods poll because events arrive while the test runs.
class AgentTerminalTest : public ::testing::Test {
 protected:
  // The order matters: the digest is taken from the installed copy, so the check of the pinned
  // file passes. A test that rewrites `pinned` afterwards breaks that match on purpose.
  void SetUp() override {
    ws = h.make_workspace();
    const stdfs::path fake = stdfs::path(qvx::testing::source_dir()) / "tests/fakes/fake_claude.sh";
    pinned = agent::pinned_bin_path(h.app().folders().data);
    stdfs::create_directories(pinned.parent_path());
    stdfs::copy_file(fake, pinned);
    ::chmod(pinned.c_str(), 0755);
    ::setenv("QVX_CLAUDE_SHA256", hash::sha256_file_hex(pinned).value().c_str(), 1);
    // Records each ended session as "session|cwd". The lock is there because a terminal may end
    // while the test thread is reading `hooks`.
    agent::add_session_end_listener(h.app(), [this](AppState&, const agent::SessionEnd& end) {
      std::lock_guard lock(mu);
      hooks.push_back(end.session_id + "|" + end.cwd);
    });
  }
  // The variable belongs to the whole process, so it would carry over into tests that run later.
  void TearDown() override {
    ::unsetenv("QVX_CLAUDE_SHA256");
  }

  // Members of `extra` replace the defaults of the same name, so {"tool", "vim"} overrides
  // "claude" while rows 30 and cols 100 stay.
  json start_args(const std::string& id, json extra = json::object()) {
    json a = {{"id", id}, {"tool", "claude"}, {"rows", 30}, {"cols", 100}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }

  // A payload is an array of byte values, so 82, 69 becomes "RE". Events are joined in the order
  // they were recorded, which puts back together text split across two of them.
  std::string output(const std::string& id) {
    std::string out;
    for (const auto& e : h.events_named("agent-output:" + id))
      for (const auto& b : *e.payload) out.push_back(static_cast<char>(b.get<int>()));
    return out;
  }

  // Waits until the terminal's output holds `needle`.
  bool wait_output(const std::string& id, const std::string& needle) {
    // 1000 rounds of 10 ms allow about 10 seconds. The whole output is rebuilt each round, so a
    // needle split between events is still found.
    for (int i = 0; i < 1000; ++i) {
      if (output(id).find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Returns at the first count of `n` or more, so it can't prove that no further exit follows; a
  // test that needs an exact count has to check it separately.
  bool wait_exits(const std::string& id, size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (h.events_named("agent-exit:" + id).size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Returns what follows the first "key:" up to the line's end: "SIZE:30 100\r\n" gives "30 100"
  // for SIZE. Later reports under the same key are not seen, so a changed size has to be awaited
  // with `wait_output`. Without a line end yet, the rest of the output is returned.
  std::string line(const std::string& id, const std::string& key) {
    std::string out = output(id);
    auto at = out.find(key + ":");
    if (at == std::string::npos) return "";
    auto end = out.find_first_of("\r\n", at);
    return out.substr(at + key.size() + 1, end - at - key.size() - 1);
  }

  // Call it only once the PID line has arrived: `line` returns an empty string before that, and
  // std::stol throws on it.
  pid_t agent_pid(const std::string& id) { return static_cast<pid_t>(std::stol(line(id, "PID"))); }

  // Before the harness, so a session that ends while the harness shuts
  // down still finds the recorder.
  std::mutex mu;
  // Guarded by `mu`; entries have the form "session|cwd".
  std::vector<std::string> hooks;
  Harness h;
  stdfs::path ws, pinned;
};

// Follows one terminal from start through resize and input to the agent's own exit.
TEST_F(AgentTerminalTest, RunsTheAgentInATerminalAndReportsItsEnd) {
  stdfs::path project = h.make_project(ws, "Alpha");
  h.ok("agent_start", start_args("tab-1", {{"sessionId", kTerminalSid}, {"cwd", project.string()}}));
  ASSERT_TRUE(wait_output("tab-1", "READY")) << output("tab-1");

  // No transcript is stored for this id, so the agent is told to open a session under it; with a
  // stored one the flag is --resume.
  EXPECT_EQ(line("tab-1", "ARGV"), "--permission-mode auto --session-id " + kTerminalSid);
  // rfind with position 0 can match only at the start, so this checks that the program's own
  // folder comes first in PATH.
  EXPECT_EQ(line("tab-1", "PATH").rfind(platform::executable_dir().string() + ":", 0), 0u) << line("tab-1", "PATH");
  EXPECT_EQ(line("tab-1", "TERM"), "xterm-256color");
  EXPECT_EQ(line("tab-1", "CWD"), project.string());
  EXPECT_EQ(line("tab-1", "SIZE"), "30 100");

  // The resize goes before the "size" input, because the fake reports the size it has when it
  // reads that line.
  h.ok("agent_resize", {{"id", "tab-1"}, {"rows", 40}, {"cols", 120}});
  h.ok("agent_input", {{"id", "tab-1"}, {"data", "size\n"}});
  ASSERT_TRUE(wait_output("tab-1", "SIZE:40 120"));

  h.ok("agent_input", {{"id", "tab-1"}, {"data", "quit\n"}});
  ASSERT_TRUE(wait_exits("tab-1", 1));
  // The wait ended at the first exit event. This pause gives a wrong second one, or late output,
  // time to show up in the checks below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Output first, then exactly one end.
  std::vector<std::string> names;
  // Collects both output and exit events of this tab, in order, so the last name shows that
  // nothing was sent after the end.
  for (const auto& e : h.events())
    if (e.name.find("tab-1") != std::string::npos) names.push_back(e.name);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "agent-exit:tab-1");
  EXPECT_EQ(std::count(names.begin(), names.end(), "agent-exit:tab-1"), 1);
  EXPECT_NE(output("tab-1").find("BYE"), std::string::npos);
  std::lock_guard lock(mu);
  EXPECT_EQ(hooks, std::vector<std::string>{kTerminalSid + "|" + project.string()});
}

TEST_F(AgentTerminalTest, ResumesAStoredSessionAndRunsNoHooksWithoutOne) {
  // The transcript lies under a project folder unrelated to the workspace, and the start is still
  // expected to find it by its file name.
  Harness::write(h.home() / ".claude/projects/-some-project" / (kTerminalSid + ".jsonl"), "{}\n");
  h.ok("agent_start", start_args("a", {{"sessionId", kTerminalSid}}));
  h.ok("agent_start", start_args("b", {{"sessionId", ""}}));
  ASSERT_TRUE(wait_output("a", "READY"));
  ASSERT_TRUE(wait_output("b", "READY"));
  EXPECT_EQ(line("a", "ARGV"), "--permission-mode auto --resume " + kTerminalSid);
  EXPECT_EQ(line("b", "ARGV"), "--permission-mode auto");

  h.ok("agent_input", {{"id", "b"}, {"data", "quit\n"}});
  ASSERT_TRUE(wait_exits("b", 1));
  h.ok("agent_stop", {{"id", "a"}});
  ASSERT_TRUE(wait_exits("a", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(mu);
  // Both agents have ended, yet only the one with a session id is recorded. Its start named no
  // cwd, so the workspace is reported.
  EXPECT_EQ(hooks, std::vector<std::string>{kTerminalSid + "|" + ws.string()});
}

TEST_F(AgentTerminalTest, WorkingFolderOutsideTheWorkspaceFallsBackToIt) {
  testing::TempDir outside;
  // The link's own path lies inside the workspace while its target does not, so comparing path
  // prefixes without resolving links would let it through.
  stdfs::create_directory_symlink(outside.path(), ws / "link-out");
  stdfs::path inside = h.make_project(ws, "Beta");
  // `cwd` is what the start asks for and `expected` what the agent reports. A refused folder isn't
  // an error: the start succeeds in the workspace instead.
  struct Case {
    std::string cwd, expected;
  } cases[] = {
      {outside.path().string(), ws.string()},
      {(ws / "link-out").string(), ws.string()},
      {(ws / "missing").string(), ws.string()},
      {(inside / ".." / "..").string(), ws.string()},
      {"relative", ws.string()},
      {ws.string(), ws.string()},
      {inside.string(), inside.string()},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh id for each row, "cwd-0" to "cwd-6", keeps the READY of one agent from satisfying
    // the wait for the next.
    const std::string id = "cwd-" + std::to_string(n++);
    h.ok("agent_start", start_args(id, {{"cwd", c.cwd}}));
    ASSERT_TRUE(wait_output(id, "READY")) << c.cwd;
    EXPECT_EQ(line(id, "CWD"), c.expected) << c.cwd;
    h.ok("agent_stop", {{"id", id}});
  }
}

TEST_F(AgentTerminalTest, RestartWithTheSameIdKillsTheOldAgent) {
  h.ok("agent_start", start_args("t"));
  ASSERT_TRUE(wait_output("t", "READY"));
  pid_t first = agent_pid("t");
  // Without this, the first agent's READY and PID would still be in the recorded output, and both
  // the wait and `agent_pid` after the restart would read them. The first agent's exit comes
  // later, so it still counts below.
  h.clear_events();

  h.ok("agent_start", start_args("t"));
  // The old agent is gone (killed and reaped) before the new one runs.
  EXPECT_EQ(::kill(first, 0), -1);
  // Signal 0 delivers nothing and only tests whether the pid exists. ESRCH also rules out a
  // zombie, since an unreaped child would still be found.
  EXPECT_EQ(errno, ESRCH);
  ASSERT_TRUE(wait_output("t", "READY"));
  pid_t second = agent_pid("t");
  EXPECT_NE(first, second);
  EXPECT_EQ(::kill(second, 0), 0);

  h.ok("agent_stop", {{"id", "t"}});
  // Checked with no wait in between, so agent_stop has to return only after the process is gone.
  EXPECT_EQ(::kill(second, 0), -1);
  ASSERT_TRUE(wait_exits("t", 2));  // one from each terminal
  // Input to a stopped terminal is ignored.
  EXPECT_TRUE(h.ok("agent_input", {{"id", "t"}, {"data", "x"}}).is_null());
  // Like input, a resize of a stopped terminal and a stop of an id that never ran succeed with
  // null rather than fail.
  EXPECT_TRUE(h.ok("agent_resize", {{"id", "t"}, {"rows", 1}, {"cols", 1}}).is_null());
  EXPECT_TRUE(h.ok("agent_stop", {{"id", "never"}}).is_null());
}

TEST_F(AgentTerminalTest, RefusesBadStarts) {
  EXPECT_EQ(h.fail("agent_start", start_args("x", {{"tool", "vim"}})), "tool_not_found: vim");
  // A leading hyphen, an underscore, a path and a dot are each refused. The id ends up on the
  // agent's command line and in a transcript's file name, where "--short" would read as an option
  // and "../" would leave the folder.
  for (const char* sid : {"--short", "0123abcd_4567", "../../etc/passwd", "ABCDEFGH.XYZ"})
    EXPECT_EQ(h.fail("agent_start", start_args("x", {{"sessionId", sid}})), "bad_session_id") << sid;
  // The tab id becomes part of event names such as "agent-exit:" plus the id.
  EXPECT_EQ(h.fail("agent_start", start_args("bad id\"<>")), "invalid tab id");
  // Done last, so that the cases above fail for their own reasons and not for want of a workspace.
  stdfs::remove_all(ws);
  EXPECT_EQ(h.fail("agent_start", start_args("x")), "Brak wybranego workspace");
  // A refused start must not leave an entry behind, whichever check refused it.
  EXPECT_TRUE(agent::terminals(h.app()).sessions.empty());
}

// A first start without any claude: a code with its reason, which the page
// says in the user's language, and no terminal left behind.
TEST_F(AgentTerminalTest, NoClaudeAnywhereFailsWithACode) {
  testing::ScopedEnv env;
  env.set("QVX_CLAUDE_SHA256", "");  // this build pins nothing to download
  env.set("PATH", "/nonexistent");
  // SetUp installed this copy, and a start would use it before having to look anywhere else.
  stdfs::remove(pinned);
  // The key differs between platforms, so the expected message is built from it.
  const std::string platform = agent::release_source().platform_key;
  EXPECT_EQ(h.fail("agent_start", start_args("x")), "claude_unavailable: no_pinned_runtime: " + platform);
  EXPECT_TRUE(agent::terminals(h.app()).sessions.empty());
  EXPECT_TRUE(h.events_named("agent-exit:x").empty());
}

TEST_F(AgentTerminalTest, SignedInPortalTerminalGetsTheToolServer) {
  std::vector<std::string> revoked;
  std::mutex rmu;
  // Takes the place of the call that revokes a token, and notes which one was handed over.
  auth::set_revoke_fn(h.app(), [&](const std::string& url, const std::string& token) {
    std::lock_guard lock(rmu);
    revoked.push_back(token);
  });
  // Started before there is a token or the portal profile, to show that such a terminal gets no
  // server configuration.
  h.ok("agent_start", start_args("plain"));
  ASSERT_TRUE(wait_output("plain", "READY"));
  EXPECT_EQ(line("plain", "ARGV"), "--permission-mode auto");
  EXPECT_FALSE(agent::is_attached(h.app(), "plain"));

  h.ok("store_token", {{"token", "tok-123"}});
  // Token and profile are both set before the next start, since the arguments are chosen when a
  // terminal starts.
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.backend_profile = "portal"; }).ok());
  h.ok("agent_start", start_args("mcp"));
  ASSERT_TRUE(wait_output("mcp", "READY"));
  const stdfs::path cfg = agent::config_path(h.app().folders().config);
  EXPECT_EQ(line("mcp", "ARGV"), "--permission-mode auto --mcp-config=" + cfg.string());
  EXPECT_TRUE(agent::is_attached(h.app(), "mcp"));
  struct stat st{};
  ASSERT_EQ(::stat(cfg.c_str(), &st), 0);
  // The file holds the bearer token, so only its owner may read or write it. The mask removes the
  // file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto doc = json::parse(Harness::read(cfg));
  EXPECT_EQ(doc["mcpServers"]["quorvance"]["headers"]["Authorization"], "Bearer tok-123");
  EXPECT_EQ(doc["mcpServers"]["quorvance"]["type"], "http");

  h.ok("delete_token");
  // Lets work queued on the pool finish, so the file and the list of revoked tokens are checked in
  // their final state.
  h.app().blocking_pool().drain();
  EXPECT_FALSE(stdfs::exists(cfg));
  std::lock_guard lock(rmu);
  EXPECT_EQ(revoked, std::vector<std::string>{"tok-123"});
}

TEST_F(AgentTerminalTest, StatusAcceptsOnlyAVerifiedPinnedCopy) {
  auto st = h.ok("agent_status", {{"tool", "claude"}});
  EXPECT_EQ(st["path"], pinned.string());
  EXPECT_EQ(st["found"], true);
  auto rt = h.ok("claude_runtime_status");
  // Comparing the dumped text makes the order of the keys part of the check.
  EXPECT_EQ(rt.dump(), ordered_json({{"path", pinned.string()}, {"pinned", true}, {"version", "2.1.186"}}).dump());
  EXPECT_EQ(h.ok("agent_status", {{"tool", "emacs"}}).dump(),
            R"({"tool":"emacs","found":false,"path":null})");

  // A copy that no longer has the pinned digest is not run, and goes.
  Harness::write(pinned, "#!/bin/sh\necho tampered\n");
  ::chmod(pinned.c_str(), 0755);
  // The expected digest is still the one SetUp took from the fake. The new file is executable
  // again, so its content is what gets it refused.
  EXPECT_FALSE(agent::pinned_bin_if_present(h.app()).has_value());
  EXPECT_FALSE(stdfs::exists(pinned));

  // Not a regular executable file: not installed.
  stdfs::create_directories(pinned);
  EXPECT_FALSE(agent::pinned_bin_if_present(h.app()).has_value());
}

}  // namespace
}  // namespace qvx

namespace qvx {

// The tail is started under the terminal's id, which is how the end of the terminal finds the view
// to stop.
TEST_F(AgentTerminalTest, TheTerminalsEndStopsTheTailOfItsView) {
  h.ok("agent_start", start_args("tab-t"));
  ASSERT_TRUE(wait_output("tab-t", "PID:"));
  h.ok("transcript_tail", {{"id", "tab-t"}, {"sessionId", kTerminalSid}});
  {
    // `tails` may change on other threads, so it's read under the lock of the transcripts state.
    std::lock_guard<std::mutex> lock(agent::transcripts(h.app()).mu);
    ASSERT_EQ(agent::transcripts(h.app()).tails.size(), 1u);
  }
  h.ok("agent_stop", {{"id", "tab-t"}});
  ASSERT_TRUE(wait_exits("tab-t", 1));
  bool empty = false;
  // The exit event may come before the tail is removed, so this polls for up to 5 seconds. The
  // lock is released before each sleep; holding it would keep the removal from happening.
  for (int i = 0; i < 500 && !empty; ++i) {
    {
      std::lock_guard<std::mutex> lock(agent::transcripts(h.app()).mu);
      empty = agent::transcripts(h.app()).tails.empty();
    }
    if (!empty) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(empty);
}

}  // namespace qvx
