/*
 * Serves project facts, people and summed fact counts by asking the portal and turning the decoded
 * records into JSON for the page. The two single-project commands build a client for the team in
 * their arguments and return the first error they meet. The overview takes its team from the
 * configuration instead, narrows the local projects with active_cloud_projects, then calls
 * portal_facts for each in turn and adds the counts into one FactsOverview.
 */
#include "desktop_project/commands.h"

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>

#include "config.h"
#include "desktop_project/records.h"
#include "sync/client/client.h"
#include "sync/vemble/binding.h"

namespace qvx::desktop_project {
namespace {

namespace stdfs = std::filesystem;
using sync::client::QuorvanceClient;

std::optional<int64_t> team_arg(const CommandArgs& args) { return args.opt_i64("teamId"); }

// Sums stay within their 32 bits: a count that would wrap is held at the
// largest value rather than shown as a small one.
void add_count(uint32_t& sum, uint32_t n) {
  // The room left is compared first because the sum itself could wrap. With sum 4294967290 and n
  // 10 the room is 5, so the result is 4294967295; with n 5 it is an exact sum.
  sum = n > std::numeric_limits<uint32_t>::max() - sum ? std::numeric_limits<uint32_t>::max() : sum + n;
}

void add_summary(FactsSummary& sum, const FactsSummary& s) {
  add_count(sum.shared, s.shared);
  add_count(sum.accepted, s.accepted);
  add_count(sum.pending, s.pending);
  add_count(sum.rejected, s.rejected);
  add_count(sum.returned, s.returned);
}

Result<PeopleResponse> project_people(const QuorvanceClient& client, int64_t cloud_id) {
  http::Request r;
  r.url = client.base() + "/api/v1/desktop/projects/" + std::to_string(cloud_id) + "/people";
  return client.desktop_record<PeopleResponse>(std::move(r), read_people);
}

// The error_code overload keeps a path that cannot be examined from throwing; it counts as no
// folder.
bool is_folder(const stdfs::path& p) {
  std::error_code ec;
  return !p.empty() && stdfs::is_directory(p, ec);
}

}  // namespace

Result<sync::FactsResponse> portal_facts(const QuorvanceClient& client, int64_t cloud_id) {
  http::Request r;
  r.url = client.desktop_url("projects/" + std::to_string(cloud_id) + "/facts");
  return client.desktop_record<sync::FactsResponse>(std::move(r), sync::read_facts);
}

std::vector<std::pair<int64_t, int64_t>> active_cloud_projects(const std::vector<projects::Project>& live,
                                                               std::optional<int64_t> selected_team) {
  std::vector<std::pair<int64_t, int64_t>> out;
  // Besides ending early, this guarantees a value for the dereference of selected_team in the
  // loop.
  if (!selected_team) return out;
  for (const auto& p : live) {
    // The limit counts projects picked, not looked at: 30 unshared projects at the front take none
    // of the 20 places.
    if (out.size() == kOverviewProjects) break;
    if (sync::vemble::read_project_sharing(p.path) != std::optional<std::string>("team")) continue;
    if (sync::vemble::read_project_moved(p.path) || sync::vemble::read_project_no_access(p.path)) continue;
    if (sync::vemble::read_project_team_id(p.path) != selected_team) continue;
    auto cloud_id = sync::vemble::read_project_cloud_id(p.path);
    if (!cloud_id) continue;
    out.emplace_back(*cloud_id, *selected_team);
  }
  return out;
}

Result<ordered_json> cmd_desktop_project_facts(AppState& app, const CommandArgs& args) {
  auto client = sync::client::portal_client(app, team_arg(args));
  if (!client.ok()) return client.take_error();
  auto answer = portal_facts(*client, args.i64("cloudId"));
  if (!answer.ok()) return answer.take_error();
  return to_json(project_facts(std::move(*answer)));
}

Result<ordered_json> cmd_desktop_project_people(AppState& app, const CommandArgs& args) {
  auto client = sync::client::portal_client(app, team_arg(args));
  if (!client.ok()) return client.take_error();
  auto answer = project_people(*client, args.i64("cloudId"));
  if (!answer.ok()) return answer.take_error();
  return to_json(*answer);
}

Result<ordered_json> cmd_desktop_facts_overview(AppState& app, const CommandArgs&) {
  const AppConfig c = AppConfig::load(app.folders());
  if (!is_folder(c.workspace_root)) return ordered_json(nullptr);
  const auto picked = active_cloud_projects(projects::live_projects(c.workspace_root), c.selected_team_id);
  // Tested before the client is built, so a user with nothing to ask gets null even without a
  // usable token.
  if (picked.empty()) return ordered_json(nullptr);
  // One client serves the whole loop, since each picked project belongs to the selected team.
  auto client = sync::client::portal_client(app, c.selected_team_id);
  if (!client.ok()) return client.take_error();
  FactsOverview overview;
  for (const auto& [cloud_id, team] : picked) {
    auto answer = portal_facts(*client, cloud_id);
    if (!answer.ok()) {
      // The token refused or a portal without the route: every other
      // project would fail the same way, so the Inbox shows nothing.
      if (answer.error() == "Unauthorized" || answer.error() == "RouteMissing") return ordered_json(nullptr);
      // Neither the sums nor the project count has changed yet, so the two stay in step.
      continue;
    }
    add_summary(overview.summary, answer->summary);
    ++overview.projects;
  }
  // Separates "none could be read" from real zeros: one readable project without facts still
  // yields a summary of zeros.
  if (overview.projects == 0) return ordered_json(nullptr);
  return to_json(overview);
}

}  // namespace qvx::desktop_project
