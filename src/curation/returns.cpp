/*
 * Keeps each project's curator returns in small JSON files and answers them for the Inbox.
 * store_returns writes the list; open_items reads it back and filters it against the dismissed
 * keys, the shared paths and the files on disk, and list_returns merges that over the live
 * projects. The commands that take a project resolve its folder first, then change files, and emit
 * their events only after the change has succeeded. The two text lists are read, changed and
 * written back whole.
 */
#include "curation/returns.h"

#include <algorithm>

#include "workspace/activity.h"
#include "auth/identity.h"
#include "convention/convention.h"
#include "curation/cards.h"
#include "curation/state.h"
#include "workspace/projects.h"
#include "event_names.h"
#include "workspace/tasks.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/wire.h"
#include "workspace/paths.h"

namespace qvx::curation {

namespace {

namespace stdfs = std::filesystem;

constexpr size_t kTaskReasonChars = 140;

// It has no Result to report a bad field through, so call it inside wire::decode, as
// read_returned_entries does. `where` is the entry's place, such as "returned[2]".
ReturnedEntry read_entry(const json& v, const std::string& where) {
  wire::Obj o(v, where);
  ReturnedEntry e;
  e.kind = o.req_str("kind");
  e.rel_path = o.req_str("relPath");
  e.reason = o.req_str("reason");
  e.at = o.req_str("at");
  e.by = o.opt_str("by");
  e.statement = o.opt_str("statement");
  e.card = o.opt_str("card");
  return e;
}

// A compact list of texts; anything else (or no file) reads as empty.
std::vector<std::string> read_text_list(const stdfs::path& file) {
  auto bytes = fs::read_file(file);
  if (!bytes) return {};
  auto j = jsonx::parse(*bytes);
  if (!j || !j->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& v : *j) {
    // One value that is not a string voids the whole list, including the texts already collected.
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

Status write_text_list(const stdfs::path& file, const std::vector<std::string>& list) {
  return write_json_atomic(file, jsonx::compact(json(list)));
}

std::vector<ReturnedEntry> read_stored(const stdfs::path& project_dir) {
  auto bytes = fs::read_file(returned_path(project_dir));
  if (!bytes) return {};
  auto j = jsonx::parse(*bytes);
  if (!j) return {};
  // The stored file goes through the same strict reader as the portal's list, so one bad entry
  // makes all of it read as empty.
  return read_returned_entries(*j).value_or({});
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// A file that cannot be read, has no front matter or names no author counts as somebody else's.
// open_items asks this only for facts that are not in the shared list.
bool authored_by_me(const stdfs::path& file, const std::vector<std::string>& my_names) {
  auto text = fs::read_file(file);
  if (!text) return false;
  auto fm = convention::parse_frontmatter(*text);
  if (!fm) return false;
  auto author = fm->get("author");
  return author && auth::is_me(*author, my_names);
}

// "knowledge/a.md" gives "a.md"; a text without a slash comes back whole. The view points into the
// argument.
std::string_view file_name_of(std::string_view rel_path) {
  const size_t slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
}

// The prefix alone would let "knowledge/../x.md" through, so safe_rel has to hold as well.
// Subfolders such as "knowledge/sub/a.md" are accepted.
bool is_fact_rel(std::string_view rel_path) {
  return safe_rel(rel_path) && rel_path.starts_with("knowledge/") && rel_path.ends_with(".md");
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty: an empty text is found at every position and the
  // loop would not end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The card turned private again: only its front matter changes, so a body
// that quotes "visibility: team" or a "shared_at:" line keeps it.
std::string privatised(std::string_view text) {
  std::string out = convention::replace_in_frontmatter(text, "visibility: team", "visibility: private");
  out = convention::remove_frontmatter_key(out, "shared_at");
  std::string joined;
  // The extra byte is for a last line without a line end, which gains one here.
  joined.reserve(out.size() + 1);
  for (std::string_view line : text::lines(out)) {
    joined.append(line);
    joined += '\n';
  }
  return joined;
}

}  // namespace

ordered_json to_json(const ReturnedEntry& e) {
  ordered_json j = ordered_json::object();
  j["kind"] = e.kind;
  j["relPath"] = e.rel_path;
  j["reason"] = e.reason;
  j["at"] = e.at;
  j["by"] = jsonx::or_null(e.by);
  j["statement"] = jsonx::or_null(e.statement);
  j["card"] = jsonx::or_null(e.card);
  return j;
}

ordered_json to_json(const ReturnedItem& i) {
  ordered_json j = ordered_json::object();
  j["project"] = i.project;
  j["project_dir"] = i.project_dir;
  j["path"] = i.path;
  const ordered_json entry = to_json(i.entry);
  // The entry's keys are laid flat beside the three above. ordered_json keeps insertion order, so
  // they follow in the order of the entry's own to_json.
  for (const auto& [k, v] : entry.items()) j[k] = v;
  return j;
}

Result<std::vector<ReturnedEntry>> read_returned_entries(const json& list) {
  // Errors in the list or in an entry are thrown inside the lambda and come out of wire::decode as
  // the Result's error, so no partly read list is returned.
  return wire::decode<std::vector<ReturnedEntry>>([&] {
    if (!list.is_array()) throw wire::Bad("returned: expected an array, got " + jsonx::describe(list));
    std::vector<ReturnedEntry> out;
    for (size_t i = 0; i < list.size(); ++i) out.push_back(read_entry(list[i], "returned[" + std::to_string(i) + "]"));
    return out;
  });
}

Result<std::vector<ReturnedEntry>> read_curation_return(const json& curation) {
  if (curation.is_null()) return std::vector<ReturnedEntry>{};
  // A malformed value must be an error and not an empty list: an empty list means that there are
  // no returns, and store_returns deletes the file for it.
  if (!curation.is_object()) return err("curation: expected an object, got " + jsonx::describe(curation));
  auto it = curation.find("returned");
  if (it == curation.end()) return std::vector<ReturnedEntry>{};
  return read_returned_entries(*it);
}

stdfs::path returned_path(const stdfs::path& project_dir) { return project_dir / ".quorvance" / "curation-returned.json"; }
stdfs::path shared_by_me_path(const stdfs::path& project_dir) { return project_dir / ".quorvance" / "shared-by-me.json"; }
stdfs::path dismissed_path(const stdfs::path& project_dir) {
  return project_dir / ".quorvance" / "curation-returned-dismissed.json";
}

Status store_returns(const stdfs::path& project_dir, const std::vector<ReturnedEntry>& entries) {
  const stdfs::path file = returned_path(project_dir);
  if (entries.empty()) {
    std::error_code ec;
    // std::filesystem::remove sets no error for a missing file, so clearing twice succeeds.
    stdfs::remove(file, ec);
    if (ec) return err(errno_text(ec));
    return {};
  }
  return write_json_atomic(file, jsonx::pretty(jsonx::array_of(entries)));
}

// The time is part of the key so that a dismissal covers one return only. After
// "fact|knowledge/a.md|T1" is dismissed, the same card sent back at T2 has a new key and is open
// again.
std::string dismissal_key(std::string_view kind, std::string_view rel_path, std::string_view at) {
  std::string key(kind);
  key += '|';
  key += rel_path;
  key += '|';
  key += at;
  return key;
}

std::vector<ReturnedItem> open_items(const std::string& project, const stdfs::path& project_dir,
                                     const std::vector<std::string>& my_names) {
  const auto entries = read_stored(project_dir);
  // Without stored returns the other two lists need not be read.
  if (entries.empty()) return {};
  const auto dismissed = load_dismissed(project_dir);
  const auto shared = shared_by_me(project_dir);
  std::vector<ReturnedItem> out;
  for (const auto& e : entries) {
    // This must come before the join below, because joining an absolute path with operator/
    // discards project_dir.
    if (!safe_rel(e.rel_path)) continue;
    const stdfs::path file = project_dir / e.rel_path;
    // A return closes by itself once its file is deleted or moved away; no dismissal is needed for
    // that.
    if (!fs::is_file(file) || contains(dismissed, dismissal_key(e.kind, e.rel_path, e.at))) continue;
    // Returned files of other kinds concern everyone who has the project, facts only their
    // contributor. The shared list is asked first, which saves opening the card to look for an
    // author.
    const bool mine = e.kind != "fact" || contains(shared, e.rel_path) || authored_by_me(file, my_names);
    if (!mine) continue;
    out.push_back(ReturnedItem{project, fs::lossy(project_dir), fs::lossy(file), e});
  }
  return out;
}

std::vector<ReturnedItem> list_returns(const stdfs::path& root, const std::vector<std::string>& my_names) {
  std::vector<ReturnedItem> all;
  for (const auto& p : projects::live_projects(root)) {
    auto items = open_items(p.name, p.path, my_names);
    all.insert(all.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  // The sort is stable over a list built project by project, which is what keeps equal times in
  // project and stored order.
  std::stable_sort(all.begin(), all.end(), [](const ReturnedItem& a, const ReturnedItem& b) { return a.entry.at > b.entry.at; });
  return all;
}

std::vector<std::string> shared_by_me(const stdfs::path& project_dir) { return read_text_list(shared_by_me_path(project_dir)); }

void remember_shared(const stdfs::path& project_dir, const std::string& rel_path) {
  auto list = shared_by_me(project_dir);
  if (!contains(list, rel_path)) list.push_back(rel_path);
  (void)write_text_list(shared_by_me_path(project_dir), list);
}

void forget_shared(const stdfs::path& project_dir, const std::string& rel_path) {
  auto list = shared_by_me(project_dir);
  const auto end = std::remove(list.begin(), list.end(), rel_path);
  // std::remove returns the end when nothing matched; the file is then left untouched.
  if (end == list.end()) return;
  list.erase(end, list.end());
  (void)write_text_list(shared_by_me_path(project_dir), list);
}

std::vector<std::string> load_dismissed(const stdfs::path& project_dir) { return read_text_list(dismissed_path(project_dir)); }

Status dismiss(const stdfs::path& project_dir, std::string_view kind, std::string_view rel_path, std::string_view at) {
  auto list = load_dismissed(project_dir);
  std::string key = dismissal_key(kind, rel_path, at);
  if (!contains(list, key)) list.push_back(std::move(key));
  return write_text_list(dismissed_path(project_dir), list);
}

// Looks at the text only and never at the disk, so links need a check of their own, as in
// keep_fact_private. Whole segments are compared: "a/..b" passes, while "a/../b", "a//b" and "a/"
// are refused, the last for its empty final segment.
bool safe_rel(std::string_view rel_path) {
  if (rel_path.empty() || rel_path.front() == '/' || rel_path.find('\\') != std::string_view::npos) return false;
  size_t begin = 0;
  while (true) {
    const size_t slash = rel_path.find('/', begin);
    const std::string_view segment = rel_path.substr(begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin);
    if (segment.empty() || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    begin = slash + 1;
  }
}

// The private copy is written before the team copy is removed, so a failure at any step leaves at
// least one of them. Only the file name is carried over: "knowledge/sub/a.md" lands directly in
// the private folder.
Result<std::string> keep_fact_private(const stdfs::path& project_dir, const std::string& rel_path) {
  if (!is_fact_rel(rel_path)) return err("not_fact_file");
  const stdfs::path source = project_dir / rel_path;
  const std::string name(file_name_of(rel_path));
  if (name.empty()) return err("bad_file_path");
  // A link inside the project must not carry the move to a file elsewhere.
  if (!fs::confined(project_dir, source)) return err("not_fact_file");
  auto text = fs::read_file(source);
  if (!text) return text.take_error();

  const stdfs::path dir = project_dir / ".quorvance" / "knowledge";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return err(errno_text(ec));
  auto written = create_first_free(dir, name, card_stem(name), privatised(*text));
  if (!written) return written.take_error();
  // remove returns false without an error code when the file is already gone, so that case gets
  // the ENOENT text instead of an empty one.
  if (!stdfs::remove(source, ec) || ec) return err(ec ? errno_text(ec) : errno_text(ENOENT));
  return fs::lossy(dir / *written);
}

std::string fix_task_text(const ReturnedEntry& e) {
  std::string reason(text::trim(e.reason));
  // A carriage return left in a board line would end it for some readers.
  replace_all(reason, "\r\n", " ");
  // The pair "\r\n" was replaced first, so it gives one blank and not two.
  replace_all(reason, "\r", " ");
  replace_all(reason, "\n", " ");
  replace_all(reason, "`", "");
  // cmd_task_from_returned looks for a "[[stem]]" link in the board, so brackets quoted in a
  // reason must not read as one.
  replace_all(reason, "[[", "");
  replace_all(reason, "]]", "");
  // The limit applies to the cleaned reason alone, so the whole text can be longer.
  // cmd_task_from_returned also searches the board for "kurator:"; change the word in both places
  // together.
  return "Popraw " + e.rel_path + " \u2014 kurator: " + text::truncate_chars(reason, kTaskReasonChars);
}

Result<stdfs::path> returned_project_dir(const stdfs::path& root, const std::string& name) {
  // Separators are refused before the join, since an absolute name would replace the root. A name
  // without any can still be "..", so the joined path is checked as well.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return err("unknown_project");
  const stdfs::path dir = root / name;
  if (!fs::path_within(root, dir) || !fs::is_dir(dir)) return err("unknown_project");
  return dir;
}

// --- Commands -------------------------------------------------------------------

namespace {

struct ProjectArg {
  stdfs::path root;
  stdfs::path dir;
};

// A failure to find the root is passed on as it is; a bad project name becomes "unknown_project".
// Both paths are copied out, so the result does not depend on the locals here.
Result<ProjectArg> project_arg(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  auto dir = returned_project_dir(*root, args.text("project"));
  if (!dir) return dir.take_error();
  return ProjectArg{*root, *dir};
}

// The first column that is not a done column, in file order.
std::string open_column(std::string_view board) {
  for (const auto& c : convention::parse_tasks(board).columns)
    if (!convention::is_done_column(c.title)) return c.title;
  // A board with no columns, or with done columns only, still yields a name to pass to add_task.
  return "To do";
}

}  // namespace

Result<ordered_json> cmd_list_returned(AppState& app, const CommandArgs&) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  return jsonx::array_of(list_returns(*root, auth::me_full_names(app)));
}

Result<ordered_json> cmd_dismiss_returned(AppState& app, const CommandArgs& args) {
  auto p = project_arg(app, args);
  if (!p) return p.take_error();
  QVX_TRY(dismiss(p->dir, args.text("kind"), args.text("relPath"), args.text("at")));
  // Reached only once the key is stored, so listeners that read the list again find the return
  // gone.
  app.events().emit(event_names::kCurationChanged);
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_keep_returned_private(AppState& app, const CommandArgs& args) {
  auto p = project_arg(app, args);
  if (!p) return p.take_error();
  const std::string project = args.text("project"), rel = args.text("relPath");
  if (!is_fact_rel(rel)) return err("not_fact_file");
  // Moving a card out of knowledge/ deletes it for the whole team at the
  // next sync: only a fact a curator actually sent back to this user may go.
  const auto open = open_items(project, p->dir, auth::me_full_names(app));
  // Being in the open list already means that the file exists, that the return is not dismissed
  // and that the fact belongs to this user. Only kind and path are left to compare.
  const bool returned = std::any_of(open.begin(), open.end(), [&](const ReturnedItem& i) {
    return i.entry.kind == "fact" && i.entry.rel_path == rel;
  });
  if (!returned) return err("not_returned");

  // No dismissal key is written afterwards: with the file gone from its old path, open_items drops
  // the stored entry.
  auto moved = keep_fact_private(p->dir, rel);
  if (!moved) return moved.take_error();
  const std::string name(file_name_of(rel));
  // The two names can differ. If "a.md" was taken in the private folder, the card is now "a-1.md",
  // and the undo needs that name to find it and "a.md" to restore it.
  const std::string new_name = fs::lossy(stdfs::path(*moved).filename());
  // The undo shares the private card again under its old team name; it takes
  // bare card names, never paths.
  activity::log(app, activity::New{.kind = "returned_keep",
                                   .title = card_stem(name),
                                   .project = project,
                                   .target = *moved,
                                   .undo = activity::undo("promote_fact", json{{"project", project},
                                                                               {"file", new_name},
                                                                               {"asName", name}})});
  // Two events, because both the files on disk and the list of open returns have changed.
  app.events().emit(event_names::kFilesChanged);
  app.events().emit(event_names::kCurationChanged);
  return ordered_json(*moved);
}

Result<ordered_json> cmd_task_from_returned(AppState& app, const CommandArgs& args) {
  auto p = project_arg(app, args);
  if (!p) return p.take_error();
  const std::string project = args.text("project"), kind = args.text("kind"), rel = args.text("relPath"),
                    at = args.text("at");
  const stdfs::path board_file = p->dir / "TASKS.md";
  auto board = fs::read_file(board_file);
  // Without a board nothing has been done yet, so the return stays open.
  if (!board) return err("no_tasks_file");

  const std::string stem = card_stem(rel);
  const bool present = board->find("[[" + stem + "]]") != std::string::npos && board->find("kurator:") != std::string::npos;
  // When the board already holds the link and the curator's mark, no second task and no log entry
  // are made, but the return is still dismissed. A call repeated after a failed dismissal can
  // therefore finish.
  if (!present) {
    const std::string column = open_column(*board);
    // The values are given by position and must follow the field order in returns.h. The first
    // four are all strings, so a swapped pair would still compile. fix_task_text reads only the
    // path and the reason.
    const std::string text = fix_task_text(ReturnedEntry{kind, rel, args.text("reason"), at, {}, {}, {}});
    const json add = {{"path", fs::lossy(p->dir)}, {"column", column}, {"text", text}, {"link", stem}, {"makeStub", false}};
    auto added = tasks::add_task(app, CommandArgs(add));
    if (!added) return added.take_error();
    activity::log(app, activity::New{.kind = "returned_task",
                                     .title = text,
                                     .project = project,
                                     .target = fs::lossy(board_file),
                                     .detail = column});
  }
  // Dismissal comes last: if add_task fails, the function has already returned and the item
  // remains in the Inbox for another try.
  QVX_TRY(dismiss(p->dir, kind, rel, at));
  app.events().emit(event_names::kCurationChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::curation
