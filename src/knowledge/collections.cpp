#include "knowledge/collections.h"

#include <algorithm>
#include <cmath>

#include "convention/convention.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::knowledge {

namespace {

// A decimal float the way a card's author writes one ("0.8", "+1", "1e-3");
// anything else, white space included, is no number.
double decimal_or_zero(const std::optional<std::string>& value) {
  return value ? text::parse_double(*value).value_or(0) : 0;
}

json float_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }


std::optional<uint64_t> non_negative_id(const json& config) {
  if (!config.is_object()) return std::nullopt;
  auto it = config.find("id");
  if (it == config.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

std::optional<json> read_json(const std::filesystem::path& p) {
  auto text = fs::read_file(p);
  if (!text) return std::nullopt;
  auto parsed = jsonx::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The card's `type` from the unindented front-matter lines only: a card
// file nests the "type:" of each of its entities under `entities`, which a
// flat reading would take for the card's own type.
std::optional<std::string> top_level_type(std::string_view text) {
  std::string top;
  for (std::string_view line : text::lines(text))
    if (line.empty() || (line.front() != ' ' && line.front() != '\t')) top.append(line).push_back('\n');
  auto fm = convention::parse_frontmatter(top);
  return fm ? fm->get("type") : std::nullopt;
}

}  // namespace

ordered_json CardMeta::to_json() const {
  ordered_json j;
  j["id"] = id;
  j["title"] = title;
  j["cardType"] = card_type;
  j["importance"] = float_or_null(importance);
  j["confidence"] = float_or_null(confidence);
  j["governed"] = governed;
  j["source"] = jsonx::or_null(source);
  j["statement"] = statement;
  j["queries"] = queries;
  j["section"] = jsonx::or_null(section);
  j["path"] = path;
  return j;
}

ordered_json CollectionMeta::to_json() const {
  ordered_json j;
  j["team"] = team;
  j["name"] = name;
  j["collectionId"] = collection_id;
  j["path"] = path;
  j["lastSync"] = jsonx::or_null(last_sync);
  j["cards"] = ordered_json::array();
  for (const auto& c : cards) j["cards"].push_back(c.to_json());
  return j;
}

std::optional<CardMeta> parse_card_meta(std::string_view text, std::string_view path) {
  auto fm = convention::parse_frontmatter(text);
  if (!fm) return std::nullopt;
  auto id = fm->get("id");
  if (!id) return std::nullopt;

  CardMeta card;
  card.id = *id;
  std::string_view body = text;
  if (size_t close = text.find("\n---"); close != std::string_view::npos) body = text.substr(close + 4);

  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos <= body.size();) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  auto heading = std::find_if(lines.begin(), lines.end(),
                              [](std::string_view l) { return l.size() >= 2 && l.substr(0, 2) == "# "; });
  if (heading != lines.end()) {
    std::string_view t = *heading;
    while (t.substr(0, 2) == "# ") t.remove_prefix(2);
    card.title = text::trim(t);
    lines.erase(heading);
  } else {
    card.title = card.id;
  }
  std::string statement;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) statement += '\n';
    statement += lines[i];
  }
  card.statement = text::trim(statement);

  card.card_type = top_level_type(text).value_or("fact");
  card.importance = decimal_or_zero(fm->get("importance"));
  card.confidence = decimal_or_zero(fm->get("confidence"));
  card.governed = fm->get("governed") == std::optional<std::string>("true");
  card.source = fm->get("source");
  card.section = fm->get("section");
  if (auto q = fm->lists.find("queries"); q != fm->lists.end()) card.queries = q->second;
  card.path = path;
  return card;
}

std::vector<CardMeta> read_collection_cards(const std::filesystem::path& collection_dir) {
  std::vector<CardMeta> cards;
  for (const auto& listed : fs::list_dir(collection_dir)) {
    if (!listed.is_file()) continue;
    const std::filesystem::path& entry = listed.path;
    std::string name = fs::lossy(entry.filename());
    if (name.empty() || name.front() == '.' || name == "_index.md") continue;
    if (!name.ends_with(".md")) continue;
    auto text = fs::read_file(entry);
    if (!text || !text::is_valid_utf8(*text)) continue;
    if (auto card = parse_card_meta(*text, fs::lossy(entry))) cards.push_back(std::move(*card));
  }
  std::stable_sort(cards.begin(), cards.end(), [](const CardMeta& a, const CardMeta& b) {
    bool comparable = !std::isnan(a.importance) && !std::isnan(b.importance);
    if (comparable && a.importance != b.importance) return a.importance > b.importance;
    return a.id < b.id;
  });
  return cards;
}

std::vector<CollectionMeta> list_collections(const std::filesystem::path& knowledge_dir,
                                             const std::function<bool(uint64_t)>& wanted) {
  std::vector<CollectionMeta> out;
  for (const auto& team_entry : fs::list_dir(knowledge_dir)) {
    if (!team_entry.is_folder()) continue;
    const std::filesystem::path& team_dir = team_entry.path;
    std::string team = fs::lossy(team_dir.filename());
    if (!team.empty() && team.front() == '.') continue;
    for (const auto& listed : fs::list_dir(team_dir)) {
      if (!listed.is_folder()) continue;
      const std::filesystem::path& dir = listed.path;
      auto config = read_json(dir / ".config");
      if (!config) continue;
      auto id = non_negative_id(*config);
      if (!id || (wanted && !wanted(*id))) continue;
      CollectionMeta c;
      c.team = team;
      auto name = config->find("name");
      c.name = name != config->end() && name->is_string() ? name->get<std::string>() : fs::lossy(dir.filename());
      c.collection_id = *id;
      c.path = fs::lossy(dir);
      if (auto state = read_json(dir / ".sync-state.json"); state && state->is_object()) {
        auto last = state->find("lastSync");
        if (last != state->end() && last->is_string()) c.last_sync = last->get<std::string>();
      }
      c.cards = read_collection_cards(dir);
      out.push_back(std::move(c));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const CollectionMeta& a, const CollectionMeta& b) {
    if (a.team != b.team) return a.team < b.team;
    return a.name < b.name;
  });
  return out;
}

std::optional<uint64_t> team_id_for_collection(const std::filesystem::path& knowledge_dir, uint32_t collection_id) {
  for (const auto& team_entry : fs::list_dir(knowledge_dir)) {
    if (!team_entry.is_folder()) continue;
    const std::filesystem::path& team_dir = team_entry.path;
    const std::string team = fs::lossy(team_dir.filename());
    if (!team.empty() && team.front() == '.') continue;
    for (const auto& listed : fs::list_dir(team_dir)) {
      if (!listed.is_folder()) continue;
      auto config = read_json(listed.path / ".config");
      if (!config) continue;
      auto id = non_negative_id(*config);
      if (!id || *id != collection_id) continue;
      auto team_config = read_json(team_dir / ".config");
      if (!team_config) return std::nullopt;
      return non_negative_id(*team_config);
    }
  }
  return std::nullopt;
}

}  // namespace qvx::knowledge
