/*
 * Exercises the friction log from its raw lines up to the weekly report, mostly by writing a log
 * file and calling the app's commands through the harness. The reading tests cover what counts as
 * an entry, the time window, the summary and whether two ways of parsing a line agree. The report
 * tests add a fake agent on PATH: generation turns recent entries into a prompt and stores the
 * reply as a pending report, which is then accepted into a workspace file or rejected. Both
 * fixtures share a clock set to one instant, so window edges and dates can be checked exactly. A
 * workspace must be chosen before the commands have a log to read.
 */
#include "friction/report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "../curation/agent_lines.h"
#include "../support/env.h"
#include "../support/harness.h"
#include "../support/mutate.h"
#include "event_names.h"
#include "friction/log.h"
#include "friction/summary.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using friction::FrictionEntry;
using testing::agent_says;
using testing::Harness;

// This instant is 2023-11-14 22:13:20 UTC, which matches the fixed date that entry() writes.
constexpr int64_t kNow = 1'700'000'000;
// Unsigned, so expressions such as kNow - 2 * kDay are computed unsigned as well. An offset larger
// than kNow would wrap to a huge timestamp instead of going negative.
constexpr uint64_t kDay = 86'400;

// The date text stays 2023-11-14 whatever ts is given. Tests that place entries days back
// therefore show that the window goes by ts, and a test that needs another printed date must set
// it itself.
FrictionEntry entry(uint64_t ts, std::string category, std::string surface, std::optional<std::string> tool = {},
                    std::string description = "opis") {
  return FrictionEntry{ts, "2023-11-14", "abcd1234", std::move(surface), std::nullopt, "signal",
                       std::move(category), std::move(tool), std::move(description), std::nullopt};
}

// Gives a test one workspace and a way to set its log. log() replaces the whole file, so a second
// call in the same test starts from a clean slate rather than appending.
class FrictionReading : public ::testing::Test {
 protected:
  void SetUp() override { ws_ = h_.make_workspace("ws"); }
  void log(const std::string& text) { Harness::write(friction::log_path(ws_), text); }
  // No separator is added because log_line ends its result with a line break. The entries are
  // written in the order given, which matters where timestamps tie.
  static std::string lines(const std::vector<FrictionEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += friction::log_line(e);
    return out;
  }
  std::vector<std::string> descriptions(const ordered_json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["description"].get<std::string>());
    return out;
  }

  Harness h_{std::make_shared<FakeClock>(kNow)};
  stdfs::path ws_;
};

TEST_F(FrictionReading, SkipsWhatIsNotAnEntry) {
  // Serves as the neighbour on both sides of each bad line, and its first half is the torn record
  // at the end of the table.
  const std::string good = friction::log_line(entry(kNow, "ux", "project", {}, "dobry"));
  const std::vector<std::pair<const char*, std::string>> not_entries = {
      {"not JSON", "to nie json\n"},
      {"empty line", "\n"},
      {"array", "[1,2]\n"},
      {"ts missing", R"({"date":"d","sid":"s","surface":"project","source":"signal","category":"ux","description":"x"})" "\n"},
      {"ts negative", R"({"ts":-1,"date":"d","sid":"s","surface":"project","source":"signal","category":"ux","description":"x"})" "\n"},
      {"ts a float", R"({"ts":1.5,"date":"d","sid":"s","surface":"project","source":"signal","category":"ux","description":"x"})" "\n"},
      {"key twice", R"({"ts":1,"ts":2,"date":"d","sid":"s","surface":"project","source":"signal","category":"ux","description":"x"})" "\n"},
      {"tool a number", R"({"ts":1,"date":"d","sid":"s","surface":"project","source":"signal","category":"ux","description":"x","tool":3})" "\n"},
      {"description null", R"({"ts":1,"date":"d","sid":"s","surface":"project","source":"signal","category":"ux","description":null})" "\n"},
      {"torn tail", good.substr(0, good.size() / 2) + "\n"},
  };
  // With a good line before and after, a count of 2 shows both that the bad line was dropped and
  // that reading carried on past it. The entries and the summary are checked separately because
  // they need not read lines the same way.
  for (const auto& [name, line] : not_entries) {
    SCOPED_TRACE(name);
    log(good + line + good);
    EXPECT_EQ(h_.ok("friction_entries").size(), 2u);
    EXPECT_EQ(h_.ok("friction_summary")["total"], 2);
  }

  // Optional keys may be missing, unknown keys are ignored, CRLF is one
  // line break; the entry travels back with all ten keys.
  log(R"({"ts":7,"date":"d","sid":"s","surface":"external","source":"llm","category":"other","description":"bez opcji","mood":[1]})"
      "\r\n");
  const auto list = h_.ok("friction_entries");
  ASSERT_EQ(list.size(), 1u);
  // Compared as text, so the order of the keys is checked too, along with null for the absent
  // optional ones.
  EXPECT_EQ(jsonx::compact(list[0]),
            R"({"ts":7,"date":"d","sid":"s","surface":"external","project":null,"source":"llm","category":"other","tool":null,"description":"bez opcji","evidence":null})");
}

TEST_F(FrictionReading, EntriesAreNewestFirstWithinTheWindow) {
  // With a window of 2 days the cutoff is 1700000000 - 172800 = 1699827200. The entry exactly
  // there stays and the one a second earlier goes. There is no upper limit, so the entry from the
  // future is kept and comes first.
  log(lines({entry(kNow - 2 * kDay - 1, "ux", "project", {}, "za stary"), entry(kNow - 2 * kDay, "ux", "project", {}, "na granicy"),
             entry(kNow - 5, "ux", "project", {}, "świeży"), entry(kNow + 100, "ux", "project", {}, "z przyszłości")}));
  EXPECT_EQ(descriptions(h_.ok("friction_entries", {{"days", 2}})),
            (std::vector<std::string>{"z przyszłości", "świeży", "na granicy"}));
  // A null window drops nothing here. In the next check the product of days and 86400 must not
  // wrap: it would become 2^64 - 86400, move the cutoff to a day after kNow and lose all four
  // entries.
  EXPECT_EQ(h_.ok("friction_entries", {{"days", nullptr}}).size(), 4u);
  // A window past 64 bits of seconds starts at 1970.
  EXPECT_EQ(h_.ok("friction_entries", {{"days", UINT64_MAX}}).size(), 4u);
  // Zero days puts the cutoff at kNow itself, so even the entry five seconds old is out.
  EXPECT_EQ(descriptions(h_.ok("friction_entries", {{"days", 0}})), (std::vector<std::string>{"z przyszłości"}));

  std::vector<FrictionEntry> many;
  // All 600 share one timestamp, so the order among them comes from their position in the log: the
  // later line counts as newer. The cap of 500 then keeps 599 down to 100 and drops the oldest
  // hundred.
  for (int i = 0; i < 600; ++i) many.push_back(entry(kNow, "ux", "project", {}, std::to_string(i)));
  log(lines(many));
  const auto list = h_.ok("friction_entries");
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front()["description"], "599");
  EXPECT_EQ(list.back()["description"], "100");
}

TEST_F(FrictionReading, SummaryCountsTheWholeLog) {
  // Asked before the test has written a log: that is an empty result in the full shape, not an
  // error.
  EXPECT_EQ(jsonx::compact(h_.ok("friction_summary")), R"({"byCategory":{},"bySurface":{},"recent":[],"topTools":[],"total":0})");
  EXPECT_TRUE(h_.ok("friction_entries").empty());

  // These timestamps fall in 1970 while the clock stands at kNow, so counting them shows that the
  // summary applies no time window. The entry without a tool adds to the totals but not to
  // topTools.
  std::vector<FrictionEntry> es = {
      entry(1, "tooling", "project", "Read"),   entry(2, "access", "external", "Bash"),
      entry(3, "tooling", "document", "Bash"),  entry(4, "ux", "project"),
      entry(5, "context", "project", "Read"),   entry(6, "tooling", "project", "Write"),
  };
  // Twenty later entries fill the recent list completely and push out the first six. The total
  // becomes 6 + 20 = 26, and external becomes 1 + 20 = 21.
  for (int i = 0; i < 20; ++i) es.push_back(entry(100 + i, "other", "external", {}, "r" + std::to_string(i)));
  log(lines(es) + "zepsuta linia\n");
  const auto s = h_.ok("friction_summary");
  EXPECT_EQ(s["total"], 26);
  EXPECT_EQ(jsonx::compact(s["byCategory"]), R"({"access":1,"context":1,"other":20,"tooling":3,"ux":1})");
  EXPECT_EQ(jsonx::compact(s["bySurface"]), R"({"document":1,"external":21,"project":4})");
  // Ties by name, in byte order.
  EXPECT_EQ(jsonx::compact(s["topTools"]), R"([["Bash",2],["Read",2],["Write",1]])");
  // The recent list runs oldest to newest, r0 to r19, which is the opposite order to
  // friction_entries.
  ASSERT_EQ(s["recent"].size(), 20u);
  EXPECT_EQ(s["recent"].front()["description"], "r0");
  EXPECT_EQ(s["recent"].back()["description"], "r19");
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"byCategory", "bySurface", "recent", "topTools", "total"}));
}

// Lines of the log's own shape are read without a JSON parse; they must
// read exactly as the strict reader reads them, and what it refuses stays
// refused.
TEST(FrictionEntryLine, ReadsAsTheStrictReaderDoes) {
  // Sets project and evidence so that the line carries text in those optional fields; the two
  // plain records further down leave them null.
  auto with = [](std::string description, std::optional<std::string> tool) {
    FrictionEntry e = entry(1'700'000'000, "tooling", "project", std::move(tool), std::move(description));
    e.project = "acme/strona";
    e.evidence = "Exit code 1";
    return e;
  };
  // Covers text that is written as raw UTF-8, text that needs escapes, an empty description, and
  // the two ends of the timestamp range, 0 and 2^64 - 1.
  const std::vector<FrictionEntry> written = {
      with("zwykły opis — ąęśćżźńół", "Bash"), with("emoji \xF0\x9F\x98\x80 i \xE2\x80\xA8", std::nullopt),
      with("cudzysłów \" i ukośnik \\ oraz\nnowa linia\t\x01", "Read"), with("", std::nullopt),
      FrictionEntry{18446744073709551615u, "d", "s", "external", std::nullopt, "llm", "ux", std::nullopt, "x", std::nullopt},
      FrictionEntry{0, "d", "s", "external", std::nullopt, "llm", "ux", std::nullopt, "x", std::nullopt},
  };
  for (const auto& e : written) {
    const std::string line = friction::log_line(e);
    SCOPED_TRACE(line);
    // parse_entry takes a line without its break, so the last character is cut off first.
    const auto read = friction::parse_entry(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(read.has_value());
    // Writing the parsed entry again and comparing the text checks all its fields at once.
    EXPECT_EQ(friction::log_line(*read), line);
    // The same record spaced out goes through the strict reader.
    const auto spaced = friction::parse_entry(jsonx::pretty(friction::to_json(e)));
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(friction::log_line(*spaced), line);
  }
  // Everything after the timestamp, up to the closing brace, so a case can vary the number alone.
  const std::string tail = R"(,"date":"d","sid":"s","surface":"project","project":null,"source":"signal","category":"ux","tool":null,"description":"x","evidence":null})";
  // Puts raw bytes between the quotes with no escaping, which is how the cases get bytes into a
  // description that a JSON writer would escape or reject.
  auto described = [](const std::string& raw) {
    return R"({"ts":1,"date":"d","sid":"s","surface":"project","project":null,"source":"signal","category":"ux","tool":null,"description":")" +
           raw + R"(","evidence":null})";
  };
  // The string literals are split after a hex escape because C++ would otherwise read a following
  // b as another hex digit. The NUL is built with std::string(1, '\0') since a plain literal would
  // end there when appended. The cut at 60 characters falls just after the n of "project":null.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"leading zero", "{\"ts\":01" + tail},
      {"past 64 bits", "{\"ts\":18446744073709551616" + tail},
      {"negative", "{\"ts\":-1" + tail},
      {"a control character", described("a\x01" "b")},
      {"an overlong form", described("a\xC0\xAF" "b")},
      {"a surrogate", described("a\xED\xA0\x80" "b")},
      {"a byte that starts nothing", described("a\xFF" "b")},
      {"text after the object", "{\"ts\":1" + tail + "x"},
      {"a NUL after the object", "{\"ts\":1" + tail + std::string(1, '\0') + "x"},
      {"cut off", ("{\"ts\":1" + tail).substr(0, 60)},
  };
  for (const auto& [name, line] : refused) EXPECT_FALSE(friction::parse_entry(line).has_value()) << name;
  // The same tail with a valid timestamp is accepted, which shows that the refusals above come
  // from the altered part and not from the shared text.
  EXPECT_TRUE(friction::parse_entry("{\"ts\":1" + tail).has_value());
  EXPECT_EQ(friction::parse_entry(described("za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"))->description, "zażółć");
}

// The summary counts lines of the log's own shape from views into the
// text, and leaves any other line to the strict reader. A space before a
// line sends it to the strict reader alone, so the two must agree on every
// line: a table of lines near the fast path's edges, and seeded mutations
// of written lines; and the summary of a log must be the summary of the
// same lines read strictly.
TEST_F(FrictionReading, FastPathReadsAsTheStrictReader) {
  // Has all its optional fields filled, so that the replacements below find a value to change in
  // the tool field and a text with multi-byte characters to disturb.
  FrictionEntry full = entry(1'700'000'000, "tooling", "project", "Bash", "Narzędzie zwróciło błąd — \xF0\x9F\x98\x80");
  full.project = "acme/strona";
  full.evidence = "Exit code 1: command not found: rg";
  const std::vector<std::string> written = {
      friction::log_line(full), friction::log_line(entry(5, "ux", "document")),
      friction::log_line(entry(6, "other", "external", "Read", "cudzysłów \" i \\ oraz\n\x01")),
  };
  const std::string line = written[0].substr(0, written[0].size() - 1);
  // Changes the first match in a fresh copy of the line, so cases do not build on each other. A
  // pattern that is not found fails the test; otherwise the case would quietly test the unchanged
  // line.
  auto swap = [&](const std::string& from, const std::string& to) {
    std::string l = line;
    const size_t at = l.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? l : l.replace(at, from.size(), to);
  };
  // No case states whether it should be accepted. The test demands agreement between the two
  // readers, so a new case can be added without working out its result.
  std::vector<std::string> cases = {
      line,
      swap("\"ts\":1700000000", "\"ts\":1700000000.0"),
      swap("\"ts\":1700000000", "\"ts\":1.7e9"),
      swap("\"category\":\"tooling\"", "\"category\":\"tool\\u0069ng\""),
      swap("\"category\":\"tooling\"", "\"category\":\"tooling\",\"category\":\"ux\""),
      swap("\"tool\":\"Bash\"", "\"tool\":7"),
      swap("\"tool\":\"Bash\"", "\"tool\":nul"),
      swap("\"tool\":\"Bash\"", "\"tool\":null"),
      swap("\"surface\":\"project\"", "\"surface\":\"pro\xC3\"ject\""),
      swap("\"surface\":\"project\"", "\"surface\":\"pro\xE2\x82\""),
      swap("\"surface\":\"project\"", "\"surface\":\"pro\xF4\x90\x80\x80ject\""),
      swap("\"surface\":\"project\"", "\"surface\":\"pro\x7Fject\""),
      swap(",\"evidence\"", " ,\"evidence\""),
      swap("{\"ts\"", "{\"extra\":1,\"ts\""),
      line + " ",
      line + "}",
      line.substr(0, line.size() - 1),
      line.substr(0, 40),
      swap("\"sid\":\"abcd1234\"", "\"sid\":\"" + std::string(300, 'x') + "\""),
  };
  // Each kind of malformed UTF-8 (and well-formed sequences at the edges of
  // each range) at every offset within a 32-byte piece of the line, and
  // right before the text's closing quote.
  const std::vector<std::string> sequences = {
      "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",  // overlong
      "\xED\xA0\x80", "\xED\xBF\xBF",                                                            // surrogate
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF",                           // past U+10FFFF
      "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC3\xC3\xA9", "\xE2\x82\xE2\x82\xAC",                      // truncated
      "\x80", "\xBF", "\xC3\xA9\xA9", "\xE2\x82\xAC\x80", "\xF0\x9F\x98\x80\x80",                       // stray continuation
      "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",         // well-formed
      "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xC5\x82\xC3\xB3\xE2\x80\x94",
  };
  // Used in two ways. Replacing just this key puts the sequence ahead of the original text, so a
  // truncated one is followed by the letter N. Replacing the key with the whole text and its quote
  // makes the sequence the last thing before the closing quote.
  const std::string before = "\"description\":\"";
  for (const auto& seq : sequences)
    for (size_t pad = 0; pad < 32; ++pad) {
      const std::string run(pad, 'a');
      cases.push_back(swap(before, before + run + seq));
      // The text ends right after it.
      cases.push_back(swap(before + "Narzędzie zwróciło błąd — \xF0\x9F\x98\x80\"", before + run + seq + "\""));
    }
  // The loop index is the seed, so the mutations differ from one another.
  for (int i = 0; i < testing::fuzz::count(3000); ++i)
    cases.push_back(testing::fuzz::mutate(written, static_cast<uint64_t>(i), 4096));

  std::string text, spaced;
  for (const auto& c : cases) {
    const auto fast = friction::parse_entry(c);
    const auto strict = friction::parse_entry(" " + c);
    // Must stop the test on a mismatch, because the comparison below reads both results once the
    // first is present.
    ASSERT_EQ(fast.has_value(), strict.has_value()) << c;
    if (fast) {
      EXPECT_EQ(friction::log_line(*fast), friction::log_line(*strict)) << c;
    }
    // A mutation may have put line breaks inside a case. Prefixing each resulting line with its
    // own space keeps the later pieces off the fast path as well, so the two logs hold the same
    // lines in the same order.
    for (std::string_view l : text::lines(c)) {
      text += std::string(l) + "\n";
      spaced += " " + std::string(l) + "\n";
    }
  }
  log(text);
  const auto kept = h_.ok("friction_summary");
  EXPECT_EQ(jsonx::compact(kept), jsonx::compact(friction::summarize(friction::parse_log(spaced))));
  // Guards against an empty comparison: two summaries that had both refused nearly everything
  // would also be equal.
  EXPECT_GT(kept["total"].get<uint64_t>(), 2u);
}

// The summary keeps its counts between calls and reads only what was
// appended; after each change to the log it must answer what a fresh
// process reading the whole log answers.
TEST_F(FrictionReading, KeptSummaryFollowsTheLog) {
  const stdfs::path file = friction::log_path(ws_);
  // Builds n entries with rising timestamps and numbered descriptions, so a summary left over from
  // an earlier step differs in its recent list as well as in its total.
  auto some = [](int n, const std::string& category, uint64_t ts = 10) {
    std::vector<FrictionEntry> es;
    for (int i = 0; i < n; ++i) es.push_back(entry(ts + i, category, "project", "Bash", category + std::to_string(i)));
    return lines(es);
  };
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // summary reads the file. Binary append leaves the bytes already there untouched.
  auto append = [&](const std::string& text) { std::ofstream(file, std::ios::binary | std::ios::app) << text; };
  const std::string half = some(1, "ux", 500), unbroken = some(1, "other", 60);
  const stdfs::path other = h_.make_workspace("ws2");
  // The fixture relies on make_workspace to select its workspace, so after making a second one the
  // first has to be chosen again.
  ASSERT_TRUE(h_.update_config([&](AppConfig& c) { c.workspace_root = ws_; }).ok());
  Harness::write(friction::log_path(other), some(7, "access"));

  // The steps run in order on the same file, each starting from what the previous one left. The
  // rewrite from one entry to four makes the file longer without being an append, so growth alone
  // must not be taken as one. The rename puts a different file at the same path.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"first read", [&] { log(some(3, "tooling")); }},
      {"appended", [&] { append(some(2, "context", 50)); }},
      {"a line half written", [&] { append(half.substr(0, half.size() / 2)); }},
      {"the line completed", [&] { append(half.substr(half.size() / 2)); }},
      {"a last line without its break", [&] { append(unbroken.substr(0, unbroken.size() - 1)); }},
      {"its break, and more", [&] { append("\n" + some(1, "ux", 70)); }},
      {"cut shorter", [&] { log(some(1, "ux")); }},
      {"rewritten in place, longer", [&] { log(some(4, "permissions")); }},
      {"replaced by a rename", [&] {
         Harness::write(file.string() + ".tmp", some(9, "other"));
         stdfs::rename(file.string() + ".tmp", file);
       }},
      {"rotated", [&] {
         stdfs::rename(file, file.string() + ".1");
         log(some(2, "tooling"));
       }},
      {"deleted", [&] { stdfs::remove(file); }},
      {"written again", [&] { log(some(5, "context")); }},
      {"another workspace", [&] { ASSERT_TRUE(h_.update_config([&](AppConfig& c) { c.workspace_root = other; }).ok()); }},
      {"back again", [&] { ASSERT_TRUE(h_.update_config([&](AppConfig& c) { c.workspace_root = ws_; }).ok()); }},
  };
  // Half a line adds nothing, so 5 stays 5, and completing it gives 6. A whole line lacking just
  // its break already counts, giving 7. Its break plus one new entry then gives 8, not 9, so that
  // line is not counted twice.
  const std::vector<int> totals = {3, 5, 5, 6, 7, 8, 1, 4, 9, 2, 0, 5, 7, 5};
  ASSERT_EQ(steps.size(), totals.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].first);
    steps[i].second();
    const auto kept = h_.ok("friction_summary");
    // Built anew in every round, so it holds no counts from earlier steps and has to read the
    // whole log.
    AppState fresh(h_.app().folders(), std::make_shared<FakeClock>(kNow));
    auto whole = friction::friction_summary(fresh, CommandArgs(json::object()));
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(jsonx::compact(kept), jsonx::compact(*whole));
    EXPECT_EQ(kept["total"], totals[i]);
  }
}

// Matched byte for byte against what the agent receives on standard input, so a change to the
// prompt's wording, spacing or order must be made here too. Log lines run oldest first, with
// evidence after a bar where there is some.
const std::string kGoldenPrompt =
    "Jesteś asystentem metody Quorvance. Poniżej log obserwacji tarcia środowiska AI z ostatnich 7 dni (2 wpisy; "
    "kategorie: access=dostęp/logowanie, permissions=odmowy uprawnień, tooling=narzędzia, context=brakujące "
    "pliki/kontekst, ux=przerwania, other=inne; powierzchnie: project/document/external). Zadanie: napisz zwięzły "
    "raport po polsku (markdown) — wsad do ulepszeń środowiska pracy z agentami.\n"
    "Zasady: wyłącznie fakty z loga, grupuj powtarzające się problemy, licz wystąpienia, bez wymyślania. To zadanie "
    "jest TYLKO do odczytu — nie edytuj żadnych plików.\n"
    "\n"
    "Log obserwacji:\n"
    "- 2023-11-10 [tooling/project proj:acme/api] Narzędzie Bash zwróciło błąd | command not found: rg\n"
    "- 2023-11-14 [ux/document] Użytkownik przerwał\n"
    "\n"
    "Zwróć WYŁĄCZNIE obiekt JSON, bez komentarzy:\n"
    "{\"title\": \"krótki tytuł raportu (3-8 słów)\", \"body\": \"markdown: sekcje ## Najczęstsze problemy (lista z "
    "liczbą wystąpień), ## Wg powierzchni, ## Rekomendacje ulepszeń (konkretne, wykonalne)\"}";

// Generation and decisions against the fake one-shot agent.
class FrictionReport : public FrictionReading {
 protected:
  // The base part runs first because it creates the workspace. The fakes come first on PATH so
  // that they are found before a real program, and the other variables are cleared so that values
  // from the developer's shell cannot change how the fake behaves.
  void SetUp() override {
    FrictionReading::SetUp();
    env_.set("PATH", testing::kOneshotFakes + ":/usr/bin:/bin");
    env_.set("FAKE_CLAUDE_RECORD", (h_.root() / "rec").string());
    for (const char* k : {"FAKE_CLAUDE_EXIT", "FAKE_CLAUDE_REPLIES", "FAKE_CLAUDE_STDERR"}) env_.unset(k);
    // The days and entries in this default reply are deliberately wrong: the app has to put its
    // own figures in their place.
    reply(agent_says({{"title", " Tarcie tygodnia "}, {"body", "## Najczęstsze problemy\n- rg\n"}, {"days", 99}, {"entries", 5}}));
  }
  // Reuses one file, so a later call replaces the answer for the runs that follow.
  void reply(const std::string& out) {
    Harness::write(h_.root() / "reply.txt", out);
    env_.set("FAKE_CLAUDE_STDOUT", (h_.root() / "reply.txt").string());
  }
  // Holds input recorded by the fake agent, so it is meaningful after a call that got as far as
  // running it.
  std::string stdin_seen() { return Harness::read(h_.root() / "rec" / "stdin.txt"); }
  size_t changed_events() { return h_.events_named(event_names::kFrictionChanged).size(); }
  // Computed rather than written out because the date is local: kNow is 22:13 UTC, so in a zone
  // two hours ahead it is already 2023-11-15.
  std::string today() const { return local_date(kNow); }

  // As a member of the derived class it is destroyed before the harness in the base, so these
  // variables are restored first.
  testing::ScopedEnv env_;
};

TEST_F(FrictionReport, GeneratesFromTheDigestAndStoresThePendingReport) {
  // Four days old, so inside the default window of seven. Its date is set by hand to agree with
  // that age, since the prompt prints the date field.
  FrictionEntry a = entry(kNow - 4 * kDay, "tooling", "project", "Bash", "Narzędzie Bash zwróciło błąd");
  a.date = "2023-11-10";
  a.project = "acme/api";
  a.evidence = "command not found: rg";
  FrictionEntry b = entry(kNow, "ux", "document", {}, "Użytkownik przerwał");
  b.project = "";
  b.evidence = "";
  // The first entry is one second past seven days. It is missing from the prompt and from the
  // count of 2, yet still appears among the three entries listed at the end.
  log(lines({entry(kNow - 7 * kDay - 1, "ux", "project", {}, "poza oknem"), a, b}));

  const auto p = h_.ok("generate_friction_report");
  EXPECT_EQ(stdin_seen(), kGoldenPrompt);
  EXPECT_TRUE(Harness::read(h_.root() / "rec" / "cwd.txt").ends_with("/friction-report\n"));
  // The reply's title and body untouched; its days and entries replaced.
  const std::string expected = jsonx::compact(ordered_json{{"created_at", kNow}, {"date", today()}, {"title", " Tarcie tygodnia "},
                                                           {"body", "## Najczęstsze problemy\n- rg\n"}, {"entries", 2}, {"days", 7}});
  EXPECT_EQ(jsonx::compact(p), expected);
  // Stored in indented form, while the command's answers are compared compactly; the content is
  // the same.
  EXPECT_EQ(Harness::read(friction::report_path(ws_)), jsonx::pretty(p));
  EXPECT_EQ(jsonx::compact(h_.ok("list_friction_report")), expected);
  EXPECT_EQ(changed_events(), 1u);
  // The log is only read.
  EXPECT_EQ(h_.ok("friction_entries").size(), 3u);
}

TEST_F(FrictionReport, ClampsTheWindowAndCapsTheDigest) {
  // One entry is 30 days old and the other 100, so the number found tells which window was really
  // used.
  log(lines({entry(kNow - 30 * kDay, "ux", "project", {}, "miesiąc temu"), entry(kNow - 100 * kDay, "ux", "project", {}, "dawno")}));
  // No value means 7 days, 0 is raised to 1, and 365 is lowered to 90, which still leaves out the
  // entry 100 days old. The error carries the window after clamping, so the failing cases can be
  // checked too.
  const struct {
    json days;
    std::string error_or_window;
  } cases[] = {
      {nullptr, "no_observations: 7"},
      {0, "no_observations: 1"},
      {365, "z ostatnich 90 dni (1 wpis;"},
      {31, "z ostatnich 31 dni (1 wpis;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days.dump());
    auto r = h_.call("generate_friction_report", {{"days", c.days}});
    if (c.error_or_window.starts_with("no_observations")) {
      EXPECT_EQ(r.error, c.error_or_window);
    } else {
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_NE(stdin_seen().find(c.error_or_window), std::string::npos);
      EXPECT_EQ(r.value["days"], c.days.get<uint64_t>() > 90 ? 90 : c.days.get<uint64_t>());
    }
  }

  std::vector<FrictionEntry> many;
  // Of 1000 entries with the same timestamp the digest keeps the last 400, numbers 600 to 999, and
  // still lists them oldest first.
  for (int i = 0; i < 1000; ++i) many.push_back(entry(kNow, "ux", "project", {}, "wpis " + std::to_string(i)));
  log(lines(many));
  const auto p = h_.ok("generate_friction_report");
  EXPECT_EQ(p["entries"], 400);
  const std::string prompt = stdin_seen();
  // The Polish noun changes with the count: 1 wpis, 2 wpisy, 400 wpisów.
  EXPECT_NE(prompt.find("(400 wpisów;"), std::string::npos);
  EXPECT_NE(prompt.find("Log obserwacji:\n- 2023-11-14 [ux/project] wpis 600\n"), std::string::npos);
  // The blank line right after number 999 shows that it ends the log section.
  EXPECT_NE(prompt.find("] wpis 999\n\n"), std::string::npos);
  EXPECT_EQ(prompt.find("] wpis 599\n"), std::string::npos);
}

TEST(FrictionReportReply, Table) {
  // The object may stand inside prose or a code fence. A reply with no object gets a different
  // error from one whose object lacks a usable title or body.
  const struct {
    const char* name;
    std::string reply;
    std::string error;  // empty: accepted
  } cases[] = {
      {"text around", "Proszę:\n```json\n{\"title\": \"T\", \"body\": \"B\"}\n```", ""},
      {"no object", "nie wiem", "agent_reply_malformed"},
      {"blank title", R"({"title": " ", "body": "B"})", "report_malformed"},
      {"no body", R"({"title": "T"})", "report_malformed"},
      {"title a number", R"({"title": 5, "body": "B"})", "title"},
      {"key twice", R"({"title": "T", "title": "U", "body": "B"})", "duplicate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = friction::parse_report_reply(c.reply);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->title, "T");
    } else {
      ASSERT_FALSE(r.ok());
      // Matched as a part of the message, because some of the expected texts are just the word
      // that must appear in it.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
}

TEST_F(FrictionReport, FailuresLeaveThePendingReportAlone) {
  log(lines({entry(kNow, "ux", "project")}));
  // Plain text that is not JSON does two jobs: it shows that failed runs leave the file's bytes
  // alone, and later that an unreadable report is listed as none.
  Harness::write(friction::report_path(ws_), "stary");
  reply(agent_says("bez obiektu"));
  EXPECT_EQ(h_.fail("generate_friction_report"), "agent_reply_malformed");
  reply(agent_says({{"title", "T"}, {"body", "\n "}}));
  EXPECT_EQ(h_.fail("generate_friction_report"), "report_malformed");
  // With no program to find on PATH the run fails before there is a reply to parse.
  env_.set("PATH", "/nonexistent");
  EXPECT_EQ(h_.fail("generate_friction_report"), "claude_not_found");
  EXPECT_EQ(Harness::read(friction::report_path(ws_)), "stary");
  EXPECT_EQ(changed_events(), 0u);
  // A damaged pending file reads as none.
  EXPECT_TRUE(h_.ok("list_friction_report").is_null());

  // A configured workspace whose folder does not exist gives the same error as having none chosen.
  ASSERT_TRUE(h_.update_config([](AppConfig& c) { c.workspace_root = "/nonexistent/ws"; }).ok());
  EXPECT_EQ(h_.fail("generate_friction_report"), "Brak wybranego workspace");
  EXPECT_EQ(h_.fail("apply_friction_report", {{"decision", {{"title", "T"}}}}), "Brak wybranego workspace");
}

TEST_F(FrictionReport, AcceptWritesTheReportFileAndNumbersASecondOne) {
  log(lines({entry(kNow, "ux", "project")}));
  const auto p = h_.ok("generate_friction_report");
  // Starts from the generated report, so its entries and days carry over into the header of the
  // written file, here 1 wpis and 7 days.
  ordered_json decision = p;
  decision["date"] = "2025-03-14";
  // The line break and spaces collapse to one space in the file's heading, which has to fit on a
  // line, while the activity record keeps the title as it came.
  decision["title"] = "Tarcie\n  tygodnia";
  // Blank space around the body is trimmed, and the file ends with a single line break.
  decision["body"] = "\n  ## Najczęstsze problemy\n- rg  \n\n";
  // Generating has already sent one change event, so it is cleared to count the one from
  // accepting.
  h_.clear_events();

  const auto first = h_.ok("apply_friction_report", {{"decision", decision}});
  EXPECT_EQ(first, fs::lossy(ws_ / "obserwacje-ai-2025-03-14.md"));
  EXPECT_EQ(Harness::read(ws_ / "obserwacje-ai-2025-03-14.md"),
            "# Tarcie tygodnia\n\n> Raport z obserwacji środowiska AI — 1 wpis z ostatnich 7 dni, wygenerowano "
            "2025-03-14.\n\n## Najczęstsze problemy\n- rg\n");
  EXPECT_FALSE(stdfs::exists(friction::report_path(ws_)));
  EXPECT_TRUE(h_.ok("list_friction_report").is_null());
  EXPECT_EQ(changed_events(), 1u);
  const auto activity = h_.ok("activity_list");
  // One record in total, so generating the report was not recorded as an activity.
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0]["kind"], "report_accept");
  EXPECT_EQ(activity[0]["title"], "Tarcie\n  tygodnia");
  EXPECT_EQ(activity[0]["target"], first);
  EXPECT_FALSE(activity[0].contains("undo"));
  EXPECT_FALSE(activity[0].contains("project"));
  // The report is a workspace file with its first version recorded.
  EXPECT_FALSE(h_.ok("file_history", {{"path", first}}).empty());

  // Written without a pending report too; a blank title gets the default.
  decision["title"] = " ";
  const auto second = h_.ok("apply_friction_report", {{"decision", decision}});
  EXPECT_EQ(second, fs::lossy(ws_ / "obserwacje-ai-2025-03-14-2.md"));
  EXPECT_TRUE(Harness::read(ws_ / "obserwacje-ai-2025-03-14-2.md").starts_with("# Obserwacje środowiska AI\n\n"));
  // Whatever holds a name, a folder or a dangling link, is passed over.
  stdfs::create_directory(ws_ / "obserwacje-ai-2025-03-14-3.md");
  stdfs::create_symlink(ws_ / "nowhere", ws_ / "obserwacje-ai-2025-03-14-4.md");
  EXPECT_EQ(h_.ok("apply_friction_report", {{"decision", decision}}), fs::lossy(ws_ / "obserwacje-ai-2025-03-14-5.md"));
  // Writing through the dangling link would have created its target. exists() follows links and
  // reports such a name as free, so the name itself has to be checked.
  EXPECT_FALSE(stdfs::exists(ws_ / "nowhere"));

  // A blank title is acceptable when there is a body, as above, but with both blank there is
  // nothing to write.
  EXPECT_EQ(h_.fail("apply_friction_report", {{"decision", {{"title", " \n"}, {"body", ""}}}}), "empty_report");
  EXPECT_NE(h_.fail("apply_friction_report", {{"decision", {{"title", 5}}}}).find("invalid args `decision`"),
            std::string::npos);
}

TEST_F(FrictionReport, OnlyADayNamesTheFile) {
  // After trimming, the date must be exactly four, two and two ASCII digits joined by hyphens.
  // Anything else, such as 2025-3-14 or full-width digits, falls back to today's date, so no path
  // separator from the input reaches the file name.
  const struct {
    std::string date;
    std::string day;  // empty: today
  } cases[] = {
      {"2025-03-14", "2025-03-14"},
      {" 2025-03-14\n", "2025-03-14"},
      {"../../x", ""},
      {"..", ""},
      {"2025/03/14", ""},
      {"a/../../../etc", ""},
      {"2025-03-14/..", ""},
      {"2025-3-14", ""},
      {"2025-03-14T10", ""},
      {"", ""},
      {"２０２５-03-14", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    // The index comes from the address of c within the array, so the loop has to bind by
    // reference; a copy would give a meaningless number. A separate folder for each case keeps
    // files from earlier cases out of the listings below.
    const stdfs::path sub = h_.root() / ("case-" + std::to_string(&c - cases));
    stdfs::create_directories(sub / "ws");
    ASSERT_TRUE(h_.update_config([&](AppConfig& cfg) { cfg.workspace_root = sub / "ws"; }).ok());
    const auto path = h_.ok("apply_friction_report", {{"decision", {{"date", c.date}, {"title", "T"}, {"body", "B"}}}});
    const std::string name = "obserwacje-ai-" + (c.day.empty() ? today() : c.day) + ".md";
    EXPECT_EQ(path, fs::lossy(sub / "ws" / name));
    // Nothing but the report (and the workspace's own folder) in the
    // workspace, nothing beside it.
    std::vector<std::string> in_ws;
    for (const auto& e : stdfs::directory_iterator(sub / "ws")) in_ws.push_back(e.path().filename().string());
    // Directory iteration has no set order. Sorted by bytes, the name starting with a dot comes
    // before the report.
    std::sort(in_ws.begin(), in_ws.end());
    EXPECT_EQ(in_ws, (std::vector<std::string>{".quorvance", name}));
    std::vector<std::string> beside;
    for (const auto& e : stdfs::directory_iterator(sub)) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, (std::vector<std::string>{"ws"}));
    // The header keeps the date as it came.
    EXPECT_NE(Harness::read(sub / "ws" / name).find(", wygenerowano " + c.date + ".\n"), std::string::npos);
  }
}

TEST_F(FrictionReport, RejectRemovesThePendingReport) {
  // Rejecting with nothing pending still succeeds and still sends the change event.
  EXPECT_TRUE(h_.ok("reject_friction_report").is_null());
  EXPECT_EQ(changed_events(), 1u);
  log(lines({entry(kNow, "ux", "project")}));
  h_.ok("generate_friction_report");
  ASSERT_FALSE(h_.ok("list_friction_report").is_null());
  EXPECT_TRUE(h_.ok("reject_friction_report").is_null());
  EXPECT_TRUE(h_.ok("list_friction_report").is_null());
  EXPECT_FALSE(stdfs::exists(friction::report_path(ws_)));
  // One event from the first reject, one from generating and one from the second reject.
  EXPECT_EQ(changed_events(), 3u);
  // Unlike accepting, a rejection leaves no activity record.
  EXPECT_TRUE(h_.ok("activity_list").empty());
}

}  // namespace
}  // namespace qvx
