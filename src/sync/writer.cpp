#include "sync/writer.h"

#include <algorithm>

#include "util/fs.h"
#include "util/text.h"

namespace qvx::sync::writer {
namespace {

// A front-matter value on one line, so it stays the value of its own key.
std::string one_line(std::string_view s) { return text::collapse_line_breaks(s); }

std::string quoted_value(std::string_view s) { return yaml_quote(one_line(s)); }

std::string source_text(const Card& card) {
  std::string out = card.source_documents->front();
  if (card.page_numbers && !card.page_numbers->empty()) {
    out += " (s. ";
    for (size_t i = 0; i < card.page_numbers->size(); ++i) {
      if (i) out += ", ";
      out += std::to_string((*card.page_numbers)[i]);
    }
    out += ")";
  }
  return out;
}

struct Group {
  const char* type;
  const char* heading;
};
constexpr Group kGroups[] = {
    {"procedure", "Procedury"}, {"fact", "Fakty"},        {"concept", "Koncepty"},
    {"comparison", "Porównania"}, {"insight", "Wnioski"}, {"reference", "Referencje"},
};

}  // namespace

std::string sanitize_filename(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case '\0':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

std::string yaml_quote(std::string_view s) {
  if (s.empty()) return {};
  const bool special = s.find_first_of(":#[]{}") != std::string_view::npos || s.front() == ' ' || s.front() == '"';
  if (!special) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  out += '"';
  return out;
}

std::string format_score(double v) { return text::fixed_decimal(v, 2); }

std::string format_card_as_markdown(const Card& card) {
  std::string out = "---\n";
  out += "id: " + one_line(card.knowledge_id) + "\n";
  out += "type: " + one_line(card.knowledge_type) + "\n";
  out += "importance: " + format_score(card.importance_score) + "\n";
  out += "confidence: " + format_score(card.confidence_score) + "\n";
  out += std::string("governed: ") + (card.governed ? "true" : "false") + "\n";
  if (card.source_documents && !card.source_documents->empty()) out += "source: " + quoted_value(source_text(card)) + "\n";
  if (card.section_context && !card.section_context->empty())
    out += "section: " + quoted_value(*card.section_context) + "\n";
  out += "updated: " + one_line(card.updated_at) + "\n";
  out += "created: " + one_line(card.created_at) + "\n";
  if (card.queryable_as && !card.queryable_as->empty()) {
    out += "queries:\n";
    for (const auto& q : *card.queryable_as) out += "  - " + quoted_value(q) + "\n";
  }
  if (card.entities && !card.entities->empty()) {
    out += "entities:\n";
    for (const auto& e : *card.entities) {
      out += "  - name: " + quoted_value(e.name) + "\n";
      out += "    type: " + quoted_value(e.type) + "\n";
    }
  }
  out += "---\n\n# " + card.title + "\n\n" + card.statement + "\n";
  return out;
}

Status write_card_file(const std::filesystem::path& dir, const Card& card) {
  return fs::write_in_place(dir / (sanitize_filename(card.knowledge_id) + ".md"), format_card_as_markdown(card));
}

std::string generate_index(const CollectionInfo& collection, const std::vector<Card>& cards, size_t card_count,
                           std::string_view sync_time) {
  std::string out = "---\n";
  out += "collection: " + quoted_value(collection.name) + "\n";
  out += "cards: " + std::to_string(card_count) + "\n";
  out += "last_sync: " + one_line(sync_time) + "\n";
  out += "---\n\n# " + collection.name + "\n\n";
  out += "> Automatycznie zsyncowana kolekcja z Quorvance. Nie edytuj ręcznie.\n\n## Karty wiedzy\n";

  for (const Group& g : kGroups) {
    std::vector<const Card*> group;
    for (const Card& c : cards)
      if (c.knowledge_type == g.type) group.push_back(&c);
    if (group.empty()) continue;
    // Scores from JSON are never NaN; an unordered pair still falls back to
    // the id, so equal and incomparable scores sort the same way.
    std::stable_sort(group.begin(), group.end(), [](const Card* a, const Card* b) {
      if (a->importance_score > b->importance_score) return true;
      if (a->importance_score < b->importance_score) return false;
      return a->knowledge_id < b->knowledge_id;
    });
    out += "\n### ";
    out += g.heading;
    out += "\n";
    for (const Card* c : group)
      out += "- [[" + c->knowledge_id + "]] — " + c->title + " (" + format_score(c->importance_score) + ")\n";
  }
  return out;
}

Status write_index_file(const std::filesystem::path& dir, const CollectionInfo& collection,
                        const std::vector<Card>& cards, size_t card_count, std::string_view sync_time) {
  return fs::write_in_place(dir / "_index.md", generate_index(collection, cards, card_count, sync_time));
}

std::string source_file_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return sanitize_filename(dot == std::string_view::npos ? name : name.substr(0, dot)) + ".md";
}

}  // namespace qvx::sync::writer
