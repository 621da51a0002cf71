#include "agent/codex.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using namespace std::chrono;

const std::string kId = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

std::string meta(const std::string& id, const std::string& cwd, const std::string& extra = "") {
  return R"({"timestamp":"2025-12-14T10:20:30.123Z","type":"session_meta","payload":{"id":")" + id +
         R"(","cwd":")" + cwd + "\"" + extra + "}}\n";
}

class CodexSessions : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("CODEX_HOME", (h_.root() / "codex-home").c_str(), 1); }
  // The harness restores CODEX_HOME.
  stdfs::path sessions() { return h_.root() / "codex-home" / "sessions"; }
  Harness h_;
};

TEST_F(CodexSessions, SessionsRootFollowsCodexHome) {
  EXPECT_EQ(agent::sessions_root(), sessions());
  ::setenv("CODEX_HOME", "", 1);
  EXPECT_EQ(agent::sessions_root(), h_.home() / ".codex" / "sessions");
}

TEST_F(CodexSessions, CodexPathUnderTheRootInUse) {
  EXPECT_TRUE(agent::is_codex_path(sessions() / "2025" / "12" / "14" / ("rollout-" + kId + ".jsonl")));
  EXPECT_TRUE(agent::is_codex_path("/home/u/.codex/sessions/2025/01/01/x.jsonl"));
  EXPECT_FALSE(agent::is_codex_path(h_.home() / ".claude" / "projects" / "p" / (kId + ".jsonl")));
  EXPECT_FALSE(agent::is_codex_path(h_.root() / "codex-home" / "sessions-old" / "x.jsonl"));
}

TEST_F(CodexSessions, RecentSessionsFilterOriginSourceAndFolder) {
  auto w = h_.root() / "w";
  stdfs::create_directories(w / "p" / "sub");
  auto today = year_month_day{floor<days>(system_clock::now())};
  auto day_dir = sessions() / std::to_string(static_cast<int>(today.year())) /
                 std::to_string(static_cast<unsigned>(today.month())) /
                 std::to_string(static_cast<unsigned>(today.day()));
  const std::string in = (w / "p" / "sub").string();
  Harness::write(day_dir / ("rollout-a-" + kId + ".jsonl"), meta(kId, in));
  Harness::write(day_dir / "by-claude.jsonl",
                 meta("11111111-1111-1111-1111-111111111111", in, R"(,"originator":"Claude Code")"));
  Harness::write(day_dir / "exec.jsonl", meta("22222222-2222-2222-2222-222222222222", in, R"(,"source":"exec")"));
  const std::string stem_id = "33333333-3333-3333-3333-33333333333A";
  Harness::write(sessions() / "archive" / ("rollout-" + stem_id + ".jsonl"),
                 "garbage\n" R"({"type":"turn_context","payload":{"cwd":")" + in + "\"}}\n");
  Harness::write(day_dir / "rollout-44444444_4444-4444-4444-444444444444.jsonl",
                 R"({"type":"turn_context","payload":{"cwd":")" + in + "\"}}\n");
  Harness::write(sessions() / ("top-" + std::string("55555555-5555-5555-5555-555555555555") + ".jsonl"),
                 meta("55555555-5555-5555-5555-555555555555", (w / "pp").string()));
  auto found = agent::recent_sessions(sessions(), {w / "p"}, hours(48));
  std::set<std::string> ids;
  for (auto& s : found) ids.insert(s.session_id);
  EXPECT_EQ(ids, (std::set<std::string>{kId, stem_id}));
  for (auto& s : found) EXPECT_EQ(s.cwd, in);
}

TEST_F(CodexSessions, DayFolderPruning) {
  for (const char* d : {"2025/12/05", "2025/12/04", "2025/12/14", "2026/13/01", "2025/archive", "2024/12/31",
                        "2025/11/30", "misc"})
    stdfs::create_directories(sessions() / d);
  auto dirs = agent::recent_day_dirs(sessions(), hours(48), year_month_day{year{2025}, month{12}, day{14}});
  std::set<std::string> rel;
  for (auto& d : dirs) rel.insert(d.lexically_relative(sessions()).string());
  EXPECT_EQ(rel, (std::set<std::string>{"2025/12/05", "2025/12/14", "2026/13/01", "2025/archive", "misc"}));
}

TEST_F(CodexSessions, SessionLabel) {
  Harness::write(sessions() / "2025" / "12" / "14" / ("rollout-" + kId + ".jsonl"), meta(kId, "/w"));
  const std::string plain = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  Harness::write(sessions() / ("rollout-" + plain + ".jsonl"), "{\"timestamp\":\"yesterday\"}\n");
  std::time_t t = static_cast<std::time_t>(*agent::parse_rfc3339("2025-12-14T10:20:30.123Z"));
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d.%m %H:%M", &tm);
  EXPECT_EQ(agent::session_label(kId), std::string("sesja ") + buf + " · Codex");
  EXPECT_EQ(agent::session_label(plain), "sesja · Codex");
  EXPECT_EQ(agent::session_label("ffffffff-bbbb-cccc-dddd-eeeeeeeeeeee"), std::nullopt);
}

TEST(CodexText, SidFromStemAndRfc3339) {
  EXPECT_EQ(agent::sid_from_stem("rollout-2025-12-14T10-20-30-" + kId), kId);
  EXPECT_EQ(agent::sid_from_stem(kId), kId);
  EXPECT_EQ(agent::sid_from_stem(kId.substr(1)), std::nullopt);
  std::string underscore = kId;
  underscore[8] = '_';
  EXPECT_EQ(agent::sid_from_stem(underscore), std::nullopt);
  EXPECT_EQ(agent::sid_from_stem("ą" + kId.substr(2)), std::nullopt);
  EXPECT_EQ(agent::parse_rfc3339("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(agent::parse_rfc3339("1970-01-01T01:00:00+01:00"), 0);
  EXPECT_EQ(agent::parse_rfc3339("2025-02-30T00:00:00Z"), std::nullopt);
  EXPECT_EQ(agent::parse_rfc3339("2025-01-01T00:00:00"), std::nullopt);
}

TEST(CodexText, ToClaudeLine) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":" hi "}]}})",
       R"({"message":{"content":"hi","role":"user"},"type":"user"})"},
      {R"({"type":"message","role":"assistant","content":"done"})",
       R"({"message":{"content":[{"text":"done","type":"text"}],"role":"assistant"},"type":"assistant"})"},
      {R"({"type":"response_item","payload":{"type":"function_call","arguments":"{}"}})",
       R"({"message":{"content":[{"input":{},"name":"tool","type":"tool_use"}],"role":"assistant"},"type":"assistant"})"},
      {R"({"type":"response_item","payload":{"type":"local_shell_call","name":"shell"}})",
       R"({"message":{"content":[{"input":{},"name":"shell","type":"tool_use"}],"role":"assistant"},"type":"assistant"})"},
      {R"({"type":"response_item","payload":{"type":"message","role":"developer","content":"x"}})", std::nullopt},
      {R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"text":"  <environment_context>x"}]}})",
       std::nullopt},
      {R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"text":"<image>"},{"text":"real"}]}})",
       R"({"message":{"content":"real","role":"user"},"type":"user"})"},
      {R"({"type":"response_item"})", std::nullopt},
      {R"({"type":"session_meta","payload":{"id":"x"}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::to_claude_line(c.in), c.out) << c.in;
}

// What the digest and the first analysis read of a transcript: from an
// offset, complete lines only, Codex lines converted.
TEST_F(CodexSessions, ReadSessionLinesFromAnOffset) {
  auto read_all = [](const stdfs::path& p, uint64_t offset, std::vector<std::string>& out) {
    out.clear();
    return agent::read_session_lines(p, offset, [&out](std::string& line) {
      out.push_back(line);
      return true;
    });
  };
  using V = std::vector<std::string>;
  V got;
  const stdfs::path claude = h_.root() / "claude" / "s.jsonl";
  const std::string first = "{\"a\":\"zą\"}\r\n", second = "{\"b\":2}\n", partial = "{\"c\":";
  Harness::write(claude, first + second + partial);
  // From the start, from inside "ą" (the next character starts the read),
  // from the end of the complete lines: the partial line waits.
  struct Case {
    uint64_t offset;
    V lines;
    uint64_t next;
  } cases[] = {
      {0, {"{\"a\":\"zą\"}", "{\"b\":2}"}, first.size() + second.size()},
      {first.find("ą") + 1, {"\"}", "{\"b\":2}"}, first.size() + second.size()},
      {first.size() + second.size(), {}, first.size() + second.size()},
      {first.size() + second.size() + partial.size() + 10, {}, first.size() + second.size() + partial.size() + 10},
  };
  for (const Case& c : cases) {
    auto next = read_all(claude, c.offset, got);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, c.next) << c.offset;
    EXPECT_EQ(got, c.lines) << c.offset;
  }

  // A line that is no UTF-8 ends the read before it; `false` ends it after.
  const std::string broken = "\xff\xfe\n";
  Harness::write(claude, first + broken + second);
  ASSERT_EQ(*read_all(claude, 0, got), first.size());
  EXPECT_EQ(got, V{"{\"a\":\"zą\"}"});
  auto stopped = agent::read_session_lines(claude, 0, [](std::string&) { return false; });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, first.size());

  // A Codex file: converted lines, and the ones without a counterpart
  // passed over but read past.
  const stdfs::path codex = sessions() / "2025" / "12" / "14" / ("rollout-" + kId + ".jsonl");
  const std::string user =
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}})"
      "\n";
  const std::string body = meta(kId, "/w") + user;
  Harness::write(codex, body);
  ASSERT_EQ(*read_all(codex, 0, got), body.size());
  EXPECT_EQ(got, V{R"({"message":{"content":"hi","role":"user"},"type":"user"})"});

  EXPECT_FALSE(agent::read_session_lines(h_.root() / "missing.jsonl", 0, [](std::string&) { return true; }));
}

}  // namespace
}  // namespace qvx
