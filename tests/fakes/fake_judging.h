// The judging service routed to the fake portal, for tests that let
// ulvo::decide send real questions: the portal profile at the fake portal's
// address, mode "ulvo", the notice acknowledged, a stored sign-in token and
// short client time-outs. The portal's routes start empty; the client's
// state is the harness's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "auth/keychain.h"
#include "config.h"
#include "fakes/fake_portal.h"
#include "support/harness.h"
#include "ulvo/internal.h"

namespace qvx::testing {

class FakeJudgingService {
 public:
  explicit FakeJudgingService(Harness& h) {
    FakePortal::shared().reset();
    h.app().state<ulvo::Judging>().timeouts = std::make_pair(std::chrono::milliseconds(1000), std::chrono::milliseconds(500));
    EXPECT_TRUE(h.update_config([](AppConfig& c) {
                  c.dashboard_url = FakePortal::shared().url();
                  c.backend_profile = "portal";
                  c.background_analysis = BackgroundAnalysis::ulvo;
                  c.ulvo_notice_seen = true;
                }).ok());
    EXPECT_TRUE(auth::store_token("tok").ok());
  }
  FakeJudgingService(const FakeJudgingService&) = delete;
  FakeJudgingService& operator=(const FakeJudgingService&) = delete;
};

}  // namespace qvx::testing
