/*
 * Sends the fact commands through the harness by name and checks what each decision leaves behind:
 * the decision in the proposal file, the card in the private or team folder, the activity entry
 * and the events. Every test starts from two pending proposals whose facts are addressed by
 * proposal id and a key made from the statement. Undo is tested by ids and batch, and also by
 * running the descriptors stored in the activity log. The clock stands still, so times, card names
 * and batch ids can be compared literally.
 */
#include "curation/fact_decisions.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "auth/identity.h"
#include "curation/proposals.h"
#include "curation/returns.h"
#include "curation/review.h"
#include "curation/state.h"
#include "support/harness.h"
#include "util/clock.h"

namespace qvx::curation {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

// 20513 * 86400 is 1772323200, and the remaining 43200 seconds make it noon UTC. Proposals created
// a few seconds earlier thus still belong to day 20513.
constexpr int64_t kNow = 1772366400;  // day 20513

// The fixed importance, session id and label reappear in the card's header, so changing them here
// breaks the literal card text below.
Fact quoted_fact(const std::string& statement, const std::string& quote = "q") {
  Fact f;
  f.statement = statement;
  f.kind = "decision";
  f.importance = 0.5;
  f.quote = quote;
  f.sid = "s1";
  f.label = "sesja";
  return f;
}

class FactDecisions : public ::testing::Test {
 protected:
  // The stored identity supplies the "author: Ala" line of the cards. The acme proposal is ten
  // seconds newer than beta's, which decides the order in which keep-all handles them.
  void SetUp() override {
    ws_ = h_.make_workspace();
    h_.make_project(ws_, "acme");
    h_.make_project(ws_, "beta");
    auth::Identity id;
    id.email = "ala@example.com";
    id.name = "Ala";
    id.team_id = 1;
    ASSERT_TRUE(auth::store_identity(h_.app(), id).ok());

    DigestProposal a = proposal("acme", kNow - 10);
    // The third statement equals the first apart from surrounding spaces, so both have one key and
    // one decision covers them. That leaves three facts to decide in total, two in acme and one in
    // beta.
    a.reply.facts = {quoted_fact("Imports run nightly."), quoted_fact("Deploys need a ticket."), quoted_fact("  Imports run nightly. ")};
    // "c1" is listed twice on purpose: the card must name it once, and dropping the correction
    // must remove both copies.
    a.reply.facts[1].corrects = {"c1", "c2", "c1"};
    a.reply.facts[1].corrected = {SphereCard{"c1", "old"}, SphereCard{"c2", "older"}};
    put(a);
    DigestProposal b = proposal("beta", kNow - 20);
    b.reply.facts = {quoted_fact("Beta uses Postgres.")};
    put(b);
  }

  // Id and date both follow from the creation time, so proposals of one project on different days
  // get different files and do not overwrite each other.
  DigestProposal proposal(const std::string& project, uint64_t created) {
    DigestProposal p;
    p.project = project;
    p.id = digest_proposal_id(project, created);
    p.date = proposal_day(created);
    p.created_secs = created;
    return p;
  }
  void put(const DigestProposal& p) { Harness::write(pending_dir(ws_) / (p.id + ".json"), proposal_pretty(p)); }
  // The lookup result is dereferenced unchecked, so the id must belong to a proposal that exists.
  DigestProposal stored(const std::string& id) { return find(ws_, id)->proposal; }

  // For decisions expected to succeed; refusals go through h_.fail instead. Facts of beta need
  // their proposal id passed explicitly, as the default is acme's.
  ordered_json decide(const std::string& statement, const std::string& decision, const std::string& id = "acme-d20513") {
    return h_.ok("decide_session_fact", {{"id", id}, {"key", fact_key(statement)}, {"decision", decision}});
  }
  // Private cards live under the project's .quorvance folder and team cards in its plain knowledge
  // folder. A card's place is what tells a kept fact from a shared one.
  stdfs::path priv(const std::string& project, const std::string& name = "") {
    return ws_ / project / ".quorvance/knowledge" / name;
  }
  stdfs::path team(const std::string& project, const std::string& name = "") { return ws_ / project / "knowledge" / name; }
  // Goes through local time, so that the expected "captured" date agrees with the card in whatever
  // time zone the test runs.
  std::string today() {
    std::time_t t = kNow;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
  }

  Harness h_{std::make_shared<FakeClock>(kNow)};
  stdfs::path ws_;
};

TEST_F(FactDecisions, KeepShareAndRejectWriteTheirCardsAndEntries) {
  // The file name is the proposal's day followed by the statement in lower case, with hyphens for
  // spaces and without the full stop. Comparing the dumped text fixes the order of the fields too.
  EXPECT_EQ(decide("Imports run nightly.", "keep").dump(),
            R"({"decision":"keep","file":"d20513-imports-run-nightly.md","at":1772366400,"origin":"single","batch":null})");
  EXPECT_EQ(Harness::read(priv("acme", "d20513-imports-run-nightly.md")),
            "---\nkind: decision\nimportance: 0.5\nsource_session: s1\nsource_label: sesja\nvisibility: private\n"
            "captured: " + today() + "\nauthor: Ala\norigin: single\n---\n\nImports run nightly.\n\n> q\n");
  // A private card is not announced as a file change; the share below is, and it accounts for the
  // single event counted there.
  EXPECT_EQ(h_.events_named("files-changed").size(), 0u);

  EXPECT_EQ(decide("Deploys need a ticket.", "share")["file"], "d20513-deploys-need-a-ticket.md");
  EXPECT_FALSE(stdfs::exists(priv("acme", "d20513-deploys-need-a-ticket.md")));
  const std::string shared = Harness::read(team("acme", "d20513-deploys-need-a-ticket.md"));
  EXPECT_NE(shared.find("\nvisibility: team\nshared_at: 1772366400\ncaptured: "), std::string::npos) << shared;
  // The fact lists c1, c2, c1; the card names each once, in order of first appearance.
  EXPECT_NE(shared.find("\ncorrects: c1, c2\n"), std::string::npos);
  // The path is relative to the project folder, not to the workspace.
  EXPECT_EQ(Harness::read(ws_ / "acme/.quorvance/shared-by-me.json"), R"(["knowledge/d20513-deploys-need-a-ticket.md"])");
  EXPECT_EQ(h_.events_named("files-changed").size(), 1u);

  EXPECT_EQ(decide("Beta uses Postgres.", "reject", "beta-d20513").dump(),
            R"({"decision":"reject","file":null,"at":1772366400,"origin":"single","batch":null})");
  // Rejecting writes no card and does not even create the folder.
  EXPECT_FALSE(stdfs::exists(priv("beta")));
  EXPECT_EQ(h_.events_named("curation-changed").size(), 3u);

  auto log = h_.ok("activity_list");
  ASSERT_EQ(log.size(), 3u);
  struct Row {
    const char* kind;
    const char* title;
    const char* project;
    std::optional<std::string> target;
    std::string undo;
  };
  // Newest first, so the rejection, made last, leads. It has no target because there is no card to
  // open.
  const Row rows[] = {
      {"fact_reject", "Beta uses Postgres.", "beta", std::nullopt,
       R"({"args":{"id":"beta-d20513","key":")" + fact_key("Beta uses Postgres.") + R"("},"cmd":"undo_session_fact"})"},
      {"fact_share", "Deploys need a ticket.", "acme", team("acme", "d20513-deploys-need-a-ticket.md").string(),
       R"({"args":{"id":"acme-d20513","key":")" + fact_key("Deploys need a ticket.") + R"("},"cmd":"undo_session_fact"})"},
      {"fact_keep", "Imports run nightly.", "acme", priv("acme", "d20513-imports-run-nightly.md").string(),
       R"({"args":{"id":"acme-d20513","key":")" + fact_key("Imports run nightly.") + R"("},"cmd":"undo_session_fact"})"},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].kind);
    EXPECT_EQ(log[i]["kind"], rows[i].kind);
    EXPECT_EQ(log[i]["title"], rows[i].title);
    EXPECT_EQ(log[i]["project"], rows[i].project);
    if (rows[i].target) EXPECT_EQ(log[i]["target"], *rows[i].target);
    else EXPECT_FALSE(log[i].contains("target"));
    // The log keeps its fields in insertion order. Parsing the text into plain json sorts the
    // keys, which puts "args" before "cmd" as in the expected rows.
    EXPECT_EQ(json::parse(log[i]["undo"].dump()).dump(), rows[i].undo);
  }
}

TEST_F(FactDecisions, RefusalsChangeNothing) {
  decide("Imports run nightly.", "keep");
  const auto card = priv("acme", "d20513-imports-run-nightly.md");
  // The card gets different content, so that a refused command which wrote it again would be
  // noticed.
  Harness::write(card, "edited");
  const std::string before = Harness::read(pending_dir(ws_) / "acme-d20513.json");
  h_.clear_events();
  const std::string key = fact_key("Imports run nightly.");
  struct Case {
    json args;
    std::string error;
  };
  // The fact is already decided, yet "Keep" is reported as an unknown decision: the word is
  // checked before the fact's state, and case matters. The last two cases have a key that no fact
  // has and a day without a proposal.
  const Case cases[] = {
      {{{"id", "acme-d20513"}, {"key", key}, {"decision", "keep"}}, "fact_decided"},
      {{{"id", "acme-d20513"}, {"key", key}, {"decision", "Keep"}}, "unknown_decision: Keep"},
      {{{"id", "acme-d20513"}, {"key", "000000000000"}, {"decision", "keep"}}, "fact_not_in_proposal"},
      {{{"id", "acme-d1"}, {"key", key}, {"decision", "keep"}}, "proposal_gone"},
  };
  for (const auto& c : cases) EXPECT_EQ(h_.fail("decide_session_fact", c.args), c.error) << c.args.dump();
  // A decided fact is closed to correction changes as well; this error comes even though the fact
  // has no correction c1.
  EXPECT_EQ(h_.fail("drop_fact_correction", {{"id", "acme-d20513"}, {"key", key}, {"card", "c1"}}), "fact_decided");
  EXPECT_EQ(Harness::read(card), "edited");
  EXPECT_EQ(Harness::read(pending_dir(ws_) / "acme-d20513.json"), before);
  EXPECT_TRUE(h_.events().empty());
  EXPECT_EQ(h_.ok("activity_list").size(), 1u);
}

TEST_F(FactDecisions, CardNamesTakenInEitherFolderAreSkipped) {
  Harness::write(team("acme", "d20513-imports-run-nightly.md"), "a team card of that name");
  Harness::write(priv("acme", "d20513-imports-run-nightly-1.md"), "an older private card");
  // The plain name is taken in the team folder and "-1" in the private one, so the share gets
  // "-2". Looking only in the team folder would have found "-1" free.
  EXPECT_EQ(decide("Imports run nightly.", "share")["file"], "d20513-imports-run-nightly-2.md");
  EXPECT_EQ(Harness::read(team("acme", "d20513-imports-run-nightly.md")), "a team card of that name");
  EXPECT_TRUE(stdfs::exists(team("acme", "d20513-imports-run-nightly-2.md")));
}

TEST_F(FactDecisions, UndoingOneFactRemovesItsCardWhateverItHolds) {
  const std::string key = fact_key("Deploys need a ticket.");
  decide("Deploys need a ticket.", "share");
  h_.clear_events();
  // A share is undone by deleting the team card, not by moving it to the private folder, and the
  // fact is open for a new decision.
  EXPECT_EQ(h_.ok("undo_session_fact", {{"id", "acme-d20513"}, {"key", key}}), nullptr);
  EXPECT_FALSE(stdfs::exists(team("acme", "d20513-deploys-need-a-ticket.md")));
  EXPECT_FALSE(stdfs::exists(priv("acme", "d20513-deploys-need-a-ticket.md")));
  EXPECT_TRUE(stored("acme-d20513").decisions.facts.empty());
  EXPECT_EQ(shared_by_me(ws_ / "acme").size(), 1u);  // the record of the share stays
  EXPECT_TRUE(h_.ok("activity_list")[0].contains("undone_at"));
  // Nothing left to undo, or a card deleted by hand: still a success with
  // both events.
  EXPECT_EQ(h_.ok("undo_session_fact", {{"id", "acme-d20513"}, {"key", key}}), nullptr);
  decide("Deploys need a ticket.", "keep");
  stdfs::remove(priv("acme", "d20513-deploys-need-a-ticket.md"));
  EXPECT_EQ(h_.ok("undo_session_fact", {{"id", "acme-d20513"}, {"key", key}}), nullptr);
  // Counted since the events were cleared after the share. The keep adds to this number but not to
  // the file changes below, which come from the three undos alone.
  EXPECT_EQ(h_.events_named("curation-changed").size(), 4u);  // three undos and the keep
  EXPECT_EQ(h_.events_named("files-changed").size(), 3u);
  EXPECT_EQ(h_.fail("undo_session_fact", {{"id", "gone"}, {"key", key}}), "proposal_gone");
}

TEST_F(FactDecisions, KeepAllThenUndoTheBatchTwice) {
  auto kept = h_.ok("keep_all_session_facts");
  // Three, although the proposals list four facts, because the repeated statement counts once. The
  // batch id is "b" followed by the clock's seconds.
  EXPECT_EQ(kept.dump(), R"({"batch":"b1772366400","count":3})");
  for (const auto& id : {"acme-d20513", "beta-d20513"}) {
    const auto p = stored(id);
    for (const auto& [key, d] : p.decisions.facts) {
      EXPECT_EQ(d.decision, "keep");
      EXPECT_EQ(d.origin, "bulk");
      EXPECT_EQ(d.batch, "b1772366400");
      EXPECT_TRUE(stdfs::exists(priv(p.project, *d.file)));
    }
  }
  EXPECT_EQ(stored("acme-d20513").decisions.facts.size(), 2u);  // the repeated statement once
  EXPECT_TRUE(Harness::read(priv("acme", "d20513-imports-run-nightly.md")).find("\norigin: bulk\n") != std::string::npos);
  auto log = h_.ok("activity_list");
  ASSERT_EQ(log.size(), 1u);
  // The whole batch gets one entry, with the number of facts as its detail. It names no project
  // because the batch spans two.
  EXPECT_EQ(log[0]["kind"], "facts_keep_all");
  EXPECT_EQ(log[0]["detail"], "3");
  EXPECT_EQ(log[0]["title"], "");
  EXPECT_FALSE(log[0].contains("project"));

  // Nothing open any more: a fresh batch of none, no entry, still an event.
  h_.clear_events();
  EXPECT_EQ(h_.ok("keep_all_session_facts")["count"], 0);
  EXPECT_EQ(h_.ok("activity_list").size(), 1u);
  EXPECT_EQ(h_.events_named("curation-changed").size(), 1u);

  // Returns how many decisions were taken back. The empty keep-all before it had the same id, as
  // the clock did not move, and it does not disturb the count.
  EXPECT_EQ(h_.ok("undo_session_batch", {{"batch", "b1772366400"}}), 3);
  EXPECT_TRUE(stored("acme-d20513").decisions.facts.empty());
  EXPECT_TRUE(stored("beta-d20513").decisions.facts.empty());
  // The cards are gone but their folders stay.
  EXPECT_TRUE(stdfs::is_empty(priv("acme")));
  EXPECT_TRUE(stdfs::is_empty(priv("beta")));
  EXPECT_TRUE(h_.ok("activity_list")[0].contains("undone_at"));
  EXPECT_EQ(h_.ok("undo_session_batch", {{"batch", "b1772366400"}}), 0);
  // An id that keep-all never gives names no batch: nothing to undo.
  for (const std::string other : {"", "b", "1772366400", "b17x", "../b1"})
    EXPECT_EQ(h_.ok("undo_session_batch", {{"batch", other}}), 0) << other;
}

// Keep-all keeps what the Inbox shows: a proposal exactly 14 days old still
// offers its facts, one a second older offers none.
TEST_F(FactDecisions, KeepAllLeavesTheFactsOfExpiredProposalsAlone) {
  // Fourteen days before day 20513 is day 20499, so this proposal gets the id acme-d20499 and does
  // not replace the one from the setup.
  DigestProposal edge = proposal("acme", kNow - kProposalExpirySecs);
  edge.reply.facts = {quoted_fact("Backups run weekly.")};
  put(edge);
  DigestProposal old = proposal("beta", kNow - kProposalExpirySecs - 1);
  old.reply.facts = {quoted_fact("Beta once used MySQL.")};
  put(old);

  EXPECT_EQ(h_.ok("keep_all_session_facts")["count"], 4);  // 3 of today's, the 14-day-old one
  EXPECT_EQ(stored(edge.id).decisions.facts.size(), 1u);
  EXPECT_TRUE(stored(old.id).decisions.facts.empty());
  std::vector<std::string> beta_cards;
  for (const auto& e : stdfs::directory_iterator(priv("beta"))) beta_cards.push_back(e.path().filename().string());
  EXPECT_EQ(beta_cards, std::vector<std::string>{"d20513-beta-uses-postgres.md"});
  // The undo reaches the 14-day-old proposal too, so all four decisions are taken back.
  EXPECT_EQ(h_.ok("undo_session_batch", {{"batch", "b1772366400"}}), 4);
}

TEST_F(FactDecisions, KeepAllStoppedByAnErrorKeepsItsUndo) {
  // The acme proposal is newer and goes first; beta's card folder cannot be
  // made.
  Harness::write(ws_ / "beta/.quorvance", "a file where the folder belongs");
  EXPECT_FALSE(h_.fail("keep_all_session_facts").empty());
  // Facts kept before the error stay kept; there is no rollback.
  EXPECT_EQ(stored("acme-d20513").decisions.facts.size(), 2u);
  EXPECT_TRUE(stored("beta-d20513").decisions.facts.empty());
  auto log = h_.ok("activity_list");
  ASSERT_EQ(log.size(), 1u);
  // The entry counts only what was really kept, and is written despite the error. Without it the
  // two kept facts could not be undone from the history.
  EXPECT_EQ(log[0]["detail"], "2");
  EXPECT_EQ(h_.events_named("curation-changed").size(), 1u);
  // Runs the undo exactly as stored in the entry, which shows that the batch id in it matches the
  // two decisions already saved.
  EXPECT_EQ(h_.ok(log[0]["undo"]["cmd"], json::parse(log[0]["undo"]["args"].dump())), 2);
}

TEST_F(FactDecisions, DroppingACorrectionSavesEvenWhenNothingMatched) {
  const json args = {{"id", "acme-d20513"}, {"key", fact_key("Deploys need a ticket.")}, {"card", "c1"}};
  EXPECT_EQ(h_.ok("drop_fact_correction", args), nullptr);
  const Fact f = stored("acme-d20513").reply.facts[1];
  // Both copies of c1 are gone from the ids, and its card from the list beside them, so the two
  // lists stay in step.
  EXPECT_EQ(f.corrects, std::vector<std::string>{"c2"});
  ASSERT_EQ(f.corrected.size(), 1u);
  EXPECT_EQ(f.corrected[0].id, "c2");
  json other = args;
  // Ids are compared exactly: the capital letter and the trailing space keep this from matching
  // c2. The command still succeeds and sends its event.
  other["card"] = "C2 ";
  EXPECT_EQ(h_.ok("drop_fact_correction", other), nullptr);
  EXPECT_EQ(stored("acme-d20513").reply.facts[1].corrects, std::vector<std::string>{"c2"});
  EXPECT_EQ(h_.events_named("curation-changed").size(), 2u);
  // Dropping a correction leaves no history entry, so there is nothing to undo it with.
  EXPECT_TRUE(h_.ok("activity_list").empty());
  other["key"] = "000000000000";
  EXPECT_EQ(h_.fail("drop_fact_correction", other), "fact_not_in_proposal");
}

TEST_F(FactDecisions, PromotingAPrivateCardFromTheProjectView) {
  decide("Imports run nightly.", "keep");
  h_.clear_events();
  EXPECT_EQ(h_.ok("promote_fact", {{"project", "acme"}, {"file", "d20513-imports-run-nightly.md"}}), nullptr);
  EXPECT_TRUE(stdfs::exists(team("acme", "d20513-imports-run-nightly.md")));
  auto entry = h_.ok("activity_list")[0];
  EXPECT_EQ(entry["kind"], "fact_promote");
  // The title is the card's file name without its extension, not the statement, unlike the entries
  // of the decisions above.
  EXPECT_EQ(entry["title"], "d20513-imports-run-nightly");
  EXPECT_EQ(entry["target"], team("acme", "d20513-imports-run-nightly.md").string());
  EXPECT_FALSE(entry.contains("undo"));
  EXPECT_EQ(h_.events_named("files-changed").size(), 1u);

  // A link inside the workspace that leads to the folder above it. Its name looks harmless, so it
  // is refused only if links are resolved before the check.
  stdfs::create_directory_symlink(ws_.parent_path(), ws_ / "Linked");
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../acme", "acme/../..", "Linked", (ws_ / "acme").string() + "/.."})
    EXPECT_EQ(h_.fail("promote_fact", {{"project", bad}, {"file", "x.md"}}), "outside_workspace") << bad;
  // With a valid project the check passes and the missing card is what gets reported; a null
  // asName is accepted.
  EXPECT_EQ(h_.fail("promote_fact", {{"project", "acme"}, {"file", "x.md"}, {"asName", nullptr}}), "fact_gone");
}

// History runs each stored undo descriptor with its stored arguments; every
// one of them must restore what its action changed.
TEST_F(FactDecisions, HistoryReplaysEveryUndo) {
  Harness::write(team("acme", "returned.md"), "---\nvisibility: team\nshared_at: 3\n---\n\nReturned.\n");
  Harness::write(ws_ / "acme/.quorvance/shared-by-me.json", R"(["knowledge/returned.md"])");
  Harness::write(ws_ / "acme/.quorvance/curation-returned.json",
                 R"([{"kind":"fact","relPath":"knowledge/returned.md","reason":"r","at":"1"}])");
  // Taken before any decision, so that the comparison at the end shows the undo restoring the file
  // byte for byte.
  const std::string ws_files_before = Harness::read(pending_dir(ws_) / "beta-d20513.json");

  decide("Imports run nightly.", "keep");
  decide("Deploys need a ticket.", "share");
  // Both distinct acme facts are decided by now, which leaves one fact, in beta, for the batch.
  h_.ok("keep_all_session_facts");  // beta only
  h_.ok("keep_returned_private", {{"project", "acme"}, {"relPath", "knowledge/returned.md"}});

  auto log = h_.ok("activity_list");
  ASSERT_EQ(log.size(), 4u);
  // The list was read before the first undo and runs from newest to oldest, so actions are taken
  // back in reverse order.
  for (const auto& entry : log) {
    SCOPED_TRACE(entry["kind"].get<std::string>());
    ASSERT_TRUE(entry.contains("undo"));
    auto r = h_.call(entry["undo"]["cmd"].get<std::string>(), json::parse(entry["undo"]["args"].dump()));
    EXPECT_TRUE(r.ok) << r.error;
  }
  for (const auto& entry : h_.ok("activity_list")) EXPECT_TRUE(entry.contains("undone_at")) << entry.dump();

  EXPECT_TRUE(stored("acme-d20513").decisions.facts.empty());
  EXPECT_EQ(Harness::read(pending_dir(ws_) / "beta-d20513.json"), ws_files_before);
  EXPECT_TRUE(stdfs::is_empty(priv("acme")));
  EXPECT_TRUE(stdfs::is_empty(priv("beta")));
  // The returned fact is team knowledge again under its own name; the
  // shared decision's team card is gone.
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(team("acme"))) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"returned.md"});
  // The content returns, but shared_at changes from 3 to the clock's time, because undoing shares
  // the card anew.
  EXPECT_EQ(Harness::read(team("acme", "returned.md")), "---\nvisibility: team\nshared_at: 1772366400\n---\n\nReturned.\n");
  EXPECT_EQ(h_.ok("activity_list").size(), 4u);  // the replayed promote wrote no entry of its own
}

}  // namespace
}  // namespace qvx::curation
