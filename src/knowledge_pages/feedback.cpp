/*
 * Turns a complaint about one page paragraph into a portal request. cmd_page_feedback loads the
 * collection's stored index, and feedback_body and report_team both work from that copy: one
 * validates the report and builds the body, the other picks the team. Validation comes before the
 * client is created, so a rejected report sends nothing.
 */
#include "knowledge_pages/feedback.h"

#include <limits>

#include "config.h"
#include "knowledge/collections.h"
#include "knowledge_pages/pages.h"
#include "sync/client/client.h"
#include "util/text.h"

namespace qvx::knowledge_pages {
namespace {

constexpr size_t kCommentChars = 1000;

// The team the report goes out for: the one the pages were fetched for,
// else the owner of the collection's folder in the knowledge tree, else
// none (the client then falls back to the selected team).
std::optional<int64_t> report_team(const LocalPages& pages, const AppConfig& c, uint32_t collection_id) {
  if (pages.team_id) return pages.team_id;
  auto owner = knowledge::team_id_for_collection(c.knowledge_dir(), collection_id);
  // Owner ids are unsigned but the client takes a signed one; an id above the int64_t maximum
  // counts as no owner instead of turning negative in the cast.
  if (owner && *owner <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(*owner);
  return std::nullopt;
}

}  // namespace

Result<json> feedback_body(const LocalPages& pages, int64_t page_id, uint32_t version, uint32_t paragraph_index,
                           const std::string& anchor, const std::string& kind,
                           const std::optional<std::string>& comment) {
  if (kind != "missing" && kind != "incorrect" && kind != "outdated") return err("Invalid:type");
  auto page = std::find_if(pages.pages.begin(), pages.pages.end(), [&](const auto& p) { return p.id == page_id; });
  // A report made on version 3 is refused once the index holds version 4, because the paragraph
  // may have changed or moved.
  if (page == pages.pages.end() || page->version.number != version) return err("Stale");
  const auto& paras = page->paragraphs;
  // Index and anchor must match on the same paragraph: index 2 with the anchor of paragraph 3 is
  // stale, even though both exist on the page.
  if (std::none_of(paras.begin(), paras.end(),
                   [&](const auto& p) { return p.index == paragraph_index && p.anchor == anchor; }))
    return err("Stale");
  json body = json::object();
  body["anchor"] = anchor;
  if (comment) {
    const std::string_view trimmed = text::trim(*comment);
    // A comment of blanks only leaves the key out, just like no comment. Trimming comes first, so
    // outer blanks do not use up the character limit.
    if (!trimmed.empty()) body["comment"] = text::truncate_chars(trimmed, kCommentChars);
  }
  body["paragraphIndex"] = paragraph_index;
  body["type"] = kind;
  body["version"] = version;
  return body;
}

Result<ordered_json> cmd_page_feedback(AppState& app, const CommandArgs& args) {
  const auto collection_id = static_cast<uint32_t>(args.u64("collectionId"));
  const AppConfig c = AppConfig::load(app.folders());
  // Stays empty both without a workspace and without a readable index, so one check answers
  // "Stale" for either.
  std::optional<LocalPages> pages;
  if (!c.workspace_root.empty()) pages = read_pages(pages_dir(c.workspace_root), collection_id);
  if (!pages) return err("Stale");
  const int64_t page_id = args.i64("pageId");
  auto body = feedback_body(*pages, page_id, static_cast<uint32_t>(args.u64("version")),
                            static_cast<uint32_t>(args.u64("paragraphIndex")), args.text("anchor"),
                            args.text("kind"), args.opt_text("comment"));
  if (!body.ok()) return body.take_error();
  // The team is worked out only for a report that passed, which spares rejected ones the lookup in
  // the knowledge tree.
  auto client = sync::client::portal_client(app, report_team(*pages, c, collection_id));
  if (!client.ok()) return client.take_error();
  auto answer = client->desktop_json("POST", "pages/" + std::to_string(page_id) + "/feedback", {}, *body);
  if (!answer.ok()) return answer.take_error();
  return ordered_json(*answer);
}

}  // namespace qvx::knowledge_pages
