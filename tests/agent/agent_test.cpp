#include "agent/agent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/env.h"
#include "support/harness.h"
#include "support/tree.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

const std::string kOneshotFakes = std::string(qvx::testing::source_dir()) + "/tests/fakes/oneshot";
const std::string kFakeClaude = kOneshotFakes + "/claude";

using EnvGuard = testing::ScopedEnv;

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\0', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class AgentCall : public ::testing::Test {
 protected:
  void SetUp() override {
    rec_ = h_.root() / "rec";
    work_ = h_.root() / "work";
    stdfs::create_directories(work_);
    env_.set("PATH", kOneshotFakes + ":" + std::string(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin"));
    env_.set("FAKE_CLAUDE_RECORD", rec_.string());
    for (const char* k : {"FAKE_CLAUDE_STDOUT", "FAKE_CLAUDE_STDERR", "FAKE_CLAUDE_HUGE", "FAKE_CLAUDE_SLEEP",
                          "FAKE_CLAUDE_EXIT"})
      env_.unset(k);
  }
  void script(const std::string& out, const std::string& err = "", int exit_code = 0) {
    Harness::write(h_.root() / "out.txt", out);
    Harness::write(h_.root() / "err.txt", err);
    env_.set("FAKE_CLAUDE_STDOUT", (h_.root() / "out.txt").string());
    env_.set("FAKE_CLAUDE_STDERR", (h_.root() / "err.txt").string());
    env_.set("FAKE_CLAUDE_EXIT", std::to_string(exit_code));
  }
  Result<agent::Reply> call(int timeout = 30) {
    return agent::run_claude_print(kFakeClaude, work_.string(), "the prompt", {}, timeout);
  }
  // The arguments after the program name.
  std::vector<std::string> argv() { return split_nul(Harness::read(rec_ / "argv.bin")); }
  std::vector<std::string> env_pairs() { return split_nul(Harness::read(rec_ / "env.bin")); }

  Harness h_;
  EnvGuard env_;
  stdfs::path rec_, work_;
};

TEST_F(AgentCall, ReplyShapes) {
  struct Case {
    const char* name;
    std::string out, err;
    int exit_code;
    bool ok;
    std::string want;  // result on success, error otherwise
    std::string sid;
  };
  const std::string reply = R"({"type":"result","is_error":false,"result":" ok \n","session_id":"abc"})";
  const Case cases[] = {
      {"warning line first", "Warning: update available\n" + reply + "\n", "", 0, true, " ok \n", "abc"},
      {"no session id", R"({"result":"r"})", "", 0, true, "r", ""},
      {"session id not a string", R"({"result":"r","session_id":5})", "", 0, true, "r", ""},
      {"brace in an earlier line", "note {x}\n" + reply, "", 0, false,
       "Niepoprawny JSON z claude. stdout=note {x}\n" + reply + " stderr=", ""},
      {"text after the reply", reply + "\ntrailing", "warn", 0, false,
       "Niepoprawny JSON z claude. stdout=" + reply + "\ntrailing stderr=warn", ""},
      {"no brace at all", "hello\n", "", 0, false, "Niepoprawny JSON z claude. stdout=hello stderr=", ""},
      {"is_error without result", R"({"is_error":true})", "", 0, false, "Błąd agenta", ""},
      {"is_error with result", R"({"is_error":true,"result":"  Not logged in \n"})", "", 0, false, "Not logged in", ""},
      {"is_error as a string", R"({"is_error":"true","result":"fine"})", "", 0, true, "fine", ""},
      {"result a number", R"({"is_error":false,"result":5})", "", 0, false,
       R"(agent_reply_shape: {"is_error":false,"result":5})", ""},
      {"exit 1, empty stderr", " \tword \n", "", 1, false, "word", ""},
      {"exit 1, both empty", "", "", 1, false, "", ""},
      {"exit 1, stderr wins", "out", "  bad thing\n", 1, false, "bad thing", ""},
      {"exit 0, invalid UTF-8 output counts as empty", "\xff{\"result\":\"x\"}", "", 0, false,
       "Niepoprawny JSON z claude. stdout= stderr=", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.out, c.err, c.exit_code);
    auto r = call();
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r->result : r.error());
    if (c.ok) {
      EXPECT_EQ(r->result, c.want);
      EXPECT_EQ(r->session_id, c.sid);
    } else {
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

TEST_F(AgentCall, LongOutputIsTruncatedInTheJsonError) {
  script(std::string(500, 'x'), std::string(300, 'e'));
  auto r = call();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Niepoprawny JSON z claude. stdout=" + std::string(400, 'x') + "\u2026 stderr=" +
                           std::string(200, 'e') + "\u2026");
}

TEST_F(AgentCall, ReadonlyArgumentsEnvironmentAndInput) {
  // The login shell's profile adds a variable and defines `claude` as a
  // function; the call must see the variable.
  for (const char* f : {".profile", ".zprofile"})
    Harness::write(h_.home() / f, "export QVX_LOGIN_MARK=from-login\nclaude() { :; }\n");
  env_.set("QVX_OWN_MARK", "own");
  script(R"({"result":"answer","session_id":"s1"})");
  auto r = agent::run_claude_readonly(kFakeClaude, work_.string(), "Zażółć\nprompt");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "answer");
  const std::vector<std::string> want = {"-p", "--output-format", "json", "--permission-mode", "plan",
                                         "--tools", "", "--setting-sources", "", "--strict-mcp-config", "--model",
                                         "claude-sonnet-5-5"};
  EXPECT_EQ(argv(), want);
  EXPECT_EQ(Harness::read(rec_ / "stdin.txt"), "Zażółć\nprompt");
  EXPECT_EQ(Harness::read(rec_ / "cwd.txt"), work_.string() + "\n");
  auto env = env_pairs();
  EXPECT_NE(std::find(env.begin(), env.end(), "QVX_LOGIN_MARK=from-login"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "QVX_OWN_MARK=own"), env.end());
}

TEST_F(AgentCall, HeadlessResumesOnlyValidSessionIds) {
  script(R"({"result":"done","session_id":"0a1b2c3d-0000"})");
  auto fresh = agent::run_claude_headless(kFakeClaude, work_.string(), "p", std::nullopt);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh->session_id, "0a1b2c3d-0000");
  EXPECT_EQ(argv(), (std::vector<std::string>{"-p", "--output-format", "json", "--permission-mode",
                                              "acceptEdits"}));

  auto resumed = agent::run_claude_headless(kFakeClaude, work_.string(), "p", "0A1B2C3D-0000");
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_EQ(argv().back(), "0A1B2C3D-0000");
  EXPECT_EQ(argv()[argv().size() - 2], "--resume");

  stdfs::remove_all(rec_);
  for (const char* bad : {"", "--help", "../../etc", "0a1b2c3d 0000"}) {
    auto r = agent::run_claude_headless(kFakeClaude, work_.string(), "p", std::string(bad));
    EXPECT_EQ(r.ok() ? "" : r.error(), "bad_session_id") << bad;
  }
  EXPECT_FALSE(stdfs::exists(rec_)) << "the agent must not start for a refused id";
}

TEST_F(AgentCall, TimeoutKillsTheAgent) {
  script(R"({"result":"late"})");
  env_.set("FAKE_CLAUDE_SLEEP", "60");
  auto r = call(1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "agent_timeout: 1");
  pid_t pid = std::stoi(Harness::read(rec_ / "pid.txt"));
  EXPECT_NE(::kill(pid, 0), 0) << "the agent must be gone";
}

TEST_F(AgentCall, HugeOutputFailsClearly) {
  env_.set("FAKE_CLAUDE_HUGE", std::to_string(agent::kMaxAgentOutput + 10));
  auto r = call();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "agent_output_too_large: " + std::to_string(agent::kMaxAgentOutput));
}

TEST_F(AgentCall, StartFailures) {
  auto missing = agent::run_claude_print((h_.root() / "nope").string(), work_.string(), "p", {}, 5);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("agent_start_failed: ", 0), 0u) << missing.error();
  auto no_cwd = agent::run_claude_print(kFakeClaude, (h_.root() / "gone").string(), "p", {}, 5);
  ASSERT_FALSE(no_cwd.ok());
  EXPECT_EQ(no_cwd.error().rfind("agent_start_failed: ", 0), 0u) << no_cwd.error();
}

TEST_F(AgentCall, FindBinSkipsShellFunctionsAndNonExecutables) {
  for (const char* f : {".profile", ".zprofile", ".bash_profile"})
    Harness::write(h_.home() / f, "claude() { echo hijacked; }\nalias codex=/bin/false\n");
  // A non-executable file of the same name earlier on PATH is not a program.
  stdfs::path shadow = h_.root() / "shadow";
  Harness::write(shadow / "claude", "#!/bin/sh\n");
  ::chmod((shadow / "claude").c_str(), 0644);
  env_.set("PATH", shadow.string() + ":" + kOneshotFakes + ":/usr/bin:/bin");
  auto claude = agent::find_bin("claude");
  ASSERT_TRUE(claude);
  EXPECT_EQ(*claude, kFakeClaude);
  EXPECT_EQ(agent::find_agent_bin("codex"), kOneshotFakes + "/codex");
  EXPECT_EQ(agent::find_agent_bin("Claude"), std::nullopt);
  EXPECT_EQ(agent::find_agent_bin("pandoc"), std::nullopt);
  EXPECT_EQ(agent::find_bin("qvx-surely-not-installed"), std::nullopt);
  EXPECT_EQ(agent::find_bin("../claude"), std::nullopt);
}

TEST_F(AgentCall, LoadUserEnvKeepsOrderAndSplitsAtFirstEquals) {
  for (const char* f : {".profile", ".zprofile"})
    Harness::write(h_.home() / f, "export QVX_EQ='a=b=c'\nexport QVX_MULTI='one\nX=two'\n");
  auto env = agent::load_user_env();
  auto find = [&env](const std::string& k) -> std::optional<std::string> {
    std::optional<std::string> v;
    for (auto& [n, val] : env)
      if (n == k) v = val;
    return v;
  };
  EXPECT_EQ(find("QVX_EQ"), "a=b=c");
  EXPECT_EQ(find("QVX_MULTI"), "one");
  EXPECT_EQ(find("X"), "two");
}

TEST(AgentText, Trunc) {
  EXPECT_EQ(agent::trunc(std::string(500, 'a'), 400), std::string(400, 'a') + "\u2026");
  EXPECT_EQ(agent::trunc("  " + std::string(400, 'b') + "\n ", 400), std::string(400, 'b'));
  EXPECT_EQ(agent::trunc("ąęśćżźół", 3), "ąęś\u2026");  // characters, not bytes
}

TEST(AgentText, SessionIdRule) {
  struct Case {
    std::string id;
    bool ok;
  };
  const Case cases[] = {
      {"0123abcd", true},
      {"01234567-89ab-cdef-ABCD-0123456789ab", true},
      {"sess-1", true},
      {"x", true},
      {std::string(128, 'z'), true},
      {std::string(129, 'z'), false},
      {"", false},
      {"-x", false},  // would read as an option after --resume
      {"--dangerously-skip-permissions", false},
      {"0123_abcd", false},
      {"../../../x", false},
      {"0123abcd/", false},
      {"0123abcd\n", false},
      {"ąąąąąąąą", false},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::valid_session_id(c.id), c.ok) << c.id;
}

// --- the file chat -----------------------------------------------------------

class FileChat : public AgentCall {};

TEST_F(FileChat, RunsInTheProjectFolderWithTheRelativePath) {
  auto ws = h_.make_workspace();
  auto alpha = h_.make_project(ws, "Alpha");
  Harness::write(alpha / "notes" / "a.md", "x");
  script(R"({"result":"Gotowe","session_id":"5e551011-aaaa"})");
  auto reply = h_.ok("agent_chat", {{"filePath", (alpha / "notes" / "a.md").string()}, {"message", "Popraw to"}});
  EXPECT_EQ(reply.dump(), R"({"reply":"Gotowe","sessionId":"5e551011-aaaa"})");
  EXPECT_EQ(Harness::read(rec_ / "cwd.txt"), alpha.string() + "\n");
  EXPECT_EQ(Harness::read(rec_ / "stdin.txt"),
            "Pracujesz w Quorvance Vemblespace. Plik roboczy: notes/a.md\n\nProśba użytkownika:\nPopraw to");
  auto args = argv();
  EXPECT_EQ(std::find(args.begin(), args.end(), "--resume"), args.end());
  EXPECT_EQ(args.back(), "acceptEdits");

  h_.ok("agent_chat", {{"filePath", (alpha / "notes" / "a.md").string()}, {"message", "dalej"},
                       {"sessionId", "5e551011-aaaa"}});
  EXPECT_EQ(argv().back(), "5e551011-aaaa");
}

TEST_F(FileChat, DocumentAtTheWorkspaceTopRunsInTheWorkspace) {
  auto ws = h_.make_workspace();
  Harness::write(ws / "loose.md", "x");
  script(R"({"result":"ok"})");
  auto reply = h_.ok("agent_chat", {{"filePath", (ws / "loose.md").string()}, {"message", "m"}});
  EXPECT_EQ(reply.dump(), R"({"reply":"ok","sessionId":""})");
  EXPECT_EQ(Harness::read(rec_ / "cwd.txt"), ws.string() + "\n");
  EXPECT_NE(Harness::read(rec_ / "stdin.txt").find("Plik roboczy: loose.md\n"), std::string::npos);
}

TEST_F(FileChat, Refusals) {
  auto ws = h_.make_workspace();
  stdfs::path outside = h_.root() / "outside";
  Harness::write(outside / "secret.md", "s");
  stdfs::create_directory_symlink(outside, ws / "link");
  script(R"({"is_error":true,"result":"Invalid API key"})");
  EXPECT_EQ(h_.fail("agent_chat", {{"filePath", (outside / "secret.md").string()}, {"message", "m"}}),
            "outside_workspace");
  EXPECT_EQ(h_.fail("agent_chat", {{"filePath", (ws / "link" / "secret.md").string()}, {"message", "m"}}),
            "outside_workspace");
  EXPECT_EQ(h_.fail("agent_chat", {{"filePath", (ws / ".." / "outside" / "secret.md").string()}, {"message", "m"}}),
            "outside_workspace");
  EXPECT_FALSE(stdfs::exists(rec_));
  Harness::write(ws / "doc.md", "d");
  EXPECT_EQ(h_.fail("agent_chat", {{"filePath", (ws / "doc.md").string()}, {"message", "m"}, {"sessionId", "x;rm"}}),
            "bad_session_id");
  EXPECT_EQ(h_.fail("agent_chat", {{"filePath", (ws / "doc.md").string()}, {"message", "m"}}), "Invalid API key");
}

}  // namespace
}  // namespace qvx
