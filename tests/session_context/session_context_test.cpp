// The session-context commands through the real dispatcher: transcripts
// written into the temporary HOME's ~/.claude/projects in Claude Code's own
// line shapes, read incrementally by one process.
#include "session_context/session_context.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include "curation/records.h"
#include "curation/review.h"
#include "curation/state.h"
#include "support/harness.h"
#include "util/clock.h"

namespace qvx::session_context {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// The fake clock starts at this fixed second, and the proposals are dated by subtracting from it,
// so ages such as one hour or just over fourteen days stay exact whenever the tests run.
constexpr int64_t kNow = 1'700'000'000;

// Claude Code transcript lines, as the agent writes them.
class Transcript {
 public:
  // The content is a bare string here, not an array of parts, so the line carries no tool call.
  // Tests use it as filler that must add nothing to the view.
  Transcript& plain(const std::string& text) {
    return add({{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}});
  }
  // Writes the call half of a pair. Nothing is answered until result() is called with the same id,
  // which lets a case leave calls pending, answer them late or answer them twice.
  Transcript& use(const std::string& id, const std::string& name, json input, json extra = json::object()) {
    json line = {{"type", "assistant"},
                 {"message", {{"role", "assistant"},
                              {"content", json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}})}}}};
    // Extra keys are merged into the top level of the line, beside "type" and not inside
    // "message". That is where the isSidechain and isMeta cases need their flags.
    line.update(extra);
    return add(line);
  }
  // Content may be a plain string or a list of parts, since it is stored as given. The
  // toolUseResult key is written only when a value is passed, so by default the line has no such
  // key rather than a null one.
  Transcript& result(const std::string& id, json content, bool error = false, json tool_use_result = nullptr) {
    json line = {{"type", "user"},
                 {"message", {{"role", "user"},
                              {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", id},
                                                         {"content", content}, {"is_error", error}}})}}}};
    if (!tool_use_result.is_null()) line["toolUseResult"] = tool_use_result;
    return add(line);
  }
  Transcript& read(const std::string& id, const std::string& path) {
    use(id, "Read", {{"file_path", path}});
    return result(id, "file text");
  }
  // The command names qvx-search, which is what makes the output count as search hits. The output
  // itself is free text: some cases pass bullet lines, one passes a JSON array in string form.
  Transcript& search(const std::string& id, const std::string& out) {
    use(id, "Bash", {{"command", "qvx-search \"launch\" --json"}});
    return result(id, out);
  }
  // The answer is dumped to a string and placed inside a text part, so a reader has to parse JSON
  // twice: once for the transcript line and once for the text within it.
  Transcript& cards(const std::string& id, const std::string& tool, const json& answer) {
    use(id, "mcp__quorvance__" + tool, {{"query", "x"}});
    // The tool server answers in a list of text parts.
    return result(id, json::array({{{"type", "text"}, {"text", answer.dump()}}}));
  }
  // The id comes from the current number of lines, so two to-do lists in one transcript get
  // different ids. No result line follows: the list is taken from the call's input alone.
  Transcript& todos(const json& list) { return use("todo-" + std::to_string(lines_.size()), "TodoWrite", {{"todos", list}}); }
  // Stores the line untouched, for what dump() could not produce: broken JSON, blanks around
  // colons, or letters spelled as escapes. The text must hold no newline, or it would become two
  // transcript lines.
  Transcript& raw(const std::string& line) {
    lines_.push_back(line);
    return *this;
  }
  // Ends the last line with a newline too, so the text can be appended to later without joining
  // two records, and a reader can tell the last line is complete.
  std::string text() const {
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  // dump() without an indent puts the record on one line and escapes newlines inside strings,
  // which keeps the rule of one record per line.
  Transcript& add(const json& j) { return raw(j.dump()); }
  std::vector<std::string> lines_;
};

class SessionContext : public ::testing::Test {
 protected:
  // The harness shares this clock object, so advancing clock_ in a test moves the time the
  // commands see. Members are built in declaration order, so clock_ must stay declared above h_.
  SessionContext() : clock_(std::make_shared<FakeClock>(kNow)), h_(clock_) {
    ws_ = h_.make_workspace();
    // The board texts are test data: "Write the launch plan" is the open task that to-do items are
    // matched against, so changing its wording changes the expected in_tasks values.
    proj_ = h_.make_project(ws_, "Alpha", "active", "## Todo\n- [ ] Write the launch plan\n\n## Done\n- [x] Ship it\n");
  }

  stdfs::path transcript_file(const std::string& sid) {
    // The folder name is a fixed string, not derived from the project's path in the temporary
    // workspace. The tests still expect the transcript to be found, so the session id in the file
    // name has to be enough.
    return h_.home() / ".claude" / "projects" / "-ws-Alpha" / (sid + ".jsonl");
  }
  void write(const std::string& sid, const std::string& text) { Harness::write(transcript_file(sid), text); }
  void append(const std::string& sid, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next view() call reads it. Binary mode keeps them exactly as given.
    std::ofstream(transcript_file(sid), std::ios::app | std::ios::binary) << text;
  }
  // Asks with the project folder as the working directory unless another is given. The call goes
  // through the harness dispatcher, so state kept in the app carries over from one view() to the
  // next within a test.
  ordered_json view(const std::string& sid, std::optional<stdfs::path> cwd = std::nullopt) {
    json args = {{"sessionId", sid}};
    args["cwd"] = cwd ? json(cwd->string()) : json(proj_.string());
    return h_.ok("session_context", args);
  }
  // Flattens the list to "path:via" strings in answer order, for example
  // "knowledge/launch.md:read", so one comparison covers which files are listed, how they were
  // reached and in what order.
  static std::vector<std::string> paths(const ordered_json& v) {
    std::vector<std::string> out;
    for (const auto& k : v["knowledge"]) out.push_back(k["rel_path"].get<std::string>() + ":" + k["via"].get<std::string>());
    return out;
  }
  // A trailing "+" marks a task that is also on the board: "Plan+" would be a match, "Plan" none.
  // The text before it is exactly what the view returned.
  static std::vector<std::string> task_texts(const ordered_json& v) {
    std::vector<std::string> out;
    for (const auto& t : v["tasks"]) out.push_back(t["text"].get<std::string>() + (t["in_tasks"].get<bool>() ? "+" : ""));
    return out;
  }

  std::shared_ptr<FakeClock> clock_;
  Harness h_;
  stdfs::path ws_, proj_;
};

// The files and links below are made once and shared by the whole table. Cases may rely on them
// but must not change them, as a later case would see the change.
TEST_F(SessionContext, TranscriptCases) {
  // The title has a doubled space before it and one after it; the expected "Launch rules" shows
  // that front matter values are trimmed.
  Harness::write(proj_ / "knowledge" / "launch.md",
                 "---\ntitle:  Launch rules \nauthor: Ola\n---\nBody\n");
  // Front matter without a title, then a second-level heading. The title must therefore come from
  // the heading, whatever its level, and the author stays null.
  Harness::write(proj_ / "knowledge" / "plain.md", "---\nstatus: draft\n---\n\n## Pricing is monthly\n");
  Harness::write(proj_ / "notes" / "empty.md", "");
  Harness::write(ws_ / "Beta" / "knowledge" / "other.md", "# Other\n");
  Harness::write(proj_ / ".quorvance" / "knowledge" / "hidden.md", "# Hidden\n");
  TempDir outside;
  Harness::write(outside.path() / "secret.md", "# Secret title\n");
  // Four links follow. The first two lead to the outside folder and must hide their files; the
  // last two stay within the project and must not. Together they show that the resolved target
  // decides, not the mere presence of a link.
  stdfs::create_directory_symlink(outside.path(), proj_ / "knowledge" / "linked");
  stdfs::create_symlink(outside.path() / "secret.md", proj_ / "knowledge" / "alias.md");
  stdfs::create_directory_symlink(proj_ / "notes", proj_ / "knowledge" / "notes-link");
  stdfs::create_symlink(proj_ / "knowledge" / "launch.md", proj_ / "knowledge" / "launch-alias.md");

  // One row of the table: build writes the transcript and check looks at the resulting view. Both
  // are called while the test body is still running, so capturing its locals by reference is fine.
  struct Case {
    std::string name;
    std::function<void(Transcript&)> build;
    std::function<void(const ordered_json&)> check;
  };
  const std::string abs = proj_.string();
  const std::vector<Case> cases = {
      {"search then read of one file: one hit, read, with its front matter",
       [&](Transcript& t) {
         // The search names the file by relative path and the read by absolute path. Both must end
         // up as one entry, and the read wins over the search in "via".
         t.search("s1", json::array({{{"rel_path", "knowledge/launch.md"}, {"score", 1.0}}}).dump())
             .read("r1", abs + "/knowledge/launch.md");
       },
       [](const ordered_json& v) {
         ASSERT_EQ(v["knowledge"].size(), 1u);
         EXPECT_EQ(v["knowledge"][0], ordered_json::parse(
                                          R"({"rel_path":"knowledge/launch.md","title":"Launch rules","author":"Ola","via":"read"})"));
       }},
      {"search lines with bullets; title from the first heading, else the file name",
       [&](Transcript& t) {
         // The bytes E2 80 A2 are a bullet and E2 80 94 a long dash. The first hit is indented,
         // has a title and score after the dash and ends in CRLF; the second is a bare path. The
         // line starting with a hyphen adds no entry, so two remain.
         t.search("s1", "Results:\n  \xE2\x80\xA2 knowledge/plain.md \xE2\x80\x94 Pricing (0.91)\r\n\xE2\x80\xA2 notes/empty.md\n- knowledge/x.md\n");
       },
       [](const ordered_json& v) {
         ASSERT_EQ(v["knowledge"].size(), 2u);
         EXPECT_EQ(v["knowledge"][0]["title"], "Pricing is monthly");
         EXPECT_EQ(v["knowledge"][0]["author"], nullptr);
         EXPECT_EQ(v["knowledge"][0]["via"], "search");
         // The file is empty, with neither front matter nor heading, so the title falls back to
         // the file name without its extension.
         EXPECT_EQ(v["knowledge"][1]["title"], "empty");
       }},
      {"outside the base folder, under .quorvance, or through a link: never listed",
       [&](Transcript& t) {
         // Calls a to f name files that exist but lie in another project, under .quorvance or
         // outside the workspace, directly, through links or through "..". Call g names a file
         // that does not exist. Only h is left, which also shows that a relative path is taken
         // from the project.
         t.read("a", ws_.string() + "/Beta/knowledge/other.md")
             .read("b", abs + "/.quorvance/knowledge/hidden.md")
             .read("c", abs + "/knowledge/linked/secret.md")
             .read("d", abs + "/knowledge/alias.md")
             .read("e", abs + "/knowledge/../../Beta/knowledge/other.md")
             .read("f", outside.path().string() + "/secret.md")
             .read("g", "knowledge/missing.md")
             .read("h", "knowledge/plain.md");
       },
       [](const ordered_json& v) { EXPECT_EQ(paths(v), std::vector<std::string>{"knowledge/plain.md:read"}); }},
      {"links that stay inside the base folder: listed under the name the agent used",
       [&](Transcript& t) {
         t.read("a", abs + "/knowledge/notes-link/empty.md").read("b", "knowledge/launch-alias.md");
       },
       [](const ordered_json& v) {
         // The listed path keeps the link's name, while the title is read through the link:
         // launch-alias.md shows the title of launch.md.
         EXPECT_EQ(paths(v), (std::vector<std::string>{"knowledge/notes-link/empty.md:read", "knowledge/launch-alias.md:read"}));
         EXPECT_EQ(v["knowledge"][1]["title"], "Launch rules");
       }},
      {"a path or a command spelled with \\u escapes still counts; other reads and runs do not",
       [&](Transcript& t) {
         t.raw(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"u1","name":"Read","input":{"file_path":"notes/empty.m\u0064"}}]}})")
             .raw(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"u2","name":"Bash","input":{"command":"qvx\u002dsearch launch"}}]}})")
             .result("u2", "\xE2\x80\xA2 knowledge/launch.md \xE2\x80\x94 Launch (0.9)\n")
             .read("u3", abs + "/src/main.ts")
             .use("u4", "Bash", {{"command", "ls knowledge"}})
             .result("u4", "\xE2\x80\xA2 knowledge/other.md\n");
       },
       [](const ordered_json& v) {
         EXPECT_EQ(paths(v), (std::vector<std::string>{"notes/empty.md:read", "knowledge/launch.md:search"}));
       }},
      {"one card twice, once current; the short-id rule",
       [&](Transcript& t) {
         // The two c-1 cards become one entry. It keeps the id, title and tool of the first, but
         // turns current because the second, from a search without is_current, counts as current.
         // K-12 shows the camel-case key, and the card with the blank title is dropped.
         t.cards("m1", "get_card",
                 {{"card", {{"card_id", "c-1"}, {"knowledge_id", "kb:launch_1"}, {"title", " Launch "}, {"is_current", false}}}})
             .cards("m2", "search",
                    {{"results", json::array({{{"card_id", "c-1"}, {"title", "Launch again"}},
                                              {{"cardId", "K-12"}, {"title", "Pricing"}, {"is_current", false}},
                                              {{"knowledgeId", "not a short id!"}, {"title", "Odd"}},
                                              {{"card_id", "c-3"}, {"title", "  "}}})}})
             .cards("m3", "get_card", {{"a", {{"b", {{"c", {{"d", {{"card_id", "deep"}, {"title", "Too deep"}}}}}}}}}})
             .cards("m4", "get_card", {{"a", {{"b", {{"c", {{"card_id", "K-9"}, {"title", "Deep enough"}}}}}}}});
       },
       [](const ordered_json& v) {
         // Without is_current the tool decides: "Odd" from search is current, "Deep enough" from
         // get_card is not. An id that breaks the short-id rule becomes null, but its card stays.
         // A card three objects below the answer's root is found; the one four below is not.
         EXPECT_EQ(v["org_cards"], ordered_json::parse(R"([
           {"id":"kb:launch_1","title":"Launch","current":true,"tool":"get_card"},
           {"id":"K-12","title":"Pricing","current":false,"tool":"search"},
           {"id":null,"title":"Odd","current":true,"tool":"search"},
           {"id":"K-9","title":"Deep enough","current":false,"tool":"get_card"}])"));
       }},
      {"tasks: todos and created tasks, done and deleted left out, board matches",
       [&](Transcript& t) {
         // The first item differs from the board's "Write the launch plan" in case, spacing and
         // closing dots, yet must match it. The completed and the blank items are left out, and
         // the one without a status counts as pending.
         t.todos(json::array({{{"content", "  write the   LAUNCH plan.. "}, {"status", "in_progress"}},
                              {{"content", "Check prices"}, {"status", "completed"}},
                              {{"content", "   "}},
                              {{"content", "Ask Ola"}}}))
             .use("t1", "TaskCreate", {{"subject", "Draft FAQ"}})
             .result("t1", "Task #7 created", false, {{"task", {{"id", "7"}}}})
             .use("t2", "TaskCreate", {{"subject", "Old one"}})
             .result("t2", "Task #8 created")
             .use("t3", "TaskCreate", {{"subject", "ask ola."}})
             .result("t3", "created")
             .use("u1", "TaskUpdate", {{"taskId", "8"}, {"status", "completed"}})
             .use("u2", "TaskUpdate", {{"taskId", "7"}, {"subject", " Draft the FAQ "}, {"status", "in_progress"}})
             .use("u3", "TaskUpdate", {{"taskId", "?2"}, {"status", "deleted"}});
       },
       [](const ordered_json& v) {
         // Only the ends of a text are trimmed: the inner spaces and the dots survive in the
         // output, though the board match ignores them. "Ask Ola" appears once, in the to-do
         // list's spelling, and task 7 appears under its new subject.
         EXPECT_EQ(task_texts(v), (std::vector<std::string>{"write the   LAUNCH plan..+", "Ask Ola", "Draft the FAQ"}));
         EXPECT_EQ(v["tasks"][0]["status"], "in_progress");
         EXPECT_EQ(v["tasks"][1]["status"], "pending");
         EXPECT_TRUE(v["tasks_file"]);
       }},
      {"error results, side chains, meta lines and results without a call are ignored",
       [&](Transcript& t) {
         // An error result still settles its call, so the good result for e1 at the end finds
         // nothing pending. The one entry expected comes from the raw line with id z, which has no
         // "type" at its top level and still counts. The broken line after it must not stop the
         // scan.
         t.use("e1", "Bash", {{"command", "qvx-search x"}})
             .result("e1", "\xE2\x80\xA2 knowledge/plain.md", true)
             .use("x", "Read", {{"file_path", "knowledge/launch.md"}}, {{"isSidechain", true}})
             .use("y", "Read", {{"file_path", "knowledge/launch.md"}}, {{"isMeta", true}})
             .result("nobody", "\xE2\x80\xA2 knowledge/plain.md")
             .raw(R"({"message":{"content":[{"type":"tool_use","id":"z","name":"Read","input":{"file_path":"knowledge/launch.md"}}]}})")
             .raw(R"({"broken": "tool_use")")
             .result("e1", "\xE2\x80\xA2 knowledge/plain.md");  // already settled
       },
       [](const ordered_json& v) { EXPECT_EQ(paths(v), std::vector<std::string>{"knowledge/launch.md:read"}); }},
      {"lines written with blanks around their colons read the same",
       [&](Transcript& t) {
         // The key "tool_use_id" even has a blank before its colon. Any quick check of the raw
         // text for a key directly followed by its colon and value would skip these lines.
         t.raw(R"({"message": {"content": [{"type": "tool_use", "id": "w1", "name": "Bash", "input": {"command": "qvx-search a"}}]}})")
             .raw(R"({"message": {"content": [{"type": "tool_result", "tool_use_id" : "w1", "content": "\u2022 knowledge/plain.md"}]}})");
       },
       [](const ordered_json& v) { EXPECT_EQ(paths(v), std::vector<std::string>{"knowledge/plain.md:search"}); }},
      {"the pending table holds 500 calls",
       [&](Transcript& t) {
         // These calls are never answered while the table fills, so all 500 places are taken when
         // the next call arrives.
         for (int i = 0; i < 500; ++i) t.use("p" + std::to_string(i), "Bash", {{"command", "qvx-search q"}});
         t.search("late", "\xE2\x80\xA2 knowledge/launch.md");  // not recorded: table full
         // An early call is still answered correctly, so a full table turns new calls away instead
         // of pushing old ones out.
         t.result("p3", "\xE2\x80\xA2 knowledge/plain.md");
       },
       [](const ordered_json& v) { EXPECT_EQ(paths(v), std::vector<std::string>{"knowledge/plain.md:search"}); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own session id, ca5e0000-1000 and upward, so no reading position or scan
    // result kept for one case can reach the next.
    const std::string sid = "ca5e0000-" + std::to_string(1000 + n++);
    Transcript t;
    c.build(t);
    write(sid, t.text());
    auto v = view(sid);
    EXPECT_TRUE(v["located"]);
    // These transcripts are small enough for one call, so the view must already be complete before
    // check() looks at it.
    EXPECT_FALSE(v["catching_up"]);
    c.check(v);
  }
}

// No transcript is written for this id. The candidates have to come from the pending proposals
// alone, matched by the session id stored in each fact.
TEST_F(SessionContext, CandidatesAndSettingsWithoutTranscript) {
  Harness::write(proj_ / "_project.md", "---\nstatus: active\ncuration: on\n---\n");
  const std::string sid = "a1b2-new";
  // The quote is padded on purpose: the expected output holds "we said so" without the blanks. The
  // session id is a parameter so that facts of other sessions can be mixed in.
  auto fact = [&](const std::string& statement, const std::string& fact_sid) {
    curation::Fact f;
    f.statement = statement;
    f.quote = "  we said so  ";
    f.sid = fact_sid;
    f.kind = "decision";
    return f;
  };
  // Five facts, two of which survive. The first matches although its statement and session id are
  // padded; the second is rejected; the third is kept; the fourth belongs to another session; the
  // fifth repeats the first once trimmed.
  curation::DigestProposal fresh;
  fresh.id = "Alpha-d1";
  fresh.project = "Alpha";
  fresh.created_secs = kNow - 3600;
  fresh.date = curation::proposal_day(fresh.created_secs);
  fresh.reply.facts = {fact(" Prices are monthly ", " " + sid + " "), fact("Rejected one", sid), fact("Kept one", sid),
                       fact("Other session", "zzz"), fact("Prices are monthly", sid)};
  auto verdict = [](double supported, double confidence) {
    curation::FactVerdict v;
    v.supported = supported;
    v.confidence = confidence;
    return v;
  };
  // These two verdicts sit on either side of the confidence limit. At 0.7 the supported value 0.42
  // is given as the score; at 0.69 the score is null even though supported is 0.9.
  fresh.reply.facts[0].ulvo = verdict(0.42, 0.7);
  fresh.reply.facts[2].ulvo = verdict(0.9, 0.69);
  // Decisions are stored under the key made from the statement, not by position in the facts list,
  // so the text given here must be the one used in the fact above.
  fresh.decisions.facts[curation::fact_key("Rejected one")] = {"reject", std::nullopt, kNow, "single", std::nullopt};
  fresh.decisions.facts[curation::fact_key("Kept one")] = {"keep", std::string("kept-one.md"), kNow, "single", std::nullopt};
  // The copy brings along the facts and decisions of the newer proposal, so both are replaced
  // below. Left in place, they would add the newer proposal's facts a second time.
  curation::DigestProposal old = fresh;
  old.id = "Alpha-d0";
  // Fourteen days are 14 × 86,400 = 1,209,600 seconds, so this proposal is one second older than
  // that. At that age an undecided fact is no longer offered, while one already shared is still
  // shown.
  old.created_secs = kNow - 1'209'601;
  old.date = curation::proposal_day(old.created_secs);
  old.reply.facts = {fact("Undecided and old", sid), fact("Shared and old", sid)};
  old.decisions.facts = {{curation::fact_key("Shared and old"), {"share", std::string("s.md"), kNow, "single", std::nullopt}}};
  for (const auto* p : {&fresh, &old})
    Harness::write(curation::pending_dir(ws_) / (p->id + ".json"), curation::proposal_pretty(*p));

  auto v = view(sid);
  EXPECT_FALSE(v["located"]);
  EXPECT_TRUE(v["org_cards"].empty() && v["knowledge"].empty() && v["tasks"].empty());
  // The keys are computed from the trimmed statements, so this also checks that the padded first
  // fact has the same key as its clean form. Facts of Alpha-d1 come before those of Alpha-d0.
  EXPECT_EQ(v["candidates"], ordered_json::parse(R"([
    {"review_id":"Alpha-d1","key":")" + curation::fact_key("Prices are monthly") +
                                                   R"(","statement":"Prices are monthly","quote":"we said so","decision":null,"score":0.42},
    {"review_id":"Alpha-d1","key":")" + curation::fact_key("Kept one") +
                                                   R"(","statement":"Kept one","quote":"we said so","decision":"keep","score":null},
    {"review_id":"Alpha-d0","key":")" + curation::fact_key("Shared and old") +
                                                   R"(","statement":"Shared and old","quote":"we said so","decision":"share","score":null}])"));
  EXPECT_TRUE(v["curation_on"]);
  EXPECT_EQ(v["digest_hour"], 18);
  EXPECT_TRUE(v["tasks_file"]);

  struct Setting {
    // An interval of 24 hours is reported as null and 6 is reported as 6. With the digest switched
    // off, curation_on is false although the project's own front matter says on, so both have to
    // agree.
    uint64_t hours;
    bool digest;
    ordered_json every;
    bool on;
  } settings[] = {{24, true, nullptr, true}, {6, true, 6, true}, {6, false, 6, false}};
  for (const auto& s : settings) {
    ASSERT_TRUE(h_.update_config([&](AppConfig& c) {
      c.digest_interval_hours = s.hours;
      c.curation_digest = s.digest;
    }).ok());
    auto w = view(sid);
    EXPECT_EQ(w["digest_every_hours"], s.every) << s.hours;
    EXPECT_EQ(w["curation_on"], s.on) << s.hours;
  }
  // Outside the workspace the base falls back to the root: no project.
  TempDir elsewhere;
  auto w = view(sid, elsewhere.path());
  EXPECT_FALSE(w["curation_on"]);
  EXPECT_FALSE(w["tasks_file"]);
  // The candidates stay because they follow the session id, not the folder. Only the project's own
  // settings and its board depend on the working directory.
  EXPECT_EQ(w["candidates"].size(), 3u);
}

TEST_F(SessionContext, RefusesSessionIdsThatCouldNamePaths) {
  // The id becomes part of a file name, so separators, dots, blanks, an empty id and a leading
  // hyphen are refused. The last one is a byte too long: 129 fails, while the 128 tried below is
  // accepted and merely has no transcript.
  for (const std::string& bad :
       std::vector<std::string>{"/", ".", "", "a.b", "../x", "a b", "-x", std::string(129, 'a')})
    EXPECT_EQ(h_.fail("session_context", {{"sessionId", bad}}), "bad_session_id") << bad;
  EXPECT_FALSE(view(std::string(128, 'a'))["located"]);
}

// Every id the panel accepts finds its transcript, not only Claude Code's
// own hexadecimal ones.
TEST_F(SessionContext, LocatesTranscriptsOfEveryAcceptedId) {
  const std::string line = json({{"type", "assistant"},
                                 {"message",
                                  {{"content", json::array({{{"type", "tool_use"},
                                                             {"id", "t1"},
                                                             {"name", "TodoWrite"},
                                                             {"input", {{"todos", json::array({{{"content", "Plan"}}})}}}}})}}}})
                               .dump() +
                           "\n";
  // The ids cover the accepted range from one character to 128, with capitals and a hyphen, and
  // letters outside the hexadecimal digits.
  for (const std::string& sid : {std::string("sess-1"), std::string("x"), std::string("Zeta-9"), std::string(128, 'q')}) {
    write(sid, line);
    const auto v = view(sid);
    EXPECT_TRUE(v["located"]) << sid;
    EXPECT_EQ(task_texts(v), std::vector<std::string>{"Plan"}) << sid;
  }
}

TEST_F(SessionContext, ReadsIncrementally) {
  // About 10 MiB of large tool results, a knowledge read at the end.
  const std::string sid = "b1600000-0001";
  Transcript t;
  const std::string pad(64 * 1024, 'x');
  // 160 results of 64 KiB make 10 MiB. The calls run "ls", so none of it counts as knowledge; it
  // only gives the reader bytes to get through before the last two lines.
  for (int i = 0; i < 160; ++i) t.use("b" + std::to_string(i), "Bash", {{"command", "ls"}}).result("b" + std::to_string(i), pad);
  t.read("r", "knowledge/launch.md");
  Harness::write(proj_ / "knowledge" / "launch.md", "# Launch\n");
  write(sid, t.text());
  // The three views below depend on this size. Above two and below three times kReadPerCall, the
  // first two calls must report catching up and the third must finish. If the constant changes,
  // the padding or the number of calls has to change with it.
  ASSERT_GT(stdfs::file_size(transcript_file(sid)), 2 * kReadPerCall);
  ASSERT_LT(stdfs::file_size(transcript_file(sid)), 3 * kReadPerCall);
  auto first = view(sid);
  EXPECT_TRUE(first["catching_up"]);
  // The only knowledge read is at the end of the file, so a partial scan has nothing to list yet.
  // It must say it is catching up rather than pass the empty list off as final.
  EXPECT_TRUE(first["knowledge"].empty());
  EXPECT_TRUE(view(sid)["catching_up"]);
  auto done = view(sid);
  EXPECT_FALSE(done["catching_up"]);
  EXPECT_EQ(paths(done), std::vector<std::string>{"knowledge/launch.md:read"});
  EXPECT_EQ(view(sid), done);  // nothing new: the same answer from the scan

  // An unfinished last line counts once it is complete.
  Harness::write(proj_ / "knowledge" / "plain.md", "# Plain\n");
  const std::string line = Transcript().read("r2", "knowledge/plain.md").text();
  // Half the length of the first record, the tool call. The first append therefore ends inside a
  // JSON object without a newline, and the reader has to leave it unread instead of dropping it as
  // broken.
  const size_t cut = line.find('\n') / 2;
  append(sid, line.substr(0, cut));
  EXPECT_EQ(paths(view(sid)).size(), 1u);
  // Brings the rest of the call and the whole result line. The entry appears only if reading
  // resumes at the start of the unfinished record, not at the old end of the file.
  append(sid, line.substr(cut));
  EXPECT_EQ(paths(view(sid)).size(), 2u);

  // Rewritten shorter: read again from an empty scan.
  write(sid, Transcript().read("r3", "knowledge/plain.md").text());
  // launch.md has disappeared from the list: after the file shrinks, the earlier findings are
  // discarded, not merged with the new ones.
  EXPECT_EQ(paths(view(sid)), std::vector<std::string>{"knowledge/plain.md:read"});
}

// The cursor, the proposals and the knowledge heads are kept between
// calls; after each change a call must answer what a fresh process
// answers.
// With change notification and without it (every part looked at on each
// call), each kind of change shows on the next call.
class SessionContextKept : public SessionContext, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Notification, SessionContextKept, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Watched" : "Unwatched"; });

// The steps run in order on one set of files, and each starts from what the previous ones left.
// After every step the long-lived app's answer is compared with that of a newly built state, so
// anything kept too long shows up as a difference.
TEST_P(SessionContextKept, KeptStateFollowsTheFiles) {
  {
    // The switch is set under its mutex and before the first call, so that no part is ever looked
    // at in the other mode.
    Cursors& table = h_.app().state<Cursors>();
    std::lock_guard<std::mutex> lock(table.files_mu);
    table.change_notification = GetParam();
  }
  const std::string sid = "f0110000-0001";
  const stdfs::path file = transcript_file(sid);
  for (const char* name : {"a", "b", "c", "d"})
    Harness::write(proj_ / "knowledge" / (std::string(name) + ".md"), std::string("# ") + name + "\n");
  const std::string pad(4096, 'p');
  // The rounds add pairs of padding calls with 4 KiB results. They set only the file's length, so
  // a step can make a replacement longer than the file before it; the one knowledge read comes
  // last.
  auto reads = [&](const std::string& name, size_t rounds) {
    Transcript t;
    for (size_t i = 0; i < rounds; ++i) t.use("p" + std::to_string(i), "Bash", {{"command", "ls"}}).result("p" + std::to_string(i), pad);
    return t.read("r-" + name, "knowledge/" + name + ".md").text();
  };
  // Writing the same id again replaces the proposal's file. That is how a later step turns an open
  // proposal into a rejected one, whose single fact then leaves the candidates.
  auto proposal = [&](const std::string& id, const std::string& statement, bool rejected) {
    curation::DigestProposal p;
    p.id = id;
    p.project = "Alpha";
    p.created_secs = kNow - 60;
    p.date = curation::proposal_day(p.created_secs);
    curation::Fact f;
    f.statement = statement;
    f.sid = sid;
    f.kind = "decision";
    p.reply.facts = {f};
    if (rejected) p.decisions.facts[curation::fact_key(statement)] = {"reject", std::nullopt, kNow, "single", std::nullopt};
    Harness::write(curation::pending_dir(ws_) / (id + ".json"), curation::proposal_pretty(p));
  };
  // The same number of bytes written over the file's own, its times set
  // back to what they were: only the change time and the bytes move.
  auto overwrite_in_place = [](const stdfs::path& p, const std::string& from, const std::string& to) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << p;
    // Equal lengths are required because the bytes are written over the old ones: a different
    // length would overwrite text after the match or leave part of the old text behind.
    ASSERT_EQ(from.size(), to.size());
    struct stat before{};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    // Opened without truncation, so the file remains the same one with the same size throughout. A
    // change cannot be noticed by its identity or its length.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, to.data(), to.size(), static_cast<off_t>(at)), static_cast<ssize_t>(to.size()));
    ::close(fd);
    // Puts back the access and modification times. The change time cannot be set this way; the
    // system moves it on by itself, which leaves it as the only sign in the file's metadata.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  // The second workspace is made up front, and the root is then set explicitly to ws_. Only the
  // last step moves the root to ws2.
  const stdfs::path ws2 = h_.make_workspace("ws2");
  ASSERT_TRUE(h_.update_config([&](AppConfig& c) { c.workspace_root = ws_; }).ok());

  // One change and what the view must show after it. An empty title or statement and an unset
  // in_tasks mean that the step does not check them; knowledge and the number of candidates are
  // checked after every step.
  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> knowledge;
    size_t candidates;
    std::string title = {};
    std::string statement = {};
    std::optional<bool> in_tasks = {};
  };
  const std::vector<Step> steps = {
      {"first read", [&] { write(sid, reads("a", 2)); }, {"knowledge/a.md:read"}, 0},
      {"appended", [&] { append(sid, reads("b", 0)); }, {"knowledge/a.md:read", "knowledge/b.md:read"}, 0},
      {"replaced by a longer file", [&] {
         // The new text goes to a temporary name and is renamed over the transcript, so the path
         // now names a different file that is also longer. By length alone this would look like an
         // append, and reading on from the old position would keep a.md and b.md.
         Harness::write(file.string() + ".tmp", reads("c", 6));
         stdfs::rename(file.string() + ".tmp", file);
       }, {"knowledge/c.md:read"}, 0},
      {"rewritten in place, longer", [&] { write(sid, reads("d", 9)); }, {"knowledge/d.md:read"}, 0},
      {"a knowledge file retitled", [&] { Harness::write(proj_ / "knowledge" / "d.md", "# Nowy tytuł pliku\n"); },
       {"knowledge/d.md:read"}, 0, "Nowy tytuł pliku"},
      {"a proposal added", [&] { proposal("Alpha-d1", "Prices are monthly", false); }, {"knowledge/d.md:read"}, 1},
      {"a proposal decided", [&] { proposal("Alpha-d1", "Prices are monthly", true); }, {"knowledge/d.md:read"}, 0},
      {"another proposal", [&] { proposal("Alpha-d2", "Invoices are yearly", false); }, {"knowledge/d.md:read"}, 1},
      {"a proposal deleted", [&] { stdfs::remove(curation::pending_dir(ws_) / "Alpha-d2.json"); }, {"knowledge/d.md:read"}, 0},
      {"the transcript deleted", [&] { stdfs::remove(file); }, {}, 0},
      {"written again", [&] {
         // The deleted transcript comes back and a proposal is added in the same step, so two kept
         // parts have to be refreshed by one call.
         write(sid, reads("b", 1));
         proposal("Alpha-d3", "Offers are weekly", false);
       }, {"knowledge/b.md:read"}, 1},
      {"a proposal rewritten in place, same size and times", [&] {
         // "weekly" and "yearly" are both six letters long, which meets the helper's rule of equal
         // lengths.
         overwrite_in_place(curation::pending_dir(ws_) / "Alpha-d3.json", "Offers are weekly", "Offers are yearly");
       }, {"knowledge/b.md:read"}, 1, "", "Offers are yearly"},
      {"a knowledge file rewritten in place, same size and times",
       [&] { overwrite_in_place(proj_ / "knowledge" / "b.md", "# b", "# B"); }, {"knowledge/b.md:read"}, 1, "B"},
      {"a knowledge file in a folder made after it was read", [&] {
         // The read of e.md is recorded before the file exists, and the file is made before the
         // view is asked for. The read of new/n.md names a folder that does not exist yet: it is
         // not listed now but must be remembered, as the next step creates the file without
         // touching the transcript.
         append(sid, reads("e", 0));
         Harness::write(proj_ / "knowledge" / "e.md", "# e\n");
         append(sid, Transcript().read("r-new", "knowledge/new/n.md").text());
       }, {"knowledge/b.md:read", "knowledge/e.md:read"}, 1},
      {"...and then made", [&] { Harness::write(proj_ / "knowledge" / "new" / "n.md", "# n\n"); },
       {"knowledge/b.md:read", "knowledge/e.md:read", "knowledge/new/n.md:read"}, 1},
      {"a to-do list on the board", [&] {
         append(sid, Transcript().todos({{{"content", "Write the launch plan"}, {"status", "pending"}}}).text());
       }, {"knowledge/b.md:read", "knowledge/e.md:read", "knowledge/new/n.md:read"}, 1, "", "", true},
      {"TASKS.md changed", [&] { Harness::write(proj_ / "TASKS.md", "## Todo\n- [ ] Write the launch plaX\n"); },
       {"knowledge/b.md:read", "knowledge/e.md:read", "knowledge/new/n.md:read"}, 1, "", "", false},
      {"TASKS.md rewritten in place, same size and times",
       [&] { overwrite_in_place(proj_ / "TASKS.md", "plaX", "plan"); },
       {"knowledge/b.md:read", "knowledge/e.md:read", "knowledge/new/n.md:read"}, 1, "", "", true},
      {"_project.md changed", [&] { Harness::write(proj_ / "_project.md", "---\nstatus: active\ncuration: on\n---\n"); },
       {"knowledge/b.md:read", "knowledge/e.md:read", "knowledge/new/n.md:read"}, 1},
      {"settings changed", [&] {
         ASSERT_TRUE(h_.update_config([&](AppConfig& c) { c.digest_interval_hours = 6; }).ok());
       }, {"knowledge/b.md:read", "knowledge/e.md:read", "knowledge/new/n.md:read"}, 1},
      {"another workspace", [&] {
         // The transcript and the project are still there, but the project no longer lies under
         // the configured root, so neither its knowledge nor the old workspace's proposals may be
         // shown.
         ASSERT_TRUE(h_.update_config([&](AppConfig& c) { c.workspace_root = ws2; }).ok());
       }, {}, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const CommandResult r = h_.call("session_context", {{"sessionId", sid}, {"cwd", proj_.string()}});
    ASSERT_TRUE(r.ok) << r.error;
    const auto kept = ordered_json::parse(r.text);
    // A new state over the same folders has nothing kept from earlier calls, so it builds its view
    // from the files as they are now. It serves as the reference for the kept answer.
    AppState fresh(h_.app().folders(), std::make_shared<FakeClock>(kNow));
    auto answer = build_view(fresh, sid, proj_.string());
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The answer with its kept parts spliced in is the fresh tree dumped.
    EXPECT_EQ(r.text, jsonx::compact(to_json(*answer)));
    // The reply sent out wraps the same text in an object with "ok" and "value". It is compared
    // byte for byte as well, so key order and spacing count.
    EXPECT_EQ(reply_text(r), jsonx::compact(ordered_json{{"ok", true}, {"value", to_json(*answer)}}));
    EXPECT_EQ(paths(kept), step.knowledge);
    EXPECT_EQ(kept["candidates"].size(), step.candidates);
    if (!step.title.empty()) {
      EXPECT_EQ(kept["knowledge"][0]["title"], step.title);
    }
    if (!step.statement.empty()) {
      EXPECT_EQ(kept["candidates"][0]["statement"], step.statement);
    }
    // The value is optional because false is a real expectation here: the step that breaks the
    // board's wording must be checked for no match, not skipped.
    if (step.in_tasks) {
      ASSERT_EQ(kept["tasks"].size(), 1u);
      EXPECT_EQ(kept["tasks"][0]["in_tasks"], *step.in_tasks);
    }
  }
}

TEST_F(SessionContext, OverlongLineIsNeverScanned) {
  Harness::write(proj_ / "knowledge" / "long.md", "# Long\n");
  Harness::write(proj_ / "knowledge" / "after.md", "# After\n");
  // 17 MiB ends in the read that takes it past the limit; 21 MiB is cut
  // off before its end and skipped up to its newline.
  for (size_t mib : {size_t{17}, size_t{21}}) {
    const std::string sid = "10e60000-00" + std::to_string(mib);
    std::string text = Transcript().plain("before").text();
    // The tool call stands at the front of the line and the padding after it. A reader that looked
    // at only the first part of the line would find long.md, so the expected list proves that the
    // whole line is passed over.
    text += R"({"message":{"content":[{"type":"tool_use","id":"l","name":"Read","input":{"file_path":"knowledge/long.md"}}]},"pad":")" +
            std::string(mib * 1024 * 1024, 'p') + "\"}\n";
    text += Transcript().read("a", "knowledge/after.md").text();
    write(sid, text);
    ordered_json v;
    // Asks again while the view is catching up, at most ten times, so a reader that never finishes
    // fails the check below instead of hanging. The test for the first round keeps the empty v
    // from being looked at before there is an answer.
    for (int i = 0; i < 10 && (i == 0 || v["catching_up"]); ++i) v = view(sid);
    EXPECT_FALSE(v["catching_up"]);
    // after.md stands on the lines behind the long one, so finding it shows that reading resumes
    // at the right newline.
    EXPECT_EQ(paths(v), std::vector<std::string>{"knowledge/after.md:read"}) << mib;
  }
}

TEST_F(SessionContext, CursorTableDropsTheLeastRecentlyUsed) {
  auto numbered = [](int i) { return "5e550000-" + std::to_string(100 + i); };
  // Copies the keys while holding the table's mutex, so the sets can be compared later without
  // touching the live table.
  auto keys = [&] {
    std::lock_guard<std::mutex> lock(h_.app().state<session_context::Cursors>().mu);
    std::set<std::string> out;
    for (const auto& [k, c] : h_.app().state<session_context::Cursors>().by_session) out.insert(k);
    return out;
  };
  // Seventeen transcripts for a table of sixteen: the first sixteen views fill it, and the view of
  // the last one has to push a session out.
  for (int i = 0; i < 17; ++i) write(numbered(i), Transcript().plain("hi").text());
  for (int i = 0; i < 16; ++i) view(numbered(i));
  view(numbered(0));  // used again: now the second is the oldest
  view(numbered(16));
  auto k = keys();
  EXPECT_EQ(k.size(), 16u);
  EXPECT_TRUE(k.contains(numbered(0)));
  EXPECT_FALSE(k.contains(numbered(1)));
  // A session without a transcript gets no cursor.
  view("5e550000-ffff");
  // Comparing the whole set, not just its size, shows that the unknown session neither got a place
  // nor cost another session its own.
  EXPECT_EQ(keys(), k);
}

// --- Session tasks ----------------------------------------------------------------

TEST_F(SessionContext, SessionTaskAdds) {
  struct Case {
    std::string name, board, cwd_rel, text;
    std::string error;  // or the expected board after the add
    std::string column;
  };
  // The done task ends in a dot and the case adds "ship  IT", so the duplicate check has to ignore
  // case, spacing and the dot, and has to look in done columns as well.
  const std::string base = "# Board\n\n## Todo\n- [ ] Existing\n\n## Done\n- [x] Ship it.\n";
  const std::string long_text(300, 'a');
  const std::vector<Case> cases = {
      {"spaces collapsed", base, "", "  Plan   the\tlaunch  ", "", "Todo"},
      {"repeated markers dropped", base, "", " - [ ] - [ ]Plan", "", "Todo"},
      {"300 characters cut to 200", base, "", long_text, "", "Todo"},
      {"a done first column", "## Done\n- [x] old\n## Next\n", "", "Plan", "", "Next"},
      {"the same task done already", base, "", "ship  IT", "task_exists", ""},
      {"a cwd in a subfolder", base, "sub/deeper", "Plan", "", "Todo"},
      {"nothing left after cleaning", base, "", "- [ ]  ", "empty_task", ""},
      {"only done columns", "## Done\n", "", "Plan", "no_open_column", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The board is written anew for each case, so a task added by one cannot count as a duplicate
    // in the next.
    Harness::write(proj_ / "TASKS.md", c.board);
    // The folder is created because a working directory that does not exist is refused. With an
    // empty cwd_rel the joined path is the project's own with a trailing separator, and that has
    // to work too.
    stdfs::create_directories(proj_ / c.cwd_rel);
    auto r = h_.call("session_task_add", {{"cwd", (proj_ / c.cwd_rel).string()}, {"text", c.text}});
    if (!c.error.empty()) {
      EXPECT_EQ(r.error, c.error);
      // A refused add must leave the board exactly as it was, not merely without the new task.
      EXPECT_EQ(Harness::read(proj_ / "TASKS.md"), c.board);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["column"], c.column);
    const std::string line = r.value["line"];
    EXPECT_TRUE(line.starts_with("- [ ] ") && !line.starts_with("- [ ] -")) << line;
    EXPECT_EQ(line.find("  "), std::string::npos);
    // The marker "- [ ] " is 6 characters and the text is cut to 200, which gives 206. The long
    // case uses plain ASCII, so bytes and characters agree.
    EXPECT_LE(line.size(), 206u);
    const std::string board = Harness::read(proj_ / "TASKS.md");
    EXPECT_NE(board.find(line + "\n"), std::string::npos);
  }
}

TEST_F(SessionContext, SessionTaskBoardsOutsideTheProject) {
  TempDir outside;
  // The outside folder is a complete project with a board of its own, so a refusal there can only
  // come from where it lies, not from a missing file.
  Harness::write(outside.path() / "_project.md", "---\nstatus: active\n---\n");
  Harness::write(outside.path() / "TASKS.md", "## Todo\n");
  stdfs::create_directory_symlink(outside.path(), ws_ / "Linked");
  Harness::write(ws_ / "Beta" / "_project.md", "---\nstatus: active\n---\n");
  stdfs::create_symlink(outside.path() / "TASKS.md", ws_ / "Beta" / "TASKS.md");
  Harness::write(ws_ / "Loose" / "x.md", "");
  // Gamma is a proper project inside the workspace without a board. It must give its own error,
  // which separates "no board here" from "not in a project".
  Harness::write(ws_ / "Gamma" / "_project.md", "---\nstatus: active\n---\n");
  struct Case {
    stdfs::path cwd;
    std::string error;
  } cases[] = {
      {outside.path(), "session_outside_project"},
      {ws_ / "Linked", "session_outside_project"},     // a link in the workspace leading out
      {ws_ / "Beta", "session_outside_project"},       // its board a link leading out
      {ws_ / "Alpha" / ".." / "Beta", "session_outside_project"},
      {ws_ / "Loose", "session_outside_project"},      // in no project
      {ws_ / "Alpha" / "missing", "session_outside_project"},
      {ws_ / "Gamma", "no_tasks_file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h_.fail("session_task_add", {{"cwd", c.cwd.string()}, {"text", "Plan"}}), c.error) << c.cwd;
    // Undo has to pass the same checks as add, with the same error for each folder; otherwise a
    // stored undo could reach a board that add would refuse.
    EXPECT_EQ(h_.fail("session_task_undo", {{"cwd", c.cwd.string()}, {"column", "Todo"}, {"line", "- [ ] Plan"}}), c.error);
  }
  // The board behind the links is unchanged, and the activity list is empty: refused commands
  // leave no entry in the history.
  EXPECT_EQ(Harness::read(outside.path() / "TASKS.md"), "## Todo\n");
  EXPECT_TRUE(h_.ok("activity_list").empty());
}

TEST_F(SessionContext, SessionTaskUndoAndHistory) {
  // The text has no newline at its end and a note after the last column. Both are there so that
  // the comparison after the undo can catch any tidying of parts the command should not touch.
  const std::string board = "# Board\n\n## Todo\n- [ ] Existing\n\n## Done\n- [x] Old\n\nNotes stay.";
  Harness::write(proj_ / "TASKS.md", board);
  auto added = h_.ok("session_task_add", {{"cwd", proj_.string()}, {"text", "Plan launch"}});
  EXPECT_EQ(added, ordered_json::parse(R"({"column":"Todo","line":"- [ ] Plan launch"})"));
  const std::string after = Harness::read(proj_ / "TASKS.md");
  // The new line goes directly after the last task of the column, before the blank line, and
  // everything else keeps its bytes, including the missing final newline.
  EXPECT_EQ(after, "# Board\n\n## Todo\n- [ ] Existing\n- [ ] Plan launch\n\n## Done\n- [x] Old\n\nNotes stay.");

  auto list = h_.ok("activity_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "session_task");
  EXPECT_EQ(list[0]["title"], "Plan launch");
  EXPECT_EQ(list[0]["project"], "Alpha");
  EXPECT_EQ(list[0]["target"], (proj_ / "TASKS.md").string());
  EXPECT_EQ(list[0]["detail"], "Todo");
  EXPECT_EQ(list[0]["undo"]["cmd"], "session_task_undo");
  EXPECT_TRUE(h_.events_named("files-changed").empty());

  // The view sees the added task on the board.
  write("7a5c0000-0001", Transcript().todos(json::array({{{"content", "plan  Launch."}}})).text());
  EXPECT_EQ(task_texts(view("7a5c0000-0001")), std::vector<std::string>{"plan  Launch.+"});

  // Undo after the user edited the line: refused, the file untouched.
  const std::string edited = "# Board\n\n## Todo\n- [ ] Existing\n- [ ] Plan launch now\n\n## Done\n- [x] Old\n\nNotes stay.";
  Harness::write(proj_ / "TASKS.md", edited);
  // The arguments are taken from the history entry itself, not written by hand, so the test proves
  // that the stored descriptor is enough to run the undo. Dumping and parsing turns the ordered
  // JSON into the plain type the harness takes.
  const json undo_args = json::parse(list[0]["undo"]["args"].dump());
  // The edited line "- [ ] Plan launch now" still begins with the added one, so undo has to
  // compare whole lines: matching the beginning would delete the user's edit.
  EXPECT_EQ(h_.fail("session_task_undo", undo_args), "task_changed");
  EXPECT_EQ(Harness::read(proj_ / "TASKS.md"), edited);
  EXPECT_FALSE(h_.ok("activity_list")[0].contains("undone_at"));

  // History undoes the entry through its descriptor: byte for byte back.
  Harness::write(proj_ / "TASKS.md", after);
  // Two seconds pass between add and undo, so the undone_at of kNow + 2 checked below can only be
  // the time of the undo, not that of the add.
  clock_->advance_ms(2000);
  EXPECT_TRUE(h_.ok(list[0]["undo"]["cmd"].get<std::string>(), undo_args).is_null());
  EXPECT_EQ(Harness::read(proj_ / "TASKS.md"), board);
  EXPECT_EQ(h_.ok("activity_list")[0]["undone_at"], kNow + 2);
  // A second undo finds its line gone and is refused, so running the same entry twice cannot take
  // away anything more.
  EXPECT_EQ(h_.fail("session_task_undo", undo_args), "task_changed");
}

}  // namespace
}  // namespace qvx::session_context
