#include "knowledge/commands.h"

#include <algorithm>

#include "agent/mcp.h"
#include "config.h"
#include "knowledge/collections.h"

namespace qvx::knowledge {

Result<ordered_json> cmd_list_knowledge(AppState& app, const CommandArgs&) {
  const AppConfig c = AppConfig::load(app.folders());
  const auto& enabled = c.enabled_collection_ids;
  ordered_json out = ordered_json::array();
  if (enabled.empty()) return out;
  // Enabled ids are 32-bit; a larger id on disk matches none of them rather
  // than the id its low bits happen to spell. Disabled collections are
  // skipped before their card files are read.
  auto is_enabled = [&](uint64_t id) { return std::find(enabled.begin(), enabled.end(), id) != enabled.end(); };
  for (const auto& collection : list_collections(c.knowledge_dir(), is_enabled)) out.push_back(collection.to_json());
  return out;
}

Result<ordered_json> cmd_set_enabled_collections(AppState& app, const CommandArgs& args) {
  std::vector<uint32_t> ids;
  for (const auto& v : args.raw("ids")) ids.push_back(v.get<uint32_t>());
  QVX_TRY(config::update(app.settings_lock().mu, app.folders(), [&](AppConfig& c) {
    if (!ids.empty()) c.setup_complete = true;
    c.enabled_collection_ids = std::move(ids);
  }));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_agent_knowledge(AppState& app, const CommandArgs& args) {
  const AppConfig c = AppConfig::load(app.folders());
  const bool attached = agent::is_attached(app, args.text("tabId"));
  ordered_json out;
  out["attached"] = attached;
  if (attached) {
    std::string url = c.dashboard_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    out["url"] = url + "/mcp";
  } else {
    out["url"] = nullptr;
  }
  return out;
}

}  // namespace qvx::knowledge
