/*
 * Checks finding sessions by folder, reading a transcript's last lines, and following a transcript
 * as it grows. Tests write JSONL files below the harness's home folder, start a tail for a view,
 * and compare the lines that arrive as events of that view. The later tail tests pass their own
 * options, which lets them tell change notifications from polling. Events pile up per view for the
 * life of a harness, so expected lists and counts include what came earlier.
 */
#include "agent/transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "agent/agent.h"
#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using namespace std::chrono_literals;

const std::string kTranscriptSid = "11111111-2222-3333-4444-555555555555";
const std::string kTranscriptSid2 = "aaaaaaaa-2222-3333-4444-555555555555";

// The stream is a temporary, so it is flushed and closed by the end of the statement and the bytes
// are in the file when this returns.
void append(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

// Call it after the last `append` to the file, since writing sets the modification time to now.
void set_age(const stdfs::path& p, std::chrono::seconds age) {
  stdfs::last_write_time(p, stdfs::file_time_type::clock::now() - age);
}

// Tests here go through the harness's commands, apart from a few direct calls into `agent`. Events
// are polled because a tail sends them from its own work, not within the command.
class Transcripts : public ::testing::Test {
 protected:
  stdfs::path projects() { return h_.home() / ".claude" / "projects"; }
  // The project folder's name is free: a session is looked up by its file name, and its folder is
  // read from the lines inside.
  stdfs::path transcript(const std::string& project, const std::string& sid) {
    return projects() / project / (sid + ".jsonl");
  }
  // Payloads of the tail events of one view, waiting until `n` arrived.
  std::vector<std::string> wait_events(const std::string& view, size_t n) {
    for (int i = 0; i < 1000; ++i) {  // up to 10 s on a loaded machine
      auto evs = lines_of(view);
      if (evs.size() >= n) return evs;
      std::this_thread::sleep_for(10ms);
    }
    return lines_of(view);
  }
  // Each event carries one transcript line as a JSON string.
  std::vector<std::string> lines_of(const std::string& view) {
    std::vector<std::string> out;
    for (auto& e : h_.events_named("agent-transcript:" + view)) out.push_back(e.payload->get<std::string>());
    return out;
  }
  Harness h_;
};

TEST_F(Transcripts, LastSessionIsTheNewestOfThatFolder) {
  auto ws = h_.make_workspace();
  auto alpha = h_.make_project(ws, "Alpha");
  const std::string rec = R"({"cwd":")" + alpha.string() + "\"}\n";
  // The broken first line shows that the search for a cwd goes on to later lines.
  append(transcript("p1", kTranscriptSid), "not json\n" + rec);
  append(transcript("p2", kTranscriptSid2), rec);
  // This file and the next would win by age, at zero and one second. One names another folder, and
  // the underscores keep the other from being a session id.
  append(transcript("p2", "cccccccc-0000"), R"({"cwd":"/elsewhere"})" "\n");
  append(transcript("p2", "not_a_session"), rec);
  set_age(transcript("p1", kTranscriptSid), 100s);
  set_age(transcript("p2", kTranscriptSid2), 200s);
  set_age(transcript("p2", "not_a_session"), 1s);
  // The folder spelled with a trailing separator is the same folder.
  EXPECT_EQ(h_.ok("last_session", {{"cwd", alpha.string() + "/"}}), kTranscriptSid);
  // Changes nothing but the age, from 200 to 10 seconds against the other's 100, so the answer has
  // to follow the modification time.
  set_age(transcript("p2", kTranscriptSid2), 10s);
  EXPECT_EQ(h_.ok("last_session", {{"cwd", alpha.string()}}), kTranscriptSid2);
  EXPECT_TRUE(h_.ok("last_session", {{"cwd", (ws / "none").string()}}).is_null());
}

TEST_F(Transcripts, LastLinesDropMarkedAndBrokenLines) {
  // Only a boolean true marks a line for dropping: the string "true" stays. A line has to be valid
  // JSON but not an object, so [5] stays too, and the carriage return is removed.
  append(transcript("p", kTranscriptSid),
         "{\"n\":1}\n"
         "{\"n\":2,\"isSidechain\":true}\n"
         "{\"n\":3,\"isMeta\":true}\n"
         "{\"n\":4,\"isMeta\":\"true\"}\r\n"
         "broken\n"
         "\n"
         "[5]\n");
  auto lines = h_.ok("transcript_last", {{"sessionId", kTranscriptSid}});
  EXPECT_EQ(lines.dump(), R"(["{\"n\":1}","{\"n\":4,\"isMeta\":\"true\"}","[5]"])");
  // A well-formed id without a transcript is an empty list, while a malformed one is an error.
  EXPECT_EQ(h_.ok("transcript_last", {{"sessionId", kTranscriptSid2}}).dump(), "[]");
  for (const char* bad : {"1111_2222-3333", "", "../projects", "-short"})
    EXPECT_EQ(h_.fail("transcript_last", {{"sessionId", bad}}), "bad_session_id") << bad;
}

TEST_F(Transcripts, LastLinesWindowDropsItsFirstLine) {
  // Lines of 64 bytes each: the 64 KiB window starts exactly at a line start
  // when the file is one line longer than the window.
  auto line = [](int i) {
    std::string s = "{\"i\":" + std::to_string(i) + ",\"p\":\"";
    // Pads the text to 61 bytes before the closing two and the line break. For i = 1 the head has
    // 12 bytes, so 63 - 12 - 2 = 49 x's follow and the line comes to 64.
    s += std::string(63 - s.size() - 2, 'x');
    return s + "\"}\n";
  };
  ASSERT_EQ(line(1).size(), 64u);
  std::string whole;
  for (int i = 0; i < 1024; ++i) whole += line(i);  // exactly 65,536 bytes
  append(transcript("p", kTranscriptSid), whole);
  auto all = h_.ok("transcript_last", {{"sessionId", kTranscriptSid}});
  ASSERT_EQ(all.size(), 1024u);
  EXPECT_EQ(all[0], line(0).substr(0, 63));
  append(transcript("p", kTranscriptSid), line(1024));
  auto last = h_.ok("transcript_last", {{"sessionId", kTranscriptSid}});
  ASSERT_EQ(last.size(), 1023u);
  EXPECT_EQ(last[0], line(2).substr(0, 63));
}

TEST_F(Transcripts, TailSendsWholeLinesOnceAndFollowsSubagents) {
  // The tail starts before its transcript exists, and must wait for it without failing or sending
  // anything.
  stdfs::create_directories(projects());
  h_.ok("transcript_tail", {{"id", "view1"}, {"sessionId", kTranscriptSid}});
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(lines_of("view1").empty());

  auto main = transcript("proj", kTranscriptSid);
  // Ends in the middle of a line. The fragment must be held back until its rest arrives, and the
  // empty line must not be sent.
  append(main, "{\"a\":1}\r\n\n{\"a\":2}\n{\"a\":");
  EXPECT_EQ(wait_events("view1", 2), (std::vector<std::string>{"{\"a\":1}", "{\"a\":2}"}));
  append(main, "3}\n");
  // The line completed in the main file arrives before the sub-agent file
  // exists: a poll that reads the main file just before this append and
  // the sub-agents' folder after the next one would otherwise send them in
  // the other order.
  ASSERT_EQ(wait_events("view1", 3).size(), 3u);
  // Lies one folder deeper than "subagents", so the search below it has to descend.
  auto sub = projects() / "proj" / kTranscriptSid / "subagents" / "deep" / "agent-x.jsonl";
  append(sub, "{\"sub\":true}\n");
  auto evs = wait_events("view1", 4);
  ASSERT_EQ(evs.size(), 4u);
  EXPECT_EQ(evs[2], "{\"a\":3}");
  EXPECT_EQ(evs[3], "{\"sub\":true}");

  // The same view and session again starts nothing new.
  h_.ok("transcript_tail", {{"id", "view1"}, {"sessionId", kTranscriptSid}});
  // A shortened file is read again from its start.
  std::ofstream(main, std::ios::binary | std::ios::trunc) << "{\"b\":1}\n";
  // The count goes from 4 to 5, so neither the repeated start nor the reread from the beginning
  // sent an old line again.
  evs = wait_events("view1", 5);
  ASSERT_EQ(evs.size(), 5u);
  EXPECT_EQ(evs[4], "{\"b\":1}");

  h_.ok("transcript_stop", {{"id", "view1"}});
  // Stopping a view that has no tail is accepted.
  h_.ok("transcript_stop", {{"id", "never-started"}});
  append(main, "{\"after\":1}\n");
  // Nothing can be awaited when no event is expected, so this gives a tail that failed to stop
  // time to send the line.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(lines_of("view1").size(), 5u);
}

TEST_F(Transcripts, AnotherSessionReplacesTheViewsTail) {
  append(transcript("p", kTranscriptSid), "{\"s\":1}\n");
  append(transcript("p", kTranscriptSid2), "{\"s\":2}\n");
  h_.ok("transcript_tail", {{"id", "v"}, {"sessionId", kTranscriptSid}});
  ASSERT_EQ(wait_events("v", 1).size(), 1u);
  h_.ok("transcript_tail", {{"id", "v"}, {"sessionId", kTranscriptSid2}});
  // Both lines are there because the view's events outlive the replaced tail; each tail
  // contributes one.
  EXPECT_EQ(wait_events("v", 2), (std::vector<std::string>{"{\"s\":1}", "{\"s\":2}"}));
  append(transcript("p", kTranscriptSid), "{\"s\":\"old\"}\n");
  std::this_thread::sleep_for(400ms);
  // A view has one tail at a time: writes to the first session no longer reach it.
  EXPECT_EQ(lines_of("v").size(), 2u);
  EXPECT_EQ(h_.fail("transcript_tail", {{"id", "v"}, {"sessionId", "../../x"}}), "bad_session_id");
  // The terminal side ends the tail of its view.
  agent::stop_tails_for(h_.app(), "v");
  // The entry must be gone as soon as the call returns, hence no polling here.
  std::lock_guard<std::mutex> lock(agent::transcripts(h_.app()).mu);
  EXPECT_TRUE(agent::transcripts(h_.app()).tails.empty());
}

TEST_F(Transcripts, DebugLogStaysInOurDataFolderWithoutScreens) {
  // What follows "screen:" may hold typed text, so the log keeps the label and only the number of
  // lines, here two.
  h_.ok("debug_log", {{"line", "DECISION screen:\nsecret password typed\n> 1. Yes"}});
  auto log = h_.app().folders().data / "qvx-transcript-debug.log";
  EXPECT_EQ(Harness::read(log), "DECISION screen: [2 screen lines omitted]\n");
  EXPECT_FALSE(stdfs::exists(h_.home() / ".claude" / "qvx-transcript-debug.log"));
  const std::string big(1000, 'z');
  // Each write adds at least 1000 bytes, so two more than the limit divided by 1000 are enough to
  // pass it and force a rotation.
  for (uint64_t i = 0; i < agent::kDebugLogMaxBytes / 1000 + 2; ++i) agent::dbg_log(h_.app(), big);
  // Allows for a last line that goes over the limit, and leaves room for what the log adds to each
  // line.
  EXPECT_LT(stdfs::file_size(log), agent::kDebugLogMaxBytes + 2000);
  EXPECT_TRUE(stdfs::exists(log.string() + ".1"));
}

TEST_F(Transcripts, RecentSessionsMatchWholeComponentsAndCanonicalForms) {
  auto w = h_.root() / "w";
  stdfs::create_directories(w / "p" / "sub");
  stdfs::create_directories(w / "pp");
  // A second spelling of the folder w/p, which matches only if links are resolved.
  stdfs::create_directory_symlink(w / "p", h_.root() / "via-link");
  const std::string s1 = "10000000-0000", s2 = "20000000-0000", s3 = "30000000-0000", s4 = "40000000-0000";
  append(transcript("a", s1), R"({"cwd":")" + (w / "p" / "sub").string() + "\"}\n");
  append(transcript("a", s2), R"({"cwd":")" + (w / "pp").string() + "\"}\n");
  append(transcript("b", s3), R"({"cwd":")" + (h_.root() / "via-link" / "sub").string() + "\"}\n");
  append(transcript("b", s4), R"({"cwd":")" + (w / "p").string() + "\"}\n");
  set_age(transcript("b", s4), 7200s);
  // s1 lies below w/p. s2 is in w/pp, which shares the letters but not the component. s3 gets
  // there through the link, and s4 is the folder itself but, at 7200 seconds, older than the hour
  // allowed.
  auto found = agent::recent_sessions_in(projects(), {w / "p"}, 3600s);
  std::set<std::string> ids;
  for (auto& s : found) ids.insert(s.session_id);
  EXPECT_EQ(ids, (std::set<std::string>{s1, s3}));
  for (auto& s : found)
    if (s.session_id == s3) {
      // The link is resolved for matching only; the session keeps the cwd as its transcript spells
      // it.
      EXPECT_EQ(s.cwd, (h_.root() / "via-link" / "sub").string());
    }
}

// Events of one view in a harness, waiting until `n` arrived (up to 10 s).
std::vector<std::string> view_lines(Harness& h, const std::string& view, size_t n = 0) {
  // On a timeout the lines seen so far are returned, so the caller's comparison fails and shows
  // them. With `n` left at 0 the first look is returned at once.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<std::string> out;
  for (;;) {
    out.clear();
    for (auto& e : h.events_named("agent-transcript:" + view)) out.push_back(e.payload->get<std::string>());
    if (out.size() >= n || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(10ms);
  }
}

// Calls the tail directly, because the tests below need to choose its options.
Status start_tail(Harness& h, const std::string& view, const std::string& sid, const agent::TailOptions& options) {
  return agent::transcript_tail(h.app(), agent::transcripts(h.app()), view, sid, options);
}

// An interval no test waits out: what arrives came by a change notification.
constexpr agent::TailOptions kChangesOnly{true, std::chrono::hours(1)};

// Runs the same sequence of file changes for each way of waiting, so that all of them must deliver
// the same lines.
TEST(TranscriptTailWaits, EveryLineOnceThroughAppearingRotatedAndTruncatedFiles) {
  struct Row {
    const char* name;
    agent::TailOptions options;
    bool projects_first;
  };
  // The middle row needs its short interval: with no folder to watch, an hour's interval would
  // outlast the test's wait.
  const Row rows[] = {
      {"change notifications", kChangesOnly, true},
      // Nothing to watch until the folder is made: the tail polls till then.
      {"notifications, projects folder made later", {true, 20ms}, false},
      {"polling only", {false, 20ms}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    const auto projects = h.home() / ".claude" / "projects";
    if (row.projects_first) stdfs::create_directories(projects);
    ASSERT_TRUE(start_tail(h, "v", kTranscriptSid, row.options).ok());
    std::vector<std::string> want;
    // Compares the whole list and not just the newest line, so a repeated or reordered line from
    // an earlier step fails here.
    auto expect_next = [&](const std::string& line) {
      want.push_back(line);
      EXPECT_EQ(view_lines(h, "v", want.size()), want);
    };

    // The project folder and the transcript appear after the start.
    const auto main = projects / "later" / (kTranscriptSid + ".jsonl");
    // The second line is left unfinished, so its later half must be joined to a fragment read in
    // an earlier pass.
    append(main, "{\"a\":1}\n{\"a\":");
    expect_next("{\"a\":1}");
    append(main, "2}\n");
    expect_next("{\"a\":2}");
    const auto sub = projects / "later" / kTranscriptSid / "subagents" / "deep" / "agent-x.jsonl";
    append(sub, "{\"sub\":1}\n");
    expect_next("{\"sub\":1}");
    append(sub, "{\"sub\":2}\n");
    expect_next("{\"sub\":2}");
    // Rotated: the old file moves aside and a new, shorter one takes its name.
    stdfs::rename(main, main.string() + ".1");
    // The new file has 8 bytes where the old had 16. A tail that kept its old position would miss
    // this line.
    append(main, "{\"r\":1}\n");
    expect_next("{\"r\":1}");
    append(main, "{\"r\":2}\n");
    expect_next("{\"r\":2}");
    // Here the same file is cut in place, from 16 bytes to 8, and has to be read from the start
    // again.
    std::ofstream(main, std::ios::binary | std::ios::trunc) << "{\"t\":1}\n";
    expect_next("{\"t\":1}");

    agent::transcript_stop(agent::transcripts(h.app()), "v");
    EXPECT_EQ(view_lines(h, "v"), want);  // nothing twice, nothing late
  }
}

TEST(TranscriptTailWaits, ATranscriptLargerThanOnePassArrivesWithoutAnotherChange) {
  // A pass reads at most 4 MiB; the rest must follow without a write.
  Harness h;
  std::string big;
  // A line has 94 bytes plus the digits of its number, which makes about 5.9 million bytes and so
  // more than one pass.
  const int n = 60'000;
  for (int i = 0; i < n; ++i) big += "{\"i\":" + std::to_string(i) + ",\"p\":\"" + std::string(80, 'x') + "\"}\n";
  ASSERT_GT(big.size(), 5u << 20);
  append(h.home() / ".claude" / "projects" / "p" / (kTranscriptSid + ".jsonl"), big);
  // Nothing is written after the start and the interval is an hour, so the second pass has to
  // follow from the first by itself.
  ASSERT_TRUE(start_tail(h, "v", kTranscriptSid, kChangesOnly).ok());
  auto lines = view_lines(h, "v", n);
  ASSERT_EQ(lines.size(), static_cast<size_t>(n));
  EXPECT_EQ(lines.back(), "{\"i\":" + std::to_string(n - 1) + ",\"p\":\"" + std::string(80, 'x') + "\"}");
  agent::transcript_stop(agent::transcripts(h.app()), "v");
}

TEST(TranscriptTailWaits, StopEndsEveryKindOfWaitPromptly) {
  // With an hour's interval in each row, a stop that merely waited for the next round could not
  // finish in time.
  struct Row {
    const char* name;
    agent::TailOptions options;
    bool transcript;  // false: no projects folder at all
  };
  const Row rows[] = {
      {"waiting for the transcript's changes", kChangesOnly, true},
      {"polling while nothing can be watched", kChangesOnly, false},
      {"polling only", {false, std::chrono::hours(1)}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    if (row.transcript) append(h.home() / ".claude" / "projects" / "p" / (kTranscriptSid + ".jsonl"), "{\"a\":1}\n");
    ASSERT_TRUE(start_tail(h, "v", kTranscriptSid, row.options).ok());
    if (row.transcript) {
      ASSERT_EQ(view_lines(h, "v", 1).size(), 1u);
    }
    std::this_thread::sleep_for(50ms);  // into the wait
    // Stopping on another thread lets the test time it; 10 seconds is generous for a loaded
    // machine yet far below the interval.
    auto stopped = std::async(std::launch::async, [&] { agent::transcript_stop(agent::transcripts(h.app()), "v"); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  }
}

TEST(TranscriptTailWaits, NotificationDescriptorsCloseWithTheirTails) {
  // Counts this process's open inotify descriptors by their link text under /proc/self/fd. The
  // error code matters because a descriptor may close between listing and reading; such an entry
  // is then simply not counted.
  auto open_inotify = [] {
    int n = 0;
    for (const auto& e : stdfs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (stdfs::read_symlink(e.path(), ec) == "anon_inode:inotify") ++n;
    }
    return n;
  };
  Harness h;
  const auto projects = h.home() / ".claude" / "projects";
  append(projects / "p" / (kTranscriptSid + ".jsonl"), "{\"a\":1}\n");
  append(projects / "p" / (kTranscriptSid2 + ".jsonl"), "{\"b\":1}\n");
  // Taken after the harness exists, so any descriptors it holds are part of the baseline.
  const int before = open_inotify();
  ASSERT_TRUE(start_tail(h, "v1", kTranscriptSid, {}).ok());
  ASSERT_TRUE(start_tail(h, "v2", kTranscriptSid2, {}).ok());
  ASSERT_TRUE(start_tail(h, "v1", kTranscriptSid, {}).ok());   // the same tail again
  ASSERT_TRUE(start_tail(h, "v2", kTranscriptSid, {}).ok());   // replaces v2's tail
  ASSERT_TRUE(start_tail(h, "v3", kTranscriptSid, {false}).ok());  // polls: no descriptor
  // v1 and v2 hold one each and v3 none. The repeated start must not open another, and the tail v2
  // had before must have closed its own.
  EXPECT_EQ(open_inotify(), before + 2);
  for (const char* v : {"v1", "v2", "v3"}) agent::transcript_stop(agent::transcripts(h.app()), v);
  // Read straight after the stops, so a stop has to return with the descriptor already closed.
  EXPECT_EQ(open_inotify(), before);
}

TEST(TranscriptLines, DrainAndReadAppended) {
  std::string buf = "a\r\n\nb\npart";
  std::vector<std::string> out;
  // Moves complete lines to `out`, without line ends and empty lines, and leaves the unfinished
  // rest in the buffer for the next call.
  agent::drain_lines(buf, out);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(buf, "part");

  testing::TempDir d;
  auto f = d.path() / "t.jsonl";
  append(f, "one\ntw");
  agent::TailCursor c;
  EXPECT_EQ(*agent::read_appended(f, c), std::vector<std::string>{"one"});
  // The offset counts the bytes read, including the unfinished "tw". That fragment stays with the
  // cursor, which is why the next read returns "two" and not "o".
  EXPECT_EQ(c.offset, 6u);
  append(f, "o\n");
  EXPECT_EQ(*agent::read_appended(f, c), std::vector<std::string>{"two"});
  EXPECT_TRUE(agent::read_appended(f, c)->empty());
  // A missing file is an error, unlike a file with nothing new, which succeeds with an empty list.
  EXPECT_FALSE(agent::read_appended(d.path() / "missing", c).ok());
}

}  // namespace
}  // namespace qvx
