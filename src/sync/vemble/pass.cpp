#include "sync/vemble/pass.h"

#include <map>
#include <mutex>

#include "auth/backend.h"
#include "auth/keychain.h"
#include "config.h"
#include "curation/returns.h"
#include "sync/vemble/binding.h"
#include "sync/vemble/exec.h"
#include "workspace/team_lock.h"
#include "sync/vemble/plan.h"
#include "util/fs.h"
#include "util/log.h"
#include "workspace/paths.h"

namespace qvx::sync::vemble {

namespace stdfs = std::filesystem;

namespace {

// The folder's name as the portal sees it; "project" for a path without one.
std::string manifest_name(const stdfs::path& project) {
  std::string p = project.native();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const stdfs::path leaf = stdfs::path(p).filename();
  return leaf.empty() ? "project" : fs::lossy(leaf);
}

bool eligible(const stdfs::path& project, std::optional<int64_t> selected_team) {
  if (read_project_archived(project) || read_project_sharing(project) != "team") return false;
  const auto team = read_project_team_id(project);
  if (!team || !selected_team || *team != *selected_team) return false;
  return read_project_cloud_id(project).has_value();
}

// The server files by relPath; of two entries for one path the later wins.
ServerFiles server_files(const std::vector<ServerFile>& server) {
  ServerFiles out;
  for (const auto& f : server) out[f.rel_path] = f;
  return out;
}

ServerHashes hashes_of(const ServerFiles& files) {
  std::vector<ServerFile> kept;
  kept.reserve(files.size());
  for (const auto& [_, f] : files) kept.push_back(f);
  return server_hashes(kept);
}

// The curator's returns travel with every manifest answer; a list that
// cannot be stored is only logged, the files still synchronise.
void store_curation(const stdfs::path& project, const std::optional<json>& curation) {
  auto entries = curation::read_curation_return(curation ? *curation : json(nullptr));
  Status stored = entries.ok() ? curation::store_returns(project, *entries) : Status(entries.take_error());
  if (!stored.ok()) log::line("vemble", "curation-returned: " + stored.error());
}

// Executes the plan in order; each failure is one entry of `errors`.
void run_actions(qvx_index::Db& db, SyncReport& report, const ExecContext& ctx, const std::vector<Action>& plan,
                 const PassOptions& options) {
  for (const Action& a : plan) {
    auto outcome = exec_action(ctx, a);
    if (!outcome.ok()) {
      report.errors.push_back(a.rel_path + ": " + outcome.error());
      continue;
    }
    Status st;
    if (options.before_base_write && (outcome->upsert || outcome->remove)) st = options.before_base_write(a.rel_path);
    if (st.ok()) st = apply_outcome(db, report, *outcome);
    if (!st.ok()) report.errors.push_back(a.rel_path + ": " + st.error());
  }
}

// Uploads whose confirmation answer never got recorded (a pass killed
// after the request, a 500 from a portal that stored the file, an answer
// cut off or stalled): when the portal holds exactly the pending hash, it
// is our own upload, and it becomes the base before planning. Without this
// the author's next edit would be planned as a conflict with itself.
void adopt_pending(qvx_index::Db& db, SyncReport& report, const ServerHashes& server,
                   std::map<std::string, std::string>& base) {
  auto pending = pending_all(db);
  if (!pending.ok()) {
    report.errors.push_back("pending: " + pending.error());
    return;
  }
  for (const auto& [rel, hash] : *pending) {
    auto s = server.find(rel);
    if (s == server.end() || s->second != hash) continue;
    ExecOutcome agreed;
    agreed.upsert = std::make_pair(rel, hash);
    SyncReport none;
    Status st = apply_outcome(db, none, agreed);
    if (st.ok()) base[rel] = hash;
    else report.errors.push_back(rel + ": " + st.error());
  }
}

std::string duplicate_message(int64_t cloud_id, const stdfs::path& other) {
  return "cloud_id " + std::to_string(cloud_id) + " zdublowany (kopia folderu „" + fs::lossy(other.filename()) +
         "\"?) — synchronizacja tego folderu wstrzymana";
}

}  // namespace

Result<SyncReport> sync_project(const VembleClient& client, const stdfs::path& project,
                                std::optional<int64_t> selected_team, const PassOptions& options) {
  if (!eligible(project, selected_team)) return SyncReport{};
  const int64_t cloud_id = *read_project_cloud_id(project);
  auto db = open_vemble_db(project);
  if (!db.ok()) return db.take_error();

  auto walk = walk_project(project);
  if (!walk.ok()) return walk.take_error();
  remove_stale_temporaries(project, walk->temporaries);
  std::map<std::string, std::string> local_hashes;
  LocalFiles local;
  ManifestReq req{cloud_id, manifest_name(project), std::string("team"), {}};
  for (const LocalFile& f : walk->files) {
    local_hashes[f.rel_path] = f.hash;
    local[f.rel_path] = f;
    req.files.push_back({f.rel_path, f.hash, f.size, f.mtime});
  }
  log::line("vemble", "sync project='" + req.name + "' (cloud_id=" + std::to_string(cloud_id) + ", " +
                          std::to_string(walk->files.size()) + " local files)");

  auto manifest = client.vemble_manifest(req);
  if (!manifest.ok()) {
    if (manifest.error() != "NotFound") return manifest.take_error();
    (void)mark_project_no_access(project);
    return SyncReport{};
  }
  clear_project_no_access(project);
  store_curation(project, manifest->curation);
  if (manifest->project.status == "moved") {
    QVX_TRY(mark_project_moved(project));
    return SyncReport{};
  }
  if (manifest->project.owner_user_id) (void)mark_project_owner(project, *manifest->project.owner_user_id);

  const ServerFiles server = server_files(manifest->server);
  const ServerHashes server_side = hashes_of(server);
  auto base = remote_all(**db);
  if (!base.ok()) return base.take_error();
  SyncReport report;
  report.errors = manifest->errors;
  adopt_pending(**db, report, server_side, *base);
  // Paths the walk could not vouch for and entries the portal sent in a
  // form we refuse are left alone this pass, never taken for deletions.
  std::vector<std::string> held = manifest->held;
  for (const HeldPath& h : walk->held) held.push_back(h.rel_path);
  const std::vector<Action> plan = plan_actions(local_hashes, server_side, *base, held);

  ExecContext ctx{client, project, manifest->project.id, server, local, options.now_secs};
  ctx.note_pending = [&db](const std::string& rel, const std::string& hash) { return note_pending(**db, rel, hash); };
  ctx.at_step = options.at_step;
  run_actions(**db, report, ctx, plan, options);
  return report;
}

Result<SyncReport> bootstrap_project(const VembleClient& client, const stdfs::path& project,
                                     int64_t cloud_id) {
  auto manifest = client.vemble_manifest({cloud_id, manifest_name(project), std::nullopt, {}});
  if (!manifest.ok()) return manifest.take_error();
  if (manifest->project.status == "moved") return err("project_moved");
  auto db = open_vemble_db(project);
  if (!db.ok()) return db.take_error();
  if (manifest->project.owner_user_id) (void)mark_project_owner(project, *manifest->project.owner_user_id);

  const ServerFiles server = server_files(manifest->server);
  // Each path once, with the entry the map kept (the last of its path).
  std::map<std::string, size_t> kept_at;
  for (size_t i = 0; i < manifest->server.size(); ++i) kept_at[manifest->server[i].rel_path] = i;

  SyncReport report;
  report.errors = manifest->errors;
  const LocalFiles none;
  ExecContext ctx{client, project, manifest->project.id, server, none};
  std::vector<Action> plan;
  for (size_t i = 0; i < manifest->server.size(); ++i) {
    const ServerFile& f = manifest->server[i];
    if (kept_at[f.rel_path] != i || !f.server_hash) continue;
    Action a;
    a.kind = ActionKind::Download;
    a.rel_path = f.rel_path;
    a.server_hash = *f.server_hash;
    plan.push_back(std::move(a));
  }
  run_actions(**db, report, ctx, plan, {});
  return report;
}

Result<ordered_json> cmd_vemble_sync(AppState& app, const CommandArgs& args) {
  const stdfs::path requested(args.text("project"));
  return on_blocking_pool(app, "vemble_sync", [&app, requested]() -> Result<ordered_json> {
    auto token = auth::get_token();
    if (!token.ok()) return token.take_error();
    if (!*token) return err("not_signed_in");
    const AppConfig cfg = AppConfig::load(app.folders());
    const stdfs::path folder = project_dir(requested);
    const stdfs::path& ws = cfg.workspace_root;
    // Canonically inside, not only by name: a pass writes into the folder,
    // so a link in the workspace must not lead it elsewhere.
    if (ws.empty() || !(fs::confined(ws, folder) || fs::same_path(ws, folder))) return err("outside_workspace");
    if (!fs::is_dir(folder)) return err("project_folder_missing");
    if (auto id = read_project_cloud_id(folder))
      if (auto other = find_duplicate_binding(ws, folder, *id)) return err(duplicate_message(*id, *other));

    std::shared_ptr<std::mutex> lock = team_lock::lock_for(app, folder);
    std::lock_guard<std::mutex> held(*lock);
    // The token goes only to the server that issued it; for any other
    // server nobody is signed in.
    if (!auth::token_issued_by(app.folders(), cfg.dashboard_url)) return err("not_signed_in");
    auto client = TeamPortal::create(cfg.dashboard_url, **token, cfg.selected_team_id,
                                     client::default_options(app));
    if (!client.ok()) return client.take_error();
    auto report = sync_project(*client, folder, cfg.selected_team_id);
    if (!report.ok()) return report.take_error();
    return report->to_json();
  });
}

}  // namespace qvx::sync::vemble
