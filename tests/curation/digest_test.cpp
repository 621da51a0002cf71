/*
 * Runs whole digests against a fake agent program found through PATH, then checks the same-day
 * merge and the card-line parser directly. A test writes a transcript, which is pooled at once,
 * sets the agent's answer through environment variables and only then starts the digest. The
 * outcome is read back from disk: the pending proposal, the ledger offset of a session, the
 * sessions left in the pool and the text the agent got on stdin. These are checked together
 * because a run that fails must move none of pool, ledger and proposal.
 */
#include "curation/digest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "curation/agent_lines.h"
#include "curation/review.h"
#include "curation/state.h"
#include "event_names.h"
#include "support/env.h"
#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using namespace curation;
using testing::Harness;

using testing::agent_says;
using testing::assistant_line;
using testing::codex_user_line;
using testing::user_line;
// Goes first on PATH, so the agent program is looked up among the fakes before the system folders.
const std::string& kFakes = testing::kOneshotFakes;

// One fact in the shape of the agent's reply. The quote and kind are fixed, so a test that
// rebuilds the expected proposal has to use "q" and "decision" as well.
json fact_json(const std::string& statement, double importance, const std::string& sid = "s1") {
  return {{"statement", statement}, {"kind", "decision"}, {"importance", importance},
          {"quote", "q"},           {"sid", sid},         {"corrects", json::array()}};
}

class DigestRun : public ::testing::Test {
 protected:
  // PATH is replaced, not extended, so a program installed in a user's own folder is not found.
  // The reply variables are cleared so that values from the surrounding shell cannot supply an
  // answer the test did not choose.
  void SetUp() override {
    ws_ = h_.make_workspace();
    project_ = h_.make_project(ws_, "acme");
    Harness::write(project_ / "_project.md", "---\nstatus: active\ncuration: on\n---\n# Acme\n");
    env_.set("PATH", kFakes + ":/usr/bin:/bin");
    env_.set("FAKE_CLAUDE_RECORD", (h_.root() / "rec").string());
    env_.unset("FAKE_CLAUDE_STDOUT");
    env_.unset("FAKE_CLAUDE_EXIT");
    env_.unset("FAKE_CLAUDE_REPLIES");
  }
  // The answer travels as a file whose path is put in the environment, so its length and line
  // breaks need no quoting. A second call overwrites the same file and exit code, so the last
  // reply before a run counts.
  void reply(const std::string& out, int exit_code = 0) {
    Harness::write(h_.root() / "reply.txt", out);
    env_.set("FAKE_CLAUDE_STDOUT", (h_.root() / "reply.txt").string());
    env_.set("FAKE_CLAUDE_EXIT", std::to_string(exit_code));
  }
  // A transcript under the test folder, pooled for acme.
  stdfs::path transcript(const std::string& sid, const std::string& body, const std::string& sub = "claude") {
    // The session id is also the file stem. `sub` lets a test put the file in another folder
    // layout, as the Codex session below needs.
    const stdfs::path p = h_.root() / sub / (sid + ".jsonl");
    Harness::write(p, body);
    EXPECT_TRUE(pool_upsert(ws_, "acme", sid, p).ok());
    return p;
  }
  // Enough material for a digest (two user messages, over 500 characters).
  std::string rich(const std::string& topic) {
    // The two fillers alone give 300 + 300 = 600 characters, so the 500 limit is passed however
    // short the topic is. The topic comes first, so tests can look for "Ustalmy <topic>" in the
    // prompt.
    return user_line("Ustalmy " + topic + ": " + std::string(300, 'x')) + assistant_line("Dobrze.") +
           user_line("I jeszcze " + std::string(300, 'y'));
  }
  // Whether the agent itself failed is reported on the call object and not in the result, so it is
  // copied out through `failed`; a result can be an error while that flag stays false.
  Result<DigestOutcome> run(bool* failed = nullptr, std::optional<Judge> judge = std::nullopt) {
    AgentCall call{h_.app(), h_.root()};
    auto r = run_digest_judged(ws_, "acme", call, judge);
    if (failed) *failed = call.agent_failed;
    return r;
  }
  // The name is worked out from the clock at the time of this call, so it finds the run's proposal
  // only if both fall on the same day.
  stdfs::path day_file() {
    return pending_dir(ws_) / (digest_proposal_id("acme", static_cast<uint64_t>(h_.app().clock().now_unix())) + ".json");
  }
  // The recording exists only after the agent has been started; tests of runs that must not reach
  // the agent check that the file is absent.
  std::string stdin_of_last_call() { return Harness::read(h_.root() / "rec" / "stdin.txt"); }

  Harness h_;
  // Declared after the harness, so it is destroyed first, while the harness still exists.
  testing::ScopedEnv env_;
  stdfs::path ws_, project_;
};

TEST_F(DigestRun, StoresTheDayProposalAdvancesTheLedgerAndEmptiesThePool) {
  const std::string claude = rich("cenę");
  const auto c = transcript("s1", claude);
  // A Codex session: its lines are converted before they are compressed.
  const std::string codex = codex_user_line("Codex pyta o " + std::string(200, 'z'));
  transcript("s2", codex, ".codex/sessions/2026/12/16");
  reply(agent_says({{"journal", " Ustalono cenę. "},
                    {"status_suggestions", json::array()},
                    {"facts", json::array({fact_json("Cena wynosi 10 zł.", 0.9)})}}));

  // Starts as true so that the later check for false proves the run's flag was really copied here.
  bool failed = true;
  auto r = run(&failed);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, DigestOutcome::stored);
  EXPECT_FALSE(failed);

  const std::string prompt = stdin_of_last_call();
  // A session is introduced by a header with its id, and its user messages follow as "U: " lines;
  // the Codex session must come out in the same form as the other one.
  EXPECT_NE(prompt.find("--- sesja s1 ---\nU: Ustalmy cenę"), std::string::npos);
  EXPECT_NE(prompt.find("--- sesja s2 ---\nU: Codex pyta o"), std::string::npos);

  const std::string bytes = Harness::read(day_file());
  auto p = parse_proposal(bytes);
  ASSERT_TRUE(p.ok()) << p.error();
  // The whole file: the parsed reply (journal trimmed), no label for a
  // session the home folder does not hold, empty decisions.
  Fact f;
  f.statement = "Cena wynosi 10 zł.";
  f.kind = "decision";
  f.importance = 0.9;
  f.quote = "q";
  f.sid = "s1";
  // The exact second of the run is not known beforehand, so it is taken from the stored file to
  // build the expected bytes. The check against the clock, within 5 seconds, is what keeps this
  // from accepting any time at all.
  const uint64_t at = p->created_secs;
  DigestProposal want{digest_proposal_id("acme", at), "acme", proposal_day(at), at, {}, {}};
  want.reply.journal = "Ustalono cenę.";
  want.reply.facts = {f};
  EXPECT_EQ(bytes, proposal_pretty(want));
  EXPECT_NEAR(static_cast<double>(at), static_cast<double>(h_.app().clock().now_unix()), 5);

  // Both offsets equal the full file sizes in bytes: everything was consumed, and a later digest
  // starts at the end.
  EXPECT_EQ(ledger_offset(ws_, "acme", "s1"), claude.size());
  EXPECT_EQ(ledger_offset(ws_, "acme", "s2"), codex.size());
  EXPECT_FALSE(stdfs::exists(pool_path(ws_, "acme")));
  EXPECT_EQ(h_.events_named(event_names::kBackgroundChanged).size(), 2u);
  (void)c;
}

// Where the new part of a transcript starts and ends.
TEST_F(DigestRun, ReadsOnlyCompleteLinesPastTheLedgerOffset) {
  reply(agent_says({{"journal", nullptr}, {"status_suggestions", json::array()}, {"facts", json::array()}}));
  const std::string old_part = user_line("stare ąę " + std::string(50, 'o'));
  const std::string fresh = rich("termin");
  // Cutting the line after 20 bytes removes its closing newline, which makes it look like a line
  // the agent program is still writing.
  const std::string unterminated = user_line("niedokończone").substr(0, 20);
  transcript("s1", old_part + fresh + unterminated);
  // The offset points inside "ą" of the old part: reading starts at the next
  // character, so the old line's rest is not a line of its own.
  const uint64_t mid_char = old_part.find("ą") + 1;
  // Offsets count bytes. "ą" takes two bytes in UTF-8, so its position plus one is the second of
  // them, where no character can start.
  ASSERT_TRUE(ledger_advance(h_.app().state<curation::LedgerLock>(), ws_, "acme", "s1", mid_char).ok());

  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, DigestOutcome::stored);
  const std::string prompt = stdin_of_last_call();
  EXPECT_NE(prompt.find("U: Ustalmy termin"), std::string::npos);
  EXPECT_EQ(prompt.find("niedokończone"), std::string::npos);
  EXPECT_EQ(prompt.find("stare"), std::string::npos);
  // The offset stops at the last newline, just before the cut line, so that line is read in full
  // once it has been finished.
  EXPECT_EQ(ledger_offset(ws_, "acme", "s1"), old_part.size() + fresh.size());
}

TEST_F(DigestRun, ThinOrOldMaterialStoresNothing) {
  // Shorter than its offset (rewritten): nothing new until it grows again.
  transcript("s1", rich("a"));
  // 100,000 is far past the end of this transcript of well under a few thousand bytes, as if the
  // file had been longer when it was last read.
  ASSERT_TRUE(ledger_advance(h_.app().state<curation::LedgerLock>(), ws_, "acme", "s1", 100'000).ok());
  // One message only: too little, but kept for a later digest.
  transcript("s2", user_line("krótko " + std::string(600, 'k')));
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, DigestOutcome::nothing);
  EXPECT_FALSE(stdfs::exists(h_.root() / "rec" / "stdin.txt"));  // no agent run
  const auto pool = pool_read(ws_, "acme");
  // s1 is still being written to (modified just now), so it stays as well.
  ASSERT_EQ(pool.size(), 2u);
  // An untouched offset means the single message will be counted again, together with whatever is
  // added to it later.
  EXPECT_EQ(ledger_offset(ws_, "acme", "s2"), 0u);
  EXPECT_FALSE(stdfs::exists(day_file()));
}

// The transcript is pooled once, before the loop. Each case after the first therefore also shows
// that the preceding failure left the material usable for another attempt.
TEST_F(DigestRun, FailuresLeavePoolLedgerAndProposalAlone) {
  transcript("s1", rich("cenę"));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error_starts;
    // False for the unparsable answer: the agent ran and exited normally, and only its text was
    // unusable.
    bool agent_failed;
    // A missing program fails before any background event is sent, while a started agent gives
    // two, whether or not its answer can be used.
    size_t background_events;
  };
  const Case cases[] = {
      {"no agent program", [&] { env_.set("PATH", "/nonexistent"); }, "claude_not_found", true, 0},
      {"the agent fails", [&] { reply("boom", 1); }, "", true, 2},
      {"an unparsable answer", [&] { reply(agent_says("not json at all")); }, "digest JSON: ", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case breaks PATH, so it is restored here for the others. This has to come before
    // arrange(), or it would undo that case's own setting.
    env_.set("PATH", kFakes + ":/usr/bin:/bin");
    h_.clear_events();
    c.arrange();
    bool failed = false;
    auto r = run(&failed);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.error_starts)) << r.error();
    EXPECT_EQ(failed, c.agent_failed);
    EXPECT_EQ(h_.events_named(event_names::kBackgroundChanged).size(), c.background_events);
    EXPECT_EQ(pool_read(ws_, "acme").size(), 1u);
    EXPECT_EQ(ledger_offset(ws_, "acme", "s1"), 0u);
    EXPECT_FALSE(stdfs::exists(day_file()));
  }
}

TEST_F(DigestRun, NeverMergesIntoAnotherProjectsProposal) {
  // "acme-history"'s digest id is the id of "acme"'s bootstrap proposal.
  const auto other = h_.make_project(ws_, "acme-history");
  Harness::write(other / "_project.md", "---\ncuration: on\n---\n");
  const std::string sid = "s9";
  const stdfs::path t = h_.root() / "t.jsonl";
  Harness::write(t, rich("x"));
  ASSERT_TRUE(pool_upsert(ws_, "acme-history", sid, t).ok());
  reply(agent_says({{"journal", "nowy"}, {"status_suggestions", json::array()}, {"facts", json::array()}}));

  // One timestamp is used for both ids, so the two cannot fall on different days.
  const uint64_t now = static_cast<uint64_t>(h_.app().clock().now_unix());
  DigestProposal theirs{bootstrap_proposal_id("acme", now), "acme", proposal_day(now), 5, {}, {}};
  theirs.reply.journal = "cudzy";
  const stdfs::path file = pending_dir(ws_) / (theirs.id + ".json");
  Harness::write(file, proposal_pretty(theirs));
  // The test depends on this collision. If the ids differed, the run would store a file of its own
  // and the refusal would never be reached.
  ASSERT_EQ(digest_proposal_id("acme-history", now), theirs.id);

  AgentCall call{h_.app(), h_.root()};
  // Called directly because run() always digests "acme".
  auto r = run_digest_judged(ws_, "acme-history", call, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "proposal_id_taken");
  // Comparing the bytes shows that the other project's proposal was neither merged into nor
  // rewritten; pool and ledger then show that the material is still waiting.
  EXPECT_EQ(Harness::read(file), proposal_pretty(theirs));
  EXPECT_EQ(pool_read(ws_, "acme-history").size(), 1u);
  EXPECT_EQ(ledger_offset(ws_, "acme-history", sid), 0u);
}

TEST_F(DigestRun, SessionsTheJudgeSkipsLeaveTheMaterial) {
  transcript("s1", rich("cenę"));
  transcript("s2", rich("pogodę"));
  transcript("s3", rich("termin"));
  reply(agent_says({{"journal", "j"}, {"status_suggestions", json::array()}, {"facts", json::array()}}));
  Judge judge;
  judge.ask = [](const std::string& kind, const json& input) -> std::optional<ulvo::UlvoDecision> {
    // No answer is given to other kinds of question, so only the choice of sessions is influenced
    // here.
    if (kind != "session_worth") return std::nullopt;
    ulvo::UlvoDecision d;
    // The sessions are told apart by their topic word: the excerpt of s2 holds "pogodę" and gets
    // 0.1, the other two get 0.9.
    d.result = {{"worth", input.at("excerpt").get<std::string>().find("pogodę") != std::string::npos ? 0.1 : 0.9}};
    d.confidence = 0.9;
    return d;
  };
  auto r = run(nullptr, judge);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, DigestOutcome::stored);
  const std::string prompt = stdin_of_last_call();
  EXPECT_EQ(prompt.find("--- sesja s2 ---"), std::string::npos);
  EXPECT_NE(prompt.find("--- sesja s3 ---"), std::string::npos);
  EXPECT_GT(ledger_offset(ws_, "acme", "s2"), 0u);  // skipped sessions are advanced too
}

TEST_F(DigestRun, AllSessionsSkippedStoresNothingAndAdvancesTheFinishedOnes) {
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  const std::string a = rich("cenę"), b = rich("pogodę");
  // The time is set back after transcript() has written the file, since writing renews it. An hour
  // without changes makes s1 count as finished.
  stdfs::last_write_time(transcript("s1", a), old);
  transcript("s2", b);  // still being written to: stays pooled, not advanced
  Judge judge;
  judge.ask = [](const std::string&, const json&) -> std::optional<ulvo::UlvoDecision> {
    ulvo::UlvoDecision d;
    d.result = {{"worth", 0.0}};
    d.confidence = 1.0;
    return d;
  };
  auto r = run(nullptr, judge);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, DigestOutcome::nothing);
  EXPECT_FALSE(stdfs::exists(h_.root() / "rec" / "stdin.txt"));
  EXPECT_EQ(ledger_offset(ws_, "acme", "s1"), a.size());
  // In the test above a skipped session was advanced although it had just been written, because a
  // proposal was stored. With nothing stored, only the finished session moves on.
  EXPECT_EQ(ledger_offset(ws_, "acme", "s2"), 0u);
  const auto pool = pool_read(ws_, "acme");
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].sid, "s2");
}

TEST(DigestMerge, SameDayJournalTable) {
  struct Case {
    std::optional<std::string> decision, old_entry, new_entry, result;
    bool reopened;
  };
  // A new entry after a decision replaces the decided one and opens the journal for decision
  // again; without a new entry the decision stands. Two undecided entries are joined by a blank
  // line, so "stary" and "nowy" become one text.
  const Case cases[] = {
      {"accepted", "stary", "nowy", "nowy", true},
      {"rejected", "stary", std::nullopt, "stary", false},
      {std::nullopt, std::nullopt, "nowy", "nowy", false},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {std::nullopt, "stary", std::nullopt, "stary", false},
      {std::nullopt, "stary", "nowy", "stary\n\nnowy", false},
  };
  for (const auto& c : cases) {
    DigestProposal old{"acme-d1", "acme", "d1", 10, {}, {}};
    old.reply.journal = c.old_entry;
    old.decisions.journal = c.decision;
    if (c.decision) old.decisions.journal_at = 7;
    // The list of entries outlives every case, even the one where the decision itself is cleared.
    old.decisions.journal_entries = {"wpis"};
    DigestReply fresh;
    fresh.journal = c.new_entry;
    auto merged = merge_same_day(old, fresh, 99);
    EXPECT_EQ(merged.reply.journal, c.result);
    EXPECT_EQ(merged.decisions.journal.has_value(), c.decision.has_value() && !c.reopened);
    EXPECT_EQ(merged.decisions.journal_at.has_value(), c.decision.has_value() && !c.reopened);
    EXPECT_EQ(merged.decisions.journal_entries, std::vector<std::string>{"wpis"});
    EXPECT_EQ(merged.created_secs, 99u);
  }
}

// Seven open old facts and three distinct new ones make ten for eight places, so the two least
// important, o3 (0.3) and n2 (0.05), drop out. d1 and d2 take no place and come first in their old
// order, despite importances of 0.1 and 0.2.
TEST(DigestMerge, DecidedFactsStayAndTheOpenOnesCompeteForEightPlaces) {
  auto f = [](const std::string& s, double importance) {
    Fact x;
    x.statement = s;
    x.kind = "decision";
    x.importance = importance;
    x.sid = "s";
    return x;
  };
  DigestProposal old{"acme-d1", "acme", "d1", 10, {}, {}};
  old.reply.facts = {f("d1", 0.1), f("o1", 0.5), f("o2", 0.4), f("d2", 0.2), f("o3", 0.3),
                     f("o4", 0.6), f("o5", 0.7), f("o6", 0.35), f("o7", 0.45)};
  old.decisions.facts[fact_key("d1")] = FactDecision{"keep", "a.md", 1, "single", std::nullopt};
  old.decisions.facts[fact_key("d2")] = FactDecision{"reject", std::nullopt, 1, "single", std::nullopt};
  StatusSuggestion s{"task_add", "zadanie", "", "", "bo"};
  old.reply.status_suggestions = {s};
  // Decisions on suggestions are keyed by position, so old suggestions must stay in front of new
  // ones. The equal suggestion from the fresh reply is added as a second, undecided item.
  old.decisions.suggestions["0"] = "accepted";

  DigestReply fresh;
  // The first copy of a statement wins, with surrounding spaces ignored: o1 keeps its 0.5 and
  // ranks below n3 (0.55) instead of leading with 0.99, and n1 keeps 0.95, not 0.2.
  fresh.facts = {f("n1", 0.95), f(" o1 ", 0.99) /* repeats o1 */, f("n2", 0.05), f("n3", 0.55), f("n1", 0.2)};
  fresh.status_suggestions = {s};
  auto merged = merge_same_day(old, fresh, 99);

  std::vector<std::string> got;
  for (const auto& x : merged.reply.facts) got.push_back(x.statement);
  EXPECT_EQ(got, (std::vector<std::string>{"d1", "d2", "n1", "o5", "o4", "n3", "o1", "o7", "o2", "o6"}));
  EXPECT_EQ(merged.reply.status_suggestions.size(), 2u);
  EXPECT_EQ(merged.decisions.suggestions.at("0"), "accepted");
  EXPECT_EQ(merged.decisions.facts.size(), 2u);
}

TEST(DigestCards, SphereCardLines) {
  // Only "S: " lines with an id and some text count. The trailing space and carriage return are
  // trimmed, card-8 has no text and is left out, and the later card-7 line replaces the earlier
  // one.
  auto cards = sphere_cards("U: x\nS: [card-7] Cena to 10 zł. \r\nS: [card-8]\nS: [card-7] Nowsza\nS: [a] b");
  EXPECT_EQ(cards, (std::map<std::string, std::string>{{"card-7", "Nowsza"}, {"a", "b"}}));
}

}  // namespace
}  // namespace qvx
