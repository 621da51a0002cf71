#include "startup.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;

TEST(Startup, PreparesEveryProjectFolderAndQueuesRebuilds) {
  Harness h;
  stdfs::path ws = h.make_workspace();
  h.make_project(ws, "Alpha");
  h.make_project(ws, "Old", "archived");
  h.make_project(ws, ".hidden");
  Harness::write(ws / "NoProject" / "notes.md", "x");
  Harness::write(ws / "Alpha" / "Nested" / "_project.md", "---\nstatus: active\n---\n");
  std::vector<qvx_ingest::IngestJob> jobs;
  {
    std::lock_guard<std::mutex> lock(h.app().ingest().mu);
    h.app().ingest().send = [&](qvx_ingest::IngestJob j) {
      jobs.push_back(std::move(j));
      return true;
    };
  }
  EXPECT_EQ(startup::prepare_projects(h.app()), 3u);
  std::set<std::string> rebuilt;
  for (const auto& j : jobs) {
    EXPECT_EQ(j.kind, qvx_ingest::IngestJob::Kind::Rebuild);
    EXPECT_EQ(j.workspace, ws);
    rebuilt.insert(j.project.filename().string());
  }
  EXPECT_EQ(rebuilt, (std::set<std::string>{"Alpha", "Old", ".hidden"}));
  for (const char* p : {"Alpha", "Old", ".hidden"})
    EXPECT_TRUE(stdfs::exists(ws / p / ".claude" / "settings.json")) << p;
  EXPECT_FALSE(stdfs::exists(ws / "NoProject" / ".claude"));
  EXPECT_FALSE(stdfs::exists(ws / "Alpha" / "Nested" / ".claude"));
}

TEST(Startup, MissingWorkspaceQueuesNothingAndEmitsNothing) {
  Harness h;
  EXPECT_EQ(startup::prepare_projects(h.app()), 0u);
  startup::spawn_config_update(h.app()).join();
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
  startup::spawn_config_update(h.app()).join();
  auto ev = h.events_named("configs-updated");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(*ev[0].payload, 2);
  EXPECT_NE(Harness::read(ws / "CLAUDE.md"), old);
  EXPECT_EQ(Harness::read(ws / "Alpha" / "AGENTS.md"), "# the user's own file\n");
  // Nothing outdated any more: no second event.
  startup::spawn_config_update(h.app()).join();
  EXPECT_EQ(h.events_named("configs-updated").size(), 1u);
}

}  // namespace qvx
