/*
 * Turns the new lines of a project's pooled transcripts into the day's pending proposal.
 * run_digest_judged makes one record per session with news, lets the judge drop some, cuts the
 * text to size, asks the agent and passes the parsed reply to store_day_proposal, which joins it
 * to the day's proposal through merge_same_day. The ledger and the pool together decide what the
 * next run reads, so after a digest they move only once the proposal is on disk. The pending lock
 * covers just the store step, not the agent call, so the day's file is read afresh there.
 */
#include "curation/digest.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "agent/agent.h"
#include "agent/codex.h"
#include "agent/run.h"
#include "curation/lens.h"
#include "curation/prompt.h"
#include "curation/reply.h"
#include "curation/review.h"
#include "curation/state.h"
#include "event_names.h"
#include "agent/transcript_digest.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::curation {

namespace stdfs = std::filesystem;

namespace {

struct SessionRecord {
  std::string sid;
  std::string text;  // build_digest's compressed text
  size_t messages = 0;
  uint64_t next_offset = 0;  // just past the last line break read
};

// UTF-8 continuation bytes have the top bits 10: of the two bytes C4 85, C4 gives C0 and starts a
// character, while 85 gives 80 and continues it.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The session's new complete lines, compressed; none when nothing new.
std::optional<SessionRecord> new_content(const stdfs::path& workspace, const std::string& project,
                                         const PoolEntry& entry) {
  const uint64_t offset = ledger_offset(workspace, project, entry.sid);
  const stdfs::path path(entry.transcript);
  // Only the part past the offset is read: a transcript grows to hundreds
  // of megabytes while a digest needs its last few kilobytes.
  std::vector<std::string> lines;
  auto next = agent::read_session_lines(path, offset, [&lines](std::string& line) {
    lines.push_back(std::move(line));
    return true;
  });
  if (!next || *next == offset) return std::nullopt;  // nothing new, or an unterminated line that waits
  agent::Digest d = agent::build_digest(lines);
  return SessionRecord{entry.sid, std::move(d.text), d.user_messages, *next};
}

void append_record(std::string& text, size_t& messages, const SessionRecord& r) {
  text += "--- sesja " + r.sid + " ---\n";
  text += r.text;
  text += "\n";
  messages += r.messages;
}

// All three tests must hold: one message of 900 characters fails, two messages with 499 characters
// fail, two with 500 pass. The session header lines count towards the length.
bool enough_material(const std::string& text, size_t messages) {
  return !text::trim(text).empty() && messages >= kMinDigestMessages && text::char_count(text) >= kMinDigestChars;
}

std::string read_or_empty(const stdfs::path& p) {
  auto r = fs::read_file(p);
  return r ? std::move(*r) : std::string();
}

// The last `budget` bytes, starting at a character boundary.
std::string keep_end(const std::string& text, size_t budget) {
  // Needs text.size() >= budget, since the unsigned subtraction would wrap; the caller checks it.
  // With 60,010 bytes and a budget of 60,000 the cut starts at 10, and moves to 11 if byte 10
  // continues a character, leaving 59,999.
  size_t start = text.size() - budget;
  while (start < text.size() && is_continuation(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

bool active(const stdfs::path& transcript, int64_t now) {
  std::error_code ec;
  const auto t = stdfs::last_write_time(transcript, ec);
  if (ec) return false;
  const auto sys = std::chrono::file_clock::to_sys(t);
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  // A time ahead of the clock counts as recent. An age of 600 seconds is still active, 601 is not.
  return secs > now || now - secs < kActiveSecs;
}

// Emits "background-changed" when it is made and when it goes, and keeps
// the distilling flag up between the two.
class Distilling {
 public:
  explicit Distilling(AppState& app) : app_(app) {
    // The flag changes before the event, here and in the destructor, so a listener that reads it
    // on the event sees the new value.
    app_.state<curation::CurationFlags>().distilling.store(true);
    app_.events().emit(event_names::kBackgroundChanged);
  }
  ~Distilling() {
    app_.state<curation::CurationFlags>().distilling.store(false);
    app_.events().emit(event_names::kBackgroundChanged);
  }

 private:
  AppState& app_;
};

std::optional<DigestProposal> read_day_file(const stdfs::path& file) {
  auto text = fs::read_file(file);
  if (!text) return std::nullopt;
  auto p = parse_proposal(*text);
  if (!p) return std::nullopt;
  return std::move(*p);
}

}  // namespace

Status store_day_proposal(AppState& app, const stdfs::path& workspace, const std::string& id,
                          const std::string& project, uint64_t now, DigestReply reply, const DayMerge& merge,
                          const std::function<void()>& written) {
  const stdfs::path file = pending_dir(workspace) / (id + ".json");
  // Taken before the read and held past the write: a decision saved in between would otherwise be
  // overwritten by a merge into an older copy.
  auto held = pending_lock(app.state<curation::PendingLock>());
  DigestProposal proposal;
  if (auto day = read_day_file(file)) {
    // Ids of two projects can meet ("acme-history" digests under the id of
    // "acme"'s bootstrap, "a_b" and "a/b" share one); another project's
    // proposal is not ours to merge into or overwrite.
    if (day->project != project) return err("proposal_id_taken");
    proposal = merge(std::move(*day), std::move(reply));
  } else {
    proposal = DigestProposal{id, project, proposal_day(now), now, std::move(reply), Decisions{}};
  }
  std::string bytes;
  try {
    // Serialized before anything is written, so an exception here becomes an error and leaves the
    // day's file as it was.
    bytes = proposal_pretty(proposal);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  QVX_TRY(write_json_atomic(file, bytes));
  if (written) written();
  return {};
}

std::map<std::string, std::string> sphere_cards(std::string_view digest_text) {
  std::map<std::string, std::string> cards;
  for (std::string_view line : text::lines(digest_text)) {
    // "S: [k7] Closed on Mondays" has its "] " at 6, so the id is the two characters from 4 and
    // the statement starts at 8. Lines without the closing pair are skipped.
    if (!line.starts_with("S: [")) continue;
    const size_t close = line.find("] ", 4);
    if (close == std::string_view::npos) continue;
    cards[std::string(line.substr(4, close - 4))] = std::string(text::trim(line.substr(close + 2)));
  }
  return cards;
}

DigestProposal merge_same_day(DigestProposal old, DigestReply reply, uint64_t created_secs) {
  DigestReply& r = old.reply;
  Decisions& d = old.decisions;

  // Journal: a decided entry is replaced by a new one, which is open again;
  // two undecided entries are joined.
  if (d.journal) {
    if (reply.journal) {
      r.journal = reply.journal;
      d.journal.reset();
      d.journal_at.reset();
    }
  } else if (!r.journal) {
    r.journal = reply.journal;
  } else if (reply.journal) {
    r.journal = *r.journal + "\n\n" + *reply.journal;
  }

  // Facts: decided ones stay where they are; the open ones and the new ones
  // no fact repeats compete for the 8 places.
  std::vector<Fact> decided, open;
  std::set<std::string> seen;
  for (auto& f : r.facts) {
    // The key is taken before the fact is moved away. The keys of all old facts are noted, decided
    // or open, so on a repeat the day's own wording stays and the new copy is dropped.
    const std::string key = fact_key(f.statement);
    seen.insert(key);
    (d.facts.count(key) ? decided : open).push_back(std::move(f));
  }
  for (auto& f : reply.facts)
    if (seen.insert(fact_key(f.statement)).second) open.push_back(std::move(f));
  // Stable, so facts of equal rank keep their order and the earlier ones survive the cut. With 3
  // decided, 6 open and 5 new facts, 11 compete, 8 stay and the proposal holds 11.
  std::stable_sort(open.begin(), open.end(), [](const Fact& a, const Fact& b) { return fact_order(a, b) < 0; });
  if (open.size() > 8) open.resize(8);
  r.facts = std::move(decided);
  for (auto& f : open) r.facts.push_back(std::move(f));

  // Suggestions keep their positions, and with them their decisions.
  for (auto& s : reply.status_suggestions) r.status_suggestions.push_back(std::move(s));

  old.created_secs = created_secs;
  return old;
}

Result<DigestOutcome> run_digest_judged(const stdfs::path& workspace, const std::string& project, AgentCall& call,
                                        const std::optional<Judge>& judge) {
  AppState& app = call.app;
  const std::vector<PoolEntry> pool = pool_read(workspace, project);
  if (pool.empty()) return DigestOutcome::nothing;

  std::vector<SessionRecord> records;
  for (const auto& entry : pool)
    if (auto r = new_content(workspace, project, entry)) records.push_back(std::move(*r));

  std::string text;
  size_t messages = 0;
  for (const auto& r : records) append_record(text, messages, r);

  std::set<std::string> skipped;
  // The judge is asked only when the material would be enough without it, so no judging is spent
  // on a run that stops as thin anyway.
  if (judge && enough_material(text, messages)) {
    std::vector<const SessionRecord*> kept;
    for (const auto& r : records) {
      if (judge->skips(r.text))
        skipped.insert(r.sid);
      else
        kept.push_back(&r);
    }
    if (!skipped.empty()) {
      log::line("curation", project + ": Ulvo — " + std::to_string(skipped.size()) + " z " +
                                std::to_string(records.size()) + " sesji niewarte podsumowania");
      // Text and count are rebuilt together from the kept sessions, because the check further down
      // must measure only what is left.
      text.clear();
      messages = 0;
      for (const auto* r : kept) append_record(text, messages, *r);
    }
  }

  const stdfs::path project_dir = workspace / project;
  const std::string project_md = read_or_empty(project_dir / "_project.md");
  if (text.size() > kDigestBudget) {
    const std::string lens = project + "\n" + description(project_md);
    if (auto fitted = fit_to_lens(text, lens, kDigestBudget))
      text = std::move(*fitted);
    else
      text = keep_end(text, kDigestBudget);
  }

  if (!enough_material(text, messages)) {
    // Thin material: keep what may still grow or was merely too little;
    // advance only the sessions the service found not worth a digest.
    const int64_t now = app.clock().now_unix();
    std::set<std::string> live;
    for (const auto& e : pool)
      if (active(stdfs::path(e.transcript), now)) live.insert(e.sid);
    std::set<std::string> recorded;
    for (const auto& r : records) {
      recorded.insert(r.sid);
      // A skipped session that is still active keeps its offset, so its lines are judged again
      // together with those to come.
      if (!live.count(r.sid) && skipped.count(r.sid))
        (void)ledger_advance(app.state<LedgerLock>(), workspace, project, r.sid, r.next_offset);
    }
    std::vector<PoolEntry> keep;
    // Stays: an active session, or one with new text the judge did not reject. Leaves: a quiet one
    // that was skipped or had nothing new.
    for (const auto& e : pool)
      if (live.count(e.sid) || (recorded.count(e.sid) && !skipped.count(e.sid))) keep.push_back(e);
    if (keep.empty())
      (void)pool_clear(workspace, project);
    else
      (void)pool_write(workspace, project, keep);
    return DigestOutcome::nothing;
  }

  const std::string prompt = digest_prompt(PromptFill{
      .project = project,
      .material = kDigestMaterial,
      .journal_says = kDigestJournal,
      .max_task_add = 3,
      .max_facts = 8,
      .project_md = project_md,
      .tasks_md = read_or_empty(project_dir / "TASKS.md"),
      .sessions = text,
  });

  const std::optional<std::string> bin = agent::agent_program(app);
  if (!bin) {
    call.agent_failed = true;
    return err("claude_not_found");
  }

  Result<std::string> answer = [&] {
    // Lives only inside the lambda, so the flag drops as soon as the agent call ends, by error or
    // exception too, before the reply is parsed.
    Distilling distilling(app);
    return agent::run_claude_readonly(*bin, fs::lossy(call.cwd), prompt);
  }();
  if (!answer) {
    call.agent_failed = true;
    return err(answer.error());
  }

  // The caps repeat max_facts and max_task_add from the prompt; change them together.
  auto parsed = parse_digest_reply_capped(*answer, 8, 3);
  if (!parsed) return err(parsed.error());
  DigestReply reply = std::move(*parsed);
  attach_corrected(reply.facts, sphere_cards(text));

  // Read after the agent answered, so a run that crosses midnight belongs to the day it ended.
  const uint64_t now = app.clock().now_secs();
  const std::string id = digest_proposal_id(project, now);
  const stdfs::path file = pending_dir(workspace) / (id + ".json");

  // Facts the day's proposal already has bypass the judge, which weighs only new ones. This read
  // is made without the lock and only sorts the facts; the merge reads the file again.
  if (judge) {
    std::set<std::string> known;
    if (auto day = read_day_file(file))
      for (const auto& f : day->reply.facts) known.insert(fact_key(f.statement));
    std::vector<Fact> unseen, seen;
    for (auto& f : reply.facts) (known.count(fact_key(f.statement)) ? seen : unseen).push_back(std::move(f));
    reply.facts = judge->filter_facts(std::move(unseen));
    for (auto& f : seen) reply.facts.push_back(std::move(f));
  }
  for (auto& f : reply.facts) f.label = session_label(app.state<curation::SessionLabelCache>(), f.sid);

  QVX_TRY(store_day_proposal(
      app, workspace, id, project, now, std::move(reply),
      [now](DigestProposal old, DigestReply r) { return merge_same_day(std::move(old), std::move(r), now); },
      [&] {
        // Covers every record, also the sessions the judge skipped, so their lines are not read
        // again.
        for (const auto& r : records)
          (void)ledger_advance(app.state<LedgerLock>(), workspace, project, r.sid, r.next_offset);
        (void)pool_clear(workspace, project);
      }));
  return DigestOutcome::stored;
}

}  // namespace qvx::curation
