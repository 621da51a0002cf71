#include "sync/vemble/share.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "app_state.h"
#include "auth/backend.h"
#include "auth/identity.h"
#include "auth/keychain.h"
#include "convention/convention.h"
#include "event_names.h"
#include "workspace/folder_detail.h"
#include "workspace/scaffold.h"
#include "sync/vemble/binding.h"
#include "sync/vemble/base.h"
#include "workspace/team_lock.h"
#include "sync/vemble/pass.h"
#include "sync/vemble/portal.h"
#include "util/fs.h"
#include "workspace/paths.h"

namespace qvx::sync::vemble {

namespace stdfs = std::filesystem;

namespace {

// The project folder a page names (the folder or its _project.md): the
// workspace folder itself or a folder confined below it, so that a link
// inside the workspace cannot lead a write of _project.md outside it.
Result<stdfs::path> workspace_project(const AppConfig& cfg, const std::string& arg) {
  stdfs::path folder = project_dir(stdfs::path(arg));
  if (!folder_detail::root_or_confined(cfg.workspace_root, folder)) return err("outside_workspace");
  return folder;
}

// The folder's own name, "ws/Alpha/" naming Alpha as "ws/Alpha" does.
std::optional<std::string> folder_name(const stdfs::path& folder) {
  stdfs::path p = folder.lexically_normal();
  if (p.filename().empty()) p = p.parent_path();
  stdfs::path leaf = p.filename();
  if (leaf.empty() || leaf == "." || leaf == "..") return std::nullopt;
  return fs::lossy(leaf);
}

bool entry_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

// What a failed adoption leaves: its .quorvance folder goes, and the folder
// itself when nothing else is in it. Errors are ignored; the command's
// answer is the failure that led here.
void discard_adopted_folder(const stdfs::path& folder) {
  std::error_code ec;
  stdfs::remove_all(folder / ".quorvance", ec);
  if (stdfs::is_empty(folder, ec) && !ec) stdfs::remove(folder, ec);
}

// The portal project an earlier share of this folder created and could
// not bind (its _project.md write failed, say), which a retry takes over
// instead of meeting it as "name-taken" for ever: the folder's name,
// created by this member, live, still empty, and bound to no other folder
// here. A project of that name with files, another member's, or one bound
// elsewhere is not this folder's, and stays taken.
std::optional<int64_t> own_unbound_project(AppState& app, const TeamPortal& client,
                                           const AppConfig& cfg, const std::string& name,
                                           const stdfs::path& folder) {
  const auto me = auth::load_identity(app);
  if (!me || me->id == 0) return std::nullopt;
  auto listed = client.list_remote_projects();
  if (!listed) return std::nullopt;
  for (const auto& p : *listed)
    if (p.name == name && p.owner_user_id == me->id && p.status != std::optional<std::string>("moved") &&
        p.file_count == 0 && !find_duplicate_binding(cfg.workspace_root, folder, p.id))
      return p.id;
  return std::nullopt;
}

Result<TeamPortal> team_client(AppState& app, const client::SignedIn& who, std::optional<int64_t> team) {
  auto portal = who.client(team, client::default_options(app));
  if (!portal) return portal.take_error();
  return TeamPortal(std::move(*portal));
}

}  // namespace

Result<std::optional<std::string>> stored_token_for(const platform::Folders& f, const std::string& server) {
  auto token = auth::get_token();
  if (!token) return token.take_error();
  if (!*token || !auth::token_issued_by(f, server)) return std::optional<std::string>();
  return token;
}

Status retire_cloud_copy(const AppConfig& config, const std::string& token, const stdfs::path& project,
                         const http::Options& options) {
  auto cloud_id = read_project_cloud_id(project);
  if (!cloud_id) return err("project_not_published");
  auto team = read_project_team_id(project);
  if (!team) return err("project_without_team");
  // The project's own team: the selected one may have changed since the
  // project was shared, and the portal refuses another team's retirement.
  // Where the unbinding will write, settled before the portal copy goes:
  // a _project.md linked out of the workspace must not be left bound to a
  // retired project.
  QVX_TRY(fs::write_target(config.workspace_root, project / "_project.md"));
  auto client = TeamPortal::create(config.dashboard_url, token, *team, options);
  if (!client) return client.take_error();

  Status retired = client->retire_remote_project(*cloud_id);
  if (!retired) {
    if (retired.error() != "NotFound") return retired;
    // Gone already (retired from another device, say) is done only when
    // the portal still shows the tombstone; a 404 may also mean a stale
    // team_id, and then the binding must stay.
    auto listed = client->list_remote_projects();
    if (!listed) return err("team_copy_check_failed: " + listed.error());
    auto it = std::find_if(listed->begin(), listed->end(),
                           [&](const RemoteProject& p) { return p.id == *cloud_id; });
    if (it == listed->end() || it->status != std::optional<std::string>("moved")) return err("team_copy_unconfirmed");
  }
  QVX_TRY(unbind_cloud_binding(config.workspace_root, project));
  return reset_base(project);
}

Result<ordered_json> cmd_vemble_share(AppState& app, const CommandArgs& args) {
  const AppConfig cfg = AppConfig::load(app.folders());
  auto who = client::signed_in(app, "not_signed_in");
  if (!who) return who.take_error();
  auto folder = workspace_project(cfg, args.text("project"));
  if (!folder) return folder.take_error();
  if (!fs::is_dir(*folder)) return err("project_folder_missing");
  auto team = auth::ensure_team_selected(app);
  if (!team) return team.take_error();
  if (!*team) return err("no_organization");
  if (auto bound = read_project_cloud_id(*folder)) return ordered_json(*bound);
  auto name = folder_name(*folder);
  if (!name) return err("bad_project_path");

  // Read before the portal project exists: a folder that cannot be bound
  // must not leave a project of its name behind, which every retry would
  // meet as "name-taken".
  const stdfs::path md = *folder / "_project.md";
  auto text = fs::read_file(md);
  if (!text) return text.take_error();
  QVX_TRY(fs::write_target(cfg.workspace_root, md));

  auto client = team_client(app, *who, **team);
  if (!client) return client.take_error();
  int64_t cloud_id = 0;
  if (auto created = client->create_remote_project(*name)) {
    cloud_id = created->id;
  } else if (created.error() == "name-taken") {
    auto own = own_unbound_project(app, *client, cfg, *name, *folder);
    if (!own) return created.take_error();
    cloud_id = *own;
  } else {
    return created.take_error();
  }
  // The next pass starts from an empty base against an empty portal
  // project, so it uploads every file.
  QVX_TRY(reset_base(*folder));
  QVX_TRY(convention::write_project_md_atomic(cfg.workspace_root, md,
                                              project_md_with_cloud_binding(*text, **team, cloud_id)));
  return ordered_json(cloud_id);
}

Result<ordered_json> cmd_vemble_list_remote(AppState& app, const CommandArgs&) {
  const AppConfig cfg = AppConfig::load(app.folders());
  auto who = client::signed_in(app, "not_signed_in");
  if (!who) return who.take_error();
  auto client = team_client(app, *who, cfg.selected_team_id);
  if (!client) return client.take_error();
  auto projects = client->list_remote_projects();
  if (!projects) return projects.take_error();
  ordered_json out = ordered_json::array();
  for (const auto& p : *projects) out.push_back(to_json(p));
  return out;
}

Result<ordered_json> cmd_vemble_adopt(AppState& app, const CommandArgs& args) {
  const int64_t cloud_id = args.i64("cloudId");
  const AppConfig cfg = AppConfig::load(app.folders());
  auto who = client::signed_in(app, "not_signed_in");
  if (!who) return who.take_error();
  auto root = qvx::workspace_root(app.folders());
  if (!root) return root.take_error();
  // What survives the cleaning is one plain path component: no separator
  // and no dot is left in it.
  auto name = scaffold::sanitize_name(args.text("name"));
  if (!name) return err("bad_project_name");
  const stdfs::path folder = *root / *name;
  if (entry_exists(folder)) return err("folder_exists: " + *name);
  // A second folder bound to the same team project would stop both from
  // synchronising ("zdublowany"): the project is here already.
  if (auto other = find_duplicate_binding(*root, folder, cloud_id))
    return err("cloud_id_bound: " + fs::lossy(other->filename()));
  std::error_code ec;
  // Made by someone else since the test: theirs, not ours to fill.
  if (!stdfs::create_directories(folder, ec)) return err(ec ? errno_text(ec) : "folder_exists: " + *name);

  auto client = team_client(app, *who, cfg.selected_team_id);
  if (!client) return client.take_error();
  auto report = bootstrap_project(*client, folder, cloud_id);
  if (!report) {
    discard_adopted_folder(folder);
    return report.take_error();
  }
  app.events().emit(event_names::kFilesChanged);
  return report->to_json();
}

Result<ordered_json> cmd_retire_project(AppState& app, const CommandArgs& args) {
  const AppConfig cfg = AppConfig::load(app.folders());
  auto who = client::signed_in(app, "not_signed_in");
  if (!who) return who.take_error();
  auto folder = workspace_project(cfg, args.text("project"));
  if (!folder) return folder.take_error();

  std::shared_ptr<std::mutex> lock = team_lock::lock_for(app, *folder);
  std::lock_guard<std::mutex> held(*lock);
  if (!fs::is_dir(*folder)) return err("project_folder_missing");
  if (auto id = read_project_cloud_id(*folder))
    if (auto other = find_duplicate_binding(cfg.workspace_root, *folder, *id))
      return err(retire_duplicate_error(*id, *other));
  QVX_TRY(retire_cloud_copy(cfg, who->token, *folder, client::default_options(app)));
  return ordered_json(nullptr);
}

}  // namespace qvx::sync::vemble
