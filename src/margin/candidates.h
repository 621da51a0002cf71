// Knowledge candidates for a paragraph of the open document: the project's
// shared notes (its `knowledge` folder) and, on request, the cards of the
// team's enabled collections downloaded into the workspace knowledge tree,
// ranked by the words they share with the text.
//
// Reads only. Both pools are kept in the AppState (sphere_index::Cache) and
// shared by calls as immutable snapshots; the cache's lock is held only to
// take or store a share, never while files are read. The project notes are
// listed and stat'ed at every call, and a note is read again only when its
// identity (FileIdentity: inode, size, times) changed; the notes of the
// last project folder asked about are kept. The collection cards with their
// terms are an index built once and kept until the enabled collections,
// their ids, their folders' or their sync-state files' modification times
// change. An edit of a card file that touches neither time is not seen
// until the key changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/file_cache.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::margin {

// One candidate as the margin shows it; every key always present.
struct Candidate {
  std::string id;    // "knowledge/{file name}" for a note, the card's id
  std::string kind;  // "note" or "card"
  std::optional<std::string> title;
  std::string text;    // clip of the statement
  std::string source;  // a note: its id; a card: the collection's name
  std::optional<std::string> author;
  std::optional<std::string> approved_by;
  bool governed = false;
  std::optional<std::string> date;    // "%Y-%m-%d"
  std::optional<std::string> origin;  // "z sesji", "z dokumentu"
  std::optional<uint32_t> collection_id;
  ordered_json to_json() const;
};

// A pool document before ranking: the candidate and the text its terms come from.
struct Doc {
  Candidate candidate;
  std::string search_text;
};

struct SphereCollection {
  std::filesystem::path folder;
  std::string name;
  uint32_t id = 0;
};

namespace sphere_index {

// Every card of the enabled collections, in pool order, with its terms
// already decoded for scoring.
struct Index {
  std::vector<Candidate> cards;
  std::vector<std::vector<std::u32string>> terms;
};

// A project knowledge file as read; no doc when it is not a note (not
// valid UTF-8, or neither a paragraph nor a heading).
struct Note {
  std::optional<Doc> doc;
  std::vector<std::u32string> terms;
};
using Notes = KeptFolder<Note>;

struct Cache {
  std::mutex mu;
  std::optional<std::pair<std::string, std::shared_ptr<const Index>>> entry;  // (key, index)
  std::shared_ptr<const Notes> notes;  // the last folder's
};

}  // namespace sphere_index

// White space runs made single blanks; beyond 600 characters the first 600,
// trailing white space dropped, and "…".
std::string clip(std::string_view text);

// A front-matter value as a day "%Y-%m-%d": its first 10 bytes when they are
// a valid date, else Unix seconds (1 … 185542587187199) as the local date;
// none otherwise.
std::optional<std::string> day(std::string_view value);

// The note Doc of one project knowledge file, or none when it has neither a
// paragraph nor a heading.
std::optional<Doc> note_doc(const std::string& file_name, std::string_view text);

// The enabled collections below the workspace knowledge folder, by team
// folder name, then collection name.
std::vector<SphereCollection> enabled_collections(const std::filesystem::path& knowledge_dir,
                                                  const std::vector<uint32_t>& enabled_ids);

struct Collections {
  std::filesystem::path knowledge_dir;
  std::vector<uint32_t> enabled_ids;
};

// At most `limit` candidates for `text`, best first; notes before cards on
// equal scores.
std::vector<Candidate> candidates_for(sphere_index::Cache& cache, const std::filesystem::path& root,
                                      const std::filesystem::path& file, std::string_view text,
                                      const std::optional<Collections>& collections, size_t limit);

Result<ordered_json> cmd_knowledge_candidates(AppState& app, const CommandArgs& args);

}  // namespace qvx::margin
