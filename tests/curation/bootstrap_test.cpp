// The bootstrap's pure steps: the local merge, the agent's merge and its
// fall-backs, the candidates the merge prompt shows, the batch texts, the
// compressed session text and the hint written into _project.md.
#include "curation/bootstrap.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "curation/agent_lines.h"
#include "curation/bootstrap_run.h"
#include "curation/review.h"
#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using namespace curation;
using testing::Harness;

// Builds the quote from the statement, so a test that checks output can predict it: statement
// "Cena" gives quote "q Cena". The session id matters only where a test needs to see which reply a
// surviving fact came from.
Fact bootstrap_fact(const std::string& statement, double importance, const std::string& sid = "s1") {
  Fact f;
  f.statement = statement;
  f.kind = "decision";
  f.importance = importance;
  f.quote = "q " + statement;
  f.sid = sid;
  return f;
}

// Only the kind and the path vary. Merging compares suggestions on those two, so the other fields
// stay fixed.
StatusSuggestion suggestion(const std::string& kind, const std::string& path) {
  return StatusSuggestion{kind, path, "", "", "r"};
}

std::vector<std::string> statements(const DigestReply& r) {
  std::vector<std::string> out;
  for (const auto& f : r.facts) out.push_back(f.statement);
  return out;
}

std::vector<std::string> kinds_and_paths(const DigestReply& r) {
  std::vector<std::string> out;
  for (const auto& s : r.status_suggestions) out.push_back(s.kind + ":" + s.path);
  return out;
}

// A lone reply goes through the same sorting, filtering and duplicate removal as several replies
// do.
TEST(BootstrapMerge, OneReplyIsCleanedRatherThanTakenAsItCame) {
  DigestReply r;
  // Sorted by falling importance this gives 0.9, 0.5, 0.5, 0.2. The two facts at 0.5 must keep
  // their arrival order, so the sort has to be stable.
  r.facts = {bootstrap_fact("Mała", 0.2), bootstrap_fact("Duża", 0.9), bootstrap_fact("Średnia A", 0.5), bootstrap_fact("Średnia B", 0.5)};
  // Paths are compared with case folded and white space collapsed and trimmed, so " zrób LOGO "
  // repeats "Zrób  logo" and the first spelling survives, double space included. The file_status
  // entry is dropped for its kind.
  r.status_suggestions = {suggestion("task_done", "Zrób  logo"), suggestion("file_status", "a.md"),
                          suggestion("task_done", " zrób LOGO "), suggestion("task_add", "Napisz ofertę"),
                          suggestion("task_add", "napisz\nofertę"), suggestion("task_done", "Napisz ofertę")};
  const DigestReply m = merge({r});
  EXPECT_EQ(statements(m), (std::vector<std::string>{"Duża", "Średnia A", "Średnia B", "Mała"}));
  // The same path under another kind is another suggestion.
  EXPECT_EQ(kinds_and_paths(m),
            (std::vector<std::string>{"task_done:Zrób  logo", "task_add:Napisz ofertę", "task_done:Napisz ofertę"}));
  EXPECT_FALSE(m.journal);
}

TEST(BootstrapMerge, JoinsRepliesInOrder) {
  DigestReply a, b, c;
  a.journal = "Pierwszy.";
  c.journal = "Trzeci.";
  a.facts = {bootstrap_fact("Cena 10 zł", 0.5, "sa")};
  // The repeat carries 0.9 against the 0.5 of the first copy. If the merge took the higher value,
  // this fact would sort ahead of "Termin w maju" at 0.7 instead of after it.
  b.facts = {bootstrap_fact("  Cena 10 zł\n", 0.9, "sb"), bootstrap_fact("Termin w maju", 0.7)};
  a.status_suggestions = {suggestion("project_status", "active"), suggestion("task_add", "A1"),
                          suggestion("task_add", "A2"), suggestion("task_done", "D1")};
  b.status_suggestions = {suggestion("task_add", "A3"), suggestion("task_add", "A4"), suggestion("task_add", "A5"),
                          suggestion("project_status", "done"), suggestion("task_done", "D2")};
  // By now five new tasks, A1 to A5, have been taken, so A6, A7 and A8 fall to the cap, and "a1"
  // would also fail as a repeat of A1. D3 still gets in because done tasks are not capped here.
  c.status_suggestions = {suggestion("task_add", "A6"), suggestion("task_add", "a1"), suggestion("task_add", "A7"),
                          suggestion("task_add", "A8"), suggestion("task_done", "D3")};

  const DigestReply m = merge({a, b, c});
  // The second reply has no journal and leaves no gap: the two present texts are joined by a
  // single blank line.
  EXPECT_EQ(m.journal, "Pierwszy.\n\nTrzeci.");
  // The first of two statements equal but for white space wins, with its
  // own importance.
  ASSERT_EQ(m.facts.size(), 2u);
  EXPECT_EQ(m.facts[0].statement, "Termin w maju");
  EXPECT_EQ(m.facts[1].sid, "sa");
  // Five new tasks of eight (one a repeat), every done task, the last
  // project status at the end.
  EXPECT_EQ(kinds_and_paths(m),
            (std::vector<std::string>{"task_add:A1", "task_add:A2", "task_done:D1", "task_add:A3", "task_add:A4",
                                      "task_add:A5", "task_done:D2", "task_done:D3", "project_status:done"}));

  // Without a journal in any reply the result stays unset, rather than becoming an empty string or
  // a bare separator.
  EXPECT_FALSE(merge({DigestReply{}, DigestReply{}}).journal);
}

TEST(BootstrapMerge, KeepsTheTwelveMostImportantFacts) {
  DigestReply a, b;
  // The two loops interleave: a0 to a7 run from 0 to 0.7 and b0 to b7 from 0.05 to 0.75. Sorted
  // down, the order is b7, a7, b6, a6 and so on, which makes a2 at 0.2 the twelfth. The cut
  // therefore applies to the joined list, not to the replies one by one, and drops b1, a1, b0 and
  // a0.
  for (int i = 0; i < 8; ++i) a.facts.push_back(bootstrap_fact("a" + std::to_string(i), 0.1 * i));
  for (int i = 0; i < 8; ++i) b.facts.push_back(bootstrap_fact("b" + std::to_string(i), 0.05 + 0.1 * i));
  const DigestReply m = merge({a, b});
  ASSERT_EQ(m.facts.size(), 12u);
  EXPECT_EQ(m.facts.front().statement, "b7");
  EXPECT_EQ(m.facts.back().statement, "a2");
}

TEST(BootstrapMerge, CandidatesNumberTheRepliesAndCarryNoCorrections) {
  DigestReply a, b;
  a.journal = "J";
  Fact f = bootstrap_fact("Cena", 0.5, "abcdef12");
  // The corrections and the label are filled in so that their absence from the expected JSON
  // proves they are left out.
  f.corrects = {"card-1"};
  f.label = "sesja · Claude Code";
  a.facts = {f};
  a.status_suggestions = {suggestion("task_add", "Oferta"), suggestion("task_done", "Logo")};
  // The okres number is the reply's position counted from 1. Only task_add paths reach tasks, so
  // "Logo" is missing, and an empty reply still takes its place with a null journal and empty
  // lists.
  EXPECT_EQ(candidates_json({a, b}),
            R"([{"facts":[{"importance":0.5,"kind":"decision","quote":"q Cena","sid":"abcdef12","statement":"Cena"}],)"
            R"("journal":"J","okres":1,"tasks":["Oferta"]},{"facts":[],"journal":null,"okres":2,"tasks":[]}])");
}

// The agent's merge and when the local one takes over.
TEST(BootstrapFinalize, UsesTheAgentsMergeOnlyWhenItHoldsSomething) {
  DigestReply a, b;
  a.journal = "A.";
  b.journal = "B.";
  a.facts = {bootstrap_fact("Fa", 0.4)};
  b.facts = {bootstrap_fact("Fb", 0.6)};
  // The yardstick for the fall-back rows below: both facts, and the two journals joined.
  const DigestReply local = merge({a, b});

  struct Case {
    const char* name;
    Result<std::string> answer;
    std::optional<std::string> journal;  // of the result
    size_t facts;
  };
  // The first row expects 0 facts although the candidates hold two: a usable answer replaces the
  // local merge as a whole and is not topped up from it. The second row is valid JSON with nothing
  // in it, and counts as no answer, just like unparsable text or a failed call.
  const Case cases[] = {
      {"journal only", std::string(R"({"journal":"Razem.","status_suggestions":[],"facts":[]})"), "Razem.", 0},
      {"empty merge", std::string(R"({"journal":null,"status_suggestions":[],"facts":[]})"), local.journal, 2},
      {"not JSON", std::string("nie wiem"), local.journal, 2},
      {"failed call", err("agent_timeout: 180"), local.journal, 2},
  };
  for (const auto& c : cases) {
    std::string prompt;
    // Records the prompt before returning, so the prompt checks below also hold for the row whose
    // call fails.
    auto agent = [&](const stdfs::path& cwd, const std::string& p) -> Result<std::string> {
      EXPECT_EQ(cwd, stdfs::path("/work/dir"));
      prompt = p;
      return c.answer;
    };
    const DigestReply r = finalize("acme", "PMD", "TMD", {a, b}, agent, "/work/dir");
    EXPECT_EQ(r.journal, c.journal) << c.name;
    EXPECT_EQ(r.facts.size(), c.facts) << c.name;
    EXPECT_NE(prompt.find("=== Kandydaci (JSON) ===\n" + candidates_json({a, b})), std::string::npos) << c.name;
    EXPECT_NE(prompt.find("=== _project.md ===\nPMD"), std::string::npos);
    EXPECT_NE(prompt.find("=== TASKS.md ===\nTMD"), std::string::npos);
  }

  int calls = 0;
  auto counting = [&](const stdfs::path&, const std::string&) -> Result<std::string> {
    ++calls;
    return std::string("{}");
  };
  // With one reply there is nothing to reconcile, so the agent is skipped, yet the local merge
  // still runs: the file_status entry disappears from the result.
  a.status_suggestions = {suggestion("file_status", "x.md")};
  EXPECT_TRUE(finalize("acme", "", "", {a}, counting, "/w").status_suggestions.empty());
  EXPECT_EQ(calls, 0) << "a single reply is merged locally";
}

TEST(BootstrapPrompt, WordsTheDigestTemplateForHistory) {
  // The last argument is the number of days and must show up in the wording as "ostatnich 30 dni".
  const std::string p = build_history_prompt("acme", "PMD", "TMD", "--- sesja s1 ---\nU: x\n", 30);
  EXPECT_NE(p.find("fragmenty sesji agentów z ostatnich 30 dni, wybrane pod temat projektu. Projekt jest dopiero "
                   "zakładany: zbierz z tej historii to, co warto mieć na starcie."),
            std::string::npos);
  EXPECT_NE(p.find("stan projektu na dziś: co jest zrobione, co ustalone i co zostało"), std::string::npos);
  EXPECT_NE(p.find("najwyżej 3,"), std::string::npos);
  EXPECT_NE(p.find("od 0 do 8 faktów"), std::string::npos);
  EXPECT_NE(p.find("=== Sesje (skrót) ===\n--- sesja s1 ---\nU: x\n"), std::string::npos);
  // Candidates belong to the later merge prompt. A prompt built from session text must not contain
  // that section.
  EXPECT_EQ(p.find("Kandydaci"), std::string::npos);
}

// The size counts the closing line break, so the text is exactly that many bytes long. It must be
// at least 1, since 0 would wrap around in the subtraction.
Fragment frag(const std::string& label, size_t bytes) {
  return Fragment{label, std::string(bytes - 1, 'x') + "\n", 0, 0};
}

// Passes pointers into the caller's vector, which must outlive the call. The returned batches are
// strings of their own.
std::vector<std::string> cut(const std::vector<Fragment>& fs) {
  std::vector<const Fragment*> chosen;
  for (const auto& f : fs) chosen.push_back(&f);
  return batches(chosen);
}

TEST(BootstrapBatches, HeadsEachSessionAndSplitsAtTheLimit) {
  // A heading marks a change of session, not its first appearance: s1 is headed again after s2,
  // while its two adjacent fragments share one heading.
  const std::vector<std::string> small = cut({frag("s1", 10), frag("s1", 10), frag("s2", 10), frag("s1", 10)});
  const std::string x9 = std::string(9, 'x') + "\n";
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0], "--- sesja s1 ---\n" + x9 + x9 + "--- sesja s2 ---\n" + x9 + "--- sesja s1 ---\n" + x9);

  // A batch that continues a session repeats its heading.
  const std::vector<std::string> two = cut({frag("s1", 30'000), frag("s1", 30'000)});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[1].starts_with("--- sesja s1 ---\n"));
  // The heading "--- sesja s1 ---" plus its line break takes 17 bytes.
  EXPECT_EQ(two[1].size(), 17u + 30'000u);

  // Exactly at the limit still fits.
  const size_t heading = std::string("--- sesja s1 ---\n").size();
  // The heading counts towards the limit: 17 + 27,000 + (28,000 - 17) is 55,000 bytes and fits in
  // one batch. One byte more, on the next line, opens a second.
  EXPECT_EQ(cut({frag("s1", 27'000), frag("s1", 28'000 - heading)}).size(), 1u);
  EXPECT_EQ(cut({frag("s1", 27'000), frag("s1", 28'001 - heading)}).size(), 2u);

  std::vector<Fragment> many;
  // Two fragments of 40,000 bytes cannot share a batch, so five would need five batches. Only four
  // come back: s0 to s3 are kept and s4 is dropped.
  for (int i = 0; i < 5; ++i) many.push_back(frag("s" + std::to_string(i), 40'000));
  const std::vector<std::string> four = cut(many);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_TRUE(four[3].starts_with("--- sesja s3 ---\n"));
  EXPECT_TRUE(cut({}).empty());
}

TEST(BootstrapBrief, PutsTheHintInPlaceOfThePlaceholder) {
  testing::TempDir dir;
  // Must match the template sentence that write_brief looks for, including the en dash between 2
  // and 4. With another dash nothing would be replaced.
  const std::string placeholder = "2\u20134 sentences: what and why, for whom, and what success looks like.";
  const std::string md = "---\nstatus: active\n---\n# Acme\n\n## Brief\n" + placeholder + "\n\n## Goals\n- ...\n";
  Harness::write(dir.path() / "_project.md", md);

  // The result tells two things apart: ok means no error, and the value inside says whether the
  // file was changed. A blank hint is a success with false.
  auto blank = write_brief(dir.path(), " \n\t ");
  ASSERT_TRUE(blank.ok());
  EXPECT_FALSE(*blank);
  EXPECT_EQ(Harness::read(dir.path() / "_project.md"), md);

  // White space inside the hint, line break included, collapses to single spaces, so the brief
  // stays on one line and cannot break the headings around it.
  auto written = write_brief(dir.path(), "  Sklep z herbatą\n dla  firm ");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_TRUE(*written);
  const std::string after = Harness::read(dir.path() / "_project.md");
  EXPECT_EQ(after, "---\nstatus: active\n---\n# Acme\n\n## Brief\nSklep z herbatą dla firm\n\n## Goals\n- ...\n");

  // The placeholder is gone now: nothing more to fill.
  auto again = write_brief(dir.path(), "Inny opis");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(Harness::read(dir.path() / "_project.md"), after);

  // A description kept elsewhere in the workspace behind a link stays a link.
  const auto project = dir.path() / "Acme";
  Harness::write(dir.path() / "shared" / "acme.md", md);
  stdfs::create_directories(project);
  stdfs::create_symlink("../shared/acme.md", project / "_project.md");
  ASSERT_TRUE(write_brief(project, "Herbata").ok());
  EXPECT_TRUE(stdfs::is_symlink(project / "_project.md"));
  EXPECT_NE(Harness::read(dir.path() / "shared" / "acme.md").find("## Brief\nHerbata\n"), std::string::npos);

  testing::TempDir empty;
  EXPECT_FALSE(write_brief(empty.path(), "Opis").ok()) << "a missing _project.md is the read error";
  EXPECT_TRUE(write_brief(empty.path(), "").ok()) << "no hint reads nothing";
}

TEST(BootstrapSessionText, LeavesOutToolTrafficAndStopsAtBrokenText) {
  testing::TempDir dir;
  const std::string tool_use =
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"a.md"}}]}})"
      "\n";
  const std::string tool_result =
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"x"}]}})"
      "\n";
  std::string body = testing::user_line("Pierwsza") + tool_use + tool_result;
  // With the user line this makes 71 kept lines. The first group of 60 ends at answer 58 and the
  // second starts at 59, so the check on 58 and 59 below looks at the seam between the groups.
  for (int i = 0; i < 70; ++i) body += testing::assistant_line("Odpowiedź " + std::to_string(i));
  // These bytes are not valid UTF-8. Reading ends there, so the well-formed user line after them
  // must be missing from the text, while what came before is kept.
  body += "\xff\xfe\n" + testing::user_line("Po zepsutej linii");
  Harness::write(dir.path() / "s.jsonl", body);

  const std::string text = session_text(dir.path() / "s.jsonl");
  EXPECT_TRUE(text.starts_with("U: Pierwsza\nA: Odpowiedź 0\n")) << text;
  EXPECT_EQ(text.find("T: "), std::string::npos);
  EXPECT_EQ(text.find("Po zepsutej"), std::string::npos);
  // Two groups of compressed lines (60 kept lines, then the rest), each
  // ending in a line break of its own.
  EXPECT_NE(text.find("A: Odpowiedź 58\nA: Odpowiedź 59\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("A: Odpowiedź 69\n"));
  EXPECT_EQ(session_text(dir.path() / "missing.jsonl"), "");
}

}  // namespace
}  // namespace qvx
