// The local side of the knowledge sync: the collections it left under the
// workspace's knowledge folder and their card files, read fresh on every
// call (nothing is cached, nothing is written).
//
// Layout: <knowledge>/<team>/<collection>/ with the collection's `.config`
// (JSON: numeric `id`, `name`), `.sync-state.json` (`lastSync`), `_index.md`
// and one Markdown card file per card; sub-folders such as `sources/` hold
// no cards. A sync pass may be writing the tree meanwhile: a half-written
// collection reads as fewer cards, never as an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace qvx::knowledge {

// One card file. Floats that are not finite are written as null.
struct CardMeta {
  std::string id;                 // front-matter `id`; without it there is no card
  std::string title;              // the first "# " body line, else the id
  std::string card_type = "fact";  // front-matter `type`
  double importance = 0;          // decimal float; 0 when absent or unparsable
  double confidence = 0;
  bool governed = false;          // exactly "true"
  std::optional<std::string> source;
  std::string statement;          // the body without the title line, trimmed
  std::vector<std::string> queries;
  std::optional<std::string> section;
  std::string path;               // as the caller passed it

  ordered_json to_json() const;
};

// One downloaded collection with its cards.
struct CollectionMeta {
  std::string team;  // the name of the folder holding the collection folder
  std::string name;  // `.config` name, else the folder's name
  uint64_t collection_id = 0;
  std::string path;
  std::optional<std::string> last_sync;
  std::vector<CardMeta> cards;

  ordered_json to_json() const;
};

// The card of one card file's text, or none when it has no front matter or
// no `id`. Pure.
std::optional<CardMeta> parse_card_meta(std::string_view text, std::string_view path);

// Every local collection below the knowledge folder, sorted by team, then
// name (byte order). Whatever cannot be read is left out. With `wanted`,
// only the collections whose id it accepts are kept, and the card files of
// the others are never read.
std::vector<CollectionMeta> list_collections(const std::filesystem::path& knowledge_dir,
                                             const std::function<bool(uint64_t)>& wanted = nullptr);

// The card files of one collection folder, by importance (highest first),
// then id.
std::vector<CardMeta> read_collection_cards(const std::filesystem::path& collection_dir);

// The portal team that owns the local collection `collection_id`: the
// first collection folder (in listing order) whose `.config` id matches
// decides, and the answer is its team folder's own `.config` id, or none
// when that is missing or not a non-negative integer.
std::optional<uint64_t> team_id_for_collection(const std::filesystem::path& knowledge_dir, uint32_t collection_id);

}  // namespace qvx::knowledge
