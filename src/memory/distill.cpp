/*
 * Turns the unread part of an agent session's transcript into one journal proposal that waits for
 * the user's decision. distill_session runs the whole path: cheap checks first, then the digest of
 * the new text, the read-only agent call, the parsing of its reply, the friction log and the
 * pending file. A ledger on disk records per session how many bytes are done, and it moves only
 * after a skip or a stored proposal, so a run that fails earlier leaves the same text for the next
 * one. advance_ledger is the only writer of the ledger and does so under LedgerLock.
 */
#include "memory/distill.h"

#include <time.h>

#include <ctime>

#include "agent/agent.h"
#include "agent/run.h"
#include "agent/transcript.h"
#include "config.h"
#include "event_names.h"
#include "memory/fields.h"
#include "memory/proposals.h"
#include "agent/reply.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::memory {

namespace stdfs = std::filesystem;

namespace {

// A delta shorter than this (user messages, characters of digest) waits for
// more of the same session.
constexpr size_t kMinUserMessages = 2;
// Both minimums must be reached, and reaching them exactly is enough: 2 messages with 500
// characters pass, 1 message with 5000 or 3 messages with 499 wait.
constexpr size_t kMinDigestChars = 500;

// The prompt, cut at its three fill-ins: project label, digest, artifacts.
constexpr std::string_view kPrompt0 = R"p(Jesteś asystentem metody Quorvance. Poniżej skrócony zapis sesji pracy człowieka z agentem w projekcie ")p";
// Begins with the quotation mark that closes the project label; the opening one ends kPrompt0.
constexpr std::string_view kPrompt1 = R"p(". Zadanie: zaproponuj JEDEN wpis do dziennika sesji (journal.md), po polsku. Zasady: wyłącznie fakty z zapisu, zwięźle, bez wymyślania. To zadanie jest TYLKO do odczytu — nie edytuj żadnych plików.
Dodatkowo (pole "friction"): wynotuj problemy ŚRODOWISKA pracy z AI zaobserwowane w sesji — braki dostępu/logowania, odmowy uprawnień, brakujące narzędzia lub pliki/kontekst, rzeczy które użytkownik musiał obejść ręcznie. Tylko problemy środowiska, NIE merytoryczne trudności zadania. Pusta lista, gdy nic takiego nie było.
Jeśli sesja nie zawiera nic wartego zapisania (small talk, test, sesja przerwana), zwróć {"skip": true, "reason": "...", "friction": [...]}.

Zapis sesji (U: użytkownik, A: agent, T: użyte narzędzie):
)p";
constexpr std::string_view kPrompt2 = R"p(

Pliki wytworzone lub zmienione w sesji:
)p";
// The keys asked for here are the ones parse_distill_reply and friction_item read, and the two
// status values are the ones it accepts, so a change on one side needs the same change on the
// other.
constexpr std::string_view kPrompt3 = R"p(

Zwróć WYŁĄCZNIE obiekt JSON, bez komentarzy:
{"skip": false, "title": "krótki tytuł sesji (3-8 słów)", "topics": ["tag1","tag2"], "decisions": ["ustalenie 1"], "artifacts": ["względna/ścieżka.md"], "status": "completed" | "in-progress", "body": "2-4 zdania: co ustalono, co powstało, co dalej.", "friction": [{"category": "access" | "permissions" | "tooling" | "context" | "ux" | "other", "description": "1 zdanie po polsku"}]})p";

// Returns nothing, so distill_session can log its reason and leave in one statement.
void say(const std::string& sid, std::string_view message) {
  std::string line = sid;
  line += ": ";
  line += message;
  log::line("memory", line);
}

Status entry_from_json(const json& v, LedgerEntry& out) {
  if (!v.is_object() || !v.contains("offset") || !v.contains("updated")) return err("invalid ledger entry");
  QVX_TRY(fields::u64(v, "offset", out.offset));
  QVX_TRY(fields::u64(v, "updated", out.updated));
  return {};
}

// An entry that is not an object fails the whole reply, because parse_distill_reply passes the
// error on. The category is taken as given and not compared with the list in the prompt.
Result<FrictionItem> friction_item(const json& v) {
  if (!v.is_object()) return err("invalid type for `friction`: " + jsonx::describe(v) + ", expected objects");
  FrictionItem item;
  QVX_TRY(fields::text(v, "category", item.category));
  QVX_TRY(fields::text(v, "description", item.description));
  return item;
}

// The last component of a folder's path, trailing separators ignored; empty
// when it has none ("/").
std::string last_component(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The loop has to come first, since filename() of "/w/alfa/" is empty while that of "/w/alfa" is
  // "alfa".
  return stdfs::path(path).filename().string();
}

}  // namespace

stdfs::path ledger_path(const stdfs::path& workspace) { return workspace / ".quorvance" / "memory" / "ledger.json"; }

// All or nothing: a missing file, text that does not parse or a single invalid entry gives an
// empty ledger. A session without an entry is read from offset 0.
std::map<std::string, LedgerEntry> load_ledger(const stdfs::path& workspace) {
  auto text = fs::read_file(ledger_path(workspace));
  if (!text) return {};
  auto j = jsonx::parse(*text);
  if (!j || !j->is_object()) return {};
  std::map<std::string, LedgerEntry> out;
  for (const auto& [sid, v] : j->items()) {
    LedgerEntry e;
    if (!entry_from_json(v, e)) return {};
    out[sid] = e;
  }
  return out;
}

Status advance_ledger(LedgerLock& lock, const stdfs::path& workspace, const std::string& sid, uint64_t offset,
                      uint64_t now) {
  // Held until the function returns, so reading, changing and writing the ledger are one step.
  // Otherwise two sessions finishing together could each write back a copy without the other's
  // entry.
  PoisonHold hold(lock);
  // A failed check ends the call before the ledger is read or written.
  QVX_TRY(hold.check("ledger lock"));
  auto ledger = load_ledger(workspace);
  ledger[sid] = LedgerEntry{offset, now};
  ordered_json out = ordered_json::object();
  // The map is ordered by session id, so the file keeps a stable order whichever session was
  // updated last.
  for (const auto& [id, e] : ledger) out[id] = ordered_json{{"offset", e.offset}, {"updated", e.updated}};
  return fs::write_atomic(ledger_path(workspace), jsonx::pretty(out), fs::kMakeParents);
}

Result<DistillReply> parse_distill_reply(std::string_view reply) {
  // The model may put words around the object despite the prompt, so the object is cut out before
  // parsing.
  auto object = organize::extract_json_object(reply);
  if (!object) return object.take_error();
  auto j = jsonx::parse(*object);
  if (!j) return j.take_error();
  DistillReply r;
  QVX_TRY(fields::flag(*j, "skip", r.skip));
  QVX_TRY(fields::text(*j, "reason", r.reason));
  QVX_TRY(fields::text(*j, "title", r.title));
  QVX_TRY(fields::texts(*j, "topics", r.topics));
  QVX_TRY(fields::texts(*j, "decisions", r.decisions));
  QVX_TRY(fields::texts(*j, "artifacts", r.artifacts));
  QVX_TRY(fields::text(*j, "status", r.status));
  QVX_TRY(fields::text(*j, "body", r.body));
  // A reply without this key has no friction, but a value that is not an array, null included, is
  // an error.
  if (auto it = j->find("friction"); it != j->end()) {
    if (!it->is_array()) return err("invalid type for `friction`: " + jsonx::describe(*it) + ", expected an array");
    for (const auto& v : *it) {
      auto item = friction_item(v);
      if (!item) return item.take_error();
      r.friction.push_back(std::move(*item));
    }
  }
  // The status is not worth losing a reply over: an absent or unknown one, such as "done", becomes
  // "completed".
  if (r.status != "completed" && r.status != "in-progress") r.status = "completed";
  // A title or a body alone is enough for an entry; a skipped session needs neither.
  if (!r.skip && text::trim(r.title).empty() && text::trim(r.body).empty())
    return err("odpowiedź destylacji bez tytułu i treści");
  return r;
}

std::string build_distill_prompt(const std::string& project_label, const agent::Digest& digest) {
  std::string artifacts;
  for (const auto& a : digest.artifacts) {
    if (!artifacts.empty()) artifacts += '\n';
    artifacts += a;
  }
  // Gives the model an explicit "none" instead of a heading with nothing below it.
  if (artifacts.empty()) artifacts = "brak";
  // Built by appending, not by replacing placeholders, so nothing inside the label or the digest
  // can be taken for a fill-in.
  std::string out;
  out += kPrompt0;
  out += project_label;
  out += kPrompt1;
  out += digest.text;
  out += kPrompt2;
  out += artifacts;
  out += kPrompt3;
  return out;
}

// Reports no result to the caller; the outcome shows in the log, the pending file and the ledger.
// The checks go from cheap to costly, with the agent call last.
void distill_session(AppState& app, const std::string& sid, const std::string& cwd,
                     const FrictionAppend& append_friction) {
  // The id names files below; the hooks check it, and so does this.
  if (!agent::valid_session_id(sid)) {
    log::line("memory", "niepoprawny identyfikator sesji — pomijam");
    return;
  }
  const AppConfig cfg = AppConfig::load(app.folders());
  if (!cfg.memory_distill) return say(sid, "destylacja wyłączona w konfiguracji — pomijam");
  const stdfs::path& workspace = cfg.workspace_root;
  if (workspace.empty() || !fs::is_dir(workspace)) return;
  const stdfs::path cwd_path(cwd);
  // A session run in the workspace root itself is accepted, but its proposal names no project.
  const bool at_root = fs::same_path(cwd_path, workspace);
  if (!at_root && !fs::path_within(workspace, cwd_path)) return say(sid, "cwd poza workspace — pomijam");

  std::error_code ec;
  // The link itself is examined, not its target, so even a dangling link counts as a waiting
  // proposal. Only a clear "not found" lets the run go on; a path that cannot be examined stops it
  // as well.
  const auto pending_type = stdfs::symlink_status(pending_path(workspace, sid), ec).type();
  if (pending_type != stdfs::file_type::not_found)
    return say(sid, "propozycja czeka na review — pomijam (offset stoi)");

  const std::optional<stdfs::path> transcript = agent::transcript_path(sid);
  if (!transcript) return say(sid, "brak transkryptu — pomijam");

  // Only the part after the offset is read. The size is taken first and is
  // what the ledger stores; what the agent appends meanwhile waits for the
  // next run.
  const uint64_t size = stdfs::file_size(*transcript, ec);
  // `ec` may still hold the "not found" of the check above; file_size clears it on success, so
  // this test speaks only of the size.
  if (ec) return say(sid, "nie można odczytać transkryptu");
  uint64_t offset = 0;
  {
    const auto ledger = load_ledger(workspace);
    if (auto it = ledger.find(sid); it != ledger.end()) offset = it->second.offset;
  }
  // With 9000 in the ledger and a file of 4000 bytes, the whole file is read again. An offset
  // equal to the size leaves an empty delta, which stops at the threshold below.
  if (offset > size) offset = 0;  // the file was replaced or cut
  std::string delta;
  if (offset < size) {
    auto bytes = fs::read_from(*transcript, offset);
    if (!bytes) return say(sid, "nie można odczytać transkryptu");
    // With size 5000 and offset 3000, a read that returns 2600 bytes is cut to 2000; the 600
    // appended meanwhile would otherwise be digested now and again in the next run.
    if (bytes->size() > size - offset) bytes->resize(size - offset);
    // The cut can fall inside a multi-byte character, and the digest needs valid text.
    delta = text::repair_utf8(*bytes);
  }
  std::vector<std::string> lines;
  for (std::string_view l : text::lines(delta)) lines.emplace_back(l);
  const agent::Digest digest = agent::build_digest(lines);
  const size_t chars = text::char_count(digest.text);
  // The ledger is left alone, so the next run starts from the same offset and sees this text
  // together with whatever has been added.
  if (digest.user_messages < kMinUserMessages || chars < kMinDigestChars) {
    return say(sid, "delta poniżej progu (" + std::to_string(digest.user_messages) + " msg, " + std::to_string(chars) +
                        " znaków) — pomijam");
  }

  const std::optional<std::string> bin = agent::agent_program(app);
  if (!bin) return say(sid, "brak binarki claude — pomijam");

  std::string workspace_label = text::repair_utf8(last_component(workspace.string()));
  if (workspace_label.empty()) workspace_label = "Workspace";
  std::optional<std::string> project;
  if (!at_root) {
    std::string last = last_component(cwd);
    if (!last.empty()) project = text::repair_utf8(last);
  }
  const std::string project_label = project.value_or(workspace_label);
  say(sid, "destyluję deltę (" + std::to_string(chars) + " znaków, projekt: " + project_label + ")");

  const std::string prompt = build_distill_prompt(project_label, digest);
  const stdfs::path agent_cwd = agent::agent_working_folder(app, "memory-distill");
  auto answer = agent::run_claude_readonly(*bin, fs::lossy(agent_cwd), prompt);
  // Leaving here, or on a bad reply below, keeps the offset, so the same delta is tried again.
  if (!answer) return say(sid, "destylacja nieudana: " + answer.error());
  auto parsed = parse_distill_reply(*answer);
  if (!parsed) return say(sid, "niepoprawna odpowiedź destylacji: " + parsed.error());
  DistillReply reply = std::move(*parsed);

  // Before the skip decision: a skipped session's friction still counts.
  if (!reply.friction.empty() && append_friction) {
    // A failed append is only logged, because the proposal does not depend on it.
    auto appended = append_friction(workspace, sid, project, reply.friction);
    if (!appended) {
      say(sid, "zapis obserwacji tarcia nieudany: " + appended.error());
    } else if (*appended > 0) {
      say(sid, std::to_string(*appended) + " obserwacji tarcia (llm) dopisanych do loga");
    }
  }

  LedgerLock& lock = app.state<LedgerLock>();
  const uint64_t now = app.clock().now_secs();
  // A skip also moves the offset, or the same text would be sent to the model at every run.
  if (reply.skip) {
    if (auto advanced = advance_ledger(lock, workspace, sid, size, now); !advanced)
      return say(sid, "zapis ledgera nieudany: " + advanced.error());
    return say(sid, "model pominął sesję: " + reply.reason);
  }

  JournalProposal p;
  p.session_id = sid;
  p.project = project;
  p.cwd = text::repair_utf8(cwd);
  p.created_at = now;
  p.date = local_date(now);
  p.title = std::move(reply.title);
  p.topics = std::move(reply.topics);
  p.decisions = std::move(reply.decisions);
  // The files seen in the transcript stand in when the model lists none.
  p.artifacts = reply.artifacts.empty() ? digest.artifacts : std::move(reply.artifacts);
  p.status = std::move(reply.status);
  p.body = std::move(reply.body);
  // Stored before the ledger moves: in the other order, a failed write would mark the text as done
  // with no proposal to show for it.
  if (auto stored = write_pending(workspace, p); !stored) return say(sid, "zapis propozycji nieudany: " + stored.error());

  // Does not return on failure, since the proposal is already on disk and the event must still
  // announce it. While that file waits, the check for a pending proposal keeps the same delta from
  // being distilled twice.
  if (auto advanced = advance_ledger(lock, workspace, sid, size, now); !advanced)
    say(sid, "zapis ledgera nieudany: " + advanced.error());
  app.events().emit(event_names::kMemoryProposalsChanged);
  say(sid, "propozycja wpisu czeka w Inboxie");
}

}  // namespace qvx::memory
