// The session-end hooks against the fake one-shot agent: which ends start a
// distillation or a harvest, and what each leaves behind.
#include "memory/hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "../curation/agent_lines.h"
#include "../support/env.h"
#include "../support/harness.h"
#include "agent/agent.h"
#include "event_names.h"
#include "friction/hooks.h"
#include "friction/log.h"
#include "memory/distill.h"
#include "memory/proposals.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::agent_says;
using testing::assistant_line;
using testing::Harness;
using testing::user_line;

// Valid in these rows are ids of 1 to 128 letters, digits and dashes in either case that do not
// open with a dash. A slash, a dot, a blank, a line feed, a NUL byte or a non-ASCII letter makes
// an id invalid wherever it stands.
TEST(SessionIdRule, Table) {
  const std::string long128(128, 'a');
  // The row with a NUL byte passes its length, 9, to the string constructor. Without it the text
  // would end at the NUL and the row would test "abcd", a valid id.
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"", false},
      {"a", true},
      {"abcdefg1", true},
      {long128, true},
      {long128 + "b", false},  // 129
      {"0f3c9a2e-1b2c-4d5e-8f90-a1b2c3d4e5f6", true},
      {"0F3C9A2E-1B2C-4D5E-8F90-A1B2C3D4E5F6", true},
      {"--------", false},  // a leading "-"
      {"a-------", true},
      {"abcd/ef12", false},
      {"../abcdef12", false},
      {"abcdef12.jsonl", false},
      {" abcdef12", false},  // nothing is trimmed
      {"abcdef12\n", false},
      {std::string("abcd\0ef12", 9), false},
      {"abcdéf12", false},
  };
  // PrintToString escapes the id, so a line feed or a NUL byte stays visible in the failure
  // message.
  for (const auto& c : cases) EXPECT_EQ(agent::valid_session_id(c.id), c.valid) << ::testing::PrintToString(c.id);
}

// Gives one transcript line with a single tool call. The closing line feed lets session() join
// such lines by plain concatenation.
std::string tool_use(const std::string& id, const std::string& name) {
  return json({{"type", "assistant"},
               {"message", {{"content", json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}}})}}}})
             .dump() +
         "\n";
}

// The answer to a tool_use line: tool_use_id has to repeat the id of the call, which is why
// session() builds both from the same topic.
std::string tool_error(const std::string& id, const std::string& output) {
  json block = {{"type", "tool_result"}, {"tool_use_id", id}, {"is_error", true}, {"content", output}};
  return json({{"type", "user"}, {"message", {{"content", json::array({block})}}}}).dump() + "\n";
}

// Both hooks return while their work may still be running on background threads, so a test calls
// wait() before it looks at files, events or agent calls. The fake agent leaves a folder for its
// runs under rec/calls, which agent_calls() and prompt_of() read.
class SessionEndHooks : public ::testing::Test {
 protected:
  static constexpr const char* kSid = "5e55a11e-0000-4000-8000-00000000abcd";

  void SetUp() override {
    ws_ = h_.make_workspace("ws");
    project_ = h_.make_project(ws_, "Acme");
    // The fakes come first, so they are found before an installed agent of the same name, while
    // the system folders stay reachable for ordinary tools.
    env_.set("PATH", testing::kOneshotFakes + ":/usr/bin:/bin");
    env_.set("FAKE_CLAUDE_RECORD", (h_.root() / "rec").string());
    // Values inherited from the shell that runs the tests would otherwise reach the fake agent.
    for (const char* v : {"FAKE_CLAUDE_EXIT", "FAKE_CLAUDE_REPLIES", "FAKE_CLAUDE_STDERR", "FAKE_CLAUDE_SLEEP"})
      env_.unset(v);
    // One reply feeds two outputs: title and body become the pending proposal, and the friction
    // item ends up in the friction log as "llm:access".
    Harness::write(h_.root() / "reply.txt",
                   agent_says({{"title", "Raport kwartalny"},
                               {"body", "Ustalono zakres."},
                               {"friction", {{{"category", "access"}, {"description", "brak tokenu"}}}}}));
    env_.set("FAKE_CLAUDE_STDOUT", (h_.root() / "reply.txt").string());
  }
  // Background work uses the app and the environment, so it has to end before the members are
  // destroyed. env_ goes before h_, as it is declared after it.
  void TearDown() override { h_.app().background().wait_idle(); }

  // The hooks are handed only the session id and the working folder, not this path, so the file
  // has to carry the session id as its name.
  stdfs::path transcript() const {
    return h_.home() / ".claude" / "projects" / "-ws-Acme" / (std::string(kSid) + ".jsonl");
  }
  // Two user messages over the distillation's threshold, and one failed tool call.
  static std::string session(const std::string& topic) {
    // The topic appears in the first message, the call id and the error text, so a test that joins
    // two sessions can tell which part a prompt was made from.
    return user_line("Ustalmy " + topic + ": " + std::string(300, 'x')) + tool_use("t-" + topic, "Bash") +
           tool_error("t-" + topic, "bash: rg: command not found (" + topic + ")") + assistant_line("Dobrze.") +
           user_line("I jeszcze " + std::string(300, 'y'));
  }
  void end_session(const std::string& sid = kSid) {
    // The appender carries the friction items of the agent's reply into the log that the friction
    // hook also writes. That is why one ended session can leave entries from two sources.
    memory::on_session_end(h_.app(), sid, project_.string(), friction::llm_appender(h_.app()));
    friction::on_session_end(h_.app(), sid, project_.string(), "project");
  }
  void wait() { h_.app().background().wait_idle(); }

  // Counts the entries under rec/calls. The folder is missing until the agent has run, and a
  // directory_iterator on a missing path would throw, so that case returns 0 first.
  size_t agent_calls() const {
    const stdfs::path calls = h_.root() / "rec" / "calls";
    if (!stdfs::exists(calls)) return 0;
    return static_cast<size_t>(std::distance(stdfs::directory_iterator(calls), stdfs::directory_iterator()));
  }
  // Calls are numbered from 1: prompt_of(2) is what the second run got on its standard input.
  std::string prompt_of(size_t call) const {
    return Harness::read(h_.root() / "rec" / "calls" / std::to_string(call) / "stdin.txt");
  }
  // The log holds one JSON object per line. A missing file counts as no entries, and empty lines
  // are skipped because parsing them would throw.
  std::vector<json> log_entries() const {
    std::vector<json> out;
    const stdfs::path log = friction::log_path(ws_);
    if (!stdfs::exists(log)) return out;
    const std::string text = Harness::read(log);
    for (auto l : text::lines(text))
      if (!l.empty()) out.push_back(json::parse(l));
    return out;
  }
  // Joins source and category, as in "signal:tooling", so a test can compare the whole log with a
  // short list.
  std::vector<std::string> sources() const {
    std::vector<std::string> out;
    for (const auto& e : log_entries()) out.push_back(e["source"].get<std::string>() + ":" + e["category"].get<std::string>());
    return out;
  }
  size_t events(const char* name) { return h_.events_named(name).size(); }

  Harness h_{std::make_shared<FakeClock>(1'700'000'000)};
  testing::ScopedEnv env_;
  stdfs::path ws_, project_;
};

TEST_F(SessionEndHooks, AnEndedSessionLeavesAProposalItsLedgerAndItsFriction) {
  Harness::write(transcript(), session("raport"));
  end_session();
  wait();

  EXPECT_EQ(agent_calls(), 1u);
  auto p = memory::read_pending(ws_, kSid);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "Raport kwartalny");
  EXPECT_EQ(p->project, "Acme");
  // Both ledgers store how many bytes of the transcript have been dealt with. After a complete run
  // that equals the file size, and a resumed session goes on from there.
  EXPECT_EQ(memory::load_ledger(ws_)[kSid].offset, stdfs::file_size(transcript()));
  EXPECT_EQ(friction::load_ledger(ws_)[kSid].offset, stdfs::file_size(transcript()));
  auto got = sources();
  std::sort(got.begin(), got.end());  // the two threads may finish in either order
  EXPECT_EQ(got, (std::vector<std::string>{"llm:access", "signal:tooling"}));
  // Both writers must agree on these two fields, though only the friction hook is handed the
  // surface.
  for (const auto& e : log_entries()) {
    EXPECT_EQ(e["surface"], "project");
    EXPECT_EQ(e["project"], "Acme");
  }
  EXPECT_EQ(events(event_names::kMemoryProposalsChanged), 1u);
  EXPECT_EQ(events(event_names::kFrictionChanged), 1u);
  // The set is shared with the worker threads, so it is read under its mutex. An ended
  // distillation must have taken its id out again.
  std::lock_guard lock(memory::inflight(h_.app()).mu);
  EXPECT_TRUE(memory::inflight(h_.app()).ids.empty());
}

TEST_F(SessionEndHooks, TwoEndsWhileDistillingStartOneDistillationAndHarvestOnce) {
  Harness::write(transcript(), session("raport"));
  {
    // The first distillation waits at its ledger write, so it is surely
    // still running when the session ends a second time.
    std::lock_guard hold(h_.app().state<memory::LedgerLock>().mu);
    end_session();
    end_session();
    {
      std::lock_guard lock(memory::inflight(h_.app()).mu);
      // Two ends, but the id is held once: the second end finds it in flight and starts no agent.
      EXPECT_EQ(memory::inflight(h_.app()).ids, std::set<std::string>{kSid});
    }
  }
  // Comes after the block on purpose. The distillation needs the ledger lock to finish, so waiting
  // while still holding it would never return.
  wait();
  EXPECT_EQ(agent_calls(), 1u);
  // Two harvests, one after the other: the second starts where the first
  // stopped and finds nothing new.
  auto got = sources();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"llm:access", "signal:tooling"}));
  EXPECT_EQ(events(event_names::kFrictionChanged), 1u);
}

TEST_F(SessionEndHooks, AResumedSessionIsDistilledAgainFromWhereTheLastRunStopped) {
  const std::string first = session("raport");
  Harness::write(transcript(), first);
  end_session();
  wait();
  ASSERT_EQ(agent_calls(), 1u);

  // Accepted or rejected meanwhile: the pending file is gone.
  stdfs::remove(memory::pending_path(ws_, kSid));
  // The first part is written again unchanged, so the stored offset still falls exactly between
  // the two parts.
  Harness::write(transcript(), first + session("budżet"));
  end_session();
  wait();
  ASSERT_EQ(agent_calls(), 2u);
  EXPECT_NE(prompt_of(2).find("budżet"), std::string::npos);
  EXPECT_EQ(prompt_of(2).find("raport"), std::string::npos);
  EXPECT_TRUE(memory::read_pending(ws_, kSid));
  // Each harvest took only its own part: one tooling signal per part.
  size_t signals = 0;
  // The comparison adds 0 or 1. Entries from the agent are left out, as the fake gives the same
  // friction item on both runs.
  for (const auto& e : log_entries()) signals += e["source"] == "signal";
  EXPECT_EQ(signals, 2u);
}

TEST_F(SessionEndHooks, FrictionHookReadsNothingWhenItMayNot) {
  // The last two rows would pass a plain comparison of leading characters: ws/Acme/../.. starts
  // with the workspace path but names its parent, and "ws-other" starts with the same letters but
  // is a sibling folder.
  const struct {
    const char* name;
    std::function<void(AppConfig&)> config;
    std::string cwd;  // empty: the project folder
  } cases[] = {
      {"friction log off", [](AppConfig& c) { c.friction_log = false; }, ""},
      {"workspace missing", [this](AppConfig& c) { c.workspace_root = ws_ / "gone"; }, ""},
      {"working folder outside", [](AppConfig&) {}, "/tmp"},
      {"working folder climbing out", [this](AppConfig&) {}, (ws_ / "Acme" / ".." / "..").string()},
      {"working folder beside the workspace", [this](AppConfig&) {}, ws_.string() + "-other"},
  };
  // This transcript does hold a tooling signal, so a missing log below comes from the refusal and
  // not from an empty harvest.
  Harness::write(transcript(), session("raport"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings outlive a row, so each round first restores working values and then applies the one
    // change under test.
    ASSERT_TRUE(h_.update_config([&](AppConfig& cfg) {
      cfg.friction_log = true;
      cfg.workspace_root = ws_;
      c.config(cfg);
    }).ok());
    // Called without the memory hook, whose appender would write to the same log.
    friction::on_session_end(h_.app(), kSid, c.cwd.empty() ? project_.string() : c.cwd, "project");
    wait();
    EXPECT_FALSE(stdfs::exists(ws_ / ".quorvance" / "friction"));
  }
  EXPECT_EQ(events(event_names::kFrictionChanged), 0u);

  // The memory hook has its own switch: with the friction log off it still
  // distils, and the items the agent reports are still kept.
  ASSERT_TRUE(h_.update_config([&](AppConfig& cfg) {
    cfg.friction_log = false;
    cfg.workspace_root = ws_;
  }).ok());
  end_session();
  wait();
  EXPECT_EQ(agent_calls(), 1u);
  EXPECT_TRUE(memory::read_pending(ws_, kSid));
  // The failed tool call leaves no "signal:tooling" entry here, since the harvest is switched off.
  EXPECT_EQ(sources(), std::vector<std::string>{"llm:access"});
}

TEST_F(SessionEndHooks, InvalidIdsStartNothing) {
  for (const std::string sid : {"-abcdef1", "abcd_efg1", "../../abcdef12", ""}) {
    ::testing::internal::CaptureStderr();
    end_session(sid);
    wait();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Refusing a malformed id is silent: neither hook prints its tagged message.
    EXPECT_EQ(err.find("[memory]"), std::string::npos) << sid << ": " << err;
    EXPECT_EQ(err.find("[friction]"), std::string::npos) << sid << ": " << err;
  }
  EXPECT_EQ(agent_calls(), 0u);
  EXPECT_FALSE(stdfs::exists(ws_ / ".quorvance"));
}

TEST_F(SessionEndHooks, AnEndThatCannotStartItsThreadLeavesTheIdFree) {
  Harness::write(transcript(), session("raport"));
  h_.app().background().close();  // as at shutdown: no thread is let in
  ::testing::internal::CaptureStderr();
  end_session();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(std::string("[memory] ") + kSid + ": nie można uruchomić destylacji: shutting_down"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(std::string("[friction] ") + kSid + ": nie można uruchomić harvestu: shutting_down"),
            std::string::npos)
      << err;
  // An id left in the set would make later ends of this session look like one that is still being
  // distilled.
  std::lock_guard lock(memory::inflight(h_.app()).mu);
  EXPECT_TRUE(memory::inflight(h_.app()).ids.empty());
  EXPECT_EQ(agent_calls(), 0u);
}

}  // namespace
}  // namespace qvx
