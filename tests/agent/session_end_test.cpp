// What a finished agent session leaves behind, end to end: a Claude Code
// terminal in a real pseudo-terminal (the interactive fake writes its
// transcript as the CLI does), the file chat, and a Codex terminal, with
// the fake one-shot agent answering the distillation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../curation/agent_lines.h"
#include "../support/env.h"
#include "../support/harness.h"
#include "agent/runtime.h"
#include "event_names.h"
#include "friction/log.h"
#include "memory/distill.h"
#include "memory/proposals.h"
#include "startup.h"
#include "support/tree.h"
#include "util/hash.h"
#include "util/text.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::agent_says;
using testing::Harness;

const std::string kSid = "c1a0de00-1111-4222-8333-444455556666";
const std::string kFakes = std::string(qvx::testing::source_dir()) + "/tests/fakes";

class SessionEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The listeners the program registers at start-up.
    startup::listen_to_session_ends(h.app());
    ws = h.make_workspace();
    project = h.make_project(ws, "Acme");
    // The pinned CLI: the interactive fake in a terminal, the one-shot fake
    // when run with -p (the distillation, the file chat).
    const stdfs::path pinned = agent::pinned_bin_path(h.app().folders().data);
    Harness::write(pinned, "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -p ] && exec '" + kFakes +
                               "/oneshot/claude' \"$@\"; done\nexec '" + kFakes + "/interactive/claude' \"$@\"\n");
    ::chmod(pinned.c_str(), 0755);
    env.set("QVX_CLAUDE_SHA256", hash::sha256_file_hex(pinned).value());
    env.set("PATH", kFakes + "/interactive:/usr/bin:/bin");  // where the Codex fake is found
    env.set("FAKE_CLAUDE_RECORD", (h.root() / "rec").string());
    for (const char* v : {"FAKE_CLAUDE_EXIT", "FAKE_CLAUDE_REPLIES", "FAKE_CLAUDE_STDERR", "FAKE_CLAUDE_SLEEP"})
      env.unset(v);
  }
  void TearDown() override { h.app().background().wait_idle(); }

  void reply_with(const std::string& out) {
    Harness::write(h.root() / "reply.txt", out);
    env.set("FAKE_CLAUDE_STDOUT", (h.root() / "reply.txt").string());
  }

  std::string output(const std::string& id) {
    std::string out;
    for (const auto& e : h.events_named("agent-output:" + id))
      for (const auto& b : *e.payload) out.push_back(static_cast<char>(b.get<int>()));
    return out;
  }
  // The agent is a process of its own: its output is waited for.
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 1500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Types the lines, ends the session and waits until its hooks are done:
  // stopping the ended terminal joins its output reader, which has started
  // the hooks by then.
  void run_terminal(const std::string& id, const std::string& tool, const std::vector<std::string>& lines) {
    h.ok("agent_start", {{"id", id}, {"tool", tool}, {"rows", 30}, {"cols", 100}, {"sessionId", kSid},
                         {"cwd", project.string()}});
    for (const auto& l : lines) h.ok("agent_input", {{"id", id}, {"data", l + "\n"}});
    h.ok("agent_input", {{"id", id}, {"data", "quit\n"}});
    ASSERT_TRUE(wait_for([&] { return !h.events_named("agent-exit:" + id).empty(); })) << output(id);
    h.ok("agent_stop", {{"id", id}});
    h.app().background().wait_idle();
  }

  std::vector<json> log_entries() {
    std::vector<json> out;
    if (!stdfs::exists(friction::log_path(ws))) return out;
    const std::string text = Harness::read(friction::log_path(ws));
    for (auto l : text::lines(text))
      if (!l.empty()) out.push_back(json::parse(l));
    return out;
  }
  size_t agent_calls() {
    const stdfs::path calls = h.root() / "rec" / "calls";
    if (!stdfs::exists(calls)) return 0;
    return static_cast<size_t>(std::distance(stdfs::directory_iterator(calls), stdfs::directory_iterator()));
  }

  // Before the harness: the harness waits for the hooks, which read it.
  testing::ScopedEnv env;
  Harness h{std::make_shared<FakeClock>(1'700'000'000)};
  stdfs::path ws, project;
};

TEST_F(SessionEndTest, AClaudeTerminalThatEndsLeavesAProposalAndItsFriction) {
  reply_with(agent_says({{"title", "Plan wdrożenia"},
                         {"body", "Ustalono kolejność prac."},
                         {"friction", {{{"category", "tooling"}, {"description", "brak narzędzia rg"}}}}}));
  run_terminal("tab", "claude",
               {"Ustalmy plan wdrożenia: " + std::string(300, 'p'), "Zapisz jeszcze terminy " + std::string(300, 't'),
                "[Request interrupted by user]"});
  const stdfs::path transcript = h.home() / ".claude/projects/-fake-project" / (kSid + ".jsonl");
  ASSERT_TRUE(stdfs::exists(transcript));

  ASSERT_EQ(agent_calls(), 1u);
  const std::string prompt = Harness::read(h.root() / "rec" / "calls" / "1" / "stdin.txt");
  EXPECT_NE(prompt.find("w projekcie \"Acme\""), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Ustalmy plan wdrożenia"), std::string::npos) << prompt;

  auto p = memory::read_pending(ws, kSid);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "Plan wdrożenia");
  EXPECT_EQ(p->project, "Acme");
  EXPECT_EQ(p->cwd, project.string());
  EXPECT_EQ(memory::load_ledger(ws)[kSid].offset, stdfs::file_size(transcript));
  EXPECT_EQ(friction::load_ledger(ws)[kSid].offset, stdfs::file_size(transcript));

  std::vector<std::string> got;
  for (const auto& e : log_entries()) {
    got.push_back(e["source"].get<std::string>() + ":" + e["category"].get<std::string>());
    EXPECT_EQ(e["sid"], kSid);
    EXPECT_EQ(e["surface"], "project");
    EXPECT_EQ(e["project"], "Acme");
  }
  std::sort(got.begin(), got.end());  // the two hooks finish in either order
  EXPECT_EQ(got, (std::vector<std::string>{"llm:tooling", "signal:ux"}));
  EXPECT_EQ(h.events_named(event_names::kMemoryProposalsChanged).size(), 1u);
  EXPECT_EQ(h.events_named(event_names::kFrictionChanged).size(), 1u);
}

TEST_F(SessionEndTest, ACodexTerminalCallsNoHook) {
  // A transcript the hooks would find, were they called.
  Harness::write(h.home() / ".claude/projects/-x" / (kSid + ".jsonl"),
                 testing::user_line("[Request interrupted by user]") + testing::user_line(std::string(600, 'a')));
  reply_with(agent_says({{"title", "T"}}));
  run_terminal("cx", "codex", {"hello"});
  EXPECT_NE(output("cx").find("codex got: hello"), std::string::npos) << output("cx");
  EXPECT_EQ(h.events_named("agent-exit:cx").size(), 1u);
  EXPECT_EQ(agent_calls(), 0u);
  EXPECT_FALSE(stdfs::exists(ws / ".quorvance"));
}

TEST_F(SessionEndTest, AFileChatReplyHarvestsItsSessionAsADocument) {
  const std::string chat_sid = "d0c0c0c0-aaaa-4bbb-8ccc-000000000001";
  Harness::write(project / "notes.md", "# Notatki\n");
  Harness::write(h.home() / ".claude/projects/-ws-Acme" / (chat_sid + ".jsonl"),
                 json({{"type", "assistant"},
                       {"message", {{"content", json::array({{{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"}}})}}}})
                         .dump() +
                     "\n" +
                     json({{"type", "user"},
                           {"message",
                            {{"content", json::array({{{"type", "tool_result"},
                                                       {"tool_use_id", "t1"},
                                                       {"is_error", true},
                                                       {"content", "EACCES: permission denied"}}})}}}})
                         .dump() +
                     "\n");
  reply_with(json({{"type", "result"}, {"is_error", false}, {"result", "Gotowe."}, {"session_id", chat_sid}}).dump());

  auto out = h.ok("agent_chat", {{"filePath", (project / "notes.md").string()}, {"message", "popraw"}});
  EXPECT_EQ(out["sessionId"], chat_sid);
  h.app().background().wait_idle();

  const auto entries = log_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["sid"], chat_sid);
  EXPECT_EQ(entries[0]["surface"], "document");
  EXPECT_EQ(entries[0]["project"], "Acme");
  EXPECT_EQ(entries[0]["source"], "signal");
  EXPECT_EQ(entries[0]["tool"], "Read");
  // Only the friction hook: the chat run itself was the one agent call.
  EXPECT_EQ(agent_calls(), 1u);
  EXPECT_FALSE(stdfs::exists(memory::pending_path(ws, chat_sid)));
  EXPECT_EQ(h.events_named(event_names::kFrictionChanged).size(), 1u);
}

}  // namespace
}  // namespace qvx
