/*
 * Tests how the unread tail of a session transcript becomes one pending journal proposal. The
 * prompt builder, the reply parser and the ledger of offsets are first checked alone; the Distill
 * fixture then runs distill_session as a whole against a fake agent found through PATH, which
 * answers from a prepared file and records its input. A run is judged by its "[memory]" lines on
 * stderr, the stored proposal, the ledger offset and the events sent. The offset ties runs
 * together: it is a byte position in the transcript, and the next run starts reading there.
 */
#include "memory/distill.h"

#include <gtest/gtest.h>

#include <thread>

#include "../curation/agent_lines.h"
#include "../support/env.h"
#include "../support/harness.h"
#include "event_names.h"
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

// Expected prompt, compared byte for byte. The "g" delimiter is required because the text contains
// a closing bracket followed by a quote, as in "(3-8 słów)", which would end a plain raw string.
const std::string kGoldenPrompt = R"g(Jesteś asystentem metody Quorvance. Poniżej skrócony zapis sesji pracy człowieka z agentem w projekcie "Acme {x}". Zadanie: zaproponuj JEDEN wpis do dziennika sesji (journal.md), po polsku. Zasady: wyłącznie fakty z zapisu, zwięźle, bez wymyślania. To zadanie jest TYLKO do odczytu — nie edytuj żadnych plików.
Dodatkowo (pole "friction"): wynotuj problemy ŚRODOWISKA pracy z AI zaobserwowane w sesji — braki dostępu/logowania, odmowy uprawnień, brakujące narzędzia lub pliki/kontekst, rzeczy które użytkownik musiał obejść ręcznie. Tylko problemy środowiska, NIE merytoryczne trudności zadania. Pusta lista, gdy nic takiego nie było.
Jeśli sesja nie zawiera nic wartego zapisania (small talk, test, sesja przerwana), zwróć {"skip": true, "reason": "...", "friction": [...]}.

Zapis sesji (U: użytkownik, A: agent, T: użyte narzędzie):
U: zrób raport
A: gotowe

Pliki wytworzone lub zmienione w sesji:
deliverables/a.md
deliverables/b.md

Zwróć WYŁĄCZNIE obiekt JSON, bez komentarzy:
{"skip": false, "title": "krótki tytuł sesji (3-8 słów)", "topics": ["tag1","tag2"], "decisions": ["ustalenie 1"], "artifacts": ["względna/ścieżka.md"], "status": "completed" | "in-progress", "body": "2-4 zdania: co ustalono, co powstało, co dalej.", "friction": [{"category": "access" | "permissions" | "tooling" | "context" | "ux" | "other", "description": "1 zdanie po polsku"}]})g";


TEST(DistillPrompt, FillsProjectDigestAndArtifactsByteForByte) {
  // The project name has braces, and so does the JSON sample in the prompt. Filling in the values
  // must leave both as they are.
  agent::Digest d{"U: zrób raport\nA: gotowe", {"deliverables/a.md", "deliverables/b.md"}, 1};
  EXPECT_EQ(memory::build_distill_prompt("Acme {x}", d), kGoldenPrompt);

  // With no artifacts the list becomes the word "brak", so the heading is never followed by
  // nothing.
  d.artifacts.clear();
  const std::string p = memory::build_distill_prompt("Acme", d);
  EXPECT_NE(p.find("Pliki wytworzone lub zmienione w sesji:\nbrak\n\n"), std::string::npos);
  // The prompt ends with the JSON sample and no line break.
  EXPECT_NE(p.back(), '\n');
}

TEST(DistillReply, Table) {
  struct Case {
    const char* name;
    std::string reply;
    // Searched for inside the message, so a case names just the part that matters, such as the
    // offending key.
    std::string error;  // empty: accepted
    // Expected status of an accepted reply. Cases that leave it out also state that a missing or
    // unknown status turns into "completed".
    std::string status = "completed";
  };
  // The status must match exactly: "In-Progress" is accepted but read as "completed", and
  // "in-progress" alone is kept. Unknown keys and text around the object are tolerated, even a
  // stray brace after it. A known key of the wrong type or a repeated key is an error. A title or
  // a body is enough, blanks do not count as either, and a skip needs neither.
  const std::vector<Case> cases = {
      {"only skip", R"({"skip": true})", ""},
      {"status case differs", R"({"title": "t", "status": "In-Progress"})", ""},
      {"status with blanks", R"({"title": "t", "status": " completed "})", ""},
      {"in-progress kept", R"({"title": "t", "status": "in-progress"})", "", "in-progress"},
      {"title without body", R"({"title": "t", "body": ""})", ""},
      {"body without title", R"({"body": "b"})", ""},
      {"unknown key ignored", R"({"title": "t", "mood": [1, {"x": null}]})", ""},
      {"text around", "Oto wpis:\n```json\n{\"title\": \"t\"}\n``` dzięki {", ""},
      {"skip needs no title", R"({"skip": true, "title": "", "body": " "})", ""},
      {"no title nor body", R"({"title": "", "body": "  \n "})", "odpowiedź destylacji bez tytułu i treści"},
      {"nothing at all", R"({})", "odpowiedź destylacji bez tytułu i treści"},
      {"no brace", "nie wiem", "agent_reply_malformed"},
      {"null title", R"({"title": null, "body": "b"})", "title"},
      {"skip as text", R"({"skip": "true", "title": "t"})", "skip"},
      {"topic not text", R"({"title": "t", "topics": ["a", 1]})", "topics"},
      {"artifacts not a list", R"({"title": "t", "artifacts": "a.md"})", "artifacts"},
      {"friction item not an object", R"({"title": "t", "friction": ["x"]})", "friction"},
      {"friction description not text", R"({"title": "t", "friction": [{"description": 3}]})", "description"},
      {"key given twice", R"({"title": "t", "title": "u"})", "duplicate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = memory::parse_distill_reply(c.reply);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->status, c.status);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  // Friction items may lack a field, which then reads as an empty string: the first has no
  // description, the second no category.
  auto full = memory::parse_distill_reply(
      R"({"skip": false, "reason": "r", "title": "T", "topics": ["a"], "decisions": ["d"], "artifacts": ["x.md"],
          "body": "B", "friction": [{"category": "access"}, {"description": "brak tokenu"}]})");
  ASSERT_TRUE(full.ok()) << full.error();
  ASSERT_EQ(full->friction.size(), 2u);
  EXPECT_EQ(full->friction[0].category, "access");
  EXPECT_EQ(full->friction[0].description, "");
  EXPECT_EQ(full->friction[1].category, "");
  EXPECT_EQ(full->artifacts, std::vector<std::string>{"x.md"});
}

TEST(DistillLedger, ReadsOnlyWholeLedgersAndAdvancesOneEntry) {
  testing::TempDir dir;
  const stdfs::path ws = dir.path();
  // A ledger file that does not exist is the same as an empty ledger.
  EXPECT_TRUE(memory::load_ledger(ws).empty());

  // In order: no JSON, a list instead of an object, an entry without "updated", a negative offset
  // and a session given twice. One bad entry discards the whole ledger, so no offset is taken from
  // a half-readable file.
  for (const std::string bad : {"not json", "[]", R"({"s1": {"offset": 4}})", R"({"s1": {"offset": -1, "updated": 1}})",
                                R"({"s1": {"offset": 1, "updated": 1}, "s1": {"offset": 2, "updated": 1}})"}) {
    Harness::write(memory::ledger_path(ws), bad);
    EXPECT_TRUE(memory::load_ledger(ws).empty()) << bad;
  }
  // An unreadable ledger counts as empty: the advance rewrites it with one entry.
  memory::LedgerLock lock;
  ASSERT_TRUE(memory::advance_ledger(lock, ws, "aaaa0001", 10, 100).ok());
  ASSERT_TRUE(memory::advance_ledger(lock, ws, "bbbb0002", 20, 200).ok());
  // The offset is set, not raised: 5 replaces 10. A transcript that was cut needs this to move
  // back.
  ASSERT_TRUE(memory::advance_ledger(lock, ws, "aaaa0001", 5, 300).ok());
  // Two-space indent and no final line break. The second advance of "aaaa0001" updated its entry
  // in place and left "bbbb0002" alone.
  EXPECT_EQ(Harness::read(memory::ledger_path(ws)),
            "{\n  \"aaaa0001\": {\n    \"offset\": 5,\n    \"updated\": 300\n  },\n"
            "  \"bbbb0002\": {\n    \"offset\": 20,\n    \"updated\": 200\n  }\n}");
}

TEST(DistillLedger, PoisonedLockWritesNothingAndConcurrentAdvancesKeepBoth) {
  testing::TempDir dir;
  const stdfs::path ws = dir.path();
  memory::LedgerLock lock;
  // Marks the lock as left behind by a failed holder. An advance must then return an error before
  // it touches the file.
  lock.poisoned = true;
  auto r = memory::advance_ledger(lock, ws, "aaaa0001", 1, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "ledger lock poisoned");
  EXPECT_FALSE(stdfs::exists(memory::ledger_path(ws)));

  lock.poisoned = false;
  std::vector<std::thread> threads;
  // Eight writers change the same file, each adding its own session. An advance reads, changes and
  // rewrites the whole ledger, so without the lock two of them could start from the same content
  // and one entry would be lost.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { EXPECT_TRUE(memory::advance_ledger(lock, ws, "cafe000" + std::to_string(i), i, 7).ok()); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(memory::load_ledger(ws).size(), 8u);
}

// A session run end to end against the fake one-shot agent.
class Distill : public ::testing::Test {
 protected:
  static constexpr const char* kSid = "0f3c9a2e-aaaa-bbbb";

  void SetUp() override {
    ws_ = h_.make_workspace("ws");
    stdfs::create_directories(ws_ / "acme");
    // The folder of fakes comes first, so the lookup of the agent finds the fake; the system
    // folders stay for the tools it may call.
    env_.set("PATH", testing::kOneshotFakes + ":/usr/bin:/bin");
    env_.set("FAKE_CLAUDE_RECORD", (h_.root() / "rec").string());
    // Clears values inherited from the shell or set elsewhere, which would otherwise steer the
    // fake agent.
    env_.unset("FAKE_CLAUDE_STDOUT");
    env_.unset("FAKE_CLAUDE_EXIT");
    env_.unset("FAKE_CLAUDE_REPLIES");
    env_.unset("FAKE_CLAUDE_STDERR");
  }
  // Prepares the next answer: the text goes into a file and the fake gets its path and exit code
  // through the environment. A later call replaces the earlier answer.
  void reply(const std::string& out, int exit_code = 0) {
    Harness::write(h_.root() / "reply.txt", out);
    env_.set("FAKE_CLAUDE_STDOUT", (h_.root() / "reply.txt").string());
    env_.set("FAKE_CLAUDE_EXIT", std::to_string(exit_code));
  }
  // Tests use this one path with the workspace root and with acme as cwd, so the transcript is
  // found by its session id and not by a folder name built from the cwd.
  stdfs::path transcript() const { return h_.home() / ".claude" / "projects" / "-ws-acme" / (std::string(kSid) + ".jsonl"); }
  // Two user messages, well over the threshold.
  static std::string rich(const std::string& topic) {
    return user_line("Ustalmy " + topic + ": " + std::string(300, 'x')) + assistant_line("Dobrze, zapisuję.") +
           user_line("I jeszcze " + std::string(300, 'y'));
  }
  // The "[memory] …" lines of one run.
  std::vector<std::string> run(const std::string& cwd, const memory::FrictionAppend& friction = {}) {
    h_.clear_events();
    ::testing::internal::CaptureStderr();
    memory::distill_session(h_.app(), kSid, cwd, friction);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> out;
    for (auto l : text::lines(err))
      if (l.starts_with("[memory] ")) out.emplace_back(l);
    return out;
  }
  static std::string line(const std::string& message) { return std::string("[memory] ") + kSid + ": " + message; }
  // Empty when the session has no entry, which differs from 0, an entry that points at the start
  // of the transcript.
  std::optional<uint64_t> offset() {
    auto l = memory::load_ledger(ws_);
    auto it = l.find(kSid);
    if (it == l.end()) return std::nullopt;
    return it->second.offset;
  }
  std::string stdin_seen() { return Harness::read(h_.root() / "rec" / "stdin.txt"); }
  size_t proposal_events() { return h_.events_named(event_names::kMemoryProposalsChanged).size(); }

  Harness h_{std::make_shared<FakeClock>(1'700'000'000)};
  testing::ScopedEnv env_;
  stdfs::path ws_;
};

TEST_F(Distill, StoresTheProposalAdvancesTheLedgerAndTellsThePages) {
  // The part that counts as already distilled. The ledger is set to its size in bytes, so this
  // text must not reach the agent again.
  const std::string before = user_line("stare") + assistant_line("stare");
  const std::string delta = rich("raport") + assistant_line("Powstał deliverables/raport.md");
  Harness::write(transcript(), before + delta);
  ASSERT_TRUE(memory::advance_ledger(h_.app().state<memory::LedgerLock>(), ws_, kSid, before.size(), 1).ok());
  reply(agent_says({{"title", "Raport"}, {"topics", {"q1"}}, {"status", "in-progress"}, {"body", "Ustalono."},
                    {"reason", "ignored"}, {"friction", {{{"category", "access"}, {"description", "brak tokenu"}}}}}));

  std::vector<memory::FrictionItem> seen;
  std::optional<std::string> seen_project;
  // Stands in for the friction log. The number it returns is the one printed in the second line of
  // the run.
  const auto lines = run(fs::lossy(ws_ / "acme"), [&](const stdfs::path& ws, const std::string& sid,
                                                      const std::optional<std::string>& project,
                                                      const std::vector<memory::FrictionItem>& items) -> Result<size_t> {
    EXPECT_EQ(ws, ws_);
    EXPECT_EQ(sid, kSid);
    seen_project = project;
    seen = items;
    return items.size();
  });

  // Builds the digest from the delta alone, to derive the expected prompt and length. The log
  // counts characters, which is fewer than bytes because Polish letters take two in UTF-8.
  std::vector<std::string> delta_lines;
  for (auto l : text::lines(delta)) delta_lines.emplace_back(l);
  const agent::Digest digest = agent::build_digest(delta_lines);
  // Stops the test before the indexed checks below could read past the end.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], line("destyluję deltę (" + std::to_string(text::char_count(digest.text)) + " znaków, projekt: acme)"));
  EXPECT_EQ(lines[1], line("1 obserwacji tarcia (llm) dopisanych do loga"));
  EXPECT_EQ(lines[2], line("propozycja wpisu czeka w Inboxie"));
  EXPECT_EQ(stdin_seen(), memory::build_distill_prompt("acme", digest));  // only the delta was read
  // The agent is started in a folder under the application's data, not in the user's project.
  EXPECT_EQ(Harness::read(h_.root() / "rec" / "cwd.txt"), fs::lossy(h_.app().folders().data / "memory-distill") + "\n");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].description, "brak tokenu");
  EXPECT_EQ(seen_project, "acme");

  auto p = memory::read_pending(ws_, kSid);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->project, "acme");
  EXPECT_EQ(p->cwd, fs::lossy(ws_ / "acme"));
  EXPECT_EQ(p->title, "Raport");
  EXPECT_EQ(p->status, "in-progress");
  // When the reply lists no artifacts, the ones found in the transcript are used.
  EXPECT_EQ(p->artifacts, digest.artifacts);  // the reply named none
  EXPECT_FALSE(p->artifacts.empty());
  EXPECT_EQ(p->created_at, 1'700'000'000u);
  EXPECT_EQ(p->date.size(), 10u);
  // Pretty, every key, the project key second.
  const std::string file = Harness::read(memory::pending_path(ws_, kSid));
  EXPECT_TRUE(file.starts_with("{\n  \"session_id\": \"" + std::string(kSid) + "\",\n  \"project\": \"acme\",\n  \"cwd\""))
      << file;
  // The new offset is the size of the whole file, not of the delta.
  EXPECT_EQ(offset(), (before + delta).size());
  EXPECT_EQ(proposal_events(), 1u);

  // The proposal waits for review: the next end of the session stays put.
  Harness::write(transcript(), before + delta + rich("dalej"));
  EXPECT_EQ(run(fs::lossy(ws_ / "acme")), std::vector<std::string>{line("propozycja czeka na review — pomijam (offset stoi)")});
  EXPECT_EQ(offset(), (before + delta).size());
}

TEST_F(Distill, SkipAdvancesTheLedgerAndStoresNothing) {
  Harness::write(transcript(), rich("test"));
  reply(agent_says({{"skip", true}, {"friction", {{{"category", "tooling"}, {"description", "brak rg"}}}}}));
  size_t friction_calls = 0;
  // The callback fails on purpose. Friction is a side product, so the error is logged and the run
  // still moves the offset.
  const auto lines = run(fs::lossy(ws_), [&](auto&&, auto&&, const std::optional<std::string>& project,
                                             auto&&) -> Result<size_t> {
    ++friction_calls;
    // The workspace root is no project, although the log and the prompt show its folder name in
    // that place.
    EXPECT_FALSE(project);
    return err("dysk pełny");
  });
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("projekt: ws)"), std::string::npos) << lines[0];  // cwd is the workspace itself
  EXPECT_EQ(lines[1], line("zapis obserwacji tarcia nieudany: dysk pełny"));
  // The reply gave no reason, so the message ends after the colon and blank.
  EXPECT_EQ(lines[2], line("model pominął sesję: "));
  EXPECT_EQ(friction_calls, 1u);
  // A skipped session counts as handled. With the old offset, the next run would send the same
  // text to the agent again.
  EXPECT_EQ(offset(), rich("test").size());
  // A skip does not even create the folder for proposals.
  EXPECT_FALSE(stdfs::exists(memory::pending_dir(ws_)));
  EXPECT_EQ(proposal_events(), 0u);
}

TEST_F(Distill, AtTheWorkspaceRootTheProposalHasNoProject) {
  Harness::write(transcript(), rich("root"));
  reply(agent_says({{"title", "Przegląd"}, {"artifacts", {"one.md"}}}));
  // The trailing slash must not turn the root into a project with an empty name.
  run(fs::lossy(ws_) + "/");
  auto p = memory::read_pending(ws_, kSid);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->project);
  // Artifacts named in the reply are taken as they are, here instead of the digest's own list.
  EXPECT_EQ(p->artifacts, std::vector<std::string>{"one.md"});
  EXPECT_NE(stdin_seen().find("w projekcie \"ws\""), std::string::npos);
  // The key is written as null rather than left out, so the file has the same keys with and
  // without a project.
  EXPECT_NE(Harness::read(memory::pending_path(ws_, kSid)).find("\"project\": null"), std::string::npos);
}

// Every ending but a skip or a stored proposal leaves the ledger where it was.
TEST_F(Distill, OutcomesThatKeepTheOffset) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string cwd;                 // relative to the workspace; "/elsewhere" absolute
    std::vector<std::string> lines;  // messages after the session id; prefix match on the last one
  };
  const std::string acme = "acme";
  // Each setup spoils one thing in a state that would otherwise yield a proposal. The two
  // threshold cases are split on purpose: one message of 900 characters fails on the count, two
  // messages of one letter fail on the length. Cases without the "destyluję" line stop before the
  // agent is asked.
  const std::vector<Case> cases = {
      {"switched off", [&] { ASSERT_TRUE(h_.update_config([](AppConfig& c) { c.memory_distill = false; }).ok()); }, acme,
       {"destylacja wyłączona w konfiguracji — pomijam"}},
      {"cwd outside", [] {}, "/elsewhere", {"cwd poza workspace — pomijam"}},
      {"cwd escaping by ..", [] {}, "acme/../../x", {"cwd poza workspace — pomijam"}},
      {"no transcript", [&] { stdfs::remove(transcript()); }, acme, {"brak transkryptu — pomijam"}},
      {"one user message", [&] { Harness::write(transcript(), user_line(std::string(900, 'z'))); }, acme,
       {"delta poniżej progu (1 msg, "}},
      {"too short", [&] { Harness::write(transcript(), user_line("a") + user_line("b")); }, acme,
       {"delta poniżej progu (2 msg, "}},
      {"no agent", [&] { env_.set("PATH", "/nonexistent"); }, acme, {"brak binarki claude — pomijam"}},
      {"agent fails", [&] { reply("kaput", 3); }, acme, {"destyluję deltę (", "destylacja nieudana: "}},
      {"no JSON", [&] { reply(agent_says("brak odpowiedzi")); }, acme,
       {"destyluję deltę (", "niepoprawna odpowiedź destylacji: agent_reply_malformed"}},
      {"null title", [&] { reply(agent_says({{"title", nullptr}})); }, acme,
       {"destyluję deltę (", "niepoprawna odpowiedź destylacji: "}},
      {"pending folder is a file",
       [&] {
         reply(agent_says({{"title", "T"}}));
         // A plain file where the folder belongs makes the write fail after the agent has already
         // answered.
         Harness::write(memory::pending_dir(ws_), "x");
       },
       acme, {"destyluję deltę (", "zapis propozycji nieudany: "}},
      {"pending proposal waits", [&] { Harness::write(memory::pending_path(ws_, kSid), "{}"); }, acme,
       {"propozycja czeka na review — pomijam (offset stoi)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each round first undoes what an earlier setup may have left:
    // stored state, the config switch, PATH, the reply and the transcript.
    stdfs::remove_all(ws_ / ".quorvance");
    ASSERT_TRUE(h_.update_config([](AppConfig& cfg) { cfg.memory_distill = true; }).ok());
    env_.set("PATH", testing::kOneshotFakes + ":/usr/bin:/bin");
    reply(agent_says({{"title", "T"}}));
    Harness::write(transcript(), rich("cokolwiek"));
    // Gives the session an entry at 0, so the check below can tell an untouched offset from a
    // missing entry.
    ASSERT_TRUE(memory::advance_ledger(h_.app().state<memory::LedgerLock>(), ws_, kSid, 0, 1).ok());
    // Runs after the defaults, so that its change is the one in force.
    c.setup();
    // "acme/../../x" still starts with the workspace path as text but resolves to a folder outside
    // it, so a comparison of prefixes alone would let it through.
    const std::string cwd = c.cwd.starts_with("/") ? c.cwd : fs::lossy(ws_) + "/" + c.cwd;
    const auto lines = run(cwd);
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    // Compares beginnings, since messages can end in counts or in system error text that the table
    // does not fix.
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(line(c.lines[i]))) << lines[i];
    EXPECT_EQ(offset(), 0u);
    EXPECT_EQ(proposal_events(), 0u);
  }
}

TEST_F(Distill, ShortDeltaWaitsAndACutTranscriptStartsOver) {
  reply(agent_says({{"title", "T"}, {"body", "B"}}));
  const std::string first = user_line("Zacznijmy.");
  Harness::write(transcript(), first);
  EXPECT_TRUE(run(fs::lossy(ws_ / "acme"))[0].starts_with(line("delta poniżej progu (1 msg, ")));
  // A delta below the threshold creates no entry at all, so a later run begins with this first
  // message.
  EXPECT_FALSE(offset());

  // The session goes on: old and new part are distilled together.
  Harness::write(transcript(), first + rich("dalej"));
  run(fs::lossy(ws_ / "acme"));
  EXPECT_NE(stdin_seen().find("Zacznijmy."), std::string::npos);
  EXPECT_EQ(offset(), (first + rich("dalej")).size());

  // A transcript shorter than the stored offset is read from its start.
  ASSERT_TRUE(stdfs::remove(memory::pending_path(ws_, kSid)));
  // An offset far beyond the new file, as if the transcript had been replaced by a shorter one.
  ASSERT_TRUE(memory::advance_ledger(h_.app().state<memory::LedgerLock>(), ws_, kSid, 1'000'000, 1).ok());
  Harness::write(transcript(), rich("od nowa"));
  run(fs::lossy(ws_ / "acme"));
  EXPECT_NE(stdin_seen().find("od nowa"), std::string::npos);
  // The offset drops from 1,000,000 to the size of the new file, so later additions are found from
  // there.
  EXPECT_EQ(offset(), rich("od nowa").size());
}

}  // namespace
}  // namespace qvx
