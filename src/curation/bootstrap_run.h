// The project bootstrap: a new project's first proposal, built from the
// agent sessions of the last 30 days that worked in the project's folder or
// in one of its linked roots. The parts of those sessions that match the
// project's description go to a read-only agent in at most four batches;
// the batch replies are merged (bootstrap.h) and stored as the project's
// pending proposal "{project}-history-d{N}", which the user reviews like a
// digest. The sessions changed in the last two days are then marked read in
// the digest ledger, so the regular digest does not offer them again.
//
// Failure: a failed agent call ends the run with its error text; replies
// gathered so far are dropped, nothing is stored and nothing is marked read.
// So does a batch set of which no reply could be read ("history_unreadable")
// and a failed store. Unreadable project files, transcripts and registries
// count as empty.
//
// Locks: `store_bootstrap` holds the pending lock from reading the day's file
// to the end of its write; `mark_read` takes the ledger lock per session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "curation/bootstrap.h"
#include "curation/lens.h"
#include "curation/records.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::curation {

inline constexpr unsigned kBootstrapDays = 30;
inline constexpr size_t kBootstrapGroupLines = 60;      // transcript lines compressed together
inline constexpr uint64_t kBootstrapBudget = 220'000;   // bytes of fragments chosen
inline constexpr size_t kBatchBytes = 55'000;
inline constexpr size_t kMaxBatches = 4;
inline constexpr uint64_t kMarkReadSecs = 172'800;      // sessions this recent are marked read

// One agent session to read.
struct Source {
  std::string sid;                    // the transcript's file name without extension
  std::filesystem::path transcript;   // Claude Code or Codex JSON lines
  uint64_t modified = 0;              // Unix seconds; 0 when unknown
};

// What a bootstrap did; the pages get it as {"sessions", "fragments",
// "chosen", "batches", "facts", "tasks", "failed"}.
struct Summary {
  uint64_t sessions = 0;
  uint64_t fragments = 0;
  uint64_t chosen = 0;
  uint64_t batches = 0;
  uint64_t facts = 0;   // of the stored reply; 0 when nothing was stored
  uint64_t tasks = 0;   // its "task_add" suggestions
  uint64_t failed = 0;  // batches unreadable even on their second run
};
ordered_json to_json(const Summary& s);

// (stage, done, total): "reading" before each session, "summarising" before
// each batch and once after the last, "finishing" before the merge.
using BootstrapProgressFn = std::function<void(const std::string&, uint64_t, uint64_t)>;

// The sessions of the last `days` whose working folder is the project's
// folder or lies inside it (canonical forms, component by component), or
// belongs to the project through the linked-roots registry; session ids of
// 8 to 64 hexadecimal digits and "-" only. Oldest first, then by id.
// Never fails: what cannot be read gives fewer sources.
std::vector<Source> sources(const std::filesystem::path& workspace, const std::string& project,
                            const std::filesystem::path& claude_projects,
                            const std::optional<std::filesystem::path>& codex_sessions, unsigned days);

// A transcript compressed for the lens: its lines (Codex ones converted)
// without tool traffic, in groups of 60 through agent::build_digest, each
// non-blank group text followed by a line break. Reading stops at the first
// line that is not valid UTF-8; an unopenable file gives "".
std::string session_text(const std::filesystem::path& transcript);

// The chosen fragments as at most four batch texts of about 55,000 bytes,
// each session's run of fragments under "--- sesja {label} ---" (repeated
// at the top of a batch that continues a session). Text beyond the fourth
// batch is not sent.
std::vector<std::string> batches(const std::vector<const Fragment*>& chosen);

// Writes the day's bootstrap proposal of `project`. A proposal already in
// that file keeps its decided facts and its suggestions up to the last
// decided one, each with its decision at its position, so an accepted
// suggestion stays undoable; its open facts, later suggestions, journal and
// journal decision give way to the new reply, whose facts and suggestions
// that repeat kept ones are left out. Every fact is labelled by its session
// anew. A file of
// that id that belongs to another project is left alone:
// "proposal_id_taken". Otherwise the writer's error text.
Status store_bootstrap(AppState& app, const std::filesystem::path& workspace, const std::string& project,
                       DigestReply reply);

// Advances the ledger of each source modified in the last two days to just
// past its transcript's last line break, so a line still being written is
// later digested whole. Errors are ignored.
void mark_read(AppState& app, const std::filesystem::path& workspace, const std::string& project,
               const std::vector<Source>& sources);

// Puts the hint (its words joined by single blanks) in place of the
// description placeholder of the project's _project.md. False when the hint
// is blank or the placeholder is gone; the system's text when the file
// cannot be read or written.
Result<bool> write_brief(const std::filesystem::path& project_dir, std::string_view hint);

// The calls a run is handed by its command.
struct BootstrapCalls {
  BootstrapAgent agent;
  std::filesystem::path cwd;  // the agent's working folder
  BootstrapProgressFn progress;
};

// The whole pipeline over the given sources (see the top of this file).
Result<Summary> run_bootstrap(AppState& app, const std::filesystem::path& workspace, const std::string& project,
                              const std::vector<Source>& sources, std::string_view hint, const BootstrapCalls& calls);

}  // namespace qvx::curation
