#include "friction/summary.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "config.h"
#include "memory/proposals.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::friction {

namespace stdfs = std::filesystem;

namespace {

bool text_field(const json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Missing and null are both "none"; any other kind refuses the entry.
bool optional_field(const json& obj, const char* key, std::optional<std::string>& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<FrictionEntry> parse_entry(std::string_view line) {
  if (line.empty()) return std::nullopt;
  auto parsed = jsonx::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& j = *parsed;
  FrictionEntry e;
  const auto ts = j.find("ts");
  if (ts == j.end() || !ts->is_number_unsigned()) return std::nullopt;
  e.ts = ts->get<uint64_t>();
  if (!text_field(j, "date", e.date) || !text_field(j, "sid", e.sid) || !text_field(j, "surface", e.surface) ||
      !text_field(j, "source", e.source) || !text_field(j, "category", e.category) ||
      !text_field(j, "description", e.description))
    return std::nullopt;
  if (!optional_field(j, "project", e.project) || !optional_field(j, "tool", e.tool) ||
      !optional_field(j, "evidence", e.evidence))
    return std::nullopt;
  return e;
}

std::string read_log(const stdfs::path& workspace) {
  if (workspace.empty()) return {};
  auto text = fs::read_file(log_path(workspace));
  return text ? std::move(*text) : std::string();
}

std::vector<FrictionEntry> parse_log(std::string_view text) {
  std::vector<FrictionEntry> out;
  for (std::string_view line : text::lines(text))
    if (auto e = parse_entry(line)) out.push_back(std::move(*e));
  return out;
}

uint64_t window_cutoff(uint64_t now, uint64_t days) {
  constexpr uint64_t kDay = 86'400;
  const uint64_t span = days > std::numeric_limits<uint64_t>::max() / kDay ? std::numeric_limits<uint64_t>::max()
                                                                           : days * kDay;
  return span >= now ? 0 : now - span;
}

std::vector<FrictionEntry> recent_entries(std::string_view text, std::optional<uint64_t> days, uint64_t now) {
  const uint64_t cutoff = days ? window_cutoff(now, *days) : 0;
  // From the end of the log: only as many lines are parsed as the list
  // needs, however long the log has grown.
  const std::vector<std::string_view> lines = text::lines(text);
  std::vector<FrictionEntry> out;
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < kMaxListedEntries; ++it) {
    auto e = parse_entry(*it);
    if (e && e->ts >= cutoff) out.push_back(std::move(*e));
  }
  return out;
}

ordered_json summarize(const std::vector<FrictionEntry>& entries) {
  std::map<std::string, uint64_t> by_category, by_surface, by_tool;
  for (const auto& e : entries) {
    ++by_category[e.category];
    ++by_surface[e.surface];
    if (e.tool) ++by_tool[*e.tool];
  }
  std::vector<std::pair<std::string, uint64_t>> tools(by_tool.begin(), by_tool.end());
  // The map already holds them by name, so a stable sort by count keeps
  // ties in name order.
  std::stable_sort(tools.begin(), tools.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  const auto counts = [](const std::map<std::string, uint64_t>& m) {
    ordered_json o = ordered_json::object();
    for (const auto& [k, n] : m) o[k] = n;
    return o;
  };
  ordered_json recent = ordered_json::array();
  const size_t first = entries.size() > kSummaryRecent ? entries.size() - kSummaryRecent : 0;
  for (size_t i = first; i < entries.size(); ++i) recent.push_back(to_json(entries[i]));
  ordered_json top = ordered_json::array();
  for (const auto& [tool, n] : tools) top.push_back(ordered_json::array({tool, n}));

  ordered_json out = ordered_json::object();
  out["byCategory"] = counts(by_category);
  out["bySurface"] = counts(by_surface);
  out["recent"] = std::move(recent);
  out["topTools"] = std::move(top);
  out["total"] = entries.size();
  return out;
}

Result<ordered_json> friction_entries(AppState& app, const CommandArgs& args) {
  const AppConfig cfg = AppConfig::load(app.folders());
  const std::string text = read_log(cfg.workspace_root);
  return jsonx::array_of(recent_entries(text, args.opt_u64("days"), memory::now_secs(app.clock())));
}

Result<ordered_json> friction_summary(AppState& app, const CommandArgs&) {
  const AppConfig cfg = AppConfig::load(app.folders());
  return summarize(parse_log(read_log(cfg.workspace_root)));
}

}  // namespace qvx::friction
