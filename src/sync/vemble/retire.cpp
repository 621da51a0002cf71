#include "sync/vemble/retire.h"

#include "auth/backend.h"
#include "sync/client/client.h"
#include "sync/vemble/share.h"

namespace qvx::deletion {

namespace stdfs = std::filesystem;

namespace {

// The stored token, sent only to the server that issued it, and the team
// copy retired by the team-projects module.
class StoredTokenPortal : public Portal {
 public:
  explicit StoredTokenPortal(AppState& app) : app_(app) {}
  Result<std::optional<std::string>> get_token() override {
    return sync::vemble::stored_token_for(app_.folders(), AppConfig::load(app_.folders()).dashboard_url);
  }
  Status retire_cloud_copy(const AppConfig& config, const std::string& token, const stdfs::path& project) override {
    // `config` was read before the token: a token stored meanwhile for a
    // newly configured server must not reach the one named here.
    if (!auth::token_issued_by(app_.folders(), config.dashboard_url)) return err("not_signed_in");
    return sync::vemble::retire_cloud_copy(config, token, project, sync::client::default_options(app_));
  }

 private:
  AppState& app_;
};

}  // namespace

std::unique_ptr<Portal> default_portal(AppState& app) { return std::make_unique<StoredTokenPortal>(app); }

Result<ordered_json> delete_project(AppState& app, const CommandArgs& args) {
  return delete_project_with(app, args, *default_portal(app));
}

}  // namespace qvx::deletion
