// Who the signed-in user is on the portal: fetched by the "me" call, kept
// in identity.json beside the settings, and the rules by which names found
// in workspace files are recognised as that user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::auth {

// Taken while the account changes (its token given up with its identity)
// and while a fetched identity is stored, so an identity fetched for a token
// that went meanwhile is never written after the sign-out. One per
// application (its state<AccountLock>()).
struct AccountLock {
  std::mutex mu;
};


struct TeamInfo {
  int64_t id = 0;
  std::string name;
  std::string slug;
};

struct IdentityGroup {
  int64_t id = 0;
  std::string name;
  bool is_manager = false;
};

struct Identity {
  int64_t id = 0;
  std::string email;
  std::optional<std::string> name;
  int64_t team_id = 0;
  std::vector<TeamInfo> teams;
  std::optional<std::string> role;
  std::vector<IdentityGroup> groups;

  ordered_json to_json() const;
  static Result<Identity> from_json_text(std::string_view text);
  // The portal's "me" answer: {"user": {...}, "currentTeamId", ...}.
  static Result<Identity> from_me_response(std::string_view text);
};

// Told whenever the program's sign-in changes: true once a sign-in has
// completed, false once the account is given up (a sign-out, a switch of
// server). Whoever shows the sign-in state (the tray) registers at its
// set-up; a listener returns at once.
using SignInListener = std::function<void(AppState&, bool signed_in)>;
struct SignInListeners {
  std::mutex mu;
  std::vector<SignInListener> listeners;  // guarded by mu
};
void add_sign_in_listener(AppState& app, SignInListener listener);
// Tells the listeners, in the order they were added.
void tell_sign_in(AppState& app, bool signed_in);

Result<std::filesystem::path> identity_path(AppState& app);
std::optional<Identity> load_identity(AppState& app);
// Pretty-printed, two-space indent, no line end after the closing brace.
Status store_identity(AppState& app, const Identity& id);
void clear_identity(AppState& app);

// Fills `selected_team_id` from the identity when it is unset.
Result<std::optional<int64_t>> ensure_team_selected(AppState& app);

// GET {portal}/api/v1/vemblespace/me, stored, then the team selected.
Result<Identity> refresh_identity(AppState& app);

std::vector<std::string> me_full_names(AppState& app);
// (who, day "%Y-%m-%d" local) for stamping a review.
std::pair<std::optional<std::string>, std::string> review_who(AppState& app);

Result<ordered_json> cmd_get_identity(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_refresh_identity(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_set_selected_team_id(AppState& app, const CommandArgs& args);

// Trimmed, leading "@" removed, trimmed again, full Unicode lower case.
std::string normalise_name(std::string_view name);
// Up to three candidates: the display name, the e-mail, its local part.
std::vector<std::string> my_full_names(const std::optional<std::string>& display_name,
                                       const std::optional<std::string>& email);
bool is_me(std::string_view name, const std::vector<std::string>& my_names);

}  // namespace qvx::auth
