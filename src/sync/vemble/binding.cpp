/*
 * Writes what ties a project folder to the portal: front matter keys in _project.md and small
 * marker files. Key changes are built up in memory from the text just read and written once at the
 * end, so an error on the way leaves the file as it was. The sharing command loads the settings
 * and checks the path against the workspace before it reads the project.
 */
#include "sync/vemble/binding.h"

#include <system_error>

#include "app_state.h"
#include "auth/identity.h"
#include "config.h"
#include "convention/convention.h"
#include "util/fs.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace qvx::sync::vemble {

namespace stdfs = std::filesystem;

namespace {

// Shared by the three mark functions. Only the owner marker carries a value; the other two just
// repeat their own name.
Status write_marker(const stdfs::path& project, std::string_view marker, std::string_view bytes) {
  return fs::write_atomic(marker_path(project, marker), bytes, fs::kMakeParents);
}

}  // namespace

// Each call works on the previous result, so all three keys accumulate; nothing is written to
// disk. Team 7 and cloud project 42 give sharing team, team_id 7 and cloud_id 42.
std::string project_md_with_cloud_binding(std::string_view text, int64_t team_id, int64_t cloud_id) {
  std::string out = convention::upsert_frontmatter_scalar(text, "sharing", "team");
  out = convention::upsert_frontmatter_scalar(out, "team_id", std::to_string(team_id));
  return convention::upsert_frontmatter_scalar(out, "cloud_id", std::to_string(cloud_id));
}

Status unbind_cloud_binding(const stdfs::path& workspace, const stdfs::path& project) {
  const stdfs::path md = project / "_project.md";
  auto text = fs::read_file(md);
  if (!text) return text.take_error();
  std::string out = *text;
  // All three keys go before the single write, so the file never shows a half-removed binding.
  for (const char* key : {"cloud_id", "sharing", "team_id"}) out = convention::remove_frontmatter_key(out, key);
  return convention::write_project_md_atomic(workspace, md, out);
}

Status mark_project_moved(const stdfs::path& project) { return write_marker(project, "moved", "moved"); }

Status mark_project_no_access(const stdfs::path& project) { return write_marker(project, "no-access", "no-access"); }

Status mark_project_owner(const stdfs::path& project, int64_t owner_user_id) {
  return write_marker(project, "owner", std::to_string(owner_user_id));
}

void clear_project_no_access(const stdfs::path& project) {
  std::error_code ec;
  stdfs::remove(marker_path(project, "no-access"), ec);
}

Result<ordered_json> cmd_set_project_sharing(AppState& app, const CommandArgs& args) {
  const std::string value = args.text("value");
  if (value != "private" && value != "team") return err("invalid sharing value");
  const AppConfig cfg = AppConfig::load(app.folders());
  const stdfs::path project = project_dir(stdfs::path(args.text("path")));
  if (!fs::path_within(cfg.workspace_root, project) && !fs::same_path(cfg.workspace_root, project))
    return err("outside_workspace");
  const stdfs::path md = project / "_project.md";
  auto text = fs::read_file(md);
  if (!text) return text.take_error();
  // Still empty after the block below when "private" was asked for or no team is known; a team_id
  // already in the text then stays.
  std::optional<int64_t> team;
  if (value == "team") {
    // Comes after the read, so a project without a readable _project.md fails before any team is
    // selected, and before the write, so a failed selection changes nothing in the file.
    auto selected = auth::ensure_team_selected(app);
    if (!selected) return selected.take_error();
    team = *selected;
  }
  std::string out = convention::upsert_frontmatter_scalar(*text, "sharing", value);
  if (team) out = convention::upsert_frontmatter_scalar(out, "team_id", std::to_string(*team));
  QVX_TRY(convention::write_project_md_atomic(cfg.workspace_root, md, out));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_set_vemble_sync_enabled(AppState& app, const CommandArgs& args) {
  const bool enabled = args.boolean("enabled");
  QVX_TRY(config::update(app.settings_lock().mu, app.folders(), [&](AppConfig& c) { c.vemble_sync_enabled = enabled; }));
  return ordered_json(nullptr);
}

}  // namespace qvx::sync::vemble
