// What a running Claude Code session relies on, for the panel beside the
// Agent tab's chat: the organisation's cards it fetched through the team's
// tool server, the project knowledge it read or found with qvx-search, the
// fact candidates the curation caught from it, and the agent's own tasks,
// each of which can be copied into the project's TASKS.md (and taken back).
//
// Reading is incremental: a cursor per session remembers how far its
// transcript was read and what was found so far, so a poll reads only the
// new lines, at most 4 MiB of them; a transcript replaced, cut or
// rewritten (AppendMark) is read again from its start, and a deleted one
// is looked for anew. The pending proposals and the heads of knowledge
// files every call shows are kept parsed and read again only when a file's
// identity changed. The built parts of an answer are kept too (KeptParts):
// the proposals' list, and each session's candidates and knowledge views
// with their compact JSON, which the answer's text splices in unchanged
// (to_text), while inotify on their folders reports no
// change (and a stat shows the folder is still the one watched); the
// settings, the board and the project record while their file's identity
// holds. Where a folder cannot be watched, or a file is a link or has a
// second name, its part is looked at on every call as before. Cursors and
// files live in AppState (at most 16 cursors, least recently used dropped)
// and are lost at exit; nothing here is written to disk except by the two
// task commands.
//
// Locking: the cursor table's mutex is held only to take a cursor out and
// to put it back, never while a transcript is read; the kept files' mutex
// only to take or store a share. A call that finds the session's cursor
// taken by a running call starts a fresh scan; whichever finishes last
// leaves its cursor.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "convention/convention.h"
#include "curation/records.h"
#include "util/file_cache.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::session_context {

// --- Limits -------------------------------------------------------------------

inline constexpr uint64_t kReadPerCall = 4'194'304;     // bytes of new transcript per call
inline constexpr size_t kMaxLineBytes = 16'777'216;     // a longer line is dropped unscanned
inline constexpr size_t kMaxCursors = 16;
inline constexpr size_t kMaxCards = 60;
inline constexpr size_t kMaxHits = 60;
inline constexpr size_t kMaxTodos = 200;
inline constexpr size_t kMaxCreated = 200;
inline constexpr size_t kMaxPending = 500;
inline constexpr size_t kTitleHeadBytes = 16'384;

// --- What a transcript showed ---------------------------------------------------

struct SessionTodo {
  std::string text;
  std::string status;
};

struct OrgCard {
  std::string key;  // merges repeats only; never shown
  std::string title;
  std::string tool;
  std::optional<std::string> short_id;
  bool current = false;
};

struct KnowledgeHit {
  std::string path;  // as the agent wrote it
  std::string way;   // "read" or "search"

  bool operator==(const KnowledgeHit&) const = default;
};

// A tool call whose result has not been seen yet.
struct Pending {
  enum class Kind { search, task_create, tool };
  Kind kind = Kind::search;
  std::string arg;  // the task's subject, or the tool-server tool's name
};

struct Scan {
  std::vector<OrgCard> cards;
  std::vector<KnowledgeHit> hits;
  std::vector<SessionTodo> todos;                            // the latest TodoWrite
  std::vector<std::pair<std::string, SessionTodo>> created;  // (task id, task)
  std::map<std::string, Pending> pending;                    // by tool-call id

  // A hit on a known path only ever upgrades its way to "read".
  void hit(const std::string& path, const std::string& way);
  // Cards in a tool-server result: objects with a card key and a title,
  // looked for three levels deep and in the first 100 elements of a list.
  void cards_in(const json& value, const std::string& tool, bool default_current, int depth = 0);
  // One transcript line; anything unexpected is skipped.
  void line(std::string_view text);
  // One line as read from the file, not yet made valid UTF-8: the same as
  // line() of its repaired text, which only a line worth parsing pays for.
  void raw_line(std::string_view bytes);
};

// The knowledge views last built from a scan's hits (session_context.cpp).
struct KeptKnowledge;

struct Cursor {
  std::filesystem::path path;
  AppendMark mark;  // how far the transcript was read
  std::string partial;  // the unfinished last line read so far
  bool skip = false;    // drop bytes up to the next newline (an overlong line)
  uint64_t tick = 0;
  Scan scan;
  std::shared_ptr<const KeptKnowledge> knowledge;  // none while its sources are not watched
};

// What a knowledge file's head gives the panel.
struct Head {
  std::string title;
  std::optional<std::string> author;
};

// The parts of the answer kept built between calls, with what tells when
// their sources changed (session_context.cpp).
struct KeptParts;

// The cursor table and the kept files, one per AppState.
struct Cursors {
  std::mutex mu;
  std::map<std::string, Cursor> by_session;  // guarded by mu
  std::atomic<uint64_t> tick{0};             // one more at every call

  std::mutex files_mu;
  // The pending folder's files that read as proposals (none for the rest).
  std::shared_ptr<const KeptFolder<std::optional<curation::DigestProposal>>> proposals;  // guarded by files_mu
  std::map<std::string, std::pair<FileIdentity, Head>> heads;  // by path; guarded by files_mu
  std::shared_ptr<KeptParts> parts;  // made at the first call; guarded by files_mu
  // False: the parts made next run as where inotify is unavailable, every
  // part looked at on each call (tests); guarded by files_mu.
  bool change_notification = true;
};

// Reads the transcript's new part (at most kReadPerCall bytes) into the
// cursor's scan; true while unread bytes remain. A file that is not the
// one read so far (AppendMark::follow) is read again from its start with
// an empty scan. A failure to open or read keeps the cursor as it was and
// answers false.
bool scan_session(Cursor& cursor);

// --- The view -------------------------------------------------------------------

struct OrgCardView {
  std::optional<std::string> id;
  std::string title;
  bool current = false;
  std::string tool;
};

struct KnowledgeView {
  std::string rel_path;  // relative to the base folder, "/" separators
  std::string title;
  std::optional<std::string> author;
  std::string via;  // "read" or "search"
};

struct CandidateView {
  std::string review_id;
  std::string key;
  std::string statement;
  std::string quote;
  std::optional<std::string> decision;  // "keep" or "share"
  std::optional<double> score;
};

struct TaskView {
  std::string text;
  std::string status;
  bool in_tasks = false;
};

struct SessionContextView {
  bool located = false;
  bool catching_up = false;
  std::vector<OrgCardView> org_cards;
  // Shared with the kept parts they come from, never changed; none: empty.
  std::shared_ptr<const std::vector<KnowledgeView>> knowledge;
  std::shared_ptr<const std::vector<CandidateView>> candidates;
  bool curation_on = false;
  uint32_t digest_hour = 18;
  std::optional<uint64_t> digest_every_hours;  // none for 24
  std::vector<TaskView> tasks;
  bool tasks_file = false;
  // `candidates` and `knowledge` as compact JSON, kept with them by
  // build_view; a view given other candidates or knowledge afterwards
  // must drop the text.
  std::shared_ptr<const std::string> candidates_text;
  std::shared_ptr<const std::string> knowledge_text;
};

ordered_json to_json(const SessionContextView& v);
// jsonx::compact(to_json(v)), byte for byte, with the kept texts spliced in
// instead of being built and dumped again.
std::string to_text(const SessionContextView& v);

// The project folder (holding _project.md as a file) at or above `folder`,
// not above `root`; none unless `folder` is a directory that is the root
// or lies inside it without a symbolic link leading out.
std::optional<std::filesystem::path> project_of(const std::filesystem::path& root,
                                                const std::filesystem::path& folder);

// Ends in ".md", or lies in a "knowledge" folder; never under ".quorvance".
bool knowledge_like(std::string_view path);

// A tool result's text: `content` as text, or the `text` values of its
// list elements joined by newlines; else empty.
std::string result_text(const json& item);

// The key's value when it is a text.
std::optional<std::string> s(const json& object, const char* key);

// The todo list, then the created tasks: deleted and completed ones left
// out, repeats (by norm_task) dropped; `in_tasks` against every column of
// the board, done columns included (false without a board).
std::vector<TaskView> task_views(const Scan& scan, const std::optional<convention::Tasks>& board);

// Errors: "bad_session_id", "home_missing".
Result<SessionContextView> build_view(AppState& app, const std::string& session_id,
                                      const std::optional<std::string>& cwd);

// --- Session tasks ----------------------------------------------------------------

// The TASKS.md of the project `cwd` lies in. Errors:
// "session_outside_project" (also for a board a link leads outside),
// "no_tasks_file".
Result<std::filesystem::path> tasks_path(AppState& app, const std::filesystem::path& cwd);

// --- Commands ---------------------------------------------------------------------

Result<std::string> cmd_session_context(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_session_task_add(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_session_task_undo(AppState& app, const CommandArgs& args);

}  // namespace qvx::session_context
