/*
 * Turns a mode name into the stored background analysis setting and announces the change, with a
 * command wrapper that answers null.
 */
#include "ulvo.h"

#include "config.h"
#include "util/text.h"

namespace qvx::ulvo {

Status set_background_analysis(AppState& app, const std::string& raw) {
  std::string mode(text::trim(raw));
  std::optional<BackgroundAnalysis> chosen;
  if (mode == "ulvo") chosen = BackgroundAnalysis::ulvo;
  if (mode == "agent") chosen = BackgroundAnalysis::agent;
  if (mode == "off") chosen = BackgroundAnalysis::off;
  // Matching is case-sensitive after trimming: " off " is accepted, "Off" is not.
  if (!chosen) return err("Nieznany tryb analizy w tle");
  QVX_TRY(config::update(app.folders(), [&](AppConfig& c) {
    c.background_analysis = chosen;
    // Choosing ulvo also marks its notice as seen and shown; other modes leave both flags alone.
    if (*chosen == BackgroundAnalysis::ulvo) {
      c.ulvo_notice_seen = true;
      c.ulvo_notice_shown = true;
    }
  }));
  app.events().emit("background-changed");
  return {};
}

Result<ordered_json> cmd_set_background_analysis(AppState& app, const CommandArgs& args) {
  QVX_TRY(set_background_analysis(app, args.text("mode")));
  return ordered_json(nullptr);
}

}  // namespace qvx::ulvo
