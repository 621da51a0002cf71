#include "workspace/report.h"

#include <exception>

#include "config.h"
#include "convention/links.h"
#include "convention/walk.h"
#include "i18n.h"
#include "util/fs.h"

namespace qvx::workspace_report {

namespace {

// A finding's message in the chosen language; the walk's own text where the
// dictionaries have none. A status the message quotes between backticks is
// the text's {status}.
std::string lint_message(std::string_view lang, const convention::LintFinding& f) {
  const std::string key = "lint.message." + f.code;
  i18n::Args args;
  const size_t open = f.message.find('`'), close = f.message.rfind('`');
  if (f.code.starts_with("invalid_") && open != std::string::npos && close > open)
    args = {{"status", f.message.substr(open + 1, close - open - 1)}};
  std::string text = i18n::tr(lang, key, args);
  return text == key ? f.message : text;
}

}  // namespace

Result<ordered_json> analyze_workspace(AppState& app, const CommandArgs&) {
  const AppConfig cfg = AppConfig::load(app.folders());
  const auto& root = cfg.workspace_root;
  convention::WorkspaceReport report;
  if (!root.empty() && fs::is_dir(root)) convention::walk(root, report);
  const std::string lang = cfg.ui_locale.value_or("pl");
  for (auto& f : report.lint) f.message = lint_message(lang, f);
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
