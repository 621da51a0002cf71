// Knowledge news: the facts other team members shared into the user's
// projects in the last 14 days that the user has not read yet, and the read
// marks that say which ones they have.
//
// The marks live in {workspace}/.quorvance/knowledge-read.json:
//   {"users": {user key: {item key: {"hash": 16 hex, "at": Unix seconds}}}}
// both maps in byte order, two-space indent, no line end after the closing
// brace. The user key is "u{identity id}" or "local"; the item key is
// "{project folder}/{fact file name}". A mark holds a hash of the statement
// it was made for, so a fact whose statement changes is news again.
//
// Only mark_knowledge_read writes the file, under the application's
// KnowledgeNewsLock, and it replaces it whole (write_atomic), so readers
// (news, hide_read) go without the lock. A missing, unreadable or invalid
// file reads as no marks at all; the next mark replaces it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "knowledge_news/team_facts.h"
#include "util/json.h"
#include "util/result.h"
#include "workspace/day_items.h"

namespace qvx::knowledge_news {

// Taken by mark_knowledge_read from loading knowledge-read.json to renaming
// its new text into place, so two marks never drop each other's entry; one
// per application (its state<KnowledgeNewsLock>()). Readers go without it:
// the file is only ever replaced whole.
struct KnowledgeNewsLock {
  std::mutex mu;
};

struct ReadMark {
  std::string hash;  // statement_hash at the time of reading
  int64_t at = 0;    // when the mark was written
};

struct ReadState {
  // user key → item key → mark
  std::map<std::string, std::map<std::string, ReadMark>> users;
  ordered_json to_json() const;
};

struct NewsItem {
  std::string project;
  std::string file;
  std::string path;
  std::string author;
  std::string statement;
  int64_t ts = 0;
  std::string source;
  ordered_json to_json() const;
};

// News looks this far back; marks live this long after being written.
inline constexpr int64_t kNewsWindowSecs = 14 * 86400;
inline constexpr int64_t kMarkLifeSecs = 30 * 86400;

std::filesystem::path state_path(const std::filesystem::path& workspace);
ReadState load(const std::filesystem::path& workspace);

// "u{id}" of the stored identity, "local" without one.
std::string user_key(AppState& app);
// The first 16 lower-case hex digits of BLAKE3 over the trimmed statement.
std::string statement_hash(std::string_view statement);
// Where a fact came from and its day: "sesja", "notatka" or "wiedza", a
// blank and "%d.%m" of its captured day, else of its local ts day.
std::string source_label(const TeamFact& fact);

// True unless the user has a mark for the item with exactly this hash.
bool is_unread(const ReadState& state, const std::string& user, const std::string& item_key,
               const std::string& hash);
// Drops the marks written before now − 30 days, then users left without any.
void prune(ReadState& state, int64_t now);

// The unread facts of others in every live project, shared at or after
// now − 14 days, with a statement: newest first, then project, then file.
std::vector<NewsItem> news(const std::filesystem::path& workspace, const std::vector<std::string>& my_names,
                           const std::string& user, int64_t now);

// Drops from `items` the "fact" items the user has read with the statement
// their file holds now; reads nothing when no item is a fact.
void hide_read(std::vector<daily::DayItem>& items, const std::filesystem::path& workspace,
               const std::string& user);

// Errors: "no_workspace", "bad_fact_path", "fact_gone", or the system's
// text when the folder or the file cannot be written.
Status mark_knowledge_read(AppState& app, const std::string& project, const std::string& file,
                           const std::string& statement);

Result<ordered_json> cmd_project_knowledge_news(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_mark_knowledge_read(AppState& app, const CommandArgs& args);

}  // namespace qvx::knowledge_news
