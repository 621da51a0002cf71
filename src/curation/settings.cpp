/*
 * Handles the commands that change curation's settings. The two digest commands edit the
 * application's config under the settings lock, while the project command rewrites the front
 * matter of that project's _project.md. In each of them an error returns before the event is
 * emitted, so listeners hear only of changes that were written.
 */
#include "curation/settings.h"

#include "config.h"
#include "convention/convention.h"
#include "event_names.h"
#include "util/fs.h"
#include "workspace/paths.h"

namespace qvx::curation {

Result<ordered_json> cmd_set_curation_digest(AppState& app, const CommandArgs& args) {
  const bool enabled = args.boolean("enabled");
  QVX_TRY(config::update(app.settings_lock().mu, app.folders(), [&](AppConfig& c) { c.curation_digest = enabled; }));
  app.events().emit(event_names::kBackgroundChanged);
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_set_digest_interval(AppState& app, const CommandArgs& args) {
  const uint64_t hours = args.u64("hours");
  // Checked before the config is touched, so a value such as 12 changes nothing and emits nothing.
  if (hours != 3 && hours != 24) return err("bad_interval");
  QVX_TRY(config::update(app.settings_lock().mu, app.folders(), [&](AppConfig& c) { c.digest_interval_hours = hours; }));
  app.events().emit(event_names::kBackgroundChanged);
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_set_project_curation(AppState& app, const CommandArgs& args) {
  const AppConfig cfg = AppConfig::load(app.folders());
  const std::filesystem::path folder = project_dir(args.text("project"));
  // Lexically inside and not the root itself, and no symbolic link on the
  // way that leads out of the workspace.
  if (!fs::confined(cfg.workspace_root, folder)) return err("outside_workspace");
  const std::filesystem::path file = folder / "_project.md";
  auto text = fs::read_file(file);
  if (!text) return text.take_error();
  // Off is stored as the absence of the key, which read_project_curation takes as not curated; no
  // "off" value is ever written here.
  const std::string changed = args.boolean("enabled") ? convention::upsert_frontmatter_scalar(*text, "curation", "on")
                                                      : convention::remove_frontmatter_key(*text, "curation");
  QVX_TRY(convention::write_project_md_atomic(cfg.workspace_root, file, changed));
  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::curation
