#include "sync/records.h"

#include "util/wire.h"

namespace qvx::sync {
namespace {

constexpr uint64_t kU32 = 0xFFFFFFFFull;

CollectionInfo collection_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  CollectionInfo c;
  c.id = static_cast<uint32_t>(o.req_u("id", kU32));
  c.name = o.req_str("name");
  c.callback_id = o.req_str("callbackId");
  c.card_count = static_cast<uint32_t>(o.def_u("cardCount", kU32, 0));
  c.last_modified = o.opt_str("lastModified");
  c.status = o.def_str("status", "");
  return c;
}

TeamWithCollections team_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  TeamWithCollections t;
  t.id = static_cast<uint32_t>(o.req_u("id", kU32));
  t.name = o.req_str("name");
  t.slug = o.req_str("slug");
  t.collections = o.req_list<CollectionInfo>("collections", collection_at);
  return t;
}

Entity entity_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  return Entity{o.req_str("name"), o.req_str("type")};
}

Card card_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  Card c;
  c.knowledge_id = o.req_str("knowledgeId");
  c.title = o.req_str("title");
  c.knowledge_type = o.req_str("knowledgeType");
  c.statement = o.req_str("statement");
  c.importance_score = o.req_f64("importanceScore");
  c.confidence_score = o.req_f64("confidenceScore");
  c.governed = o.req_bool("governed");
  c.entities = o.opt_list<Entity>("entities", entity_at);
  c.queryable_as = o.opt_list<std::string>("queryableAs", wire::str_at);
  c.section_context = o.opt_str("sectionContext");
  c.source_documents = o.opt_list<std::string>("sourceDocuments", wire::str_at);
  if (auto pages = o.opt_list<int64_t>("pageNumbers", wire::i32_at)) {
    c.page_numbers.emplace();
    for (auto p : *pages) c.page_numbers->push_back(static_cast<int32_t>(p));
  }
  c.updated_at = o.req_str("updatedAt");
  c.created_at = o.req_str("createdAt");
  return c;
}

Pagination pagination_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  Pagination p;
  p.page = static_cast<uint32_t>(o.req_u("page", kU32));
  p.limit = static_cast<uint32_t>(o.req_u("limit", kU32));
  p.total_count = static_cast<uint32_t>(o.req_u("totalCount", kU32));
  p.has_next_page = o.req_bool("hasNextPage");
  return p;
}

SourceFile source_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  SourceFile s;
  s.id = static_cast<uint32_t>(o.req_u("id", kU32));
  s.name = o.req_str("name");
  s.content = o.opt_str("content");
  s.document_type = o.opt_str("documentType");
  s.uploaded_at = o.opt_str("uploadedAt");
  return s;
}

}  // namespace

Result<ManifestResponse> read_manifest(std::string_view body) {
  return wire::decode_body<ManifestResponse>(body, [](const json& j) {
    wire::Obj o(j, "");
    return ManifestResponse{o.req_list<TeamWithCollections>("teams", team_at)};
  });
}

Result<CardsResponse> read_cards(std::string_view body) {
  return wire::decode_body<CardsResponse>(body, [](const json& j) {
    wire::Obj o(j, "");
    CardsResponse r;
    r.cards = o.req_list<Card>("cards", card_at);
    r.collection = collection_at(o.req_any("collection"), "collection");
    r.pagination = pagination_at(o.req_any("pagination"), "pagination");
    return r;
  });
}

Result<AskResponse> read_ask(std::string_view body) {
  return wire::decode_body<AskResponse>(body, [](const json& j) {
    wire::Obj o(j, "");
    AskResponse r;
    r.answer = o.def_str("answer", "");
    r.sources = o.def_list<json>("sources", wire::any_at);
    r.results = o.def_list<json>("results", wire::any_at);
    r.message = o.opt_str("message");
    return r;
  });
}

Result<DesktopAskResponse> read_desktop_ask(std::string_view body) {
  return wire::decode_body<DesktopAskResponse>(body, [](const json& j) {
    wire::Obj o(j, "");
    DesktopAskResponse r;
    r.answer = o.def_str("answer", "");
    r.sources = o.def_list<json>("sources", wire::any_at);
    r.model = o.opt_str("model");
    r.did_know_answer = o.opt_bool("did_know_answer");
    r.conversation_id = o.opt_any("conversation_id");
    r.message_id = o.opt_i64("message_id");
    r.message = o.opt_str("message");
    return r;
  });
}

Result<std::vector<SourceFile>> read_source_files(const json& list) {
  return wire::decode<std::vector<SourceFile>>([&] {
    if (!list.is_array()) throw wire::Bad("expected a sequence, found " + jsonx::describe(list));
    std::vector<SourceFile> out;
    for (size_t i = 0; i < list.size(); ++i) out.push_back(source_at(list[i], "[" + std::to_string(i) + "]"));
    return out;
  });
}

ordered_json to_json(const CollectionInfo& c) {
  ordered_json j;
  j["id"] = c.id;
  j["name"] = c.name;
  j["callbackId"] = c.callback_id;
  j["cardCount"] = c.card_count;
  j["lastModified"] = jsonx::or_null(c.last_modified);
  j["status"] = c.status;
  return j;
}

ordered_json to_json(const TeamWithCollections& t) {
  ordered_json j;
  j["id"] = t.id;
  j["name"] = t.name;
  j["slug"] = t.slug;
  j["collections"] = jsonx::array_of(t.collections);
  return j;
}

ordered_json to_json(const ManifestResponse& m) {
  ordered_json j;
  j["teams"] = jsonx::array_of(m.teams);
  return j;
}

namespace {

FactsSummary summary_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  FactsSummary s;
  s.shared = static_cast<uint32_t>(o.def_u("shared", kU32, 0));
  s.accepted = static_cast<uint32_t>(o.def_u("accepted", kU32, 0));
  s.pending = static_cast<uint32_t>(o.def_u("pending", kU32, 0));
  s.rejected = static_cast<uint32_t>(o.def_u("rejected", kU32, 0));
  s.returned = static_cast<uint32_t>(o.def_u("returned", kU32, 0));
  return s;
}

Person person_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  return Person{o.req_i64("userId"), o.def_str("name", "")};
}

SharedFact fact_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  SharedFact f;
  f.rel_path = o.def_str("relPath", "");
  f.statement = o.def_str("statement", "");
  f.status = o.def_str("status", "");
  f.shared_at = o.opt_str("sharedAt");
  if (auto by = o.opt_any("sharedBy")) f.shared_by = person_at(*by, where + ".sharedBy");
  f.decided_at = o.opt_str("decidedAt");
  f.returned_reason = o.opt_str("returnedReason");
  return f;
}

}  // namespace

Result<FactsResponse> read_facts(std::string_view body) {
  return wire::decode_body<FactsResponse>(body, [](const json& j) {
    wire::Obj o(j, "");
    FactsResponse r;
    r.facts = o.def_list<SharedFact>("facts", fact_at);
    // A defaulted member may be missing, never null.
    if (o.has("summary")) r.summary = summary_at(o.req_any("summary"), "summary");
    return r;
  });
}

ordered_json to_json(const FactsSummary& s) {
  ordered_json j;
  j["shared"] = s.shared;
  j["accepted"] = s.accepted;
  j["pending"] = s.pending;
  j["rejected"] = s.rejected;
  j["returned"] = s.returned;
  return j;
}

ordered_json to_json(const Person& p) {
  ordered_json j;
  j["userId"] = p.user_id;
  j["name"] = p.name;
  return j;
}

ordered_json to_json(const SharedFact& f) {
  ordered_json j;
  j["relPath"] = f.rel_path;
  j["statement"] = f.statement;
  j["status"] = f.status;
  j["sharedAt"] = jsonx::or_null(f.shared_at);
  j["sharedBy"] = f.shared_by ? to_json(*f.shared_by) : ordered_json(nullptr);
  j["decidedAt"] = jsonx::or_null(f.decided_at);
  j["returnedReason"] = jsonx::or_null(f.returned_reason);
  return j;
}

}  // namespace qvx::sync
