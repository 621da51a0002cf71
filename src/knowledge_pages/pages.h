// Portal pages in the workspace: the curated pages a portal of kind
// "portal" publishes per knowledge collection, written as Markdown files
// that agents read like any other file, plus one local index per
// collection that the Knowledge tab and page feedback read.
//
// The pages folder is `.quorvance/pages` in the workspace root, flat and
// shared by every collection:
//   {stem}.md                 one page file (front matter, title, body)
//   .collection-{id}.json     the collection's LocalPages (two-space
//                             indent, no final line feed)
// A page file belongs to a collection when its front matter has `page_id`
// and a `collection_id` equal to that collection's id; only such files are
// ever deleted. Files of no collection are left alone unless a page's name
// is chosen for them.
//
// Writers: only the knowledge sync pass (one pass at a time), so the folder
// has a single writer. Readers take no lock: every file is replaced by a
// rename (fs::write_atomic), so they see the old or the new text whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "command_args.h"
#include "config.h"
#include "knowledge_pages/records.h"
#include "util/result.h"

namespace qvx::sync::client {
class QuorvanceClient;
}

namespace qvx::knowledge_pages {

// `.quorvance/pages` under the workspace root.
std::filesystem::path pages_dir(const std::filesystem::path& workspace_root);

// The text on one line: runs of white space (line breaks included) become
// one blank, control characters too, nothing leads or trails.
std::string one_line(std::string_view text);

// The stem of a page file's name from its slug: lower case, "a"-"z" and
// "0"-"9" kept, Polish letters mapped to their base letter, every other run
// of characters one "-" (none at the start or end), at most 80 characters;
// "page-{id}" when nothing is left.
std::string page_stem(std::string_view slug, int64_t page_id);

// The collection a file in the pages folder belongs to, or none: not a
// regular file (a link, a folder, a device), not text, no front matter, no
// `page_id`, or a `collection_id` that is not a decimal u32 ("+" allowed).
std::optional<uint32_t> file_collection_id(const std::filesystem::path& path);

// The page file's text for `page` of `collection`.
std::string render_page_md(const PageCollection& collection, const DesktopPage& page);

struct WriteCounts {
  uint64_t written = 0;
  uint64_t unchanged = 0;
  uint64_t removed = 0;
};

// Writes every page of `answer` (a file whose text is already the same is
// not touched, so its modification time stays), deletes the collection's
// page files the answer no longer names, and rewrites the collection's
// index with `team_id` and `fetched_at`. A page file that cannot be written
// stops the call with its error: nothing is deleted and the index keeps its
// previous content. Errors are the system's texts.
Result<WriteCounts> write_pages(const std::filesystem::path& dir, std::optional<int64_t> team_id,
                                const PagesResponse& answer, uint64_t fetched_at);

// The collection's index, or none when it is missing, unreadable or not a
// valid index (its own collectionId is not compared with the argument).
std::optional<LocalPages> read_pages(const std::filesystem::path& dir, uint32_t collection_id);

// Pages are asked for at most once in this many seconds per collection.
inline constexpr uint64_t kPagesInterval = 900;

// Whether `stored` was fetched less than kPagesInterval seconds before
// `now` (a fetchedAt of 0 never counts; one in the future counts as now).
bool fetched_recently(const std::optional<LocalPages>& stored, uint64_t now);

// The pages step of the knowledge sync pass for one enabled collection of
// the team `team_id`; the pass calls it only while `backend_profile` is
// "portal". `settings` and `token` are the pass's. It skips a collection
// fetched within kPagesInterval (the application clock decides "now"),
// else asks the portal with a client for that team and writes the answer;
// a collection the portal hides loses its page files. Never fails: every
// outcome is one "[sync]   pages: ..." line, or none for a portal without
// the pages route.
void refresh_pages(AppState& app, const AppConfig& settings, const std::string& token, uint32_t collection_id,
                   int64_t team_id);

// The same step after the gate, with a ready client (its team is the one
// stored in the index) and the time the step started.
void fetch_and_write(const sync::client::QuorvanceClient& client, const std::filesystem::path& dir,
                     uint32_t collection_id, uint64_t now);

// Command `knowledge_pages` {collectionId}: the LocalPages of an enabled
// collection, else null.
Result<ordered_json> cmd_knowledge_pages(AppState& app, const CommandArgs& args);

}  // namespace qvx::knowledge_pages
