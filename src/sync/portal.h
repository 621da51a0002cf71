// The knowledge sync's portal calls: the manifest of the user's teams and
// collections, and the download of one collection's cards and sources.
// Bearer only on the collection routes, no team and no accept header; every
// failure is the portal client's text.
#pragma once

#include <cstdint>
#include <vector>

#include "sync/client/client.h"
#include "sync/records.h"
#include "util/result.h"

namespace qvx::sync {

// GET B + "/api/v1/sync/manifest" with the bearer and the client's team.
Result<ManifestResponse> get_manifest(const client::QuorvanceClient& portal);

// One page of `limit=500` cards (pages count from 1).
Result<CardsResponse> get_cards(const client::QuorvanceClient& portal, uint32_t collection_id,
                                        uint32_t page);
// Every page in order, until one says `hasNextPage` false. A server that
// never does is cut short (logged): at a page without cards, and after
// ceil(totalCount / 500) + 1 pages, `totalCount` taken from the first
// page. Any failed page fails the whole list.
Result<std::vector<Card>> get_all_cards(const client::QuorvanceClient& portal, uint32_t collection_id);
// The `sources` list of the collection (an absent member reads as null,
// which is not a list and fails, logged as a deserialization error).
Result<std::vector<SourceFile>> get_sources(const client::QuorvanceClient& portal, uint32_t collection_id);

}  // namespace qvx::sync
