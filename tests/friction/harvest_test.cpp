/*
 * Checks how trouble met by an agent is found in a JSON-lines transcript and put into the
 * workspace's log. The first tests run classify and extract_signals on lines built in memory. The
 * Harvest fixture runs harvest_transcript on files: it reads from the byte offset that the ledger
 * holds for the session, appends the signals found to the log and then moves the offset on. The
 * ledger comes second, so that after a failed log write the same lines are read again. The last
 * test covers the event sent after new entries.
 */
#include "friction/harvest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app_state.h"
#include "event_names.h"
#include "support/harness.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::friction {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// Makes the assistant line that ties a call id to a tool name. Error results carry only the id, so
// without this line in the same chunk the signal has no tool.
std::string tool_use(const std::string& id, const std::string& name) {
  return json({{"type", "assistant"},
               {"message", {{"content", json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}}})}}}})
      .dump();
}

// is_error is json and not bool so that a case can pass the text "true", which must not count as a
// failure.
json result_block(const std::string& id, const json& content, const json& is_error = true) {
  return {{"type", "tool_result"}, {"tool_use_id", id}, {"is_error", is_error}, {"content", content}};
}

std::string user(const json& content) { return json({{"type", "user"}, {"message", {{"content", content}}}}).dump(); }

std::string tool_error(const std::string& id, const std::string& output) {
  return user(json::array({result_block(id, output)}));
}

std::vector<Signal> extract(const std::vector<std::string>& lines) {
  return extract_signals(std::vector<std::string_view>(lines.begin(), lines.end()));
}

// Signals are joined in their order, with "-" for no tool, so one string comparison covers number,
// order and fields, and an empty string means no signal.
std::string describe(const std::vector<Signal>& signals) {
  std::string out;
  for (const auto& s : signals)
    out += s.category + "|" + s.tool.value_or("-") + "|" + s.description + "|" + s.evidence + "\n";
  return out;
}

TEST(FrictionSignals, ClassifiesByTheFirstMatchingList) {
  const std::pair<const char*, const char*> cases[] = {
      {"spawn ENOENT: No Such File", "tooling"},       // list 3 before list 4
      {"bash: rg: command not found", "tooling"},      // not "not found" of list 4
      {"Error: PERMISSION DENIED (publickey)", "access"},
      {"The user doesn't want to proceed with this tool use", "permissions"},
      {"HTTP 403", "access"},
      {"Wrote 14030 bytes", "access"},                 // plain substrings: "14030" holds "403"
      {"Request timeouts exceeded", "tooling"},
      {"File has not been read yet", "context"},
      {"Plik NIE ISTNIEJE", "context"},                // Unicode lower-casing
      {"ODMÓWIŁ dostępu", "permissions"},
      {"Segfault", "other"},
  };
  // Letter case does not matter but the order of the lists does: "PERMISSION DENIED" is access,
  // while the user's own refusal is permissions. Text that matches no list is "other".
  for (const auto& [output, want] : cases) EXPECT_EQ(classify(output), want) << output;
}

TEST(FrictionSignals, ExtractCases) {
  const std::string long_output(400, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string want;
  };
  // A repeat is dropped when tool and text are the same: three "boom" from Bash give one signal,
  // and the one from Edit its own. Only the boolean true marks a failure. In evidence, text blocks
  // are joined with blanks and the image is passed over. Of the four interruption lines three
  // count and fold into one signal; in the fourth the marker is not at the start.
  const Case cases[] = {
      {"named tool, then an unnamed one",
       {tool_use("t1", "Bash"), tool_error("t1", "rg: command not found"), tool_error("t9", "HTTP 401")},
       "tooling|Bash|Narzędzie Bash zwróciło błąd|rg: command not found\n"
       "access|-|Narzędzie zwróciło błąd|HTTP 401\n"},
      {"the tool call in an earlier chunk", {tool_error("t1", "boom")}, "other|-|Narzędzie zwróciło błąd|boom\n"},
      {"a later registration of an id wins",
       {tool_use("t1", "Read"), tool_use("t1", "Grep"), tool_error("t1", "boom")},
       "other|Grep|Narzędzie Grep zwróciło błąd|boom\n"},
      {"the same error thrice from one tool, once from another",
       {tool_use("a", "Bash"), tool_use("b", "Edit"), tool_error("a", "boom"), tool_error("a", "boom"),
        user(json::array({result_block("a", "boom"), result_block("b", "boom")}))},
       "other|Bash|Narzędzie Bash zwróciło błąd|boom\nother|Edit|Narzędzie Edit zwróciło błąd|boom\n"},
      {"evidence from text blocks, on one line and capped",
       {tool_error("t", ""), user(json::array({result_block("t", json::array({{{"type", "text"}, {"text", "a\n\n b"}},
                                                                               {{"type", "image"}},
                                                                               {{"type", "text"}, {"text", "c"}}}))})),
        tool_error("t", long_output)},
       "other|-|Narzędzie zwróciło błąd|a b c\nother|-|Narzędzie zwróciło błąd|" + std::string(300, 'x') + "…\n"},
      {"no failure: is_error false, the text \"true\", missing, empty output",
       {user(json::array({result_block("t", "boom", false), result_block("t", "boom", "true"),
                          {{"type", "tool_result"}, {"content", "boom"}}, result_block("t", "  \n")}))},
       ""},
      {"interruptions: at the start after white space, in text blocks, repeated",
       {user("  \n[Request interrupted by user]"),
        user(json::array({{{"type", "text"}, {"text", "[Request interrupted by user for tool use]"}}})),
        user("\u00a0[Request interrupted"), user("later: [Request interrupted by user]")},
       "ux|-|Użytkownik przerwał działanie agenta|\n"},
      {"a tool-result line is never an interruption",
       {user(json::array({result_block("t", "ok", false), {{"type", "text"}, {"text", "[Request interrupted"}}}))},
       ""},
      {"lines without effect",
       {"", "   ", "not json", R"({"type":"user"})", R"({"message":{"content":"[Request interrupted"}})",
        R"({"type":7,"message":{"content":"[Request interrupted"}})",
        R"({"type":"system","message":{"content":"[Request interrupted"}})",
        R"({"type":"user","message":{"content":"x"},"type":"user"})",
        json({{"type", "assistant"}, {"message", {{"content", "[Request interrupted"}}}}).dump(),
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t"}]}})"},
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(extract(c.lines)), c.want) << c.what;
}

class Harvest : public ::testing::Test {
 protected:
  stdfs::path transcript() const { return home_.path() / "s.jsonl"; }
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before a harvest reads it.
  void append(const std::string& bytes) { std::ofstream(transcript(), std::ios::binary | std::ios::app) << bytes; }
  void replace(const std::string& bytes) { std::ofstream(transcript(), std::ios::binary) << bytes; }
  Result<size_t> harvest(const std::string& surface = "project") {
    return harvest_transcript(lock_, ws_.path(), kSid, transcript(), surface, std::string("proj"));
  }
  std::vector<json> log() const {
    std::vector<json> out;
    auto raw = fs::read_file(log_path(ws_.path()));
    if (!raw) return out;
    for (auto line : text::lines(*raw)) out.push_back(json::parse(line));
    return out;
  }
  // Gives a default entry, not an error, when the session is not in the ledger.
  LedgerEntry stored() { return load_ledger(ws_.path())[kSid]; }

  static constexpr const char* kSid = "0123abcd-ef";
  TempDir ws_, home_;
  HarvestLock lock_;
};

TEST_F(Harvest, TakesCompleteLinesOnlyAndContinuesFromTheOffset) {
  const std::string first = tool_use("t1", "Bash") + "\n" + tool_error("t1", "command not found") + "\n";
  const std::string second = tool_error("t1", "HTTP 403");
  // The second line is cut after 20 bytes and has no line feed, as when a transcript is read while
  // it is still being written.
  append(first + second.substr(0, 20));
  auto n = harvest();
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1u);
  // The offset stops behind the last line feed; counting the 20 loose bytes would lose the start
  // of the next line.
  EXPECT_EQ(stored().offset, first.size());
  EXPECT_EQ(stored().surface, "project");

  // The unfinished line waits; completed, it is taken, and the tool named
  // in the earlier chunk is no longer known.
  EXPECT_EQ(*harvest(), 0u);
  append(second.substr(20) + "\n");
  ASSERT_EQ(*harvest(), 1u);
  EXPECT_EQ(stored().offset, first.size() + second.size() + 1);

  const auto entries = log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["tool"], "Bash");
  EXPECT_EQ(entries[0]["category"], "tooling");
  EXPECT_EQ(entries[0]["source"], "signal");
  EXPECT_EQ(entries[0]["project"], "proj");
  EXPECT_EQ(entries[0]["sid"], kSid);
  EXPECT_TRUE(entries[1]["tool"].is_null());
  EXPECT_EQ(entries[1]["description"], "Narzędzie zwróciło błąd");
  EXPECT_EQ(entries[1]["category"], "access");
}

TEST_F(Harvest, NothingNewLeavesTheLedgerFileAlone) {
  append(user("hello") + "\n");
  ASSERT_EQ(*harvest(), 0u);  // no signal, yet the ledger advances
  EXPECT_EQ(stored().offset, user("hello").size() + 1);
  // Written in another (still valid) form: an unchanged transcript must not rewrite it.
  const std::string other_form = R"({")" + std::string(kSid) + R"(":{"offset":)" +
                                 std::to_string(user("hello").size() + 1) + R"(,"updated":1}})";
  // This form has an "updated" of 1 and no surface, so a normal save would change the bytes;
  // finding them equal shows that none took place.
  std::ofstream(ledger_path(ws_.path()), std::ios::binary) << other_form;
  ASSERT_EQ(*harvest(), 0u);
  EXPECT_EQ(fs::read_file(ledger_path(ws_.path())).value_or(""), other_form);
  EXPECT_FALSE(stdfs::exists(log_path(ws_.path())));
}

TEST_F(Harvest, ShortenedTranscriptIsReadAgainAndTheSurfaceSticks) {
  append(user("[Request interrupted by user]") + "\n" + user(std::string(200, 'x')) + "\n");
  ASSERT_EQ(*harvest("project"), 1u);
  // The new file is shorter than the stored offset, since the line with 200 "x" is gone. Reading
  // then starts from 0 and logs the same interruption again, as repeats are dropped within one
  // harvest only.
  replace(user("[Request interrupted by user]") + "\n");
  auto n = harvest("external");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1u);
  const auto entries = log();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    // The second harvest was given "external", but the surface first stored for the session holds.
    EXPECT_EQ(e["surface"], "project");
    EXPECT_EQ(e["category"], "ux");
    EXPECT_TRUE(e["evidence"].is_null() && e["tool"].is_null());
  }
  EXPECT_EQ(stored().surface, "project");
}

TEST_F(Harvest, FailuresKeepTheLedgerWhereItWas) {
  auto missing = harvest();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  append(tool_error("t", "boom") + "\n");
  stdfs::create_directories(log_path(ws_.path()));  // the append cannot open the log
  auto failed = harvest();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory");
  // Had the ledger moved on here, these lines would be skipped for good; the next harvest finds
  // the error because it did not.
  EXPECT_FALSE(stdfs::exists(ledger_path(ws_.path())));

  stdfs::remove(log_path(ws_.path()));
  ASSERT_EQ(*harvest(), 1u);  // the same lines, once the log can be written

  // A poisoned lock stops the harvest before it writes, so the log keeps its one entry.
  lock_.poisoned = true;
  append(tool_error("t", "again") + "\n");
  auto poisoned = harvest();
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "harvest lock poisoned");
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(Harvest, InvalidUtf8IsReplacedNotFatal) {
  // The first line is no JSON and is passed over. In the second, \xc3 opens a two-byte character
  // that the following blank breaks off, so it becomes U+FFFD and the line still parses. That
  // piece is an ordinary literal, since a raw one would keep the escape as text.
  append("\xff\xfe\n"
         R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","is_error":true,)"
         "\"content\":\"caf\xc3 failed\"}]}}\n");
  auto n = harvest();
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1u);
  const auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["evidence"], "caf\uFFFD failed");
}

TEST(FrictionAnnounce, EventOnlyAfterAppendedEntries) {
  EventBus bus;
  std::vector<std::string> seen;
  // The suffix makes the final comparison fail if the event carries a payload.
  bus.subscribe([&](const std::string& name, const std::optional<json>& payload) {
    seen.push_back(name + (payload ? " with payload" : ""));
  });
  announce_harvest(bus, "abcdef12", "project", size_t{0});
  announce_harvest(bus, "abcdef12", "project", Result<size_t>(err("disk full")));
  EXPECT_TRUE(seen.empty());
  announce_harvest(bus, "abcdef12", "document", size_t{2});
  EXPECT_EQ(seen, std::vector<std::string>{event_names::kFrictionChanged});
}

}  // namespace
}  // namespace qvx::friction
