/*
 * Turns recent friction log entries into an AI-written report and carries it through generate,
 * list, apply and reject. Generating filters the log into a digest, builds a Polish prompt around
 * it, runs the agent read-only, and stores the parsed answer as the pending JSON file. Listing
 * reads that file back, while applying works from the proposal sent in the command's arguments,
 * writes it as Markdown and then deletes the pending file. The commands share no memory here: what
 * links them is the pending file and the workspace root, taken from freshly loaded settings on
 * each call.
 */
#include "friction/report.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "workspace/activity.h"
#include "agent/agent.h"
#include "agent/run.h"
#include "agent/runtime.h"
#include "config.h"
#include "event_names.h"
#include "i18n.h"
#include "friction/summary.h"
#include "workspace/history.h"
#include "agent/transcript_digest.h"
#include "memory/fields.h"
#include "memory/proposals.h"
#include "agent/reply.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::friction {

namespace stdfs = std::filesystem;

namespace {

constexpr char kNoWorkspace[] = "Brak wybranego workspace";
constexpr char kDefaultTitle[] = "Obserwacje środowiska AI";

// Generate and apply need an existing folder and stop here with an error otherwise. List and
// reject check just for an empty setting, so with a vanished folder they find no report instead of
// failing.
Result<stdfs::path> configured_workspace(AppState& app) {
  const AppConfig cfg = AppConfig::load(app.folders());
  if (cfg.workspace_root.empty() || !fs::is_dir(cfg.workspace_root)) return err(kNoWorkspace);
  return cfg.workspace_root;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

// Checks the form, not the calendar: "2025-99-99" passes. That is enough for a file name, since
// nothing but digits and two dashes can get through.
bool is_day(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != 4 && i != 7 && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

// The agent's reply text, or its error unchanged; a crash of the task
// itself becomes "thread_failed: …".
Result<std::string> ask_agent(AppState& app, const std::string& bin, const stdfs::path& cwd, std::string prompt) {
  auto answer = on_blocking_pool(app, "generate_friction_report",
                                 [bin, cwd = fs::lossy(cwd), prompt = std::move(prompt)]() -> Result<ordered_json> {
                                   // An exception is turned into an error inside the task, so the
                                   // caller has one failure path for a crash and for an agent
                                   // error.
                                   try {
                                     auto reply = agent::run_claude_readonly(bin, cwd, prompt);
                                     if (!reply) return reply.take_error();
                                     // The pool task returns JSON, so the reply text travels as a
                                     // JSON string and is unwrapped again by the last line of this
                                     // function.
                                     return ordered_json(std::move(*reply));
                                   } catch (const std::exception& e) {
                                     return err(std::string("thread_failed: ") + e.what());
                                   }
                                 });
  if (!answer) return answer.take_error();
  return answer->get<std::string>();
}

}  // namespace

ordered_json to_json(const ReportProposal& p) {
  ordered_json j = ordered_json::object();
  j["created_at"] = p.created_at;
  j["date"] = p.date;
  j["title"] = p.title;
  j["body"] = p.body;
  j["entries"] = p.entries;
  j["days"] = p.days;
  return j;
}

// One reader serves the stored file, the agent's reply and the page's decision. Its tolerance of
// missing keys is what lets a reply carry just a title and a body.
Result<ReportProposal> report_from_json(const json& j) {
  if (!j.is_object()) return err("invalid type: " + jsonx::describe(j) + ", expected an object");
  ReportProposal p;
  QVX_TRY(memory::fields::u64(j, "created_at", p.created_at));
  QVX_TRY(memory::fields::text(j, "date", p.date));
  QVX_TRY(memory::fields::text(j, "title", p.title));
  QVX_TRY(memory::fields::text(j, "body", p.body));
  QVX_TRY(memory::fields::u64(j, "entries", p.entries));
  QVX_TRY(memory::fields::u64(j, "days", p.days));
  return p;
}

stdfs::path report_path(const stdfs::path& workspace) {
  return workspace / ".quorvance" / "friction" / "pending-report.json";
}

ReportDigest build_report_digest(const std::vector<std::string_view>& lines, uint64_t days, uint64_t now) {
  // With now = 1,000,000 and days = 7 the span is 604,800 s, so entries from 395,200 on are kept.
  // A span reaching back past zero gives a cutoff of 0, which keeps every parsed entry.
  const uint64_t cutoff = window_cutoff(now, days);
  std::vector<FrictionEntry> kept;
  for (std::string_view line : lines) {
    auto e = parse_entry(line);
    // Lines that do not parse are skipped without an error, so they count neither towards the
    // digest nor towards its limit.
    if (e && e->ts >= cutoff) kept.push_back(std::move(*e));
  }
  // Drops the oldest when there are too many: 450 kept entries start at index 50. The comparison
  // comes first because the unsigned subtraction would wrap for a shorter list.
  const size_t first = kept.size() > kMaxDigestEntries ? kept.size() - kMaxDigestEntries : 0;
  ReportDigest d;
  for (size_t i = first; i < kept.size(); ++i) {
    const FrictionEntry& e = kept[i];
    // Counts the entry and puts the line break before all but the first, which leaves no trailing
    // break.
    if (d.entries++ > 0) d.text += '\n';
    d.text += "- " + e.date + " [" + e.category + "/" + e.surface;
    if (e.project && !e.project->empty()) d.text += " proj:" + *e.project;
    d.text += "] " + e.description;
    if (e.evidence && !e.evidence->empty()) d.text += " | " + *e.evidence;
  }
  return d;
}

namespace {

// "1 wpis", "2 wpisy", "5 wpisów": the report and its prompt are Polish.
std::string entries_text(uint64_t n) { return i18n::tr("pl", "friction.entriesCount", {{"count", std::to_string(n)}}); }

}  // namespace

std::string build_report_prompt(uint64_t days, const ReportDigest& digest) {
  std::string p;
  p += "Jesteś asystentem metody Quorvance. Poniżej log obserwacji tarcia środowiska AI z ostatnich " +
       std::to_string(days) + " dni (" + entries_text(digest.entries) +
       "; kategorie: access=dostęp/logowanie, permissions=odmowy uprawnień, tooling=narzędzia, "
       "context=brakujące pliki/kontekst, ux=przerwania, other=inne; powierzchnie: project/document/external). "
       "Zadanie: napisz zwięzły raport po polsku (markdown) — wsad do ulepszeń środowiska pracy z agentami.\n";
  p += "Zasady: wyłącznie fakty z loga, grupuj powtarzające się problemy, licz wystąpienia, bez wymyślania. "
       "To zadanie jest TYLKO do odczytu — nie edytuj żadnych plików.\n";
  p += "\n";
  p += "Log obserwacji:\n";
  p += digest.text + "\n";
  p += "\n";
  p += "Zwróć WYŁĄCZNIE obiekt JSON, bez komentarzy:\n";
  // The key names must match those report_from_json reads. The raw string needs its j delimiter
  // because the text itself contains a parenthesis followed by a quote, which would end a plain
  // one.
  p += R"j({"title": "krótki tytuł raportu (3-8 słów)", "body": "markdown: sekcje ## Najczęstsze problemy )j"
       R"j((lista z liczbą wystąpień), ## Wg powierzchni, ## Rekomendacje ulepszeń (konkretne, wykonalne)"})j";
  return p;
}

Result<ReportProposal> parse_report_reply(std::string_view reply) {
  auto object = organize::extract_json_object(reply);
  if (!object) return object.take_error();
  auto j = jsonx::parse(*object);
  if (!j) return j.take_error();
  auto p = report_from_json(*j);
  if (!p) return p.take_error();
  // Stricter than apply, which refuses a proposal only when title and body are both blank.
  if (blank(p->title) || blank(p->body)) return err("report_malformed");
  return p;
}

Status write_report_pending(const stdfs::path& workspace, const ReportProposal& p) {
  return fs::write_atomic(report_path(workspace), jsonx::pretty(to_json(p)), fs::kMakeParents);
}

std::string report_day(std::string_view date, std::string_view today) {
  const std::string_view trimmed = text::trim(date);
  return std::string(is_day(trimmed) ? trimmed : today);
}

std::string render_report(const ReportProposal& p) {
  std::string title = agent::cap_line(p.title, 120);
  // Reachable on apply, where a blank title is accepted as long as the body has text.
  if (title.empty()) title = kDefaultTitle;
  return "# " + title + "\n\n> Raport z obserwacji środowiska AI — " + entries_text(p.entries) +
         " z ostatnich " + std::to_string(p.days) + " dni, wygenerowano " + p.date + ".\n\n" +
         std::string(text::trim(p.body)) + "\n";
}

Result<ordered_json> generate_friction_report(AppState& app, const CommandArgs& args) {
  auto ws = configured_workspace(app);
  if (!ws) return ws.take_error();
  // A missing value becomes 7, 0 becomes 1 and 500 becomes 90. The clamped number is what the
  // prompt, the error text and the stored proposal all show.
  const uint64_t days = std::clamp<uint64_t>(args.opt_u64("days").value_or(kDefaultReportDays), 1, kMaxReportDays);

  // The digest is built from views into this string, so it has to stay alive until
  // build_report_digest returns; the digest owns its own text.
  const std::string log = read_log(*ws);
  const ReportDigest digest = build_report_digest(text::lines(log), days, app.clock().now_secs());
  // Checked before the agent is looked up, so an empty window costs no agent run.
  if (digest.entries == 0) return err("no_observations: " + std::to_string(days));

  auto bin = agent::resolve_claude_bin(app);
  if (!bin) return bin.take_error();
  const stdfs::path cwd = agent::agent_working_folder(app, "friction-report");
  auto reply = ask_agent(app, *bin, cwd, build_report_prompt(days, digest));
  if (!reply) return reply.take_error();
  auto parsed = parse_report_reply(*reply);
  if (!parsed) return parsed.take_error();

  ReportProposal p;
  // The clock is read again after the agent has answered, so this time is later than the one the
  // window was measured from.
  p.created_at = app.clock().now_secs();
  p.date = local_date(p.created_at);
  p.title = std::move(parsed->title);
  p.body = std::move(parsed->body);
  // Both counts come from this run. Whatever numbers the reply held are dropped, as only its title
  // and body were moved out.
  p.entries = digest.entries;
  p.days = days;
  // A failed write returns here, before the event, so listeners are not told of a report that was
  // not stored.
  QVX_TRY(write_report_pending(*ws, p));
  app.events().emit(event_names::kFrictionChanged);
  return to_json(p);
}

// An unset workspace, a missing file and an unreadable proposal all give null, not an error. A
// good file is rebuilt through the struct, so missing keys come back with their defaults and
// unknown ones disappear.
Result<ordered_json> list_friction_report(AppState& app, const CommandArgs&) {
  const AppConfig cfg = AppConfig::load(app.folders());
  if (cfg.workspace_root.empty()) return ordered_json(nullptr);
  auto text = fs::read_file(report_path(cfg.workspace_root));
  if (!text) return ordered_json(nullptr);
  auto j = jsonx::parse(*text);
  if (!j) return ordered_json(nullptr);
  auto p = report_from_json(*j);
  if (!p) return ordered_json(nullptr);
  return to_json(*p);
}

// The pending file is neither read nor compared with the decision, so edits made before accepting
// are what gets written. It is removed after the Markdown file exists, so a failed creation leaves
// the pending report to try again.
Result<ordered_json> apply_friction_report(AppState& app, const CommandArgs& args) {
  auto ws = configured_workspace(app);
  if (!ws) return ws.take_error();
  auto decision = report_from_json(args.raw("decision"));
  if (!decision) return err("invalid args `decision` for command `apply_friction_report`: " + decision.error());
  const ReportProposal& p = *decision;
  if (blank(p.title) && blank(p.body)) return err("empty_report");

  const uint64_t now = app.clock().now_secs();
  const std::string base = "obserwacje-ai-" + report_day(p.date, local_date(now));
  const std::string content = render_report(p);
  // create_new never replaces: a name taken meanwhile (by a file, a folder
  // or a link, dangling or not) moves on to the next number.
  stdfs::path file;
  for (uint64_t n = 1;; ++n) {
    file = *ws / (base + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".md");
    auto created = fs::create_new(file, content);
    // A real failure ends the loop; a taken name is the one outcome that tries the next number.
    if (!created) return created.take_error();
    if (*created == fs::Created::created) break;
  }

  {
    // The lock covers the snapshot alone. Its result is dropped because the report is already in
    // place and the accept stands without a history entry.
    std::lock_guard<std::mutex> held(app.state<history::HistoryLock>().mu);
    (void)history::snapshot(*ws, file, app.clock().now_unix());
  }
  std::error_code ec;
  // The error_code form does not throw on a file system error, and a pending file that is already
  // gone counts as no error.
  stdfs::remove(report_path(*ws), ec);
  const std::string path = fs::lossy(file);
  activity::log(app, activity::New{.kind = "report_accept", .title = p.title, .target = path});
  app.events().emit(event_names::kFrictionChanged);
  return ordered_json(path);
}

// Succeeds and emits the event even when there was nothing to remove, so rejecting twice is
// harmless.
Result<ordered_json> reject_friction_report(AppState& app, const CommandArgs&) {
  const AppConfig cfg = AppConfig::load(app.folders());
  if (!cfg.workspace_root.empty()) {
    std::error_code ec;
    stdfs::remove(report_path(cfg.workspace_root), ec);
  }
  app.events().emit(event_names::kFrictionChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::friction
