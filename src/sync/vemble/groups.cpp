/*
 * Each command turns its arguments into one call on a freshly built team client and hands back
 * either the portal's JSON or null. Reads and the group creation go through answer_of, which
 * passes the call's result on untouched; the other changes go through done_by, which reduces it to
 * null or an error. Both helpers build the client first, so a failed sign-in ends the command
 * before its lambda runs. No state is kept between commands.
 */
#include "sync/vemble/groups.h"

#include <optional>
#include <string>
#include <utility>

#include "config.h"
#include "sync/vemble/portal.h"

namespace qvx::sync::vemble {
namespace {

// The signed-in user's client for the selected team, or why there is none.
Result<TeamPortal> selected_team_client(AppState& app) {
  auto who = client::signed_in(app, "not_signed_in");
  if (!who) return who.take_error();
  // The team id comes from the config that the sign-in check returned, so the user and the team
  // are taken from the same settings.
  auto portal = who->client(who->config.selected_team_id, client::default_options(app));
  if (!portal) return portal.take_error();
  return TeamPortal(std::move(*portal));
}

// One portal call on that client: its JSON answer as it came.
template <typename Call>
Result<ordered_json> answer_of(AppState& app, Call call) {
  auto client = selected_team_client(app);
  if (!client) return client.take_error();
  return call(*client);
}

// One portal change on that client: null once it is done.
template <typename Call>
Result<ordered_json> done_by(AppState& app, Call call) {
  auto client = selected_team_client(app);
  if (!client) return client.take_error();
  // A Status carries no value, only success or an error, so the null answer is made here.
  Status done = call(*client);
  if (!done) return done.take_error();
  return ordered_json(nullptr);
}

using Client = TeamPortal;

}  // namespace

Result<ordered_json> cmd_vemble_org_members(AppState& app, const CommandArgs&) {
  return answer_of(app, [](const Client& c) { return c.org_members(); });
}

Result<ordered_json> cmd_vemble_groups(AppState& app, const CommandArgs&) {
  return answer_of(app, [](const Client& c) { return c.groups(); });
}

Result<ordered_json> cmd_vemble_create_group(AppState& app, const CommandArgs& args) {
  const std::string name = args.text("name");
  // Capturing by reference holds because answer_of runs the lambda before it returns; a call put
  // off until later would find `name` gone.
  return answer_of(app, [&](const Client& c) { return c.create_group(name); });
}

Result<ordered_json> cmd_vemble_set_group_members(AppState& app, const CommandArgs& args) {
  const int64_t group_id = args.i64("groupId");
  // `members` is read inside the lambda, so only once a client exists, while the id is read before
  // the sign-in check.
  return done_by(app, [&](const Client& c) { return c.set_group_members(group_id, args.raw("members")); });
}

Result<ordered_json> cmd_vemble_delete_group(AppState& app, const CommandArgs& args) {
  const int64_t group_id = args.i64("groupId");
  return done_by(app, [&](const Client& c) { return c.delete_group(group_id); });
}

Result<ordered_json> cmd_vemble_project_grants(AppState& app, const CommandArgs& args) {
  const int64_t cloud_id = args.i64("cloudId");
  return answer_of(app, [&](const Client& c) { return c.project_grants(cloud_id); });
}

Result<ordered_json> cmd_vemble_set_project_grants(AppState& app, const CommandArgs& args) {
  const int64_t cloud_id = args.i64("cloudId");
  return done_by(app, [&](const Client& c) { return c.set_project_grants(cloud_id, args.raw("grants")); });
}

}  // namespace qvx::sync::vemble
