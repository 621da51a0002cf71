/*
 * Exercises start-up from its single steps to the whole setup hook, on temporary workspaces. The
 * early tests put a recording function in place of the ingest sender and call project preparation,
 * the watcher's sink and the instruction-file update directly. The later ones run the hook with
 * replaced worker, watcher and probe, record the order of its steps, and wait for its background
 * work before looking at the results. The last one covers the model folder's environment variable.
 */
#include "startup.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;

// A direct child of the workspace counts as a project when it holds _project.md, even if archived
// or hidden. That gives 3 here: NoProject lacks the file, and Nested lies one level too deep.
TEST(Startup, PreparesEveryProjectFolderAndQueuesRebuilds) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  h.make_project(ws, "Alpha");
  h.make_project(ws, "Old", "archived");
  h.make_project(ws, ".hidden");
  Harness::write(ws / "NoProject" / "notes.md", "x");
  Harness::write(ws / "Alpha" / "Nested" / "_project.md", "---\nstatus: active\n---\n");
  std::vector<qvx_index::IngestJob> jobs;
  {
    // The sender is shared with other threads, so it is replaced under its own mutex.
    std::lock_guard<std::mutex> lock(h.app().state<qvx_index::IngestSender>().mu);
    h.app().state<qvx_index::IngestSender>().send = [&](qvx_index::IngestJob j) {
      jobs.push_back(std::move(j));
      return true;
    };
  }
  EXPECT_EQ(startup::prepare_projects(h.app()), 3u);
  // A set, so the order in which the folders are visited does not matter.
  std::set<std::string> rebuilt;
  for (const auto& j : jobs) {
    EXPECT_EQ(j.kind, qvx_index::IngestJob::Kind::Rebuild);
    EXPECT_EQ(j.workspace, ws);
    rebuilt.insert(j.project.filename().string());
  }
  EXPECT_EQ(rebuilt, (std::set<std::string>{"Alpha", "Old", ".hidden"}));
  for (const char* p : {"Alpha", "Old", ".hidden"})
    EXPECT_TRUE(stdfs::exists(ws / p / ".claude" / "settings.json")) << p;
  EXPECT_FALSE(stdfs::exists(ws / "NoProject" / ".claude"));
  EXPECT_FALSE(stdfs::exists(ws / "Alpha" / "Nested" / ".claude"));
}

// The watcher knows nothing of the index: its changes reach the worker as
// the job of the matching kind, with their paths, in order.
TEST(Startup, TheWatchersChangesReachTheIngestWorkerAsJobs) {
  Harness h;
  // The sink is made before any sender exists and must look the sender up at each call; otherwise
  // the one installed below would receive nothing.
  auto sink = startup::ingest_sink(h.app());
  sink({watcher::SourceChange::Kind::Changed, "/ws", "/ws/A", "sources/a.pdf"});  // no worker yet: dropped
  std::vector<qvx_index::IngestJob> jobs;
  {
    std::lock_guard<std::mutex> lock(h.app().state<qvx_index::IngestSender>().mu);
    h.app().state<qvx_index::IngestSender>().send = [&](qvx_index::IngestJob j) {
      jobs.push_back(std::move(j));
      return true;
    };
  }
  using Kind = watcher::SourceChange::Kind;
  using Job = qvx_index::IngestJob::Kind;
  const std::vector<std::pair<Kind, Job>> cases = {
      {Kind::Changed, Job::Upsert}, {Kind::Removed, Job::Delete}, {Kind::Project, Job::Map}};
  for (const auto& c : cases) sink({c.first, "/ws", "/ws/A", c.first == Kind::Project ? "" : "sources/b.pdf"});
  // Three, not four: the change sent before the sender was installed is not kept for later.
  ASSERT_EQ(jobs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(jobs[i].kind, cases[i].second) << i;
    EXPECT_EQ(jobs[i].workspace, "/ws");
    EXPECT_EQ(jobs[i].project, "/ws/A");
    EXPECT_EQ(jobs[i].file, cases[i].first == Kind::Project ? "" : "sources/b.pdf");
  }
}

// The harness configures no workspace unless make_workspace is called.
TEST(Startup, MissingWorkspaceQueuesNothingAndEmitsNothing) {
  Harness h;
  EXPECT_EQ(startup::prepare_projects(h.app()), 0u);
  startup::update_configs(h.app());
  EXPECT_TRUE(h.events_named("configs-updated").empty());
}

// A program that is stopping (its clock stopped) leaves the projects and
// instruction files for the next start instead of holding up its exit.
TEST(Startup, StoppedClockPreparesNothing) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  h.make_project(ws, "Alpha");
  // The managed header with version 1 marks a file the update would normally rewrite, so finding
  // it unchanged shows that the step was skipped.
  const std::string old = "---\nquorvance_managed: true\nquorvance_version: 1\n---\n# old\n";
  Harness::write(ws / "CLAUDE.md", old);
  size_t jobs = 0;
  {
    std::lock_guard<std::mutex> lock(h.app().state<qvx_index::IngestSender>().mu);
    h.app().state<qvx_index::IngestSender>().send = [&](qvx_index::IngestJob) {
      ++jobs;
      return true;
    };
  }
  // Stopped before the thread starts, so the thread sees a stopped clock from its first step.
  h.app().clock().stop();
  // Joining waits for the thread's end, so the checks below cannot pass merely because it has not
  // got far yet.
  startup::spawn_project_setup(h.app()).join();
  EXPECT_EQ(jobs, 0u);
  EXPECT_FALSE(stdfs::exists(ws / "Alpha" / ".claude"));
  EXPECT_EQ(Harness::read(ws / "CLAUDE.md"), old);
  EXPECT_TRUE(h.events_named("configs-updated").empty());
}

}  // namespace qvx

namespace qvx {

TEST(Startup, OutdatedInstructionFilesAreRewrittenOnceWithTheirCount) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  h.make_project(ws, "Alpha");
  const std::string old = "---\nquorvance_managed: true\nquorvance_version: 1\n---\n# old\n";
  Harness::write(ws / "CLAUDE.md", old);
  Harness::write(ws / "Alpha" / "CLAUDE.md", old);
  Harness::write(ws / "Alpha" / "AGENTS.md", "# the user's own file\n");
  startup::update_configs(h.app());
  auto ev = h.events_named("configs-updated");
  ASSERT_EQ(ev.size(), 1u);
  // Two files carry the old managed header, one in the workspace and one in Alpha. AGENTS.md has
  // no such header, so it is neither counted nor changed.
  EXPECT_EQ(*ev[0].payload, 2);
  EXPECT_NE(Harness::read(ws / "CLAUDE.md"), old);
  EXPECT_EQ(Harness::read(ws / "Alpha" / "AGENTS.md"), "# the user's own file\n");
  // Nothing outdated any more: no second event.
  startup::update_configs(h.app());
  EXPECT_EQ(h.events_named("configs-updated").size(), 1u);
}

}  // namespace qvx

#include <stdlib.h>

#include "platform/fakes.h"
#include "tray/tray.h"

namespace qvx {

namespace {

// Harness, fake desktop and records for a run of the setup hook. The hooks capture this object, so
// it must outlive the background work that the hook returns; the tests declare it first for that
// reason.
struct Started {
  Harness h;
  platform::FakeDesktop fake;
  Started() { h.app().set_desktop(fake.desktop()); }
  std::vector<std::string> steps;
  std::vector<qvx_index::IngestJob> jobs;
  // Guards jobs and probed, which are written from background threads.
  std::mutex mu;
  bool probed = false;

  // Replaces the outside parts of start-up: the worker becomes a sender that stores jobs, while
  // the watcher and the probe just note that they were started.
  startup::Hooks hooks() {
    startup::Hooks k;
    k.start_ingest_worker = [this](AppState&) -> qvx_index::JobSender {
      return [this](qvx_index::IngestJob j) {
        std::lock_guard<std::mutex> lock(mu);
        jobs.push_back(std::move(j));
        return true;
      };
    };
    k.spawn_watcher = [this](AppState&) { steps.push_back("watcher started"); };
    k.probe_portal = [this](AppState&) {
      std::lock_guard<std::mutex> lock(mu);
      probed = true;
    };
    k.trace = [this](const std::string& s) { steps.push_back(s); };
    return k;
  }
};

}  // namespace

TEST(SetupHook, OrderProjectsAndInstructionFiles) {
  Started s;
  const stdfs::path ws = s.h.make_workspace();
  s.h.make_project(ws, "Alpha");
  s.h.make_project(ws, "Old", "archived");
  s.h.make_project(ws, ".hidden");
  const std::string old = "---\nquorvance_managed: true\nquorvance_version: 1\n---\n# old\n";
  Harness::write(ws / "CLAUDE.md", old);
  Harness::write(ws / "Alpha" / "CLAUDE.md", old);

  ::testing::internal::CaptureStderr();
  auto bg = startup::run_setup_hook(s.h.app(), s.hooks());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(bg.ok()) << bg.error();

  // Shows that the tray and the window come before any background work, and that the sender is in
  // place before the watcher can report changes. "watcher" comes from the trace, "watcher started"
  // from the hook itself.
  EXPECT_EQ(s.steps, (std::vector<std::string>{"tray", "main", "ingest", "watcher", "watcher started", "rebuilds",
                                               "friction", "curation", "refresher", "probe"}));
  EXPECT_TRUE(s.fake.tray->exists("quorvance-main"));
  EXPECT_TRUE(s.fake.shell->visible("main"));
  EXPECT_NE(log.find("[app] Local-first start → multi-webview shell (dashboard.html)"), std::string::npos) << log;
  // The projects are prepared on a thread of the hook's; it ends by itself.
  bg.value()->finish_setup();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    EXPECT_EQ(s.jobs.size(), 3u);
    for (const auto& j : s.jobs) EXPECT_EQ(j.kind, qvx_index::IngestJob::Kind::Rebuild);
  }
  for (const char* p : {"Alpha", "Old", ".hidden"})
    EXPECT_TRUE(stdfs::exists(ws / p / ".claude" / "settings.json")) << p;
  // The periodic threads keep their (long) timings; stopping ends them now.
  bg.value()->stop();
  auto ev = s.h.events_named("configs-updated");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(*ev[0].payload, 2);
  // The probe runs on the async pool; draining it makes sure the probe has ended before the flag
  // is read.
  s.h.app().async_pool().drain();
  // Taken only after the drain: the probe locks the same mutex, so holding it while draining would
  // block both.
  std::lock_guard<std::mutex> lock(s.mu);
  EXPECT_TRUE(s.probed);
}

TEST(SetupHook, StopsWithoutTrayOrMainWindow) {
  {
    // A scope of its own, so this harness has restored the environment before the next one changes
    // it.
    Harness h;
    // A desktop without a tray: the harness's own, which has none.
    auto bg = startup::run_setup_hook(h.app(), {});
    EXPECT_FALSE(bg.ok());
  }
  Started s;
  s.fake.shell->fail_next_create("cannot open display");
  auto bg = startup::run_setup_hook(s.h.app(), s.hooks());
  ASSERT_FALSE(bg.ok());
  EXPECT_EQ(bg.error(), "cannot open display");
  // "main" is listed although it failed, so a step is traced before its outcome is known.
  EXPECT_EQ(s.steps, (std::vector<std::string>{"tray", "main"}));  // nothing started after it
}

TEST(SetupHook, ModelFolder) {
  Harness h;
  const stdfs::path res = h.root() / "resources";
  ::testing::internal::CaptureStderr();
  startup::set_model_dir(res);
  std::string log = ::testing::internal::GetCapturedStderr();
  // Holds whatever the caller's environment contains, because the harness clears this variable
  // first.
  EXPECT_EQ(::getenv("QVX_MODEL_DIR"), nullptr);
  EXPECT_NE(log.find("[app] model dir absent (" + (res / startup::kModelFolder).string() + ") → keyword-only RAG"),
            std::string::npos)
      << log;

  // An empty folder is enough: its existence decides, not its contents.
  stdfs::create_directories(res / startup::kModelFolder);
  ::testing::internal::CaptureStderr();
  startup::set_model_dir(res);
  log = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(::getenv("QVX_MODEL_DIR"), nullptr);
  EXPECT_EQ(std::string(::getenv("QVX_MODEL_DIR")), (res / startup::kModelFolder).string());
  EXPECT_NE(log.find("[app] QVX_MODEL_DIR = "), std::string::npos);
  ::unsetenv("QVX_MODEL_DIR");

  ::testing::internal::CaptureStderr();
  startup::set_model_dir(std::nullopt);  // no resource folder: silent
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::getenv("QVX_MODEL_DIR"), nullptr);
}

}  // namespace qvx
