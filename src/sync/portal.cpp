#include "sync/portal.h"

#include <string>

#include "util/log.h"

namespace qvx::sync {

namespace {
constexpr uint32_t kCardsPerPage = 500;
}  // namespace

Result<ManifestResponse> get_manifest(const client::QuorvanceClient& portal) {
  auto body = portal.checked_body(portal.portal_request("GET", "/api/v1/sync/manifest"));
  if (!body.ok()) return body.take_error();
  auto m = read_manifest(*body);
  if (!m.ok()) return err("error decoding response body: " + m.error());
  return m;
}

Result<CardsResponse> get_cards(const client::QuorvanceClient& portal, uint32_t collection_id, uint32_t page) {
  http::Request r = portal.bearer_request("/api/v1/sync/collections/" + std::to_string(collection_id) + "/cards");
  r.query = {{"page", std::to_string(page)}, {"limit", std::to_string(kCardsPerPage)}};
  auto body = portal.checked_body(r);
  if (!body.ok()) return body.take_error();
  auto cards = read_cards(*body);
  if (!cards.ok()) return err("error decoding response body: " + cards.error());
  return cards;
}

Result<std::vector<Card>> get_all_cards(const client::QuorvanceClient& portal, uint32_t collection_id) {
  std::vector<Card> all;
  uint64_t max_pages = 0;
  uint32_t announced = 0;
  for (uint32_t page = 1;; ++page) {
    auto got = get_cards(portal, collection_id, page);
    if (!got.ok()) return got.take_error();
    const bool more = got->pagination.has_next_page;
    const bool empty = got->cards.empty();
    if (page == 1) {
      announced = got->pagination.total_count;
      max_pages = (uint64_t{announced} + kCardsPerPage - 1) / kCardsPerPage + 1;
    }
    for (auto& c : got->cards) all.push_back(std::move(c));
    if (!more) break;
    // The server says there is more; believe it only while it keeps
    // sending cards and stays near the count it announced.
    if (empty) {
      log::line("sync", "  Page " + std::to_string(page) + " had no cards but announced more; stopping");
      break;
    }
    if (page >= max_pages) {
      log::line("sync", "  Stopping after " + std::to_string(page) + " pages: the server announced " +
                            std::to_string(announced) + " cards but kept announcing more");
      break;
    }
  }
  return all;
}

Result<std::vector<SourceFile>> get_sources(const client::QuorvanceClient& portal, uint32_t collection_id) {
  auto body = portal.checked_body(portal.bearer_request("/api/v1/sync/collections/" + std::to_string(collection_id) + "/sources"));
  if (!body.ok()) return body.take_error();
  auto doc = jsonx::parse(*body);
  if (!doc.ok()) return err("error decoding response body: " + doc.error());
  json list = nullptr;
  if (doc->is_object())
    if (auto it = doc->find("sources"); it != doc->end()) list = *it;
  auto sources = read_source_files(list);
  if (!sources.ok()) log::line("sync", "  Sources deserialization error: " + sources.error());
  return sources;
}

}  // namespace qvx::sync
