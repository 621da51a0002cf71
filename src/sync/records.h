// The knowledge-sync records as the portal sends them: the manifest of the
// user's teams and collections, pages of cards, source documents and the
// two forms of an answer to a question. Readers follow the rules of
// util/wire.h; a record that fails fails the whole answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx::sync {

struct CollectionInfo {
  uint32_t id = 0;
  std::string name;
  std::string callback_id;
  uint32_t card_count = 0;
  std::optional<std::string> last_modified;
  std::string status;
};

struct TeamWithCollections {
  uint32_t id = 0;
  std::string name;
  std::string slug;
  std::vector<CollectionInfo> collections;
};

struct ManifestResponse {
  std::vector<TeamWithCollections> teams;
};

struct Pagination {
  uint32_t page = 0;
  uint32_t limit = 0;
  uint32_t total_count = 0;
  bool has_next_page = false;
};

struct Entity {
  std::string name;
  std::string type;
};

struct Card {
  std::string knowledge_id;
  std::string title;
  std::string knowledge_type;
  std::string statement;
  double importance_score = 0;
  double confidence_score = 0;
  bool governed = false;
  std::optional<std::vector<Entity>> entities;
  std::optional<std::vector<std::string>> queryable_as;
  std::optional<std::string> section_context;
  std::optional<std::vector<std::string>> source_documents;
  std::optional<std::vector<int32_t>> page_numbers;
  std::string updated_at;
  std::string created_at;
};

struct CardsResponse {
  std::vector<Card> cards;
  CollectionInfo collection;
  Pagination pagination;
};

struct SourceFile {
  uint32_t id = 0;
  std::string name;
  std::optional<std::string> content;
  std::optional<std::string> document_type;
  std::optional<std::string> uploaded_at;
};

struct AskResponse {
  std::string answer;
  std::vector<json> sources;
  std::vector<json> results;
  std::optional<std::string> message;
};

struct DesktopAskResponse {
  std::string answer;
  std::vector<json> sources;
  std::optional<std::string> model;
  std::optional<bool> did_know_answer;
  std::optional<json> conversation_id;
  std::optional<int64_t> message_id;
  std::optional<std::string> message;
};

// From the answer's bytes: one JSON document, nothing after it.
Result<ManifestResponse> read_manifest(std::string_view body);
Result<CardsResponse> read_cards(std::string_view body);
Result<AskResponse> read_ask(std::string_view body);
Result<DesktopAskResponse> read_desktop_ask(std::string_view body);
// From an already parsed list.
Result<std::vector<SourceFile>> read_source_files(const json& list);

// Every member always present, `lastModified` null when absent.
ordered_json to_json(const CollectionInfo& c);
ordered_json to_json(const TeamWithCollections& t);
ordered_json to_json(const ManifestResponse& m);

// The answer of the desktop facts call for one shared project: what the
// project handed to the organisation's curator and the counts. Read by the
// same rules (camelCase keys, unknown keys ignored, a wrong type, a null
// where none is allowed, a duplicate key or a number outside its width fails
// the whole answer).

// Every count 0 when absent.
struct FactsSummary {
  uint32_t shared = 0;
  uint32_t accepted = 0;
  uint32_t pending = 0;
  uint32_t rejected = 0;
  uint32_t returned = 0;
};

struct Person {
  int64_t user_id = 0;  // required
  std::string name;
};

struct SharedFact {
  std::string rel_path;
  std::string statement;
  std::string status;  // "accepted", "pending", "returned", "rejected" or as sent
  std::optional<std::string> shared_at;
  std::optional<Person> shared_by;
  std::optional<std::string> decided_at;
  std::optional<std::string> returned_reason;
};

struct FactsResponse {
  std::vector<SharedFact> facts;  // in the portal's order
  FactsSummary summary;
};

Result<FactsResponse> read_facts(std::string_view body);

// Every key in table order, absent optional values as null.
ordered_json to_json(const FactsSummary& s);
ordered_json to_json(const Person& p);
ordered_json to_json(const SharedFact& f);

}  // namespace qvx::sync
