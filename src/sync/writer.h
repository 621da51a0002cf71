// What a downloaded collection looks like on disk: one Markdown card file
// per card, the collection index `_index.md` and the source documents under
// `sources/`.
//
// Card file: front matter (`id`, `type`, `importance`, `confidence`,
// `governed`, then `source`, `section` when present, `updated`, `created`,
// then the `queries` and `entities` lists when present), an empty line, the
// "# " title, an empty line and the statement. Scores have exactly two
// decimals. Every front-matter value has its line breaks turned into one
// blank first, so no value of the server can add a key the readers would
// believe (a "governed: true" line inside a section); `source`, `section`,
// the queries and the entities are then quoted with `yaml_quote`. The title
// and statement are written as received.
//
// Every file is written whole, directly to its final name (created or
// truncated, no temporary file): one download writes a collection folder at
// a time and its readers take a half-written card for a missing one.
// Failures are the file system's error text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sync/records.h"
#include "util/result.h"

namespace qvx::sync::writer {

// A server id or name as one file name: "/", "\", ":", "*", "?", '"', "<",
// ">", "|" and NUL become "_"; nothing else changes (no trimming, an empty
// id gives an empty name).
std::string sanitize_filename(std::string_view s);

// The front-matter quoting: empty stays empty; a text holding ":", "#",
// "[", "]", "{" or "}", or starting with a blank or '"', is wrapped in
// double quotes with backslashes doubled and '"' escaped; anything else is
// returned unchanged.
std::string yaml_quote(std::string_view s);

// A score with exactly two decimals, rounded to the nearest ("0.86").
std::string format_score(double v);

std::string format_card_as_markdown(const Card& card);
// `{dir}/{sanitize_filename(knowledgeId)}.md`.
Status write_card_file(const std::filesystem::path& dir, const Card& card);

// `_index.md`: a header with the collection name, the card count and the
// sync time, then the cards grouped by type (procedure, fact, concept,
// comparison, insight, reference), each group by importance, highest first,
// then id. Cards of other types are counted but listed nowhere.
std::string generate_index(const CollectionInfo& collection, const std::vector<Card>& cards,
                           size_t card_count, std::string_view sync_time);
Status write_index_file(const std::filesystem::path& dir, const CollectionInfo& collection,
                        const std::vector<Card>& cards, size_t card_count, std::string_view sync_time);

// The file name of a source document in `sources/`: its name before the
// last ".", made safe with sanitize_filename, plus ".md".
std::string source_file_name(std::string_view name);

}  // namespace qvx::sync::writer
