/*
 * Drives the watcher one pass at a time over a real folder tree and checks what comes out: source
 * changes given to a callback, versions stored in the history and files-changed events. A test
 * edits files, moves a fake clock forward and runs a pass, which is compared with the listing from
 * the pass before. The first pass only sets that listing without an event, so tests that expect
 * one run a pass before editing. The callback fills a job list under a mutex, and taking the jobs
 * empties it. The last test runs the background loop instead.
 */
#include "workspace/watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "workspace/history.h"
#include "support/harness.h"
#include "util/fs.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;

namespace {

// Files written by the tests get their times from the real clock, so the fake clock has to start
// from it as well.
int64_t real_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Turns a job into one comparable line, such as `changed Alpha sources/paper.pdf`, or `project
// Alpha` when there is no file. The names are indexed by the enum's value, so their order must
// follow the enum.
std::string show(const watcher::SourceChange& j) {
  const char* k[] = {"changed", "removed", "project"};
  std::string s = k[static_cast<int>(j.kind)];
  s += " " + j.project.filename().string();
  if (!j.file.empty()) s += " " + j.file.string();
  return s;
}

// Sets the time to a whole second, which lets two saves look equally old.
void set_mtime(const stdfs::path& p, int64_t unix_secs) {
  auto t = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_secs)));
  stdfs::last_write_time(p, t);
}

}  // namespace

// The clock runs 100 s ahead of the files' times, so a file is "recent" only
// where a test says so.
class WatcherTest : public ::testing::Test {
 protected:
  explicit WatcherTest(int64_t clock_ahead = 100)
      : clock(std::make_shared<FakeClock>(real_now() + clock_ahead)), h(clock), w(h.app(), [this](watcher::SourceChange c) {
          std::lock_guard<std::mutex> l(mu);
          jobs.push_back(show(c));
          workspaces.push_back(c.workspace);
        }) {
    ws = h.make_workspace();
    alpha = h.make_project(ws, "Alpha");
    Harness::write(alpha / "notes" / "n.md", "note");
    Harness::write(alpha / "sources" / "paper.pdf", "%PDF");
    Harness::write(alpha / "sources" / "raw.bin", "not indexable");
    Harness::write(ws / "CLAUDE.md", "instructions");
  }
  // Empties the list as it returns it, so a later check does not see earlier jobs again.
  std::vector<std::string> take_jobs() {
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(jobs, {});
  }
  size_t versions(const stdfs::path& p) { return history::list(ws, p).size(); }
  size_t changed_events() { return h.events_named("files-changed").size(); }
  // A gtest ASSERT returns from the function it stands in, so this helper has to return void, and
  // a failure here does not stop the calling test.
  void pass() {
    clock->advance_ms(1500);
    ASSERT_TRUE(w.run_pass());
  }

  // Members are built in the order declared here: the harness needs the clock, and the watcher
  // needs the harness's app.
  std::shared_ptr<FakeClock> clock;
  Harness h;
  watcher::Watcher w;
  stdfs::path ws, alpha;
  std::mutex mu;
  std::vector<std::string> jobs;
  std::vector<stdfs::path> workspaces;
};

TEST_F(WatcherTest, FirstPassOffersEverythingButStaysQuiet) {
  pass();
  EXPECT_EQ(changed_events(), 0u);
  // The file job comes first and a single project job follows. raw.bin gives no job although it
  // lies in the sources folder.
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"changed Alpha sources/paper.pdf", "project Alpha"}));
  EXPECT_EQ(workspaces.front(), ws);
  EXPECT_EQ(versions(alpha / "notes" / "n.md"), 1u);
  EXPECT_EQ(versions(alpha / "_project.md"), 1u);
  // CLAUDE.md is left out by name, not for lying in the root: the loop test below expects a
  // version of a.md in the same place.
  EXPECT_EQ(versions(ws / "CLAUDE.md"), 0u);
  EXPECT_EQ(versions(alpha / "sources" / "raw.bin"), 0u);  // not a document
  EXPECT_TRUE(w.files().count("Alpha/sources/paper.pdf"));
  EXPECT_FALSE(w.first_pass());

  // Nothing changed: nothing sent, nothing stored, no event.
  pass();
  EXPECT_TRUE(take_jobs().empty());
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_EQ(versions(alpha / "notes" / "n.md"), 1u);
}

TEST_F(WatcherTest, AnEditStoresAVersionAndTellsThePagesOnce) {
  pass();
  take_jobs();
  Harness::write(alpha / "notes" / "n.md", "note, longer");
  Harness::write(ws / "CLAUDE.md", "instructions, changed");
  pass();
  EXPECT_EQ(changed_events(), 1u);
  auto v = history::list(ws, alpha / "notes" / "n.md");
  ASSERT_EQ(v.size(), 2u);
  // Versions are listed newest first, so entry 0 is the edit and entry 1 the one from the first
  // pass.
  EXPECT_EQ(v[0].source, "edited");
  EXPECT_EQ(versions(ws / "CLAUDE.md"), 0u);
  EXPECT_TRUE(take_jobs().empty());  // not a source file
  // A further pass without edits must not repeat the event.
  pass();
  EXPECT_EQ(changed_events(), 1u);
}

// The pages are told which files came, changed and went, so they reload
// only what those touch; too many to list tells them to reload everything.
TEST_F(WatcherTest, TheEventNamesTheFilesAPassSaw) {
  pass();
  Harness::write(alpha / "notes" / "n.md", "note, longer");
  Harness::write(alpha / "TASKS.md", "# Tasks\n");
  // raw.bin has no history and no index job, yet its removal is still reported to the pages.
  stdfs::remove(alpha / "sources" / "raw.bin");
  pass();
  auto events = h.events_named("files-changed");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].payload.has_value());
  EXPECT_EQ(*events[0].payload, (json{{"added", {"Alpha/TASKS.md"}},
                                      {"changed", {"Alpha/notes/n.md"}},
                                      {"removed", {"Alpha/sources/raw.bin"}}}));

  // The loop includes the limit itself, so it adds one file more than can be listed and the event
  // comes without a payload.
  for (size_t i = 0; i <= watcher::kMaxListedChanges; ++i) Harness::write(ws / "bulk" / (std::to_string(i) + ".txt"), "x");
  pass();
  events = h.events_named("files-changed");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[1].payload.has_value());
}

TEST_F(WatcherTest, SourceFilesBecomeIndexJobs) {
  pass();
  take_jobs();
  // Subfolders of sources count, and the extension is matched whatever its letter case.
  Harness::write(alpha / "sources" / "deep" / "Scan.PNG", "img");
  Harness::write(ws / "loose" / "sources" / "x.pdf", "no project encloses this");
  Harness::write(alpha / "notes" / "sources.md", "not in a sources folder");
  pass();
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"changed Alpha sources/deep/Scan.PNG", "project Alpha"}));
  // Three new files in one pass give one event.
  EXPECT_EQ(changed_events(), 1u);

  stdfs::remove(alpha / "sources" / "paper.pdf");
  stdfs::remove(ws / "loose" / "sources" / "x.pdf");
  pass();
  // The loose file was removed too, but with no project around it there is no job for it.
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"removed Alpha sources/paper.pdf", "project Alpha"}));
  EXPECT_EQ(changed_events(), 2u);  // a removal alone is a change
  EXPECT_FALSE(w.files().count("Alpha/sources/paper.pdf"));

  // A nested project is the nearest enclosing one.
  Harness::write(alpha / "sub" / "_project.md", "---\nstatus: active\n---\n");
  Harness::write(alpha / "sub" / "sources" / "a.txt", "t");
  pass();
  // The file also lies under Alpha, but just the nearer project is told, with the path relative to
  // it.
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"changed sub sources/a.txt", "project sub"}));
}

TEST_F(WatcherTest, HiddenArchivedAndDependencyFoldersAreNotWatched) {
  pass();
  take_jobs();
  // The skipped names apply at any depth, inside a project or not, and a leading dot hides single
  // files as well as folders.
  for (const char* p : {"Alpha/node_modules/pkg/readme.md", "Alpha/sources/_archive/old.pdf", ".obsidian/notes.md",
                        "Alpha/.draft.md", "x/node_modules/y/sources/z.pdf"})
    Harness::write(ws / p, "hidden");
  pass();
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_TRUE(take_jobs().empty());
  EXPECT_EQ(versions(ws / "Alpha/node_modules/pkg/readme.md"), 0u);
  for (const auto& [rel, st] : w.files()) {
    EXPECT_EQ(rel.find("node_modules"), std::string::npos) << rel;
    EXPECT_EQ(rel.find("_archive"), std::string::npos) << rel;
    EXPECT_EQ(rel.find(".obsidian"), std::string::npos) << rel;
    EXPECT_EQ(rel.find(".quorvance"), std::string::npos) << rel;  // the history itself
  }
  // A file named _archive is an ordinary file.
  Harness::write(alpha / "_archive", "a file");
  pass();
  EXPECT_TRUE(w.files().count("Alpha/_archive"));
}

TEST_F(WatcherTest, AMissingWorkspaceSkipsPassesAndKeepsTheListing) {
  pass();
  take_jobs();
  // The size is kept to show that a vanished workspace is not taken for the removal of every file
  // in it.
  size_t before = w.files().size();
  stdfs::path away = ws.parent_path() / "ws-away";
  stdfs::rename(ws, away);
  clock->advance_ms(1500);
  EXPECT_FALSE(w.run_pass());
  EXPECT_EQ(w.files().size(), before);
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_TRUE(take_jobs().empty());

  Harness::write(away / "Alpha" / "notes" / "n.md", "edited while away");
  stdfs::rename(away, ws);
  pass();
  EXPECT_EQ(changed_events(), 1u);
  // The comparison is still with the listing from before the absence, so the edit made meanwhile
  // is found as one ordinary change.
  EXPECT_EQ(versions(alpha / "notes" / "n.md"), 2u);
  EXPECT_TRUE(take_jobs().empty());  // the sources did not change
}

TEST_F(WatcherTest, LinkLoopsEndAndLinkedFoldersAreFollowed) {
  stdfs::create_directory_symlink(alpha, alpha / "notes" / "loop");
  // This link leads to the workspace's parent, which contains the workspace again, while the one
  // above leads from notes back to Alpha. Following either without a check would never end.
  stdfs::create_directory_symlink("..", ws / "up");
  stdfs::path outside = h.root() / "shared";
  Harness::write(outside / "s.md", "shared");
  stdfs::create_directory_symlink(outside, ws / "shared");
  pass();
  EXPECT_TRUE(w.files().count("shared/s.md"));
  EXPECT_TRUE(w.files().count("Alpha/notes/n.md"));
  // The bound is loose on purpose; it fails if a loop lists the same files over and over.
  EXPECT_LT(w.files().size(), 20u);
}

TEST_F(WatcherTest, RenamingStartsANewHistory) {
  pass();
  take_jobs();
  stdfs::rename(alpha / "sources" / "paper.pdf", alpha / "sources" / "paper-v2.pdf");
  pass();
  auto jobs = take_jobs();
  // The order of the two file jobs is not fixed, so they are sorted, while the last element stays
  // out because the project job must come last.
  std::sort(jobs.begin(), jobs.end() - 1);
  EXPECT_EQ(jobs, (std::vector<std::string>{"changed Alpha sources/paper-v2.pdf", "removed Alpha sources/paper.pdf",
                                            "project Alpha"}));
  auto v = history::list(ws, alpha / "sources" / "paper-v2.pdf");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].source, "created");
  // The new name starts with a single `created` version and takes nothing over from the old path.
  EXPECT_EQ(versions(alpha / "sources" / "paper.pdf"), 1u);  // the old history stays
}

// The clock reads the files' own second: every file is recent.
class WatcherRecentTest : public WatcherTest {
 protected:
  WatcherRecentTest() : WatcherTest(0) {}
};

TEST_F(WatcherRecentTest, ASecondSaveWithinTheSameSecondIsStillStored) {
  stdfs::path n = alpha / "notes" / "n.md";
  // The passes are run directly here because the helper would move the clock on, and the file's
  // time has to equal the clock's.
  int64_t t = clock->now_unix();
  set_mtime(n, t);
  ASSERT_TRUE(w.run_pass());
  take_jobs();
  // With four bytes in both texts and the same time, size and time cannot reveal the edit; it is
  // found only by reading the content of a recent file.
  Harness::write(n, "NOTE");  // same size
  set_mtime(n, t);            // and the same second
  ASSERT_TRUE(w.run_pass());
  auto v = history::list(ws, n);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(*history::read_version(ws, n, v[0].id), "NOTE");
  // The version is stored, but the listing shows no difference, so no event is sent.
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_TRUE(take_jobs().empty());

  // Once the file is older than three seconds it is no longer read.
  clock->advance_ms(4000);
  // The file's time is now four seconds behind the clock, so an edit with the same size and time
  // goes unnoticed and the count stays at two.
  Harness::write(n, "nOTE");
  set_mtime(n, t);
  ASSERT_TRUE(w.run_pass());
  EXPECT_EQ(history::list(ws, n).size(), 2u);
}

TEST(WatcherLoop, RunsPassesAndStopsWithTheProgram) {
  auto clock = std::make_shared<FakeClock>(real_now() + 100);
  Harness h(clock);
  stdfs::path ws = h.make_workspace();
  Harness::write(ws / "a.md", "a");
  watcher::spawn_watcher(h.app(), nullptr);
  auto wait_for = [](const std::function<bool()>& cond) {
    // Polls for up to 500 times 10 ms, about five seconds, then checks the condition once more.
    for (int i = 0; i < 500 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
  };
  // Waiting for this version proves that the first pass has read the folder. If b.md were written
  // earlier, it could fall into that quiet pass and never cause an event.
  ASSERT_TRUE(wait_for([&] { return history::list(ws, ws / "a.md").size() == 1; }));
  Harness::write(ws / "b.md", "b");
  ASSERT_TRUE(wait_for([&] { return !h.events_named("files-changed").empty(); }));
  h.app().shutdown();  // returns once the loop has ended
}

}  // namespace qvx
