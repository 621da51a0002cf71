/*
 * Turns the JSON of the pages call and of the local index into records, and records back into
 * JSON. Both readers pick keys out of the parsed body inside a lambda and hand nested lists to one
 * small function per element, so the answer and the index share page_at. The `where` text passed
 * down names the element's place in the body. In the other direction the to_json overloads nest
 * the same way, from the index down to its cards.
 */
#include "knowledge_pages/records.h"

#include "util/wire.h"

namespace qvx::knowledge_pages {
namespace {

// The largest uint32_t, given as the limit to each req_u whose result is then narrowed. Limit and
// cast belong together: without the limit, 4294967296 would be cut down to 0.
constexpr uint64_t kU32 = 0xFFFFFFFFull;

PageCardRef card_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  return PageCardRef{o.req_str("knowledgeId"), o.def_str("title", ""), o.def_str("type", "")};
}

PageParagraph paragraph_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  PageParagraph p;
  p.index = static_cast<uint32_t>(o.req_u("index", kU32));
  p.anchor = o.req_str("anchor");
  p.heading = o.opt_str("heading");
  p.text = o.def_str("text", "");
  p.linking = o.def_bool("linking", false);
  p.cards = o.def_list<PageCardRef>("cards", card_at);
  return p;
}

PageVersionInfo version_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  PageVersionInfo v;
  v.number = static_cast<uint32_t>(o.req_u("number", kU32));
  v.accepted_at = o.opt_str("acceptedAt");
  v.accepted_by = o.opt_str("acceptedBy");
  return v;
}

// Reads a page from either source; `file` is therefore optional here, although the index sets it
// for its pages.
DesktopPage page_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  DesktopPage p;
  p.id = o.req_i64("id");
  p.number = static_cast<uint32_t>(o.req_u("number", kU32));
  p.title = o.req_str("title");
  p.slug = o.def_str("slug", "");
  p.state = o.def_str("state", "");
  // Missing means "version 0"; a null is as wrong as any other non-object.
  if (o.has("version")) p.version = version_at(o.req_any("version"), where + ".version");
  p.paragraphs = o.def_list<PageParagraph>("paragraphs", paragraph_at);
  p.markdown = o.def_str("markdown", "");
  p.file = o.opt_str("file");
  return p;
}

}  // namespace

ordered_json to_json(const PageCardRef& c) {
  ordered_json j;
  j["knowledgeId"] = c.knowledge_id;
  j["title"] = c.title;
  j["type"] = c.type;
  return j;
}

ordered_json to_json(const PageParagraph& p) {
  ordered_json j;
  j["index"] = p.index;
  j["anchor"] = p.anchor;
  j["heading"] = jsonx::or_null(p.heading);
  j["text"] = p.text;
  j["linking"] = p.linking;
  j["cards"] = jsonx::array_of(p.cards);
  return j;
}

ordered_json to_json(const PageVersionInfo& v) {
  ordered_json j;
  j["number"] = v.number;
  j["acceptedAt"] = jsonx::or_null(v.accepted_at);
  j["acceptedBy"] = jsonx::or_null(v.accepted_by);
  return j;
}

Result<PagesResponse> read_pages_response(std::string_view body) {
  return wire::decode_body<PagesResponse>(body, [](const json& j) {
    wire::Obj o(j, "");
    PagesResponse r;
    wire::Obj c(o.req_any("collection"), "collection");
    r.collection.id = static_cast<uint32_t>(c.req_u("id", kU32));
    r.collection.name = c.def_str("name", "");
    r.pages = o.def_list<DesktopPage>("pages", page_at);
    return r;
  });
}

Result<LocalPages> read_local_pages(std::string_view body) {
  return wire::decode_body<LocalPages>(body, [](const json& j) {
    wire::Obj o(j, "");
    LocalPages l;
    l.collection_id = static_cast<uint32_t>(o.req_u("collectionId", kU32));
    l.collection_name = o.def_str("collectionName", "");
    l.team_id = o.opt_i64("teamId");
    // A missing time becomes 0, which fetched_recently does not count as recent, so such an index
    // does not hold back the next fetch.
    l.fetched_at = o.def_u("fetchedAt", UINT64_MAX, 0);
    l.pages = o.def_list<DesktopPage>("pages", page_at);
    return l;
  });
}

ordered_json to_json(const DesktopPage& p) {
  ordered_json j;
  j["id"] = p.id;
  j["number"] = p.number;
  j["title"] = p.title;
  j["slug"] = p.slug;
  j["state"] = p.state;
  // Written as an object even for number 0 without dates, because page_at refuses a null version
  // when the index is read back.
  j["version"] = to_json(p.version);
  j["paragraphs"] = jsonx::array_of(p.paragraphs);
  // Leaving the key out loses nothing: page_at reads a missing markdown as the empty string.
  if (!p.markdown.empty()) j["markdown"] = p.markdown;
  if (p.file) j["file"] = *p.file;
  return j;
}

ordered_json to_json(const LocalPages& l) {
  // ordered_json keeps insertion order, so moving an assignment changes the text of the index
  // file.
  ordered_json j;
  j["collectionId"] = l.collection_id;
  j["collectionName"] = l.collection_name;
  j["teamId"] = jsonx::or_null(l.team_id);
  j["fetchedAt"] = l.fetched_at;
  j["pages"] = jsonx::array_of(l.pages);
  return j;
}

}  // namespace qvx::knowledge_pages
