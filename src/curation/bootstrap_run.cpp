#include "curation/bootstrap_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>

#include "agent/agent.h"
#include "agent/codex.h"
#include "agent/transcript.h"
#include "convention/convention.h"
#include "curation/digest.h"
#include "curation/reply.h"
#include "curation/review.h"
#include "curation/state.h"
#include "workspace/linked_roots.h"
#include "agent/transcript_digest.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/text.h"

namespace qvx::curation {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kBriefPlaceholder = "2\u20134 sentences: what and why, for whom, and what success looks like.";
constexpr uint64_t kTailWindow = 64 * 1024;

std::optional<uint64_t> mtime_secs(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
}

std::optional<uint64_t> size_of(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// The offset just past the last line break of `size` bytes of the file,
// reading back from the end in growing windows; none when it has none.
std::optional<uint64_t> last_line_end(const stdfs::path& p, uint64_t size) {
  for (uint64_t window = kTailWindow;; window *= 2) {
    const uint64_t start = size > window ? size - window : 0;
    auto tail = fs::read_from(p, start);
    if (!tail) return std::nullopt;
    // The file may have grown meanwhile; what lies past `size` is not ours.
    const std::string_view part = std::string_view(*tail).substr(0, size - start);
    const size_t nl = part.rfind('\n');
    if (nl != std::string_view::npos) return start + nl + 1;
    if (start == 0) return std::nullopt;
  }
}

bool tool_traffic(std::string_view line) {
  if (line.find("\"type\":\"tool_result\"") != std::string_view::npos) return true;
  return line.find("\"type\":\"tool_use\"") != std::string_view::npos &&
         line.find("\"type\":\"text\"") == std::string_view::npos;
}

void append_group(std::string& out, std::vector<std::string>& group) {
  if (group.empty()) return;
  const agent::Digest d = agent::build_digest(group);
  group.clear();
  if (text::trim(d.text).empty()) return;
  out += d.text;
  out += '\n';
}

// The same change proposed again: a repeat of a kept suggestion is left out.
bool same_change(const StatusSuggestion& a, const StatusSuggestion& b) {
  return a.kind == b.kind && a.path == b.path && a.suggested == b.suggested;
}

// The day's proposal with the new reply: decided facts stay with their
// decisions, everything open gives way. A suggestion is known by its
// position (its decision, what accepting it changed, and History's undo all
// name it), so the list is kept up to the last decided one and the new
// suggestions follow it, as the same-day digest merge appends them. The
// journal is the new reply's and open again.
DigestProposal merge_into(DigestProposal old, DigestReply reply, uint64_t now) {
  std::vector<Fact> facts;
  std::set<std::string> kept;
  for (auto& f : old.reply.facts) {
    const std::string key = fact_key(f.statement);
    if (old.decisions.facts.count(key) && kept.insert(key).second) facts.push_back(std::move(f));
  }
  for (auto& f : reply.facts)
    if (!kept.count(fact_key(f.statement))) facts.push_back(std::move(f));
  reply.facts = std::move(facts);

  size_t decided = 0;
  for (const auto& [position, decision] : old.decisions.suggestions) {
    size_t at = 0;
    const auto [end, ec] = std::from_chars(position.data(), position.data() + position.size(), at);
    if (ec == std::errc() && end == position.data() + position.size()) decided = std::max(decided, at + 1);
  }
  std::vector<StatusSuggestion> suggestions = std::move(old.reply.status_suggestions);
  suggestions.resize(std::min(decided, suggestions.size()));
  for (auto& s : reply.status_suggestions) {
    const bool repeat = std::any_of(suggestions.begin(), suggestions.end(),
                                    [&](const StatusSuggestion& k) { return same_change(k, s); });
    if (!repeat) suggestions.push_back(std::move(s));
  }
  reply.status_suggestions = std::move(suggestions);

  old.reply = std::move(reply);
  old.decisions.journal.reset();
  old.decisions.journal_at.reset();
  old.created_secs = now;
  return old;
}

}  // namespace

ordered_json to_json(const Summary& s) {
  ordered_json j;
  j["sessions"] = s.sessions;
  j["fragments"] = s.fragments;
  j["chosen"] = s.chosen;
  j["batches"] = s.batches;
  j["facts"] = s.facts;
  j["tasks"] = s.tasks;
  j["failed"] = s.failed;
  return j;
}

std::vector<Source> sources(const stdfs::path& workspace, const std::string& project,
                            const stdfs::path& claude_projects, const std::optional<stdfs::path>& codex_sessions,
                            unsigned days) {
  const std::vector<linked_roots::LinkedRoot> registry = linked_roots::load_roots(workspace);
  const stdfs::path folder = workspace / project;
  std::vector<stdfs::path> folders{folder};
  for (const auto& r : registry)
    if (r.project == project) folders.push_back(r.path);
  const stdfs::path canon = fs::canonical(folder);
  const std::chrono::seconds age(static_cast<int64_t>(days) * 86'400);

  std::vector<agent::RecentSession> candidates = agent::recent_sessions_in(claude_projects, folders, age);
  if (codex_sessions)
    for (auto& s : agent::recent_sessions(*codex_sessions, folders, age)) candidates.push_back(std::move(s));

  std::vector<Source> out;
  for (auto& c : candidates) {
    // The id names ledger keys and labels later; only a real session id may.
    if (!agent::valid_session_id(c.session_id)) continue;
    const stdfs::path cwd = fs::canonical(c.cwd);
    const auto linked = linked_roots::projects_for_cwd(workspace, registry, c.cwd);
    const bool ours = std::find(linked.begin(), linked.end(), project) != linked.end() ||
                      linked_roots::same_path(canon, cwd) || linked_roots::contains(canon, cwd);
    if (!ours) continue;
    out.push_back(Source{std::move(c.session_id), std::move(c.path), 0});
    out.back().modified = mtime_secs(out.back().transcript).value_or(0);
  }
  std::sort(out.begin(), out.end(), [](const Source& a, const Source& b) {
    if (a.modified != b.modified) return a.modified < b.modified;
    return a.sid < b.sid;
  });
  return out;
}

std::string session_text(const stdfs::path& transcript) {
  std::string out;
  std::vector<std::string> group;
  auto read = agent::read_session_lines(transcript, 0, [&](std::string& line) {
    if (tool_traffic(line)) return true;
    group.push_back(std::move(line));
    if (group.size() == kBootstrapGroupLines) append_group(out, group);
    return true;
  });
  if (!read) return {};
  append_group(out, group);
  return out;
}

std::vector<std::string> batches(const std::vector<const Fragment*>& chosen) {
  std::vector<std::string> out;
  std::string current;
  std::string_view previous;
  for (const Fragment* f : chosen) {
    const std::string line = "--- sesja " + f->label + " ---\n";
    const bool continues = f->label == previous && !current.empty();
    const size_t heading = continues ? 0 : line.size();
    if (!current.empty() && heading + current.size() + f->text.size() > kBatchBytes) {
      out.push_back(std::move(current));
      current = line;
    } else if (!continues) {
      current += line;
    }
    current += f->text;
    previous = f->label;
  }
  if (!text::trim(current).empty()) out.push_back(std::move(current));
  if (out.size() > kMaxBatches) out.resize(kMaxBatches);
  return out;
}

Status store_bootstrap(AppState& app, const stdfs::path& workspace, const std::string& project, DigestReply reply) {
  const uint64_t now = app.clock().now_secs();
  for (auto& f : reply.facts) f.label = session_label(app.state<curation::SessionLabelCache>(), f.sid);
  return store_day_proposal(app, workspace, bootstrap_proposal_id(project, now), project, now, std::move(reply),
                            [&app, now](DigestProposal old, DigestReply r) {
                              DigestProposal p = merge_into(std::move(old), std::move(r), now);
                              // The kept facts are labelled anew too.
                              for (auto& f : p.reply.facts) f.label = session_label(app.state<curation::SessionLabelCache>(), f.sid);
                              return p;
                            });
}

void mark_read(AppState& app, const stdfs::path& workspace, const std::string& project,
               const std::vector<Source>& sources) {
  const uint64_t now = app.clock().now_secs();
  const uint64_t cutoff = now > kMarkReadSecs ? now - kMarkReadSecs : 0;
  for (const Source& s : sources) {
    if (now != 0 && s.modified < cutoff) continue;
    const auto size = size_of(s.transcript);
    if (!size) continue;
    const auto end = last_line_end(s.transcript, *size);
    if (!end) continue;
    (void)ledger_advance(app.state<LedgerLock>(), workspace, project, s.sid, *end);
  }
}

Result<bool> write_brief(const stdfs::path& project_dir, std::string_view hint) {
  const std::string brief = join_words(hint);
  if (brief.empty()) return false;
  const stdfs::path file = project_dir / "_project.md";
  auto text = fs::read_file(file);
  if (!text) return text.take_error();
  const size_t at = text->find(kBriefPlaceholder);
  if (at == std::string::npos) return false;
  text->replace(at, kBriefPlaceholder.size(), brief);
  // Projects are top-level folders: their parent is the workspace that a
  // linked _project.md must point into.
  QVX_TRY(convention::write_project_md_atomic(project_dir.parent_path(), file, *text));
  return true;
}

Result<Summary> run_bootstrap(AppState& app, const stdfs::path& workspace, const std::string& project,
                              const std::vector<Source>& list, std::string_view hint, const BootstrapCalls& calls) {
  const stdfs::path folder = workspace / project;
  const std::string project_md = fs::read_file(folder / "_project.md").value_or("");
  const std::string tasks_md = fs::read_file(folder / "TASKS.md").value_or("");
  const std::string lens = project + "\n" + description(project_md) + "\n" + std::string(hint);

  Summary summary;
  summary.sessions = list.size();
  std::vector<Fragment> all;
  for (size_t i = 0; i < list.size(); ++i) {
    calls.progress("reading", i, list.size());
    for (auto& f : fragments(list[i].sid, list[i].modified, session_text(list[i].transcript)))
      all.push_back(std::move(f));
  }
  summary.fragments = all.size();

  const std::vector<const Fragment*> chosen = select(all, lens, kBootstrapBudget);
  summary.chosen = chosen.size();
  const std::vector<std::string> texts = batches(chosen);
  summary.batches = texts.size();

  std::vector<DigestReply> replies;
  for (size_t i = 0; i < texts.size(); ++i) {
    calls.progress("summarising", i, texts.size());
    const std::string prompt = build_history_prompt(project, project_md, tasks_md, texts[i], kBootstrapDays);
    std::optional<DigestReply> reply;
    // An unreadable answer gets one more run of the same prompt.
    for (int attempt = 0; attempt < 2 && !reply; ++attempt) {
      auto answer = calls.agent(calls.cwd, prompt);
      if (!answer) return answer.take_error();
      if (auto parsed = parse_digest_reply_capped(*answer, kBatchFacts, kBatchTaskAdds)) reply = std::move(*parsed);
    }
    if (reply)
      replies.push_back(std::move(*reply));
    else
      ++summary.failed;
  }
  if (!texts.empty() && replies.empty()) return err("history_unreadable");
  calls.progress("summarising", texts.size(), texts.size());

  if (!replies.empty()) {
    calls.progress("finishing", 0, 1);
    DigestReply merged = finalize(project, project_md, tasks_md, replies, calls.agent, calls.cwd);
    summary.facts = merged.facts.size();
    summary.tasks = static_cast<uint64_t>(std::count_if(merged.status_suggestions.begin(),
                                                        merged.status_suggestions.end(),
                                                        [](const StatusSuggestion& s) { return s.kind == "task_add"; }));
    QVX_TRY(store_bootstrap(app, workspace, project, std::move(merged)));
  }
  mark_read(app, workspace, project, list);
  return summary;
}

}  // namespace qvx::curation
