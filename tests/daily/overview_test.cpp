// The daily overview through its command, on a fixture workspace seen on
// 2025-03-10 at noon in Warsaw, signed in as Anna Nowak (id 7).
#include <gtest/gtest.h>
#include <time.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/identity.h"
#include "comments/comments.h"
#include "curation/proposals.h"
#include "curation/records.h"
#include "curation/state.h"
#include "daily/overview.h"
#include "support/env.h"
#include "support/harness.h"
#include "util/clock.h"
#include "workspace/projects.h"

namespace qvx::daily {
namespace {

namespace stdfs = std::filesystem;
using projects::md_count;
using testing::Harness;

// 11:00 in UTC, since Warsaw is one hour ahead on this date. The fixture's dates and ages are
// chosen around this moment, so moving it changes nearly all the expected lists.
constexpr int64_t kNow = 1'741'604'400;  // 2025-03-10 12:00 Europe/Warsaw
constexpr int64_t kDay = 86'400;

// The first column tests dates and the second tests assignees. A ticked box, a date in another
// order or a missing date keeps a task out of the lists, as does an open box under a finished
// column, whether its heading carries an emoji or is in Polish capitals. The four spellings of
// Anna's name and mail name match her; `@jan` and the bare `@@@` do not.
const char* kAlphaTasks =
    "## To do\n"
    "- [ ] Ten days away `due:2025-03-20`\n"
    "- [x] Done already `due:2025-03-10`\n"
    "- [ ] Write summary `due:2025-03-10`\n"
    "- [ ] In three days `due:2025-03-13`\n"
    "- [ ] Yesterday `due:2025-03-09`\n"
    "- [ ] In eight days `due:2025-03-18`\n"
    "- [ ] With time `due:2025-03-11T09:00`\n"
    "- [ ] Other order `due:10.03.2025`\n"
    "- [ ] No date\n"
    "## Assigned\n"
    "- [ ] For anna `@anna` `due:2025-03-12`\n"
    "- [ ] For nowak `@@Nowak` `due:2025-03-12`\n"
    "- [ ] For anna nowak `@Anna Nowak` `due:2025-03-12`\n"
    "- [ ] For anowak `@ANOWAK` `due:2025-03-12`\n"
    "- [ ] For jan `@jan` `due:2025-03-12`\n"
    "- [ ] Only ats `@@@` `due:2025-03-12`\n"
    "## \xE2\x9C\x85 Done\n"
    "- [ ] In the emoji done column `due:2025-03-10`\n"
    "## ZAKOŃCZONE\n"
    "- [ ] In the finished column `due:2025-03-10`\n";

comments::Comment comment(const std::string& id, int64_t author, const std::string& name, int64_t secs,
                          const std::string& rel, const std::string& status = "active",
                          const std::string& text = "Looks good") {
  comments::Comment c;
  c.id = id;
  c.author_id = author;
  c.author_name = name;
  c.text = text;
  c.status = status;
  c.created_at = secs * 1000 + 999;  // milliseconds: the seconds are rounded down
  c.updated_at = c.created_at;
  c.md_rel_path = rel;
  return c;
}

// Of the three suggestions just the last can show up under `since`: the first is decided below and
// the second is not a task_done. Its position, 2, becomes part of the item's key, so reordering
// the list changes the expected key.
curation::DigestProposal proposal(const std::string& id, uint64_t created) {
  curation::DigestProposal p;
  p.id = id;
  p.project = "alpha";
  p.date = curation::proposal_day(created);
  p.created_secs = created;
  for (const char* s : {"Fact one.", "Fact two."}) {
    curation::Fact f;
    f.statement = s;
    f.kind = "decision";
    p.reply.facts.push_back(f);
  }
  p.reply.status_suggestions = {
      {"task_done", "TASKS.md#Decided", "", "", "already decided"},
      {"file_status", "notes/plan.md", "draft", "review", "not a task"},
      {"task_done", "TASKS.md#Write summary", "", "", "the summary is in"},
  };
  // Suggestion decisions are keyed by position written as text.
  p.decisions.suggestions["0"] = "accepted";
  return p;
}

// A line per item: kind | title | date | day offset | overdue | ts | meta | title_msg key.
std::vector<std::string> lines(const ordered_json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    // Strings are taken bare because dump() would put quotes around them; numbers go through
    // dump(), and null becomes "-".
    auto opt = [](const ordered_json& v) { return v.is_null() ? std::string("-") : v.is_string() ? v.get<std::string>() : v.dump(); };
    // Shown relative to kNow, so half an hour ago reads -1800 instead of a full timestamp.
    std::string ts = i["ts"].is_null() ? "-" : std::to_string(i["ts"].get<int64_t>() - kNow);
    // An absent title_msg is left out of the item rather than set to null, so it must be tested
    // with contains() before it is read from a const object.
    out.push_back(i["kind"].get<std::string>() + " | " + i["title"].get<std::string>() + " | " + opt(i["date"]) +
                  " | " + opt(i["day_offset"]) + " | " + (i["overdue"].get<bool>() ? "late" : "ok") + " | " + ts +
                  " | " + opt(i["meta"]) + " | " + (i.contains("title_msg") ? i["title_msg"]["key"].get<std::string>() : "-"));
  }
  return out;
}

// Gives each test a fresh workspace at a fixed moment in a fixed time zone. Signing in is left to
// the tests, because the same files must give different lists to Anna and to a reader without an
// identity.
class DailyOverviewTest : public ::testing::Test {
 protected:
  // The harness is built from clock_, so clock_ must stay declared before h_: members are
  // initialised in declaration order, whatever this list says.
  DailyOverviewTest() : clock_(std::make_shared<FakeClock>(kNow)), h_(clock_) {}

  // The zone is set before a test runs the command, because "today" and the day offsets are local
  // dates. tzset makes the C library take up the changed TZ at once.
  void SetUp() override {
    tz_.set("TZ", "Europe/Warsaw");
    ::tzset();
    ws_ = h_.make_workspace();
    build_fixture();
  }
  void TearDown() override { ::tzset(); }

  // The three fields match different fixture entries: id 7 is the author of c-mine, the name
  // matches authors and assignees, and the part of the mail address before the @ matches
  // `@ANOWAK`.
  void sign_in() {
    auth::Identity id;
    id.id = 7;
    id.email = "anowak@example.com";
    id.name = "Anna Nowak";
    ASSERT_TRUE(auth::store_identity(h_.app(), id).ok());
  }

  // Builds four projects: alpha, shared and holding nearly all the cases; beta, done; Gamma, with
  // dates further ahead; and old, archived. Many entries exist to be left out, so each new file
  // here can change several expected lists and counts.
  void build_fixture() {
    const stdfs::path alpha = ws_ / "alpha";
    // The deadline is two days past and must show as overdue, while the passed milestone
    // disappears. Launch is written twice on purpose: both rows stay in the lists, but they share
    // one key. The milestone without a label gets a stock title.
    Harness::write(alpha / "_project.md",
                   "---\nstatus: active\nsharing: team\ndeadline: 2025-03-08\nmilestones:\n"
                   "  - 2025-03-12 - Launch\n  - 2025-03-12 - Launch\n  - 2025-03-11\n  - 2025-03-01 - Passed\n"
                   "---\n# Alpha\n");
    Harness::write(alpha / "TASKS.md", kAlphaTasks);
    // Anna's own document with no reviewer named, so it waits on anyone and has no request date.
    Harness::write(alpha / "deliverables" / "report.md", "---\nstatus: review\nauthor: Anna Nowak\n---\nText\n");
    // The author matches Anna in spite of the @ and the lower case. The item is dated by
    // review_requested, three days back, and names jan as the one being waited on.
    Harness::write(alpha / "notes" / "plan.md",
                   "---\nstatus: review\nauthor: \"@anna nowak\"\nreviewer: \"@jan\"\nreview_requested: 2025-03-07\n---\n");
    // Neither written by Anna nor sent to her, so it appears in no list when she is signed in.
    Harness::write(alpha / "sources" / "other.md", "---\nstatus: review\nauthor: Jan\nreviewer: Marek\n---\n");
    // The reviewer is given under `review_by` here, not `reviewer`, and the first name alone is
    // enough to make it Anna's.
    Harness::write(alpha / "brief.md",
                   "---\nstatus: review\nauthor: \"@jan\"\nreview_by: anna\nreview_requested: 2025-03-09\n---\n");
    Harness::write(alpha / "draft.md", "---\nstatus: draft\n---\n");
    // Asks for a review in its front matter, yet STATUS.md appears in no review list.
    Harness::write(alpha / "STATUS.md", "---\nstatus: review\n---\n");
    Harness::write(alpha / "loose.md", "status: review\n");  // no front matter

    // Stored with a blank before it and a line break after it, so the expected title shows
    // trimming as well as the cut to 90 letters.
    const std::string long_text(200, 'a');
    // Signed in, just c-new survives; each of the others differs in one point: own comment,
    // resolved, too old, blank document path, or a path leading out of the project. c-old lies
    // exactly on the 14-day limit once its milliseconds are dropped, which shows that an entry
    // must be newer than the limit, not equal to it.
    for (const auto& c : {comment("c-new", 3, "Jan", kNow - 1800, "brief.md", "active", " " + long_text + "\n"),
                          comment("c-mine", 7, "Anna Nowak", kNow - 1800, "brief.md"),
                          comment("c-resolved", 3, "Jan", kNow - 1800, "brief.md", "resolved"),
                          comment("c-old", 3, "Jan", kNow - 14 * kDay, "brief.md"),
                          comment("c-nodoc", 3, "Jan", kNow - 1800, "  "),
                          comment("c-escape", 3, "Jan", kNow - 1800, "../../outside.md")})
      Harness::write(alpha / "comments" / "brief__0000" / (c.id + ".json"), c.to_file_text());
    // Not valid JSON. The command must pass over it and still list the other comments in the
    // folder.
    Harness::write(alpha / "comments" / "brief__0000" / "broken.json", "{");

    Harness::write(alpha / "knowledge" / "f-jan.md",
                   "---\nauthor: Jan\nshared_at: " + std::to_string(kNow - 7200) + "\n---\nThe fact.\n");
    // Left out of `since` for Anna as her own, but still one of the team facts in `circles`.
    Harness::write(alpha / "knowledge" / "f-mine.md",
                   "---\nauthor: Anna Nowak\nshared_at: " + std::to_string(kNow - 7200) + "\n---\nMine.\n");
    // One day past the 14-day limit, so it is not news, but the team fact count has no age limit
    // and includes it.
    Harness::write(alpha / "knowledge" / "f-old.md",
                   "---\nauthor: Jan\nshared_at: " + std::to_string(kNow - 15 * kDay) + "\n---\nOld.\n");
    // Private facts live in a hidden folder of the project and are counted apart from the team's.
    Harness::write(alpha / ".quorvance" / "knowledge" / "p1.md", "---\nvisibility: private\n---\nPrivate.\n");

    // The same late deadline as alpha's, but a finished project puts nothing in `now`. It still
    // counts among the projects in `circles`.
    Harness::write(ws_ / "beta" / "_project.md", "---\nstatus: done\ndeadline: 2025-03-08\n---\n");
    // Its nearest date, the milestone 10 days ahead, is past the week and becomes `beyond`. The
    // deadline is 30 days ahead and the last milestone 121, and neither is shown.
    Harness::write(ws_ / "Gamma" / "_project.md",
                   "---\nstatus: active\ndeadline: 2025-04-09\nmilestones:\n  - 2025-03-20 - Ten days\n"
                   "  - 2025-07-09 - Too far\n---\n");
    // Archived, so `circles` counts three projects and not four.
    Harness::write(ws_ / "old" / "_project.md", "---\nstatus: archived\n---\n");

    ASSERT_TRUE(curation::save(curation::pending_dir(ws_) / "alpha-recent.json", proposal("alpha-recent", kNow - 3600)).ok());
    // Same content as the recent proposal but 20 days old, so its open task_done suggestion stays
    // out of `since`.
    ASSERT_TRUE(curation::save(curation::pending_dir(ws_) / "alpha-old.json", proposal("alpha-old", kNow - 20 * kDay)).ok());
  }

  std::shared_ptr<FakeClock> clock_;
  Harness h_;
  testing::ScopedEnv tz_;
  stdfs::path ws_;
};

TEST_F(DailyOverviewTest, GoldenSignedIn) {
  sign_in();
  const ordered_json o = h_.ok("daily_overview", json::object());
  std::vector<std::string> keys;
  // The order of the keys is part of the check, which is why the result is held in an
  // ordered_json.
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"today", "me", "now", "waiting_on", "week", "beyond", "since",
                                            "shareable_facts", "shareable_projects", "circles"}));
  EXPECT_EQ(o["today"], "2025-03-10");
  EXPECT_EQ(o["me"], "Anna Nowak");

  // Reaches two days ahead: "For anna" at +2 is in, "In three days" is not. Tasks keep the order
  // of TASKS.md, so "Write summary" comes before the overdue "Yesterday"; milestones, the deadline
  // and reviews follow. A review asked for yesterday has offset -1 but is not late, because its
  // date is the day of the request.
  EXPECT_EQ(lines(o["now"]), (std::vector<std::string>{
      "due | Write summary | 2025-03-10 | 0 | ok | - | - | -",
      "due | Yesterday | 2025-03-09 | -1 | late | - | - | -",
      "due | With time | 2025-03-11 | 1 | ok | - | - | -",
      "due | For anna | 2025-03-12 | 2 | ok | - | - | -",
      "due | For nowak | 2025-03-12 | 2 | ok | - | - | -",
      "due | For anna nowak | 2025-03-12 | 2 | ok | - | - | -",
      "due | For anowak | 2025-03-12 | 2 | ok | - | - | -",
      "due | Kamień milowy: Launch | 2025-03-12 | 2 | ok | - | - | day.milestone",
      "due | Kamień milowy: Launch | 2025-03-12 | 2 | ok | - | - | day.milestone",
      "due | Kamień milowy: Kamień milowy | 2025-03-11 | 1 | ok | - | - | day.unnamedMilestone",
      "due | Termin projektu alpha | 2025-03-08 | -2 | late | - | - | day.deadline",
      "review | Uwagi do brief.md | 2025-03-09 | -1 | ok | - | prosi jan | day.reviewForMe",
  }));
  // Sorted by date and then by title, so "For anna nowak" precedes "For nowak", unlike in `now`.
  // Overdue entries are absent. The task at +3 is in and the one at +8 is not.
  EXPECT_EQ(lines(o["week"]), (std::vector<std::string>{
      "due | Write summary | 2025-03-10 | 0 | ok | - | - | -",
      "milestone | Kamień milowy | 2025-03-11 | 1 | ok | - | - | day.unnamedMilestone",
      "due | With time | 2025-03-11 | 1 | ok | - | - | -",
      "due | For anna | 2025-03-12 | 2 | ok | - | - | -",
      "due | For anna nowak | 2025-03-12 | 2 | ok | - | - | -",
      "due | For anowak | 2025-03-12 | 2 | ok | - | - | -",
      "due | For nowak | 2025-03-12 | 2 | ok | - | - | -",
      "milestone | Launch | 2025-03-12 | 2 | ok | - | - | -",
      "milestone | Launch | 2025-03-12 | 2 | ok | - | - | -",
      "due | In three days | 2025-03-13 | 3 | ok | - | - | -",
  }));
  EXPECT_EQ(lines(o["waiting_on"]), (std::vector<std::string>{
      "review | Czekasz na uwagi do report.md | - | - | ok | - | - | day.waitingOnAnyone",
      "review | jan · uwagi do plan.md | 2025-03-07 | -3 | ok | - | - | day.waitingOn",
  }));
  // `beyond` is one object or null, not a list, so it is wrapped in an array to go through
  // lines().
  EXPECT_EQ(lines(ordered_json::array({o["beyond"]})),
            (std::vector<std::string>{"milestone | Ten days | 2025-03-20 | 10 | ok | - | - | -"}));
  // Newest first across the three kinds: 1800, 3600 and 7200 seconds ago.
  EXPECT_EQ(lines(o["since"]), (std::vector<std::string>{
      "comment | Jan: " + std::string(90, 'a') + "… | - | - | ok | -1800 | brief.md | -",
      "task_done | Agent proponuje odhaczenie: TASKS.md#Write summary | - | - | ok | -3600 | the summary is in | day.taskDoneProposal",
      "fact | Jan: The fact. | - | - | ok | -7200 | nowe w wiedzy projektu | -",
  }));
  EXPECT_EQ(o["shareable_facts"], 2);
  EXPECT_EQ(o["shareable_projects"], ordered_json::array({"alpha"}));
  EXPECT_EQ(o["circles"].dump(), R"({"projects":3,"shared_projects":1,"private_facts":1,"team_facts":3})");

  // The worked key example: alpha, "due", "Write summary|2025-03-10|To do|2"
  // (b3sum of those bytes joined by U+001F begins f359dd812350).
  EXPECT_EQ(o["now"][0]["key"], "f359dd812350");
  EXPECT_EQ(o["week"][0]["key"], "f359dd812350");
  EXPECT_EQ(item_key("alpha", "due", "Write summary|2025-03-10|To do|2"), "f359dd812350");
  // A milestone's now copy keeps the milestone's key.
  EXPECT_EQ(o["now"][7]["key"], o["week"][7]["key"]);
  // The hashed text holds the bare label and the kind "milestone", although the copy in `now` has
  // kind "due" and a longer title.
  EXPECT_EQ(o["now"][7]["key"], item_key("alpha", "milestone", "Launch|2025-03-12"));

  // Whole items, key order and nulls included.
  const std::string pmd = (ws_ / "alpha" / "_project.md").string();
  // Here too the key is built from "deadline" and a title without the project name, not from the
  // kind and title shown.
  EXPECT_EQ(o["now"][10].dump(),
            R"({"key":")" + item_key("alpha", "deadline", "Termin projektu|2025-03-08") +
                R"(","kind":"due","title":"Termin projektu alpha","project":"alpha","project_path":")" + pmd +
                R"(","target_kind":"project","target_path":")" + pmd +
                R"(","task_text":null,"date":"2025-03-08","ts":null,"day_offset":-2,"overdue":true,"meta":null,)"
                R"("title_msg":{"key":"day.deadline","args":{"project":"alpha"}}})");
  const ordered_json& review = o["now"][11];
  EXPECT_EQ(review["key"], item_key("alpha", "review", "brief.md"));
  EXPECT_EQ(review["target_path"], (ws_ / "alpha" / "brief.md").string());
  EXPECT_EQ(review["meta_msg"].dump(), R"({"key":"day.reviewAsks","args":{"who":"jan"}})");
  EXPECT_EQ(o["waiting_on"][1]["title_msg"].dump(),
            R"({"key":"day.waitingOn","args":{"name":"plan.md","who":"jan"}})");
  // The title is somebody's own words, so there is no message key to translate it by.
  const ordered_json& c = o["since"][0];
  EXPECT_EQ(c["key"], item_key("alpha", "comment", "c-new"));
  EXPECT_EQ(c["ts"], kNow - 1800);
  EXPECT_EQ(c["target_path"], (ws_ / "alpha" / "brief.md").string());
  EXPECT_FALSE(c.contains("title_msg"));
  const ordered_json& t = o["since"][1];
  // The proposal id and the position keep two suggestions about the same task apart.
  EXPECT_EQ(t["key"], item_key("alpha", "task_done", "alpha-recent|2|TASKS.md#Write summary"));
  EXPECT_EQ(t["target_kind"], "inbox");
  // The target is the inbox itself, so there is no file to open; project_path still says where the
  // suggestion belongs.
  EXPECT_EQ(t["target_path"], "");
  EXPECT_EQ(t["project_path"], pmd);
  EXPECT_EQ(o["since"][2]["key"], item_key("alpha", "fact", "f-jan.md"));
  EXPECT_EQ(o["now"][0]["task_text"], "Write summary");

  // The tray's two numbers: the now list's distinct keys (the doubled
  // milestone counts once) and the overdue ones among them.
  EXPECT_EQ(day_counts(h_.app(), ws_), (std::pair<uint64_t, uint64_t>{11, 2}));
}

TEST_F(DailyOverviewTest, NotSignedInKeepsOnlyUnassignedTasksAndEveryComment) {
  const ordered_json o = h_.ok("daily_overview", json::object());
  EXPECT_TRUE(o["me"].is_null());
  std::vector<std::string> titles;
  // Milestones and deadlines are also of kind "due" in this list; a task is told apart by its
  // task_text.
  for (const auto& i : o["now"])
    if (i["kind"] == "due" && !i["task_text"].is_null()) titles.push_back(i["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Write summary", "Yesterday", "With time"}));
  // Nobody is the author, so every document asking for a review without a
  // reviewer is for the reader, and nothing waits on them.
  EXPECT_TRUE(o["waiting_on"].empty());
  // With no identity nothing can be recognised as the reader's own, so c-mine and f-mine join the
  // three entries Anna sees.
  std::vector<std::string> since;
  for (const auto& i : o["since"]) since.push_back(i["key"]);
  EXPECT_EQ(since.size(), 5u);  // c-new, c-mine, task_done, f-jan, f-mine
  // One less than the rows, because the doubled Launch milestone has a single key.
  EXPECT_EQ(day_counts(h_.app(), ws_).first, o["now"].size() - 1);
}

TEST_F(DailyOverviewTest, SinceIsClampedToFourteenDays) {
  sign_in();
  // Runs the command anew for each argument and keeps the kinds, which are enough to tell which
  // entries passed the limit.
  auto since_kinds = [&](json args) {
    std::vector<std::string> out;
    const ordered_json o = h_.ok("daily_overview", args);
    for (const auto& i : o["since"]) out.push_back(i["kind"]);
    return out;
  };
  // A zero, a null, a missing value and a date 30 days back must all end at the 14-day limit. A
  // wider window would let in f-old and add a second "fact".
  const std::vector<std::string> all = {"comment", "task_done", "fact"};
  EXPECT_EQ(since_kinds(json::object()), all);
  EXPECT_EQ(since_kinds({{"sinceSecs", 0}}), all);
  EXPECT_EQ(since_kinds({{"sinceSecs", nullptr}}), all);
  EXPECT_EQ(since_kinds({{"sinceSecs", kNow - 30 * kDay}}), all);  // older than 14 days: clamped
  // A recent since is used as given; task-done suggestions ignore it.
  EXPECT_EQ(since_kinds({{"sinceSecs", kNow - 3600}}), (std::vector<std::string>{"comment", "task_done"}));
  // The comment is 1800 seconds old and falls out with a limit of 60; the suggestion stays.
  EXPECT_EQ(since_kinds({{"sinceSecs", kNow - 60}}), (std::vector<std::string>{"task_done"}));
  EXPECT_EQ(h_.fail("daily_overview", {{"sinceSecs", "x"}}),
            "invalid args `sinceSecs` for command `daily_overview`: invalid type: string \"x\", expected i64");
}

TEST(DailyOverviewEmpty, WithoutAWorkspaceFolder) {
  Harness h;
  // The root is configured but the folder does not exist. The command succeeds with its full set
  // of keys, empty or zero, and even `today` is blank.
  ASSERT_TRUE(h.update_config([&](AppConfig& c) { c.workspace_root = h.root() / "missing"; }).ok());
  EXPECT_EQ(h.ok("daily_overview", json::object()).dump(),
            R"({"today":"","me":null,"now":[],"waiting_on":[],"week":[],"beyond":null,"since":[],)"
            R"("shareable_facts":0,"shareable_projects":[],)"
            R"("circles":{"projects":0,"shared_projects":0,"private_facts":0,"team_facts":0}})");
}

TEST(DailyHelpers, TruncateNamesAndCounts) {
  struct Case {
    std::string in, out;
  };
  const std::string ninety(90, 'x');
  // The limit is 90 characters before the ellipsis, counted after trimming and joining lines. In
  // the last case the text has 92: the cut keeps 89 letters and the blank, the blank goes, and the
  // ellipsis follows the letters.
  const Case cases[] = {
      {"  short\nline  ", "short line"},
      {ninety, ninety},
      {ninety + "y", ninety + "…"},
      {std::string(89, 'x') + " yz", std::string(89, 'x') + "…"},  // trailing blank of the cut dropped
  };
  for (const auto& c : cases) EXPECT_EQ(truncate(c.in), c.out) << c.in;
  // Characters, not bytes: 91 two-byte letters become 90 and "…".
  std::string polish;
  // 182 bytes for 91 letters; a limit in bytes would cut after 45.
  for (int i = 0; i < 91; ++i) polish += "ż";
  std::string want;
  for (int i = 0; i < 90; ++i) want += "ż";
  EXPECT_EQ(truncate(polish), want + "…");

  // Lower-cased names in a fixed order: the full name with its double blank kept, each word of it,
  // then the mail name before the @.
  EXPECT_EQ(my_names(std::string("Anna  Nowak"), "anowak@example.com"),
            (std::vector<std::string>{"anna  nowak", "anna", "nowak", "anowak"}));
  // Without the @ the full name, its one word and the mail name are the same, and duplicates are
  // dropped.
  EXPECT_EQ(my_names(std::string("@Jan"), "jan"), (std::vector<std::string>{"jan"}));

  testing::TempDir d;
  // Counts a.md and ab.md; the hidden file, the other suffix, the bare "md" and the folder made
  // below do not count.
  for (const char* n : {"a.md", "ab.md", ".x.md", "c.txt", "md"}) Harness::write(d.path() / n, "x");
  stdfs::create_directories(d.path() / "dir.md");
  EXPECT_EQ(md_count(d.path()), 2u);
  // A missing folder counts as zero and is not an error.
  EXPECT_EQ(md_count(d.path() / "missing"), 0u);
}

}  // namespace
}  // namespace qvx::daily
