// The note actions (to a task, to a knowledge card) and their undo.
#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "workspace/activity.h"
#include "auth/identity.h"
#include "convention/convention.h"
#include "curation/cards.h"
#include "curation/returns.h"
#include "curation/review.h"
#include "event_names.h"
#include "notes/notes.h"
#include "workspace/tasks.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/wire.h"

namespace qvx::notes {

namespace stdfs = std::filesystem;

namespace {

constexpr size_t kTaskChars = 200;
constexpr size_t kTitleChars = 200;

bool is_card_name(std::string_view name) {
  return name.size() > 2 && name.ends_with(".md") && name.front() != '.' &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

json undo_args(const NoteReceipt& r) { return json{{"receipt", json(to_json(r))}}; }

std::optional<std::string> author_of(AppState& app) {
  auto id = auth::load_identity(app);
  if (!id) return std::nullopt;
  std::string who = id->name ? one_line(*id->name) : "";
  if (who.empty()) who = one_line(id->email);
  if (who.empty()) return std::nullopt;
  return who;
}

std::string today(AppState& app) { return local_date(static_cast<uint64_t>(std::max<int64_t>(app.clock().now_unix(), 0))); }

// Puts a note taken out of the inbox back; a failure here is left as it is
// (the note then stays where it went, which is never lost).
void move_back(const stdfs::path& from, const stdfs::path& to) {
  std::error_code ec;
  stdfs::rename(from, to, ec);
}

void remove_quietly(const stdfs::path& p) {
  std::error_code ec;
  stdfs::remove(p, ec);
}

// The first line of the note as it now lies in the trash, for History.
std::string title_from_trash(const stdfs::path& trashed) {
  auto text = fs::read_file(trashed);
  if (!text) return "";
  const std::string body = note_parts(*text).text;
  std::string_view line = std::string_view(body).substr(0, body.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return text::truncate_chars(line, kTitleChars);
}

void log_note(AppState& app, const NoteReceipt& r, const stdfs::path& target) {
  const bool task = r.kind == "task";
  activity::log(app, activity::New{.kind = task ? "note_task" : "note_knowledge",
                                   .title = title_from_trash(r.trashed),
                                   .project = r.project,
                                   .target = fs::lossy(target),
                                   .detail = task ? r.column : std::nullopt,
                                   .undo = activity::undo("undo_note", undo_args(r))});
}

// The board of a project, confined to the workspace.
Result<stdfs::path> board_of(const stdfs::path& ws, const stdfs::path& dir) {
  stdfs::path file = dir / "TASKS.md";
  if (!fs::confined(ws, file)) return err("outside_workspace");
  return file;
}

// The trashed note a receipt names: directly in the workspace's `.trash`.
Result<stdfs::path> trashed_path(const stdfs::path& ws, const std::string& trashed) {
  const stdfs::path p(trashed);
  const std::string name = p.filename().string();
  if (name.empty() || name.front() == '.' || name == ".." ||
      name.find_first_of(std::string_view("\\\0", 2)) != std::string::npos ||
      !fs::same_path(p.parent_path(), ws / ".trash") || !fs::confined(ws, p))
    return err("bad_trash_path");
  return p;
}

}  // namespace

// --- Receipts ----------------------------------------------------------------------

ordered_json to_json(const NoteReceipt& r) {
  auto opt = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json j = ordered_json::object();
  j["kind"] = r.kind;
  j["project"] = r.project;
  j["note"] = r.note;
  j["trashed"] = r.trashed;
  j["column"] = opt(r.column);
  j["line"] = opt(r.line);
  j["file"] = opt(r.file);
  j["hash"] = opt(r.hash);
  return j;
}

Result<NoteReceipt> receipt_from_json(const json& j) {
  static const char* kKeys[] = {"kind", "project", "note", "trashed", "column", "line", "file", "hash"};
  json obj = j;
  if (j.is_array()) {
    if (j.size() != 8) return err("receipt: expected 8 values, got " + std::to_string(j.size()));
    obj = json::object();
    for (size_t i = 0; i < 8; ++i) obj[kKeys[i]] = j[i];
  }
  return wire::decode<NoteReceipt>([&] {
    wire::Obj o(obj, "receipt");
    return NoteReceipt{o.req_str("kind"),    o.req_str("project"), o.req_str("note"),    o.req_str("trashed"),
                       o.opt_str("column"),  o.opt_str("line"),    o.opt_str("file"),    o.opt_str("hash")};
  });
}

// --- Texts ---------------------------------------------------------------------------

std::string task_line(const NoteParts& note) {
  std::string text = one_line(note.text);
  if (text::char_count(text) > kTaskChars)
    text = std::string(text::trim_end(text::truncate_chars(text, kTaskChars))) + "…";
  if (note.resource && !note.resource->empty() && text.find(*note.resource) == std::string::npos)
    text += " " + *note.resource;
  return "- [ ] " + text;
}

std::string card_text(const Note& note, const std::string& date, const std::optional<std::string>& author) {
  std::string out = "---\nkind: note\nvisibility: private\ncaptured: " + one_line(date) + "\n";
  if (author && !author->empty()) out += "author: " + one_line(*author) + "\n";
  out += "origin: single\n";
  if (note.resource && !note.resource->empty()) out += "resource: " + one_line(*note.resource) + "\n";
  out += "---\n\n";
  out += text::trim(note.text);
  out += "\n";
  return out;
}

Result<std::string> remove_task_line(std::string_view file_text, std::string_view column, std::string_view line) {
  auto out = convention::remove_task_line(file_text, column, line);
  if (!out) return err("task_changed");
  return *out;
}

// --- Commands ----------------------------------------------------------------------

Result<ordered_json> cmd_note_to_task(AppState& app, const CommandArgs& args) {
  const std::string path = args.text("path"), project = args.text("project");
  auto ws = workspace(app);
  if (!ws) return ws.take_error();
  auto note = read_note(*ws, path);
  if (!note) return note.take_error();
  auto dir = project_dir(*ws, project);
  if (!dir) return dir.take_error();
  auto board = board_of(*ws, *dir);
  if (!board) return board.take_error();
  const std::string line = task_line(NoteParts{note->text, note->resource});

  // The note goes to the trash once the new board is known, before the board
  // is written; a board that cannot be written brings it back.
  std::optional<stdfs::path> trashed;
  std::string column;
  auto written = tasks::edit_board(
      app, *board,
      [&](const std::string& text, bool) -> Result<tasks::Edited> {
        const auto parsed = convention::parse_tasks(text);
        const convention::TaskColumn* open = nullptr;
        for (const auto& c : parsed.columns)
          if (!convention::is_done_column(c.title)) {
            open = &c;
            break;
          }
        if (!open) return err("no_open_column");
        for (std::string_view l : text::lines(text))
          if (text::trim_end(l) == line) return err("task_exists");
        auto next = convention::add_task_line(text, open->title, line);
        if (!next) return err("task_add_failed");
        column = open->title;
        if (!trashed) {
          auto moved = trash_note(*ws, path, app.clock().now_unix());
          if (!moved) return moved.take_error();
          trashed = *moved;
        }
        return tasks::Edited(std::move(*next));
      },
      "no_tasks_file");
  if (!written || !*written) {
    if (trashed) move_back(*trashed, path);
    return written ? err("task_add_failed") : written.take_error();
  }
  NoteReceipt r{"task", project, path, fs::lossy(*trashed), column, line, std::nullopt, std::nullopt};
  log_note(app, r, *board);
  app.events().emit(event_names::kFilesChanged);
  return to_json(r);
}

Result<ordered_json> cmd_note_to_knowledge(AppState& app, const CommandArgs& args) {
  const std::string path = args.text("path"), project = args.text("project");
  const auto author = author_of(app);
  const std::string now_date = today(app);
  auto ws = workspace(app);
  if (!ws) return ws.take_error();
  auto note = read_note(*ws, path);
  if (!note) return note.take_error();
  const std::string date = note->date.value_or(now_date);
  auto dir = project_dir(*ws, project);
  if (!dir) return dir.take_error();
  const stdfs::path private_dir = curation::private_fact_dir(*ws, project);
  const stdfs::path team_dir = curation::team_knowledge_dir(*ws, project);
  if (!fs::confined(*ws, private_dir / "x") || !fs::confined(*ws, team_dir / "x")) return err("outside_workspace");
  std::error_code ec;
  stdfs::create_directories(private_dir, ec);
  if (ec) return err(errno_text(ec));

  std::string first;
  for (std::string_view l : text::lines(note->text))
    if (!text::trim(l).empty()) {
      first = std::string(l);
      break;
    }
  std::string slug = curation::fact_slug(first);
  if (slug.empty()) slug = "notatka";
  const std::string stem = date + "-" + slug;
  auto name = curation::create_first_free(private_dir, stem + ".md", stem, card_text(*note, date, author), team_dir);
  if (!name) return name.take_error();
  if (auto promoted = curation::promote_fact_as(*ws, project, *name, *name,
                                                static_cast<uint64_t>(std::max<int64_t>(app.clock().now_unix(), 0)));
      !promoted) {
    remove_quietly(private_dir / *name);
    return promoted.take_error();
  }
  const stdfs::path card = team_dir / *name;
  auto bytes = fs::read_file(card);
  if (!bytes) return bytes.take_error();
  auto trashed = trash_note(*ws, path, app.clock().now_unix());
  if (!trashed) {
    remove_quietly(card);
    curation::forget_shared(*dir, "knowledge/" + *name);
    return trashed.take_error();
  }
  NoteReceipt r{"knowledge", project, path, fs::lossy(*trashed), std::nullopt, std::nullopt, *name, hash(*bytes)};
  log_note(app, r, card);
  app.events().emit(event_names::kFilesChanged);
  return to_json(r);
}

Result<ordered_json> cmd_undo_note(AppState& app, const CommandArgs& args) {
  auto r = receipt_from_json(args.raw("receipt"));
  if (!r) return err("invalid args `receipt` for command `undo_note`: " + r.error());
  auto ws = workspace(app);
  if (!ws) return ws.take_error();
  auto note = inbox_note(*ws, r->note);
  if (!note) return note.take_error();
  auto trashed = trashed_path(*ws, r->trashed);
  if (!trashed) return trashed.take_error();
  struct stat st {};
  if (::lstat(trashed->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return err("note_not_in_trash");
  if (::lstat(note->c_str(), &st) == 0) return err("note_name_taken");
  auto dir = project_dir(*ws, r->project);
  if (!dir) return dir.take_error();

  // Brings the note back to the inbox: the first change, after every check.
  auto restore = [&]() -> Status {
    std::error_code ec;
    stdfs::create_directories(*ws / "_inbox", ec);
    if (ec) return err(errno_text(ec));
    stdfs::rename(*trashed, *note, ec);
    if (ec) return err(errno_text(ec));
    return {};
  };

  if (r->kind == "knowledge") {
    if (!r->file || !is_card_name(*r->file)) return err("bad_knowledge_file");
    const stdfs::path card = curation::team_knowledge_dir(*ws, r->project) / *r->file;
    if (!fs::confined(*ws, card)) return err("outside_workspace");
    auto bytes = fs::read_file(card);
    if (bytes && (!r->hash || hash(*bytes) != *r->hash)) return err("file_changed: knowledge/" + *r->file);
    QVX_TRY(restore());
    if (bytes) {
      std::error_code ec;
      stdfs::remove(card, ec);
      if (ec) {
        move_back(*note, *trashed);
        return err(errno_text(ec));
      }
      curation::forget_shared(*dir, "knowledge/" + *r->file);
    }
  } else if (r->kind == "task") {
    if (!r->column || !r->line) return err("nothing_to_undo");
    auto board = board_of(*ws, *dir);
    if (!board) return board.take_error();
    bool restored = false;
    auto written = tasks::edit_board(
        app, *board,
        [&](const std::string& text, bool) -> Result<tasks::Edited> {
          auto next = remove_task_line(text, *r->column, *r->line);
          if (!next) return next.take_error();
          if (!restored) {
            QVX_TRY(restore());
            restored = true;
          }
          return tasks::Edited(std::move(*next));
        },
        "no_tasks_file");
    if (!written) {
      if (restored) move_back(*note, *trashed);
      return written.take_error();
    }
  } else {
    return err("unknown_action: " + r->kind);
  }
  activity::log_undone(app, "undo_note", undo_args(*r));
  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::notes
