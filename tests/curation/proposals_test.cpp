/*
 * Exercises the folder of pending proposals: loading, finding by id, saving, counting open items
 * and sweeping out old files, plus the slugs made from fact texts. Tests that touch the disk fill
 * a temporary workspace through write_pending and then call the store on it. A decision is tied to
 * its fact by fact_key of the statement and to a suggestion by its position written as decimal
 * text, so the counting and sweeping tests have to use the same keys.
 */
#include "curation/proposals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "curation/pending.h"
#include "curation/review.h"
#include "curation/state.h"
#include "support/harness.h"
#include "util/fs.h"

namespace qvx::curation {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;
using testing::pending_proposal;
using testing::write_pending;

Fact plain_fact(const std::string& statement) {
  Fact f;
  f.statement = statement;
  f.kind = "decision";
  f.sid = "s1";
  return f;
}

// Only the time varies, because the tests that use it ask whether and when a fact was decided, not
// which way.
FactDecision decided(uint64_t at) {
  FactDecision d;
  d.decision = "reject";
  d.at = at;
  d.origin = "single";
  return d;
}

TEST(CurationProposals, LoadsReadableJsonFilesNewestFirstInListingOrderOnTies) {
  TempDir t;
  const auto& ws = t.path();
  // Nothing has been written yet: loading gives an empty list, not an error, while finding an id
  // reports "proposal_gone".
  EXPECT_TRUE(load_all(ws).empty());
  EXPECT_EQ(find(ws, "acme-d0").error(), "proposal_gone");
  const auto dir = pending_dir(ws);
  write_pending(ws, pending_proposal("acme-d0", 5));
  // The extension is matched by case. Were this file loaded, its creation time of 7 would put it
  // second and make the list five long.
  write_pending(ws, pending_proposal("upper", 7), "upper.JSON");
  write_pending(ws, pending_proposal("acme-d1", 9));
  Harness::write(dir / "broken.json", "{\"id\":");
  write_pending(ws, pending_proposal("acme-d2", 11), "acme-d2.json.tmp");
  stdfs::create_directories(dir / "folder.json");
  write_pending(ws, pending_proposal("tie-a", 5));
  write_pending(ws, pending_proposal("tie-b", 5));

  auto list = load_all(ws);
  // What remains is acme-d1 (created at 9) and the three created at 5. The unparsable file, the
  // .tmp file and the directory with a .json name are passed over without failing the load.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].proposal.id, "acme-d1");
  EXPECT_EQ(list[0].path, dir / "acme-d1.json");
  // Equal creation times keep the folder's own listing order.
  std::vector<std::string> ties, listed;
  for (size_t i = 1; i < 4; ++i) ties.push_back(list[i].proposal.id);
  // The expected order of the ties is read from the folder because directory order differs between
  // systems. A sort that is not stable could break this.
  for (const auto& e : fs::list_dir(dir))
    for (const auto& id : ties)
      if (e.path.filename() == id + ".json") listed.push_back(id);
  EXPECT_EQ(ties, listed);
  // An unreadable file is skipped but stays on disk.
  EXPECT_TRUE(stdfs::exists(dir / "broken.json"));
}

// Card paths are built from a proposal's project and day, so a proposal
// that could point them outside its project is treated as unreadable.
TEST(CurationProposals, SkipsProposalsWhoseProjectOrDayIsUnsafe) {
  struct Case {
    std::string project, date;
    bool loaded;
  };
  // A project is a relative path of non-empty segments other than "." and "..", with no backslash.
  // A day is "d" followed by digits only, so "d", "d1x" and a calendar date are all refused.
  const Case cases[] = {
      {"acme", "d20437", true},   {"clients/acme", "d1", true}, {"", "d1", false},
      {"/etc", "d1", false},      {"..", "d1", false},          {"a/../b", "d1", false},
      {"a//b", "d1", false},      {"./a", "d1", false},         {"a/", "d1", false},
      {"a\\b", "d1", false},      {"acme", "d", false},         {"acme", "d1x", false},
      {"acme", "../d1", false},   {"acme", "2026-12-16", false},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto p = pending_proposal("p", 1, c.project);
    // Set after construction, since pending_proposal derives the day from the creation time.
    p.date = c.date;
    write_pending(t.path(), p);
    EXPECT_EQ(load_all(t.path()).size(), c.loaded ? 1u : 0u) << c.project << " " << c.date;
    EXPECT_EQ(find(t.path(), "p").ok(), c.loaded) << c.project << " " << c.date;
  }
}

TEST(CurationProposals, FindTakesTheNewestOfOneIdAndSaveRoundTrips) {
  TempDir t;
  const auto& ws = t.path();
  // The two files share one id, so the creation time, 20 against 10, decides which one find
  // returns.
  write_pending(ws, pending_proposal("acme-d1", 10), "old.json");
  auto newer = pending_proposal("acme-d1", 20);
  newer.reply.journal = "j";
  write_pending(ws, newer, "new.json");
  auto found = find(ws, "acme-d1");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->path.filename(), "new.json");

  found->proposal.decisions.journal = "accepted";
  found->proposal.decisions.journal_at = 30;
  ASSERT_TRUE(save(found->path, found->proposal).ok());
  EXPECT_EQ(*fs::read_file(found->path), proposal_pretty(found->proposal));
  // The journal text "j" is still in the file; the saved decision is what closes it.
  EXPECT_FALSE(has_open_journal(find(ws, "acme-d1")->proposal));

  // A save into a folder that cannot be made reports the system's error.
  Harness::write(ws / "blocker", "x");
  // "blocker" is a regular file, so no directory can be made at that path.
  EXPECT_FALSE(save(ws / "blocker" / "p.json", newer).ok());
}

TEST(CurationProposals, OpenItemsCountRepeatsAndDecimalPositions) {
  auto p = pending_proposal("p", 1);
  // "A" and "  A\n" both stay in the open count: repeats are not merged, and only "B" has a
  // decision.
  p.reply.facts = {plain_fact("A"), plain_fact("  A\n"), plain_fact("B")};
  p.reply.status_suggestions.resize(12);
  p.decisions.facts[fact_key("B")] = decided(2);
  p.decisions.suggestions["10"] = "accepted";
  p.decisions.suggestions["1"] = "rejected";
  EXPECT_EQ(open_facts(p).size(), 2u);
  EXPECT_TRUE(has_open_fact(p));
  // Positions 0 to 11 without 1 and 10. Keys are compared as whole numbers, so "10" closes the
  // eleventh suggestion and leaves 0 open.
  EXPECT_EQ(open_suggestions(p), (std::vector<size_t>{0, 2, 3, 4, 5, 6, 7, 8, 9, 11}));
  EXPECT_FALSE(has_open_journal(p));
  p.reply.journal = "";
  // A journal that is present but empty still waits for a decision; only an absent one does not.
  EXPECT_TRUE(has_open_journal(p));
  // With now at 0 and creation at 1, the age stops at zero where an unsigned subtraction would
  // wrap to a huge value.
  EXPECT_EQ(proposal_age(p, 0), 0u);
}

TEST(CurationProposals, SweepDeletesOnlyWhatNothingKeepsADayAfterTheLastDecision) {
  // Large enough for the subtractions below: five spans of 14 days are 6,048,000 seconds.
  const uint64_t now = 100'000'000;
  struct Case {
    const char* what;
    DigestProposal p;
    bool kept;
  };
  auto with_fact = [&](const std::string& id, uint64_t created) {
    auto p = pending_proposal(id, created);
    p.reply.facts = {plain_fact("open")};
    return p;
  };
  // Created long before the expiry limit and with its only fact decided, so the time since that
  // decision alone settles the outcome.
  auto decided_at = [&](const std::string& id, uint64_t at) {
    auto p = pending_proposal(id, now - 5 * kProposalExpirySecs);
    p.reply.facts = {plain_fact("done")};
    p.decisions.facts[fact_key("done")] = decided(at);
    return p;
  };
  // Created at second 1, far beyond the expiry that ends an open fact. An undecided journal or
  // suggestion has no such limit.
  auto journal = pending_proposal("journal", 1);
  journal.reply.journal = "old but undecided";
  auto suggestion = pending_proposal("suggestion", 1);
  suggestion.reply.status_suggestions.resize(1);
  // Both limits are inclusive: exactly at the limit the file is kept, one second later it goes. An
  // empty reply has no decision to count from, so its day runs from creation.
  std::vector<Case> cases = {
      {"open fact, exactly 14 days old", with_fact("fresh", now - kProposalExpirySecs), true},
      {"open fact, a second older", with_fact("expired", now - kProposalExpirySecs - 1), false},
      {"last decision a day ago", decided_at("day", now - kSweepAfterSecs), true},
      {"last decision a day and a second ago", decided_at("past", now - kSweepAfterSecs - 1), false},
      {"empty reply, a day old", pending_proposal("empty-day", now - kSweepAfterSecs), true},
      {"empty reply, older", pending_proposal("empty-old", now - kSweepAfterSecs - 1), false},
      {"open journal entry, however old", journal, true},
      {"open suggestion, however old", suggestion, true},
  };
  TempDir t;
  Harness::write(pending_dir(t.path()) / "unreadable.json", "{");
  for (const auto& c : cases) write_pending(t.path(), c.p);
  // sweep takes the lock as an argument, so the caller has to hold it first.
  PendingLock lock;
  size_t gone = 0;
  for (const auto& c : cases) gone += c.kept ? 0 : 1;
  // Three of the eight cases are due. The unreadable file is neither deleted nor counted.
  EXPECT_EQ(sweep(lock, t.path(), now), gone);
  for (const auto& c : cases)
    EXPECT_EQ(stdfs::exists(pending_dir(t.path()) / (c.p.id + ".json")), c.kept) << c.what;
  EXPECT_TRUE(stdfs::exists(pending_dir(t.path()) / "unreadable.json"));
  EXPECT_EQ(sweep(lock, t.path(), now), 0u);
}

TEST(CurationFactSlug, FoldsPolishLowersAndJoinsWithSingleHyphens) {
  // Only Polish letters lose their marks; "ü" and "ß" stay. Hyphens at the ends are dropped before
  // the cut to 60 characters, not after it: 59 letters, a hyphen and "bc" are cut right behind the
  // hyphen, which remains.
  const std::pair<std::string, std::string> cases[] = {
      {"Zażółć gęślą jaźń!", "zazolc-gesla-jazn"},
      {"ZAŻÓŁĆ GĘŚLĄ JAŹŃ", "zazolc-gesla-jazn"},
      {"  Über --- straße, 2026  ", "über-straße-2026"},
      {"!!! ... ???", ""},
      {"", ""},
      // The full mapping gives "i" and a combining dot, which is no letter.
      {"İstanbul", "i-stanbul"},
      {std::string(60, 'a'), std::string(60, 'a')},
      {std::string(59, 'a') + " bc", std::string(59, 'a') + "-"},
      {std::string(61, 'a'), std::string(60, 'a')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fact_slug(in), want) << in;
}

}  // namespace
}  // namespace qvx::curation
