#include "workspace_report.h"

#include <exception>

#include "config.h"
#include "convention/links.h"
#include "convention/walk.h"
#include "util/fs.h"

namespace qvx::workspace_report {

Result<ordered_json> analyze_workspace(AppState& app, const CommandArgs&) {
  const auto root = AppConfig::load(app.folders()).workspace_root;
  convention::WorkspaceReport report;
  if (!root.empty() && fs::is_dir(root)) convention::walk(root, report);
  try {
    return convention::to_json(report);
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

Result<ordered_json> project_backlinks(AppState& app, const CommandArgs& args) {
  const auto root = AppConfig::load(app.folders()).workspace_root;
  if (root.empty() || !fs::is_dir(root)) return ordered_json::array();
  // The path is only compared as text: nothing is read at it, and the
  // answer lists documents of the workspace only.
  const std::string path = args.text("path");
  ordered_json out = ordered_json::array();
  for (auto& p : convention::backlinks(convention::wikilink_index(root), path)) out.push_back(std::move(p));
  return out;
}

}  // namespace qvx::workspace_report
