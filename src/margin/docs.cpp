/*
 * Finds the project a document belongs to and runs the margin's commands on it: describing where
 * the document stands, adding a board task, saving a fact card, and undoing the last two. Each
 * command that writes calls project_rel first, confines the paths it is about to touch, changes
 * the files, then updates the activity log and finally emits kFilesChanged. The arguments logged
 * for undo record the state after the write (line and text, or name and content hash), and the
 * undo commands compare them with the disk before removing anything. Nothing is kept in memory
 * between calls.
 */
#include "margin/docs.h"

#include <algorithm>

#include "workspace/activity.h"
#include "auth/identity.h"
#include "config.h"
#include "convention/convention.h"
#include "convention/project.h"
#include "convention/walk.h"
#include "curation/cards.h"
#include "curation/records.h"
#include "curation/returns.h"
#include "curation/review.h"
#include "event_names.h"
#include "workspace/tasks.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/hash.h"
#include "util/text.h"

namespace qvx::margin {

namespace stdfs = std::filesystem;

namespace {

// Stored tasks and undo arguments carry the text without this prefix, and both the add and the
// undo put it back to build the line they look for. If it changes, tasks added earlier are no
// longer found by their undo.
constexpr std::string_view kOpenTask = "- [ ] ";

// `p` relative to `base` with "/" separators; empty when it is not below it.
std::string slash_rel(const stdfs::path& base, const stdfs::path& p) {
  if (!fs::path_within(base, p)) return "";
  std::string rel = fs::lossy(p.lexically_relative(base));
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

// A folder whose project record cannot be read counts as not shared.
bool is_team_project(const stdfs::path& dir) {
  const auto record = convention::read_project(dir);
  return record && record->shared();
}

// The project's board, once it is known that no link leads it outside.
Result<stdfs::path> board_of(const ProjectRel& p) {
  // The board is checked by itself, since TASKS.md can be a link even when the project folder lies
  // inside the root.
  stdfs::path board = p.dir() / "TASKS.md";
  if (!fs::confined(p.root, board)) return err("outside_workspace");
  return board;
}

// Used both for the descriptor logged by cmd_add_doc_task and for the one cmd_undo_doc_task passes
// to log_undone, so the two keep the same keys.
json task_undo_args(const std::string& file, uint64_t line, const std::string& text) {
  return json{{"file", file}, {"line", line}, {"text", text}};
}

// The name is tested trimmed but returned as stored; fact_card makes it one line later. A missing
// or blank name falls back to the email, and without an identity the card simply gets no author.
std::optional<std::string> author_of(AppState& app) {
  auto id = auth::load_identity(app);
  if (!id) return std::nullopt;
  if (id->name && !text::trim(*id->name).empty()) return *id->name;
  return id->email;
}

}  // namespace

// --- Paths ------------------------------------------------------------------------

Result<WsFile> ws_file(AppState& app, std::string_view file) {
  // The root is taken from the settings on each call and never from the caller, so the arguments
  // cannot choose what the document is confined to.
  WsFile out{AppConfig::load(app.folders()).workspace_root, stdfs::path(std::string(file))};
  if (!fs::confined(out.root, out.file)) return err("Path outside workspace");
  return out;
}

// The folder found by the search is not proof of a project; it counts only when it holds
// _project.md as a file.
std::optional<stdfs::path> project_of(const stdfs::path& root, const stdfs::path& file) {
  stdfs::path dir = convention::find_project_root(file, root);
  if (!fs::is_file(dir / "_project.md")) return std::nullopt;
  return dir;
}

Result<ProjectRel> project_rel(AppState& app, std::string_view file) {
  auto ws = ws_file(app, file);
  if (!ws) return ws.take_error();
  auto dir = project_of(ws->root, ws->file);
  if (!dir) return err("file_outside_project");
  // A document inside the root does not settle this for the project folder, which is what later
  // paths are built from through dir().
  if (!fs::confined(ws->root, *dir)) return err("outside_workspace");
  // With root /w and folder /w/a/b the project is "a/b"; when the root itself is the project, it
  // is ".".
  return ProjectRel{ws->root, fs::lossy(dir->lexically_relative(ws->root)), ws->file};
}

// Lets an undo tell whether a card is still as it was saved; 16 digits keep 64 bits of the digest,
// enough to notice an edit while keeping the logged arguments short.
std::string content_hash(std::string_view text) { return hash::blake3_hex(text).substr(0, 16); }

Result<std::string> fact_rel(std::string_view name, std::string_view decision) {
  // Keeps the result exactly one level below the knowledge folder: "a.md" passes, "../a.md" fails
  // on the slash and ".md" on the leading dot.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.starts_with(".") || name.size() < 3 || !name.ends_with(".md"))
    return err("bad_fact_file");
  // An unknown decision is not an error here and gets the private folder, so a caller that must
  // refuse one has to test it first, as cmd_save_doc_fact does.
  return std::string(decision == "share" ? "knowledge/" : ".quorvance/knowledge/") + std::string(name);
}

ordered_json AddedTask::to_json() const {
  ordered_json j = ordered_json::object();
  j["line"] = line;
  j["column"] = column;
  j["text"] = text;
  return j;
}

ordered_json DocFact::to_json() const {
  ordered_json j = ordered_json::object();
  j["file"] = file;
  j["decision"] = decision;
  j["path"] = path;
  j["hash"] = hash;
  return j;
}

// --- Context --------------------------------------------------------------------

Result<ordered_json> cmd_margin_context(AppState& app, const CommandArgs& args) {
  auto ws = ws_file(app, args.text("file"));
  if (!ws) return ws.take_error();
  ordered_json j = ordered_json::object();
  // project_rel is not used because a document outside any project is a normal answer here, not an
  // error.
  auto dir = project_of(ws->root, ws->file);
  // Both answers carry the same five keys, so the page can read them without testing for presence.
  // Here relPath is relative to the workspace root, while below it is relative to the project
  // folder.
  if (!dir) {
    j["project"] = nullptr;
    j["projectDir"] = nullptr;
    j["relPath"] = slash_rel(ws->root, ws->file);
    j["shared"] = false;
    j["hasTasks"] = false;
    return j;
  }
  // The error_code form does not throw; a board that cannot be examined is reported as absent.
  std::error_code ec;
  const bool has_tasks = stdfs::is_regular_file(*dir / "TASKS.md", ec);
  // A project folder outside the root gives a null project but still a projectDir, where
  // project_rel would return an error.
  if (fs::path_within(ws->root, *dir))
    j["project"] = slash_rel(ws->root, *dir);
  else
    j["project"] = nullptr;
  j["projectDir"] = fs::lossy(*dir);
  j["relPath"] = slash_rel(*dir, ws->file);
  j["shared"] = is_team_project(*dir);
  j["hasTasks"] = has_tasks;
  return j;
}

// --- Document tasks ---------------------------------------------------------------

Result<ordered_json> cmd_add_doc_task(AppState& app, const CommandArgs& args) {
  // The board is checked and edited inside one callback, so the duplicate test, the choice of
  // column and the insertion all work on the same text. `added` is filled there and is meaningful
  // only once edit_board has succeeded.
  const std::string file = args.text("file");
  auto p = project_rel(app, file);
  if (!p) return p.take_error();
  auto board = board_of(*p);
  if (!board) return board.take_error();
  // A sentence selected across line breaks must become a single board line, or its tail would land
  // outside the task.
  const std::string wanted = curation::one_line(args.text("text"));

  AddedTask added;
  auto written = tasks::edit_board(
      app, *board,
      [&](const std::string& text, bool) -> Result<tasks::Edited> {
        // A board that is not valid UTF-8 is answered with the same error code as a missing one
        // and is left unwritten.
        if (!text::is_valid_utf8(text)) return err("no_tasks_file");
        if (wanted.empty()) return err("empty_task");
        const auto parsed = convention::parse_tasks(text);
        // The task goes to the first column, in board order, whose title is not a done title.
        auto open = std::find_if(parsed.columns.begin(), parsed.columns.end(),
                                 [](const convention::TaskColumn& c) { return !convention::is_done_column(c.title); });
        if (open == parsed.columns.end()) return err("no_open_column");
        const std::string line = std::string(kOpenTask) + wanted;
        const auto old_lines = convention::split_lines(text);
        // Looks through the whole board, ignoring indentation; a ticked copy does not match, so a
        // finished task can be added again. Undo can fall back to searching by text, which equal
        // open lines would make ambiguous. A match at index 6 gives "task_exists_at: 7".
        for (size_t i = 0; i < old_lines.size(); ++i)
          if (text::trim(old_lines[i]) == line) return err("task_exists_at: " + std::to_string(i + 1));
        auto next = convention::add_task_line(text, open->title, line);
        if (!next) return err("column_missing: " + open->title);
        const auto new_lines = convention::split_lines(*next);
        size_t same = 0;
        while (same < old_lines.size() && same < new_lines.size() && old_lines[same] == new_lines[same]) ++same;
        added = AddedTask{same + 1, open->title, wanted};
        return tasks::Edited(std::move(*next));
      },
      "no_tasks_file");
  if (!written) return written.take_error();

  activity::log(app, activity::New{.kind = "doc_task",
                                   .title = added.text,
                                   .project = p->project,
                                   .target = fs::lossy(*board),
                                   .detail = added.column,
                                   .undo = activity::undo("undo_doc_task", task_undo_args(file, added.line, added.text))});
  app.events().emit(event_names::kFilesChanged);
  return added.to_json();
}

Result<ordered_json> cmd_undo_doc_task(AppState& app, const CommandArgs& args) {
  const std::string file = args.text("file");
  const uint64_t line_no = args.u64("line");
  const std::string text_arg = args.text("text");
  auto p = project_rel(app, file);
  if (!p) return p.take_error();
  auto board = board_of(*p);
  if (!board) return board.take_error();
  const std::string target = std::string(kOpenTask) + curation::one_line(text_arg);

  auto written = tasks::edit_board(app, *board, [&](const std::string& text, bool) -> Result<tasks::Edited> {
    auto lines = convention::split_lines(text);
    auto matches = [&](const std::string& l) { return text::trim(l) == target; };
    size_t at = lines.size();
    if (line_no >= 1 && line_no <= lines.size() && matches(lines[line_no - 1]))
      at = line_no - 1;
    else
      at = static_cast<size_t>(std::find_if(lines.begin(), lines.end(), matches) - lines.begin());
    // Ticked, edited or moved: the task added is no longer there to take
    // back, and removing something else would be worse than refusing.
    if (at == lines.size()) return err("task_changed");
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    return tasks::Edited(convention::rejoin(text, lines));
  });
  // From here on the board has changed, so the result of log_undone is dropped: failing to mark
  // the entry must not report a finished undo as an error.
  if (!written) return written.take_error();

  (void)activity::log_undone(app, "undo_doc_task", task_undo_args(file, line_no, text_arg));
  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

// --- Document facts ---------------------------------------------------------------

std::string fact_card(std::string_view source_doc, uint32_t paragraph, std::string_view date,
                      const std::optional<std::string>& author, const std::optional<std::string>& supersedes,
                      std::string_view statement) {
  const std::string doc = curation::one_line(source_doc);
  const std::string para = std::to_string(paragraph);
  // The card starts as private whatever the decision; sharing is a separate promotion after it has
  // been written.
  std::string card = "---\nkind: fact\nimportance: 0.5\n";
  card += "source_doc: " + doc + "\n";
  card += "source_paragraph: " + para + "\n";
  card += "visibility: private\n";
  card += "captured: " + std::string(date) + "\n";
  // Made one line, so a name or an id cannot add keys or close the block.
  if (author) {
    if (std::string a = curation::one_line(*author); !a.empty()) card += "author: " + a + "\n";
  }
  if (supersedes) {
    // The reason is written only together with the id it explains.
    if (std::string s = curation::one_line(*supersedes); !s.empty())
      card += "supersedes: " + s + "\nreason: card_outdated\n";
  }
  card += "origin: single\n---\n\n";
  card += curation::one_line(statement) + "\n\n";
  // Repeats the source for a human reader, for example "> notes/plan.md, ¶4".
  card += "> " + doc + ", \u00b6" + para + "\n";
  return card;
}

// Writes the card privately in both cases, promotes it when it is to be shared, then reads it back
// from its final place to build the receipt. All argument and path checks come before the first
// write.
Result<ordered_json> cmd_save_doc_fact(AppState& app, const CommandArgs& args) {
  const std::string file = args.text("file");
  const std::string statement = args.text("statement");
  const std::string decision = args.text("decision");
  const auto paragraph = static_cast<uint32_t>(args.u64("paragraph"));
  auto p = project_rel(app, file);
  if (!p) return p.take_error();
  const std::string doc = slash_rel(p->dir(), p->file);
  const auto author = author_of(app);
  // One clock reading serves both the card's date and the promotion, so they cannot fall on
  // different days.
  const int64_t now = app.clock().now_unix();
  const std::string date = local_date(static_cast<uint64_t>(now));
  if (decision != "keep" && decision != "share") return err("unknown_decision: " + decision);
  if (text::trim(statement).empty()) return err("empty_fact");
  // Both card folders may be links; neither may lead the card outside.
  if (!fs::confined(p->root, curation::private_fact_dir(p->root, p->project) / "x.md") ||
      !fs::confined(p->root, curation::team_knowledge_dir(p->root, p->project) / "x.md"))
    return err("outside_workspace");

  const std::string card = fact_card(doc, paragraph, date, author, args.opt_text("supersedes"), statement);
  auto name = curation::write_private_body(p->root, p->project, date, statement, card);
  if (!name) return name.take_error();
  // The name is kept through the promotion because fact_rel below looks for the shared card under
  // the name write_private_body returned.
  if (decision == "share")
    QVX_TRY(curation::promote_fact_as(p->root, p->project, *name, *name, static_cast<uint64_t>(now)));
  auto rel = fact_rel(*name, decision);
  if (!rel) return rel.take_error();
  const stdfs::path card_path = p->dir() / *rel;
  // The hash is taken from the file and not from `card`, so it covers the text as it stands after
  // writing and promotion, which is what the undo will read.
  auto written = fs::read_file(card_path);
  if (!written) return written.take_error();

  DocFact receipt{*name, decision, *rel, content_hash(*written)};
  json undo_args = {{"file", file}, {"name", receipt.file}, {"decision", decision}, {"hash", receipt.hash}};
  activity::log(app, activity::New{.kind = "doc_fact_" + decision,
                                   .title = statement,
                                   .project = p->project,
                                   .target = fs::lossy(card_path),
                                   .detail = doc,
                                   .undo = activity::undo("undo_doc_fact", std::move(undo_args))});
  app.events().emit(event_names::kFilesChanged);
  return receipt.to_json();
}

Result<ordered_json> cmd_undo_doc_fact(AppState& app, const CommandArgs& args) {
  const std::string file = args.text("file");
  const std::string name = args.text("name");
  const std::string decision = args.text("decision");
  const auto hash = args.opt_text("hash");
  auto p = project_rel(app, file);
  if (!p) return p.take_error();
  // The name comes back from a stored descriptor, so it is validated again before it becomes part
  // of a path.
  auto rel = fact_rel(name, decision);
  if (!rel) return rel.take_error();
  const stdfs::path card_path = p->dir() / *rel;
  if (!fs::confined(p->root, card_path)) return err("outside_workspace");

  // A card that is gone already leaves nothing to revert; the entry is still
  // marked, since what it recorded no longer stands.
  if (auto text = fs::read_file(card_path)) {
    // A card edited since it was saved is kept and the undo refused. Without a hash in the
    // arguments, or with an empty one, this comparison is skipped.
    if (hash && !hash->empty() && content_hash(*text) != *hash) return err("file_changed: " + *rel);
    curation::FactDecision d;
    d.decision = decision;
    d.file = name;
    QVX_TRY(curation::revert_fact_files(p->root, p->project, d));
    if (decision == "share") curation::forget_shared(p->dir(), *rel);
  }

  json received = {{"file", file}, {"name", name}, {"decision", decision}};
  // The key is present even without a hash, as null, so the descriptor shows what was received.
  received["hash"] = hash ? json(*hash) : json(nullptr);
  (void)activity::log_undone(app, "undo_doc_fact", received);
  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::margin
