// qvx-vemble-pass PROJECT PORTAL_URL TEAM STEP N
//
// One pass of the team-project sync over PROJECT against the (fake) portal
// at PORTAL_URL for team TEAM, killed with SIGKILL the N-th time (from 0)
// it reaches STEP: "staged", "sent" or "trash" (ExecContext::at_step),
// "done" (an action done, its base row not written yet), or "any" of them. A pass that never
// gets there ends by itself: exit 0 when it reported no error, 1
// otherwise. The settings and base folders come from the environment
// (HOME, XDG_CONFIG_HOME), as in the program. A real kill leaves what an
// in-process stop cannot: an unclosed base with its log, and transfer
// files of a process that is gone.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sync/client.h"
#include "sync/vemble_pass.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: qvx-vemble-pass PROJECT PORTAL_URL TEAM STEP N\n");
    return 2;
  }
  const std::string step = argv[4];
  int left = std::atoi(argv[5]);
  auto reach = [&](std::string_view at) {
    if ((at == step || step == "any") && left-- == 0) ::raise(SIGKILL);
  };
  qvx::http::Options quick = qvx::sync::client::default_options();
  quick.total_timeout = std::chrono::milliseconds(3000);
  quick.connect_timeout = std::chrono::milliseconds(1000);
  auto client = qvx::sync::client::QuorvanceClient::create(argv[2], "tok", std::atoll(argv[3]), quick);
  if (!client.ok()) return 2;
  qvx::sync::vemble::PassOptions o;
  o.at_step = [&](std::string_view at, const std::string&) -> qvx::Status {
    reach(at);
    return {};
  };
  o.before_base_write = [&](const std::string&) -> qvx::Status {
    reach("done");
    return {};
  };
  auto report = qvx::sync::vemble::sync_project(*client, argv[1], std::atoll(argv[3]), o);
  if (!report.ok()) {
    std::fprintf(stderr, "%s\n", report.error().c_str());
    return 1;
  }
  for (const auto& e : report->errors) std::fprintf(stderr, "%s\n", e.c_str());
  return report->errors.empty() ? 0 : 1;
}
