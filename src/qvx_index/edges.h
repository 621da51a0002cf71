// The link graph of a project's index: edges from front matter
// (`belongs_to`, `related_to`: strong) and from [[wikilinks]] in the body
// (weak), written when a file is indexed and read back per file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convention/convention.h"
#include "convention/links.h"
#include "util/sqlite.h"
#include "util/result.h"

namespace qvx::qvx_index {

// Replaces the outgoing edges of `rel`. Targets that resolve to no file of
// the project are kept with a NULL destination. A rebuild passes one
// `resolver` for all its files; without one the file's links get their own.
Status build_edges(Db& db, const std::filesystem::path& project, const std::string& rel,
                   std::string_view text, const std::optional<convention::Frontmatter>& fm,
                   convention::LinkResolver* resolver = nullptr);

// The two halves of build_edges, so that the links can be resolved away
// from the database's writer: a file's outgoing edges in the order they are
// written, then the writing.
struct EdgeRow {
  const char* kind;      // belongs_to | related_to
  std::optional<std::string> dst;
  std::string target;    // as written
  const char* strength;  // strong | weak
};
std::vector<EdgeRow> link_edges(const std::filesystem::path& project, std::string_view text,
                                const std::optional<convention::Frontmatter>& fm, convention::LinkResolver& resolver);
Status write_edges(Db& db, const std::string& rel, const std::vector<EdgeRow>& rows);

// Edges stored without a destination are resolved again against the
// project as it is now, so a link written before its file existed finds it
// once the file is indexed. With `added` (the '/'-separated paths of files
// just indexed) only the edges whose target's last name is one of theirs,
// by stem or whole name and in any letter case, are tried; with none, every
// dangling edge is (a rebuild).
Status resolve_dangling_edges(Db& db, const std::filesystem::path& project,
                              const std::optional<std::string>& added = std::nullopt);

// Body link targets in first-appearance order: the text between "[[" and
// "]]" up to the first '|', trimmed; front matter is not scanned.
std::vector<std::string> body_link_targets(std::string_view text);

// One edge seen from the file asked about.
struct Edge {
  std::string kind;       // belongs_to | related_to
  std::string direction;  // out | in
  std::string label;      // "{type} {path}" of the other file, else the raw target / source path
  std::string raw_target;
  std::optional<std::string> rel_path;
  std::optional<std::string> type;
  std::optional<std::string> resource;
};

// Outgoing edges of the file first (as stored), then incoming ones.
Result<std::vector<Edge>> neighbors(Db& db, const std::string& rel);

}  // namespace qvx::qvx_index
