// A team of desktop clients around the fake portal's team store: a harness
// (its config folder holds every project's base under db/), a workspace,
// and project folders bound to projects of the store, for the tests of the
// executors, the pass and two clients meeting through one portal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/fake_portal.h"
#include "support/harness.h"
#include "sync/vemble/portal.h"
#include "sync/vemble/binding.h"
#include "util/fs.h"

namespace qvx::testing {

struct TeamWorld {
  static constexpr int64_t kTeam = 7;

  Harness h;
  std::filesystem::path ws;
  http::Options quick = sync::client::default_options();

  TeamWorld() {
    portal().reset();
    portal().team_store();
    quick.total_timeout = std::chrono::milliseconds(3000);
    quick.connect_timeout = std::chrono::milliseconds(1000);
    ws = h.make_workspace();
  }

  static FakePortal& portal() { return FakePortal::shared(); }
  static FakeTeamStore& store() { return portal().team_store(); }

  sync::vemble::TeamPortal client(std::optional<int64_t> team = kTeam) const {
    return *sync::vemble::TeamPortal::create(portal().url(), "tok", team, quick);
  }

  // A new project folder `name` in `root`, bound to a new portal project of
  // the team the way sharing binds it; the portal project's id.
  int64_t share(const std::filesystem::path& root, const std::string& name) {
    auto made = client().create_remote_project(name);
    EXPECT_TRUE(made.ok()) << made.error();
    const std::filesystem::path dir = h.make_project(root, name);
    Harness::write(dir / "_project.md",
                   sync::vemble::project_md_with_cloud_binding(Harness::read(dir / "_project.md"), kTeam, made->id));
    return made->id;
  }

  // Every file below `dir` (hidden ones too), "/"-joined and sorted.
  static std::vector<std::string> tree(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (!it->is_directory()) out.push_back(it->path().lexically_relative(dir).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The files below `dir` whose name holds `part`.
  static std::vector<std::string> named(const std::filesystem::path& dir, const std::string& part) {
    std::vector<std::string> out;
    for (auto& f : tree(dir))
      if (f.find(part) != std::string::npos) out.push_back(f);
    return out;
  }
};

}  // namespace qvx::testing

namespace qvx::sync::vemble {

// The clock reading the team-sync tests start from.
inline constexpr int64_t kNow = 1'700'000'000;

}  // namespace qvx::sync::vemble
