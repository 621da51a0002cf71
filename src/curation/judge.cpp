#include "curation/judge.h"

#include <algorithm>

#include "curation/lens.h"
#include "curation/reply.h"
#include "knowledge/collections.h"
#include "util/terms.h"
#include "util/fs.h"
#include "util/pool.h"
#include "util/text.h"

namespace qvx::curation {

namespace {

constexpr double kLeastConfidence = 0.7;
constexpr double kLeastWorth = 0.3;
constexpr double kLeastSupport = 0.3;
constexpr double kLeastDurable = 0.3;
constexpr size_t kCardTextChars = 500;
constexpr size_t kCardSummaryChars = 240;
constexpr size_t kFactChars = 1000;
constexpr size_t kQuoteChars = 2000;
constexpr size_t kCardsPerFact = 6;
constexpr size_t kExcerptChars = 4000;
constexpr std::string_view kExcerptGap = "\n[\u2026]\n";
constexpr size_t kExcerptGapChars = 5;

std::optional<double> number_at(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<double> unit_number(const json& obj, const char* key) {
  auto v = number_at(obj, key);
  if (v && *v >= 0 && *v <= 1) return v;
  return std::nullopt;
}

// The first paragraph of a project card's body, or its "# " title when the
// body has no paragraph.
std::string card_statement(std::string_view text) {
  std::optional<std::string_view> title;
  std::string paragraph;
  bool collected = false;
  for (auto line : trimmed_lines(after_front_matter(text))) {
    if (line.starts_with("# ")) {
      if (!title) title = text::trim(line.substr(2));
      continue;
    }
    if (line.empty() || line.front() == '#' || line.front() == '>') {
      if (collected) break;
      continue;
    }
    if (collected) paragraph += ' ';
    paragraph += line;
    collected = true;
  }
  if (collected) return paragraph;
  return title ? std::string(*title) : std::string();
}

bool is_project_card_name(const std::string& name) {
  return name.ends_with(".md") && !name.starts_with(".") &&
         name != "index.md" && name != "_index.md";
}

}  // namespace

std::string chars_clip(std::string_view text, size_t max) {
  std::string words = join_words(text);
  if (text::char_count(words) <= max) return words;
  if (max == 0) return std::string();
  std::string head = text::truncate_chars(words, max - 1);
  while (!head.empty() && head.back() == ' ') head.pop_back();  // the only white space join_words leaves
  return head + "\u2026";
}

std::vector<Card> project_cards(const std::filesystem::path& project_dir) {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  for (const auto& entry : fs::list_dir(project_dir / "knowledge")) {
    std::string name = fs::lossy(entry.path.filename());
    if (entry.is_file() && is_project_card_name(name)) files.emplace_back(name, entry.path);
  }
  std::sort(files.begin(), files.end());
  std::vector<Card> cards;
  for (const auto& [name, path] : files) {
    auto text = fs::read_file(path);
    if (!text || !text::is_valid_utf8(*text)) continue;
    std::string statement = card_statement(*text);
    if (text::trim(statement).empty()) continue;
    cards.push_back(Card{"knowledge/" + name, chars_clip(statement, kCardTextChars),
                         chars_clip(statement, kCardSummaryChars), margin::terms(statement), "project"});
  }
  return cards;
}

std::vector<Card> company_cards(const AppConfig& config) {
  const auto& enabled = config.enabled_collection_ids;
  std::vector<Card> cards;
  for (const auto& collection : knowledge::list_collections(config.knowledge_dir())) {
    bool on = std::any_of(enabled.begin(), enabled.end(),
                          [&](uint32_t id) { return id == collection.collection_id; });
    if (!on) continue;
    for (const auto& c : collection.cards) {
      bool has_statement = !text::trim(c.statement).empty();
      std::string full = has_statement ? c.title + ". " + c.statement : c.title;
      if (text::trim(full).empty()) continue;
      cards.push_back(Card{c.id, chars_clip(full, kCardTextChars),
                           chars_clip(has_statement ? c.statement : c.title, kCardSummaryChars), margin::terms(full),
                           "company"});
    }
  }
  return cards;
}

std::string session_excerpt(std::string_view session_text) {
  std::string talk;
  for (auto line : trimmed_lines(session_text)) {
    if (!is_talk_line(line)) continue;
    if (!talk.empty()) talk += '\n';
    talk += line;
  }
  std::u32string chars = text::decode(talk);
  if (chars.size() <= kExcerptChars) return talk;
  // The head gets two thirds of what the gap leaves, rounded down.
  size_t room = kExcerptChars - kExcerptGapChars;
  size_t head = room * 2 / 3;
  size_t tail = room - head;
  return text::encode(chars.substr(0, head)) + std::string(kExcerptGap) +
         text::encode(chars.substr(chars.size() - tail));
}

bool Judge::skips(std::string_view session_text) const {
  std::string excerpt = session_excerpt(session_text);
  if (text::trim(excerpt).empty() || !ask) return false;
  auto answer = ask("session_worth", json{{"excerpt", excerpt}});
  if (!answer || answer->confidence < kLeastConfidence) return false;
  auto worth = number_at(answer->result, "worth");
  return worth && *worth >= 0 && *worth < kLeastWorth;
}

json fact_input(const Fact& fact, const std::vector<const Card*>& ranked) {
  json cards = json::array();
  for (const Card* c : ranked) cards.push_back(json{{"id", c->id}, {"text", c->text}});
  return json{{"cards", std::move(cards)},
              {"fact", chars_clip(fact.statement, kFactChars)},
              {"quote", chars_clip(fact.quote, kQuoteChars)}};
}

std::vector<const Card*> outdated_cards(const json& result, const std::vector<const Card*>& ranked) {
  std::vector<const Card*> out;
  if (!result.is_object()) return out;
  auto list = result.find("contradicts");
  if (list == result.end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    auto confidence = number_at(item, "confidence");
    if (!confidence || *confidence < kLeastConfidence || *confidence > 1) continue;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    auto card = std::find_if(ranked.begin(), ranked.end(), [&](const Card* c) {
      return c->scope == "company" && c->id == id->get_ref<const std::string&>();
    });
    if (card != ranked.end()) out.push_back(*card);
  }
  return out;
}

std::vector<Fact> Judge::filter_facts(std::vector<Fact> facts) const {
  std::vector<std::vector<std::string>> docs;
  docs.reserve(cards.size());
  for (const auto& c : cards) docs.push_back(c.terms);

  std::vector<Fact> kept;
  for (auto& fact : facts) {
    std::vector<const Card*> ranked;
    for (size_t i : margin::rank_terms(fact.statement + " " + fact.quote, docs, kCardsPerFact))
      ranked.push_back(&cards[i]);
    std::optional<ulvo::UlvoDecision> answer;
    if (ask) answer = ask("fact_filter", fact_input(fact, ranked));

    fact.ulvo.reset();
    if (answer && answer->confidence >= kLeastConfidence) {
      auto supported = unit_number(answer->result, "supported");
      auto durable = unit_number(answer->result, "durable");
      if (supported && durable) {
        if (*supported < kLeastSupport) continue;  // confidently unsupported: dropped
        FactVerdict v;
        v.supported = *supported;
        v.durable = *durable;
        v.confidence = answer->confidence;
        v.decision_id = answer->decision_id;
        auto dup = answer->result.find("duplicateOf");
        if (dup != answer->result.end() && dup->is_string()) {
          for (const Card* c : ranked)
            if (c->id == dup->get_ref<const std::string&>()) {
              v.duplicate_of = c->id;
              v.duplicate_scope = c->scope;
              break;
            }
        }
        fact.ulvo = std::move(v);
      }
    }

    // Contradiction links stand on each item's own confidence, whatever the
    // answer's.
    auto supported_any = answer ? number_at(answer->result, "supported") : std::nullopt;
    if (supported_any && *supported_any >= kLeastSupport && *supported_any <= 1) {
      for (const Card* card : outdated_cards(answer->result, ranked)) {
        if (std::find(fact.corrects.begin(), fact.corrects.end(), card->id) != fact.corrects.end()) continue;
        std::vector<std::string> with = fact.corrects;
        with.push_back(card->id);
        with = card_ids(with);
        if (std::find(with.begin(), with.end(), card->id) == with.end()) continue;  // no room for a fourth
        fact.corrects = std::move(with);
        fact.corrected.push_back(SphereCard{card->id, card->summary});
      }
    }
    kept.push_back(std::move(fact));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Fact& a, const Fact& b) { return fact_order(a, b) < 0; });
  return kept;
}

std::weak_ordering fact_order(const Fact& a, const Fact& b) {
  auto weak = [](const Fact& f) { return f.ulvo && f.ulvo->durable < kLeastDurable; };
  if (weak(a) != weak(b)) return weak(a) ? std::weak_ordering::greater : std::weak_ordering::less;
  if (a.importance > b.importance) return std::weak_ordering::less;
  if (a.importance < b.importance) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::optional<ulvo::UlvoDecision> ask_blocking(AppState& app, const std::string& kind, const json& input,
                                               const std::filesystem::path& project_dir) {
  // A pool thread that waited on the service would hold back the commands
  // queued behind it; the digest's own thread may wait.
  if (ThreadPool::on_pool_thread()) return std::nullopt;
  auto answer = ulvo::decide(app, kind, input, std::filesystem::path(fs::lossy(project_dir)));
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

}  // namespace qvx::curation
