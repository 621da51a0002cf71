// The project bootstrap end to end: sessions in a fake home (and a Codex
// home), the fake one-shot agent answering batches and the merge, the
// proposal file, the ledger, the progress and end events, and the two
// commands' refusals.
#include "curation/bootstrap_run.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "curation/agent_lines.h"
#include "curation/review.h"
#include "curation/state.h"
#include "event_names.h"
#include "workspace/linked_roots.h"
#include "support/env.h"
#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using namespace curation;
using testing::agent_says;
using testing::Harness;

const std::string kSidA = "aaaaaaaa-0000-0000-0000-000000000001";
const std::string kSidB = "bbbbbbbb-0000-0000-0000-000000000002";
const std::string kMergeMarker = "=== Kandydaci (JSON) ===";

json bootstrap_fact_json(const std::string& statement, double importance, const std::string& sid) {
  return {{"statement", statement}, {"kind", "decision"}, {"importance", importance}, {"quote", "q"}, {"sid", sid}};
}

json reply_json(std::optional<std::string> journal, json facts, json suggestions = json::array()) {
  return {{"journal", journal ? json(*journal) : json(nullptr)},
          {"status_suggestions", std::move(suggestions)},
          {"facts", std::move(facts)}};
}

json task_add(const std::string& path) {
  return {{"kind", "task_add"}, {"path", path}, {"current", ""}, {"suggested", ""}, {"reason", ""}};
}

// The agent's answer when its text is not the JSON asked for.
std::string agent_says_text(const std::string& text) {
  return json({{"type", "result"}, {"is_error", false}, {"result", text}, {"session_id", "x"}}).dump();
}

// A Claude Code line of a user message, the working folder recorded.
std::string said(const stdfs::path& cwd, const std::string& text) {
  return json({{"type", "user"},
               {"cwd", cwd.string()},
               {"message", {{"role", "user"}, {"content", text}}}})
             .dump() +
         "\n";
}

// One user message of about `bytes` bytes about the project.
std::string about(const std::string& marker, size_t bytes) {
  std::string t = marker + " herbata acme";
  while (t.size() < bytes) t += " herbata acme";
  return t;
}

void set_age(const stdfs::path& p, std::chrono::seconds age) {
  const auto when = std::chrono::file_clock::now() - age;
  stdfs::last_write_time(p, when);
}

using std::chrono::hours;

class Bootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = h_.make_workspace();
    project_ = h_.make_project(ws_, "acme");
    Harness::write(project_ / "_project.md",
                   "---\nstatus: active\n---\n# Acme\n\n## Brief\n" + std::string(kPlaceholder) + "\n\nSklep acme.\n");
    env_.set("PATH", testing::kOneshotFakes + ":/usr/bin:/bin");
    env_.set("FAKE_CLAUDE_RECORD", (h_.root() / "rec").string());
    env_.set("FAKE_CLAUDE_REPLIES", replies().string());
    env_.set("CODEX_HOME", (h_.root() / "codex").string());
    for (const char* v : {"FAKE_CLAUDE_STDOUT", "FAKE_CLAUDE_EXIT", "FAKE_CLAUDE_SLEEP"}) env_.unset(v);
    stdfs::create_directories(replies());
  }

  stdfs::path replies() { return h_.root() / "replies"; }
  // The answer to prompts holding `marker` ("default": to every other).
  void answer(const std::string& marker, const std::string& out, const std::string& ext = ".out") {
    Harness::write(replies() / (marker + ext), out);
  }

  // A Claude Code transcript of `age`, under the fake home.
  stdfs::path claude_session(const std::string& sid, const std::string& body, std::chrono::seconds age,
                             const std::string& dir = "-ws-acme") {
    const stdfs::path p = h_.home() / ".claude/projects" / dir / (sid + ".jsonl");
    Harness::write(p, body);
    set_age(p, age);
    return p;
  }

  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (int n = 1; stdfs::exists(h_.root() / "rec/calls" / std::to_string(n)); ++n)
      out.push_back(Harness::read(h_.root() / "rec/calls" / std::to_string(n) / "stdin.txt"));
    return out;
  }

  std::vector<Source> find_sources() {
    return sources(ws_, "acme", h_.home() / ".claude/projects", h_.root() / "codex/sessions", kBootstrapDays);
  }

  CommandResult bootstrap(json args = json::object()) {
    if (!args.contains("path")) args["path"] = project_.string();
    return h_.call("bootstrap_project", args);
  }

  stdfs::path proposal_file(const std::string& project = "acme") {
    return pending_dir(ws_) / (bootstrap_proposal_id(project, static_cast<uint64_t>(::time(nullptr))) + ".json");
  }

  std::vector<json> payloads(const char* event) {
    std::vector<json> out;
    for (const auto& e : h_.events_named(event)) out.push_back(e.payload.value_or(json()));
    return out;
  }

  static constexpr std::string_view kPlaceholder =
      "2\u20134 sentences: what and why, for whom, and what success looks like.";

  Harness h_;
  testing::ScopedEnv env_;
  stdfs::path ws_, project_;
};

TEST_F(Bootstrap, SourcesAreTheProjectsRecentSessionsOldestFirst) {
  const stdfs::path repo = h_.root() / "repo";
  stdfs::create_directories(repo / "src");
  stdfs::create_directories(h_.root() / "other-repo");
  ASSERT_TRUE(linked_roots::save_roots(ws_, {{repo, "acme"}, {h_.root() / "other-repo", "beta"}}).ok());
  stdfs::create_directories(project_ / "sub");
  stdfs::create_directories(ws_ / "acme-old");

  const std::string x = "x";
  claude_session("33333333", said(project_, x), hours(72));
  claude_session("11111111", said(project_ / "sub", x), hours(24));
  claude_session("22222222", said(repo / "src", x), hours(48), "-repo");
  claude_session("40404040", said(project_, x), hours(40 * 24));            // too old
  claude_session("-5555555", said(project_, x), hours(1));                  // leading "-"
  claude_session("abcd_efgh1", said(project_, x), hours(1));                // "_"
  claude_session("66666666", said(ws_ / "acme-old", x), hours(1));          // a neighbour's name prefix
  claude_session("77777777", said(h_.root() / "other-repo", x), hours(1));  // another project's root
  // A link to the project folder counts as the folder.
  stdfs::create_directory_symlink(project_, h_.root() / "acme-link");
  claude_session("88888888", said(h_.root() / "acme-link", x), hours(30));

  // A Codex session in today's folder.
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y/%m/%d", &local);
  const std::string uuid = "0199aaaa-bbbb-7ccc-8ddd-eeeeffff0000";
  const stdfs::path codex = h_.root() / "codex/sessions" / day / ("rollout-2025-01-01T00-00-00-" + uuid + ".jsonl");
  Harness::write(codex, json({{"type", "session_meta"},
                              {"payload", {{"id", uuid}, {"cwd", project_.string()}, {"originator", "codex_cli_rs"}}}})
                                .dump() +
                            "\n" + testing::codex_user_line("herbata"));
  set_age(codex, hours(2));

  std::vector<std::string> got;
  for (const auto& s : find_sources()) got.push_back(s.sid);
  EXPECT_EQ(got, (std::vector<std::string>{"33333333", "22222222", "88888888", "11111111", uuid}));
  const auto list = find_sources();
  EXPECT_NEAR(static_cast<double>(list.back().modified), static_cast<double>(now - 7200), 5);
  EXPECT_EQ(session_text(list.back().transcript), "U: herbata\n") << "Codex lines are read as Claude Code lines";
}

// Two batches, their replies merged by the agent, the proposal stored, the
// recent sessions marked read, and every report in order.
TEST_F(Bootstrap, TwoBatchesAndTheMerge) {
  std::string a, b;
  for (int i = 0; i < 20; ++i) a += said(project_, about("ALFA", 1900));
  for (int i = 0; i < 20; ++i) b += said(project_, about("BETA", 1900));
  const stdfs::path pa = claude_session(kSidA, a, hours(5 * 24));
  const stdfs::path pb = claude_session(kSidB, b, hours(1));

  answer("ALFA", agent_says(reply_json("Na początku.", json::array({bootstrap_fact_json("Stara cena 8 zł", 0.5, kSidA)}))));
  answer("BETA", agent_says(reply_json("Później.", json::array({bootstrap_fact_json("Cena 10 zł", 0.9, kSidB)}),
                                       json::array({task_add("Wyślij ofertę")}))));
  answer(kMergeMarker,
         agent_says(reply_json("Cena to 10 zł.", json::array({bootstrap_fact_json("Cena 10 zł (wcześniej 8 zł)", 0.9, kSidB)}),
                               json::array({task_add("Wyślij ofertę"), task_add("Zamów próbki")}))));

  const CommandResult r = bootstrap();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.dump(),
            R"({"sessions":2,"fragments":40,"chosen":40,"batches":2,"facts":1,"tasks":2,"failed":0})");

  const auto prompts = calls();
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_NE(prompts[0].find("--- sesja " + kSidA + " ---\nU: ALFA"), std::string::npos);
  EXPECT_NE(prompts[0].find("--- sesja " + kSidB + " ---\nU: BETA"), std::string::npos);
  EXPECT_TRUE(prompts[1].find("ALFA herbata") == std::string::npos);
  EXPECT_NE(prompts[1].find("=== Sesje (skrót) ===\n--- sesja " + kSidB + " ---\nU: BETA"), std::string::npos);
  EXPECT_NE(prompts[2].find(R"("journal":"Na początku.","okres":1)"), std::string::npos);
  EXPECT_NE(prompts[2].find(R"("journal":"Później.","okres":2,"tasks":["Wyślij ofertę"])"), std::string::npos);
  EXPECT_EQ(Harness::read(h_.root() / "rec/cwd.txt"), (h_.home() / ".local/share/app.quorvance.desktop/curation-digest").string() + "\n");

  auto stored = parse_proposal(Harness::read(proposal_file()));
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored->project, "acme");
  EXPECT_EQ(stored->reply.journal, "Cena to 10 zł.");
  ASSERT_EQ(stored->reply.facts.size(), 1u);
  EXPECT_EQ(stored->reply.facts[0].statement, "Cena 10 zł (wcześniej 8 zł)");
  EXPECT_EQ(stored->reply.facts[0].label, "sesja · Claude Code");

  // The five-day-old session is read but not marked.
  EXPECT_EQ(ledger_offset(ws_, "acme", kSidA), 0u);
  EXPECT_EQ(ledger_offset(ws_, "acme", kSidB), b.size());

  std::vector<std::string> reports;
  for (const auto& p : payloads(event_names::kBootstrapProgress)) {
    EXPECT_EQ(p["project"], "acme");
    reports.push_back(p["stage"].get<std::string>() + " " + p["done"].dump() + "/" + p["total"].dump());
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"reading 0/2", "reading 1/2", "summarising 0/2", "summarising 1/2",
                                               "summarising 2/2", "finishing 0/1"}));
  const auto done = payloads(event_names::kBootstrapDone);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], json({{"project", "acme"}, {"summary", json(r.value)}}));
  EXPECT_EQ(h_.events_named(event_names::kCurationChanged).size(), 1u);
  EXPECT_TRUE(h_.events_named(event_names::kFilesChanged).empty()) << "no hint, no change of _project.md";
  EXPECT_TRUE(h_.ok("bootstrap_status", {{"path", project_.string()}}).is_null());
}

// A batch whose first answer cannot be read is asked again; a merge that
// fails falls back on the local merge.
TEST_F(Bootstrap, AnUnreadableAnswerIsAskedOnceMore) {
  claude_session(kSidA, said(project_, about("ALFA", 500)), hours(1));
  answer("default", agent_says_text("to nie jest JSON"), ".once");
  answer("default", agent_says(reply_json("Gotowe.", json::array({bootstrap_fact_json("Fakt", 0.5, kSidA)}))));

  const CommandResult r = bootstrap();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["failed"], 0);
  EXPECT_EQ(r.value["facts"], 1);
  const auto prompts = calls();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0], prompts[1]);
}

TEST_F(Bootstrap, NoReadableBatchStoresAndMarksNothing) {
  claude_session(kSidA, said(project_, about("ALFA", 500)), hours(1));
  answer("default", agent_says_text("nie wiem"));

  const CommandResult r = bootstrap();
  EXPECT_EQ(r.error, "history_unreadable");
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_FALSE(stdfs::exists(pending_dir(ws_)));
  EXPECT_EQ(ledger_offset(ws_, "acme", kSidA), 0u);
  EXPECT_EQ(payloads(event_names::kBootstrapDone),
            (std::vector<json>{{{"project", "acme"}, {"error", "history_unreadable"}}}));
  EXPECT_TRUE(h_.events_named(event_names::kCurationChanged).empty());
}

TEST_F(Bootstrap, AFailedAgentCallEndsTheRun) {
  claude_session(kSidA, said(project_, about("ALFA", 500)), hours(1));
  Harness::write(h_.root() / "err.txt", "boom");
  env_.set("FAKE_CLAUDE_STDERR", (h_.root() / "err.txt").string());
  env_.set("FAKE_CLAUDE_EXIT", "3");

  const CommandResult r = bootstrap();
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.error.find("boom"), std::string::npos) << r.error;
  EXPECT_EQ(calls().size(), 1u) << "a failed call is not repeated";
  EXPECT_FALSE(stdfs::exists(pending_dir(ws_)));
  EXPECT_EQ(ledger_offset(ws_, "acme", kSidA), 0u);
  ASSERT_EQ(payloads(event_names::kBootstrapDone).size(), 1u);
  EXPECT_EQ(payloads(event_names::kBootstrapDone)[0]["error"], r.error);

  env_.set("PATH", "/nonexistent");
  env_.set("SHELL", "/bin/false");
  EXPECT_EQ(bootstrap().error, "claude_not_found");
}

// Only tool traffic: nothing to send, nothing stored, still marked read.
TEST_F(Bootstrap, SessionsWithNothingChosen) {
  const std::string tool =
      json({{"type", "assistant"},
            {"cwd", project_.string()},
            {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "tool_use"}, {"id", "t"}, {"name", "Read"}, {"input", json::object()}}})}}}})
          .dump() +
      "\n";
  // The last line is still being written: it is not marked read.
  const std::string partial = said(project_, "w trakcie").substr(0, 30);
  claude_session(kSidA, tool + partial, hours(1));

  const CommandResult r = bootstrap();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.dump(), R"({"sessions":1,"fragments":0,"chosen":0,"batches":0,"facts":0,"tasks":0,"failed":0})");
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(stdfs::exists(pending_dir(ws_)));
  EXPECT_EQ(ledger_offset(ws_, "acme", kSidA), tool.size());
  EXPECT_EQ(h_.events_named(event_names::kCurationChanged).size(), 1u);
}

TEST_F(Bootstrap, TheHintIsWrittenEvenWhenNoSessionIsFound) {
  const CommandResult r = bootstrap({{"path", (project_ / "_project.md").string()}, {"hint", "Sklep\n z  herbatą"}});
  EXPECT_EQ(r.error, "no_sessions");
  EXPECT_NE(Harness::read(project_ / "_project.md").find("## Brief\nSklep z herbatą\n"), std::string::npos);
  EXPECT_EQ(h_.events_named(event_names::kFilesChanged).size(), 1u);
  EXPECT_EQ(payloads(event_names::kBootstrapDone),
            (std::vector<json>{{{"project", "acme"}, {"error", "no_sessions"}}}));
  EXPECT_TRUE(h_.events_named(event_names::kCurationChanged).empty());

  // A hint for a project without _project.md fails before any session is read.
  stdfs::create_directories(ws_ / "bare");
  EXPECT_NE(bootstrap({{"path", (ws_ / "bare").string()}, {"hint", "Opis"}}).error, "no_sessions");
}

TEST_F(Bootstrap, CommandRefusals) {
  EXPECT_EQ(bootstrap({{"path", h_.root().string()}}).error, "outside_workspace");
  EXPECT_EQ(bootstrap({{"path", (ws_ / ".." / "x").string()}}).error, "outside_workspace");
  // A link inside the workspace that leads out of it.
  stdfs::create_directories(h_.root() / "outside");
  stdfs::create_directory_symlink(h_.root() / "outside", ws_ / "escape");
  EXPECT_EQ(bootstrap({{"path", (ws_ / "escape").string()}, {"hint", "x"}}).error, "outside_workspace");
  EXPECT_EQ(h_.fail("bootstrap_status", {{"path", h_.root().string()}}), "outside_workspace");
  EXPECT_TRUE(h_.events_named(event_names::kBootstrapDone).empty());
  ASSERT_TRUE(h_.update_config([](AppConfig& c) { c.workspace_root.clear(); }).ok());
  EXPECT_EQ(bootstrap().error, "no_workspace");
}

// One bootstrap at a time, and its progress only for its own project.
TEST_F(Bootstrap, OneAtATime) {
  claude_session(kSidA, said(project_, about("ALFA", 500)), hours(1));
  answer("default", agent_says(reply_json("J.", json::array())));
  env_.set("FAKE_CLAUDE_SLEEP", "1");
  const stdfs::path beta = h_.make_project(ws_, "beta");

  std::promise<CommandResult> first;
  h_.dispatcher().invoke("bootstrap_project", {{"path", project_.string()}},
                         [&](CommandResult r) { first.set_value(std::move(r)); });
  auto first_done = first.get_future();
  // Wait for the agent call to be under way.
  for (int i = 0; i < 500 && !stdfs::exists(h_.root() / "rec/calls/1"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(stdfs::exists(h_.root() / "rec/calls/1"));

  EXPECT_EQ(h_.fail("bootstrap_project", {{"path", beta.string()}}), "bootstrap_running");
  EXPECT_TRUE(h_.ok("bootstrap_status", {{"path", beta.string()}}).is_null());
  EXPECT_EQ(h_.ok("bootstrap_status", {{"path", project_.string()}}).dump(),
            R"({"project":"acme","stage":"summarising","done":0,"total":1})");

  const CommandResult r = first_done.get();
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(payloads(event_names::kBootstrapDone).size(), 1u) << "the refused one sends no end";
  EXPECT_TRUE(h_.ok("bootstrap_status", {{"path", project_.string()}}).is_null());
}

// Before the first report the progress is the starting project's, so
// another project asking then learns nothing.
TEST_F(Bootstrap, StatusBeforeTheFirstReport) {
  const stdfs::path beta = h_.make_project(ws_, "beta");
  claude_session(kSidA, said(project_, about("ALFA", 500)), hours(1));
  answer("default", agent_says(reply_json("J.", json::array())));
  // The hint's write comes before every report; its event is the moment.
  std::vector<std::string> seen;
  const int id = h_.app().events().subscribe([&](const std::string& name, const std::optional<json>&) {
    if (name != event_names::kFilesChanged) return;
    seen.push_back(h_.ok("bootstrap_status", {{"path", beta.string()}}).dump());
    seen.push_back(h_.ok("bootstrap_status", {{"path", project_.string()}}).dump());
  });
  const bool ok = bootstrap({{"hint", "Sklep"}}).ok;
  h_.app().events().unsubscribe(id);
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen, (std::vector<std::string>{"null", R"({"project":"acme","stage":"reading","done":0,"total":0})"}));
}

// A repeated bootstrap on the same day keeps what the user decided; a file
// of the same id that is another project's is left alone.
TEST_F(Bootstrap, StoreMergesOnlyIntoTheSameProjectsFile) {
  DigestReply first;
  first.journal = "Stary.";
  for (const char* s : {"Zdecydowany", "Otwarty"}) {
    Fact f;
    f.statement = s;
    f.kind = "decision";
    f.sid = kSidA;
    first.facts.push_back(f);
  }
  first.status_suggestions = {StatusSuggestion{"task_add", "Stare", "", "", ""}};
  ASSERT_TRUE(store_bootstrap(h_.app(), ws_, "acme", first).ok());
  auto p = parse_proposal(Harness::read(proposal_file()));
  ASSERT_TRUE(p.ok());
  p->decisions.facts[fact_key("Zdecydowany")] = FactDecision{"keep", "d1-zdecydowany.md", 5, "single", {}};
  p->decisions.journal = "accepted";
  p->decisions.journal_at = 5;
  p->decisions.journal_entries = {"Stary."};
  p->decisions.suggestions["0"] = "accepted";
  p->decisions.applied["0"] = Applied{};
  ASSERT_TRUE(write_json_atomic(proposal_file(), proposal_pretty(*p)).ok());

  DigestReply second;
  second.journal = "Nowy.";
  Fact n;
  n.statement = "Nowy fakt";
  n.kind = "gotcha";
  n.sid = kSidB;
  second.facts = {n};
  ASSERT_TRUE(store_bootstrap(h_.app(), ws_, "acme", second).ok());
  auto q = parse_proposal(Harness::read(proposal_file()));
  ASSERT_TRUE(q.ok());
  std::vector<std::string> facts;
  for (const auto& f : q->reply.facts) facts.push_back(f.statement);
  EXPECT_EQ(facts, (std::vector<std::string>{"Zdecydowany", "Nowy fakt"}));
  EXPECT_EQ(q->reply.journal, "Nowy.");
  ASSERT_EQ(q->reply.status_suggestions.size(), 1u);  // the accepted one, at its place
  EXPECT_EQ(q->reply.status_suggestions[0].path, "Stare");
  EXPECT_EQ(q->decisions.facts.size(), 1u);
  EXPECT_FALSE(q->decisions.journal);
  EXPECT_FALSE(q->decisions.journal_at);  // goes with the journal decision
  EXPECT_EQ(q->decisions.journal_entries, std::vector<std::string>{"Stary."});
  EXPECT_EQ(q->decisions.suggestions.size(), 1u);
  EXPECT_EQ(q->decisions.applied.size(), 1u);

  // "a_b" and "a/b" share the id "a_b-history-d{N}".
  Harness::write(h_.make_project(ws_, "a_b") / "_project.md", "---\nstatus: active\n---\n# A_b\n\nHerbata acme.\n");
  auto other = *q;
  other.project = "a/b";
  other.id = bootstrap_proposal_id("a_b", other.created_secs);
  ASSERT_TRUE(write_json_atomic(proposal_file("a_b"), proposal_pretty(other)).ok());
  const std::string before = Harness::read(proposal_file("a_b"));
  EXPECT_EQ(store_bootstrap(h_.app(), ws_, "a_b", second).error(), "proposal_id_taken");
  EXPECT_EQ(Harness::read(proposal_file("a_b")), before);

  // Through the command: nothing stored and nothing marked read.
  claude_session(kSidA, said(ws_ / "a_b", about("ALFA", 500)), hours(1), "-ws-a_b");
  answer("default", agent_says(reply_json("J.", json::array())));
  const CommandResult r = h_.call("bootstrap_project", {{"path", (ws_ / "a_b").string()}});
  EXPECT_EQ(r.error, "proposal_id_taken");
  EXPECT_EQ(Harness::read(proposal_file("a_b")), before);
  EXPECT_EQ(ledger_offset(ws_, "a_b", kSidA), 0u);
}

// Suggestions are known by position: a second bootstrap on the same day
// must leave every decided one where it was, so accepting a new task and
// then undoing the first acceptance (as History does) removes the right
// task.
TEST_F(Bootstrap, ASecondBootstrapOnTheSameDayKeepsDecidedSuggestionsUndoable) {
  Harness::write(project_ / "TASKS.md", "## Do zrobienia\n\n## Zrobione\n");
  auto tasks_of = [](std::initializer_list<const char*> texts) {
    std::vector<StatusSuggestion> out;
    for (const char* t : texts) out.push_back(StatusSuggestion{"task_add", t, "", "", ""});
    return out;
  };
  DigestReply first;
  first.status_suggestions = tasks_of({"Plan kampanii", "Brief dla grafika", "Otwarte zadanie"});
  ASSERT_TRUE(store_bootstrap(h_.app(), ws_, "acme", first).ok());
  const std::string id = bootstrap_proposal_id("acme", static_cast<uint64_t>(h_.app().clock().now_unix()));
  h_.ok("decide_digest_suggestion", {{"id", id}, {"index", 0}, {"accept", true}});
  h_.ok("decide_digest_suggestion", {{"id", id}, {"index", 1}, {"accept", false}});

  DigestReply second;
  second.status_suggestions = tasks_of({"Brief dla grafika", "Nowe zadanie"});
  ASSERT_TRUE(store_bootstrap(h_.app(), ws_, "acme", second).ok());
  auto q = parse_proposal(Harness::read(proposal_file()));
  ASSERT_TRUE(q.ok()) << q.error();
  std::vector<std::string> listed;
  for (const auto& s : q->reply.status_suggestions) listed.push_back(s.path);
  // The open third gives way; the repeat of the rejected one is left out.
  EXPECT_EQ(listed, (std::vector<std::string>{"Plan kampanii", "Brief dla grafika", "Nowe zadanie"}));
  EXPECT_EQ(q->decisions.suggestions, (std::map<std::string, std::string>{{"0", "accepted"}, {"1", "rejected"}}));
  ASSERT_EQ(q->decisions.applied.size(), 1u);
  EXPECT_TRUE(q->decisions.applied.count("0"));

  h_.ok("decide_digest_suggestion", {{"id", id}, {"index", 2}, {"accept", true}});
  h_.ok("undo_digest_suggestion", {{"id", id}, {"index", 0}});
  const std::string board = Harness::read(project_ / "TASKS.md");
  EXPECT_EQ(board.find("Plan kampanii"), std::string::npos) << board;
  EXPECT_NE(board.find("Nowe zadanie"), std::string::npos) << board;
}

TEST_F(Bootstrap, ANestedProjectsIdReplacesItsSlashes) {
  const stdfs::path nested = h_.make_project(ws_, "clients/acme");
  claude_session(kSidA, said(nested, about("ALFA", 500)), hours(1));
  answer("default", agent_says(reply_json("J.", json::array())));
  const CommandResult r = h_.call("bootstrap_project", {{"path", nested.string()}});
  ASSERT_TRUE(r.ok) << r.error;
  auto p = parse_proposal(Harness::read(proposal_file("clients/acme")));
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->id.starts_with("clients_acme-history-d"));
  EXPECT_EQ(p->project, "clients/acme");
  EXPECT_EQ(ledger_offset(ws_, "clients/acme", kSidA), stdfs::file_size(h_.home() / ".claude/projects/-ws-acme" / (kSidA + ".jsonl")));
}

}  // namespace
}  // namespace qvx
