// The project bootstrap's prompts and the merging of its batch replies.
//
// A bootstrap reads a new project's past sessions in up to four batches and
// gets one parsed reply per readable batch. `finalize` turns them into the
// one reply that is stored: with two or more it asks the agent to merge
// them (the replies travel as "candidates", oldest period first), and it
// falls back on the local `merge` when there is a single reply or the
// agent's merge is unusable. Nothing here touches files or locks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "curation/records.h"
#include "util/result.h"

namespace qvx::curation {

// The caps of one batch reply and of the merged reply.
inline constexpr size_t kBatchFacts = 8;
inline constexpr size_t kBatchTaskAdds = 3;
inline constexpr size_t kMergedFacts = 12;
inline constexpr size_t kMergedTaskAdds = 5;

// One read-only agent run: (working folder, prompt) → the reply text, or
// the error text of a failed call.
using BootstrapAgent = std::function<Result<std::string>(const std::filesystem::path&, const std::string&)>;

// The digest prompt worded for a batch of older sessions of a project that
// is being set up; `days` is the age limit the sessions were read with.
std::string build_history_prompt(std::string_view project, std::string_view project_md, std::string_view tasks_md,
                                 std::string_view batch, unsigned days);

// The replies as the merge prompt shows them: a compact JSON array, one
// object per reply in batch order with the keys "facts" (importance, kind,
// quote, sid, statement of each fact), "journal" (text or null), "okres"
// (1, 2, …) and "tasks" (the paths of its "task_add" suggestions).
std::string candidates_json(const std::vector<DigestReply>& replies);

// The prompt asking the agent to merge the candidates into one proposal.
std::string merge_prompt(std::string_view project, std::string_view project_md, std::string_view tasks_md,
                         std::string_view candidates);

// One reply from the readable batch replies (at least one, in batch order).
// Two or more go to the agent first; its answer is used unchanged when it
// parses (12 facts, 5 new tasks) and holds a journal or a fact. A failed
// call or an unusable answer falls back on `merge` without a word. Never
// fails.
DigestReply finalize(std::string_view project, std::string_view project_md, std::string_view tasks_md,
                     const std::vector<DigestReply>& replies, const BootstrapAgent& agent,
                     const std::filesystem::path& cwd);

// The local merge: the journals joined by an empty line; facts without
// repeats of a fact key, most important first (stable), at most 12;
// "task_done" and "task_add" without repeats of a path (compared by its
// words, lower case), at most 5 "task_add"; only the last "project_status",
// placed last; every other kind dropped.
DigestReply merge(const std::vector<DigestReply>& replies);

}  // namespace qvx::curation
