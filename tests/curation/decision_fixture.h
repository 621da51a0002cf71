// A workspace with one project ("acme") and pending proposals written as
// the digest run writes them, for the journal and suggestion decision
// tests. Local times are Europe/Warsaw.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <memory>
#include <optional>
#include <string>

#include "curation/records.h"
#include "curation/state.h"
#include "support/env.h"
#include "support/harness.h"
#include "util/clock.h"

namespace qvx::curation::decisions_fixture {

// 2026-12-16 23:30 UTC, already 2026-12-17 00:30 in Warsaw.
inline constexpr uint64_t kCreated = 1797463800;
// The decisions happen two days later.
inline constexpr int64_t kDecidedAt = kCreated + 2 * 86'400;

class DecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tz_.emplace();
    tz_->set("TZ", "Europe/Warsaw");
    ::tzset();
    ws_ = h_.make_workspace();
    h_.make_project(ws_, "acme");
  }
  void TearDown() override {
    tz_.reset();
    ::tzset();
  }

  static DigestProposal proposal(const std::string& id, const std::string& project = "acme") {
    DigestProposal p;
    p.id = id;
    p.project = project;
    p.date = proposal_day(kCreated);
    p.created_secs = kCreated;
    return p;
  }
  // Written under its id, or under `file` (a name in the pending folder).
  std::filesystem::path put(const DigestProposal& p, const std::string& file = "") {
    auto path = pending_dir(ws_) / (file.empty() ? p.id + ".json" : file);
    qvx::testing::Harness::write(path, proposal_pretty(p));
    return path;
  }
  DigestProposal stored(const std::string& id) {
    auto p = parse_proposal(qvx::testing::Harness::read(pending_dir(ws_) / (id + ".json")));
    EXPECT_TRUE(p.ok()) << id;
    return p ? *p : DigestProposal{};
  }
  // A file name long enough that the atomic writer's temporary sibling
  // cannot be created, so saving the proposal there fails (even as root).
  static std::string unsaveable_name() { return std::string(240, 'x') + ".json"; }

  std::optional<qvx::testing::ScopedEnv> tz_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kDecidedAt);
  qvx::testing::Harness h_{clock_};
  std::filesystem::path ws_;
};

}  // namespace qvx::curation::decisions_fixture
