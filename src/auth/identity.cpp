/*
 * Keeps the signed-in user's identity in a JSON file in the config folder and answers questions
 * about it. refresh_identity asks the server with the stored token, saves the answer if that token
 * is still current, and then has ensure_team_selected fill in a team when none is chosen. Readers
 * such as me_full_names and review_who use only the saved file and make no request. The name
 * helpers reduce names to one comparable form, and the sign-in listeners are kept in a typed slot
 * of the AppState.
 */
#include "auth/identity.h"

#include <ctime>
#include <mutex>

#include "app_state.h"
#include "auth/keychain.h"
#include "auth/backend.h"
#include "config.h"
#include "sync/client/client.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/wire.h"

namespace qvx::auth {
namespace {

TeamInfo team_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  return TeamInfo{o.req_i64("id"), o.req_str("name"), o.req_str("slug")};
}

IdentityGroup group_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  // "isManager" may be missing and then counts as false; the id and the name are required.
  return IdentityGroup{o.req_i64("id"), o.req_str("name"), o.def_bool("isManager", false)};
}

bool blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

}  // namespace

// These keys are the ones from_json_text reads back, so the two must change together. They differ
// from the server's answer, which has "currentTeamId" where this has "team_id".
ordered_json Identity::to_json() const {
  ordered_json j;
  j["id"] = id;
  j["email"] = email;
  j["name"] = jsonx::or_null(name);
  j["team_id"] = team_id;
  j["teams"] = ordered_json::array();
  for (const auto& t : teams) j["teams"].push_back(ordered_json{{"id", t.id}, {"name", t.name}, {"slug", t.slug}});
  j["role"] = jsonx::or_null(role);
  j["groups"] = ordered_json::array();
  for (const auto& g : groups)
    j["groups"].push_back(ordered_json{{"id", g.id}, {"name", g.name}, {"isManager", g.is_manager}});
  return j;
}

Result<Identity> Identity::from_json_text(std::string_view text) {
  return wire::decode_body<Identity>(text, [](const json& j) {
    wire::Obj o(j, "");
    Identity id;
    id.id = o.req_i64("id");
    id.email = o.req_str("email");
    id.name = o.opt_str("name");
    id.team_id = o.req_i64("team_id");
    id.teams = o.def_list<TeamInfo>("teams", team_at);
    id.role = o.opt_str("role");
    id.groups = o.def_list<IdentityGroup>("groups", group_at);
    return id;
  });
}

Result<Identity> Identity::from_me_response(std::string_view text) {
  return wire::decode_body<Identity>(text, [](const json& j) {
    wire::Obj o(j, "");
    // The server nests id, email and name under "user", while team, groups and role stand beside
    // it at the top level.
    wire::Obj user(o.req_any("user"), "user");
    Identity id;
    id.id = user.req_i64("id");
    id.email = user.req_str("email");
    id.name = user.opt_str("name");
    id.team_id = o.req_i64("currentTeamId");
    id.teams = o.def_list<TeamInfo>("teams", team_at);
    id.groups = o.def_list<IdentityGroup>("groups", group_at);
    id.role = o.opt_str("role");
    return id;
  });
}

Result<std::filesystem::path> identity_path(AppState& app) {
  if (app.folders().config.empty()) return err("Could not find config directory");
  return app.folders().config / "identity.json";
}

// No config folder, no file and unreadable content all give nullopt, so callers cannot tell a
// damaged file from a user who is not signed in.
std::optional<Identity> load_identity(AppState& app) {
  auto path = identity_path(app);
  if (!path.ok()) return std::nullopt;
  auto text = fs::read_file(*path);
  if (!text.ok()) return std::nullopt;
  auto id = Identity::from_json_text(*text);
  if (!id.ok()) return std::nullopt;
  return std::move(*id);
}

Status store_identity(AppState& app, const Identity& id) {
  auto path = identity_path(app);
  if (!path.ok()) return path.take_error();
  // Written whole through a temporary sibling, so a reader never meets half
  // a file.
  return fs::write_atomic(*path, jsonx::pretty(id.to_json()), fs::kMakeParents);
}

void clear_identity(AppState& app) {
  auto path = identity_path(app);
  if (!path.ok()) return;
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

Result<std::optional<int64_t>> ensure_team_selected(AppState& app) {
  // Held from load to save, since this writes the settings without config::update. The mutex is
  // not recursive, so a caller must not hold it already.
  std::lock_guard lock(app.settings_lock().mu);
  AppConfig c = AppConfig::load(app.folders());
  // A choice already made stands, even when the identity names another team.
  if (c.selected_team_id) return c.selected_team_id;
  auto id = load_identity(app);
  // No identity is a success with an empty value, not an error.
  if (!id) return std::optional<int64_t>{};
  c.selected_team_id = id->team_id;
  QVX_TRY(c.save(app.folders()));
  return c.selected_team_id;
}

Result<Identity> refresh_identity(AppState& app) {
  auto token = get_token();
  if (!token.ok()) return token.take_error();
  if (!token->has_value()) return err("not_signed_in");
  AppConfig c = AppConfig::load(app.folders());
  // A token recorded for another server is not sent to this one; the caller sees the same error as
  // with no token.
  if (!token_issued_by(app.folders(), c.dashboard_url)) return err("not_signed_in");
  auto client = sync::client::QuorvanceClient::create(c.dashboard_url, **token, std::nullopt,
                                                      sync::client::default_options(app));
  if (!client.ok()) return client.take_error();
  http::Request r = client->portal_request("GET", "/api/v1/vemblespace/me");
  http::Reply rep = client->send(r);
  if (!rep.answered()) return err(rep.failure_message);
  QVX_TRY(sync::client::QuorvanceClient::check_status(rep.status));
  if (rep.body_error) return err("error decoding response body: " + *rep.body_error);
  auto id = Identity::from_me_response(rep.body);
  if (!id.ok()) return err("error decoding response body: " + id.error());
  {
    // The answer may come after a sign-out (or a new sign-in): it is kept
    // only while the token it was asked with is still the stored one.
    std::lock_guard account(app.state<auth::AccountLock>().mu);
    // A keychain read that fails here counts as a changed token too, and the answer is thrown
    // away.
    auto now = get_token();
    if (!now.ok() || !now->has_value() || **now != **token) return err("not_signed_in");
    QVX_TRY(store_identity(app, *id));
  }
  // Called after the account lock is released, so the account and settings locks are not nested
  // here. If it fails, the caller gets an error although the identity is already stored.
  auto team = ensure_team_selected(app);
  if (!team.ok()) return team.take_error();
  return id;
}

std::vector<std::string> me_full_names(AppState& app) {
  auto id = load_identity(app);
  if (!id) return {};
  // With a blank name the email stands in: for "jk@host" the result is "jk@host" and "jk", because
  // my_full_names drops the repeat.
  std::optional<std::string> display = blank(id->name) ? std::optional<std::string>(id->email) : id->name;
  return my_full_names(display, id->email);
}

std::pair<std::optional<std::string>, std::string> review_who(AppState& app) {
  std::optional<std::string> who;
  // With no stored identity `who` stays empty, but the date is still returned.
  if (auto id = load_identity(app)) who = blank(id->name) ? id->email : *id->name;
  return {who, local_date(static_cast<uint64_t>(app.clock().now_unix()))};
}

Result<ordered_json> cmd_get_identity(AppState& app, const CommandArgs&) {
  auto id = load_identity(app);
  if (!id) return ordered_json(nullptr);
  return id->to_json();
}

Result<ordered_json> cmd_refresh_identity(AppState& app, const CommandArgs&) {
  auto id = refresh_identity(app);
  if (!id.ok()) return id.take_error();
  return id->to_json();
}

Result<ordered_json> cmd_set_selected_team_id(AppState& app, const CommandArgs& args) {
  std::optional<int64_t> team = args.opt_i64("teamId");
  // A missing "teamId" clears the choice, and the next ensure_team_selected then takes the team of
  // the stored identity.
  QVX_TRY(config::update(app.settings_lock().mu, app.folders(), [&](AppConfig& c) { c.selected_team_id = team; }));
  return ordered_json(nullptr);
}

std::string normalise_name(std::string_view name) {
  std::string_view s = text::trim(name);
  while (!s.empty() && s.front() == '@') s.remove_prefix(1);
  // Trimmed a second time because blanks may follow the signs just removed: "  @@ Jan K " becomes
  // "jan k".
  return text::to_lower(text::trim(s));
}

std::vector<std::string> my_full_names(const std::optional<std::string>& display_name,
                                       const std::optional<std::string>& email) {
  std::vector<std::string> out;
  auto add = [&](std::string n) {
    // Empty names are kept out, and the others stay in order without repeats.
    if (n.empty()) return;
    for (const auto& o : out)
      if (o == n) return;
    out.push_back(std::move(n));
  };
  if (display_name) add(normalise_name(*display_name));
  if (email) {
    add(normalise_name(*email));
    // With no '@' in the address, find gives npos and substr the whole text, which `add` then
    // drops as a repeat.
    add(normalise_name(email->substr(0, email->find('@'))));
  }
  return out;
}

// Only `name` is normalised here; `my_names` must already be in that form, as my_full_names
// returns them. A name that comes out empty matches nobody.
bool is_me(std::string_view name, const std::vector<std::string>& my_names) {
  std::string n = normalise_name(name);
  if (n.empty()) return false;
  for (const auto& m : my_names)
    if (m == n) return true;
  return false;
}

void add_sign_in_listener(AppState& app, SignInListener listener) {
  auto& all = app.state<SignInListeners>();
  std::lock_guard<std::mutex> lock(all.mu);
  all.listeners.push_back(std::move(listener));
}

void tell_sign_in(AppState& app, bool signed_in) {
  auto& all = app.state<SignInListeners>();
  std::vector<SignInListener> listeners;
  {
    std::lock_guard<std::mutex> lock(all.mu);
    // The listeners are called from a copy, without the lock, so one of them may register another
    // without a deadlock; the new one is first told at the next change.
    listeners = all.listeners;
  }
  for (const auto& listener : listeners) listener(app, signed_in);
}

}  // namespace qvx::auth
