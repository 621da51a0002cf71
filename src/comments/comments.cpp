/*
 * Keeps the comments on a project's documents as JSON files, one per comment, in a folder per
 * document, and runs the page commands that read, add, resolve and delete them. A command first
 * turns the page's path into a workspace, a project root and a relative path; the storage
 * functions then derive the folder from the last two on each call, so no index has to be kept in
 * step. Those storage functions do not check ids or location themselves: a command that changes
 * files must first call confined_folder, and safe_comment_id for an id sent by the page. Failures
 * travel back as error texts, some of them fixed words such as "outside_workspace".
 */
#include "comments/comments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include "auth/identity.h"
#include "config.h"
#include "util/hash.h"
#include "convention/slug.h"
#include "util/fs.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace qvx::comments {

namespace stdfs = std::filesystem;

// Tells apart ids made by one author within the same millisecond. It starts at 0 in each process,
// so an id needs its time part as well; it is atomic because commands may run on several threads.
std::atomic<uint64_t> COMMENT_SEQ{0};

namespace {

// Bounds the text part of an id, and so the file name. Cutting it costs no uniqueness, which rests
// on the numbers before it.
constexpr size_t kIdSlugChars = 40;
constexpr const char* kInvalidId = "Invalid comment id";

// A key holding null counts as the wrong type here, not as absent; optional_text_field is the
// lenient variant.
Result<std::string> text_field(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return err(std::string("missing field `") + key + "`");
  if (!it->is_string()) return err(std::string("invalid type for `") + key + "`: " + jsonx::describe(*it));
  return it->get<std::string>();
}

// The bounds passed are the whole int64_t range, so no value that fits the field is refused for
// its size.
Result<int64_t> int_field(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return err(std::string("missing field `") + key + "`");
  auto v = jsonx::as_i64(*it, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!v) return err(std::string("`") + key + "`: " + v.error());
  return *v;
}

// Absent and null both mean "none".
Result<std::optional<std::string>> optional_text_field(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return err(std::string("invalid type for `") + key + "`: " + jsonx::describe(*it));
  return std::optional<std::string>(it->get<std::string>());
}

// Turns a Result into a Status so that QVX_TRY can read one field per line. On an error `out`
// keeps its old value.
template <typename T>
Status assign(Result<T> r, T& out) {
  if (!r) return r.take_error();
  out = std::move(*r);
  return {};
}

// A display name as comments record it: the portal name unless it is blank.
std::string display_name(const auth::Identity& who) {
  // Trimming serves the blank test only: the name is recorded as it stands, outer spaces included.
  if (who.name && !text::trim(*who.name).empty()) return *who.name;
  return who.email;
}

// The workspace from freshly loaded settings, or none when it is unset.
std::optional<stdfs::path> workspace_of(AppState& app) {
  stdfs::path ws = AppConfig::load(app.folders()).workspace_root;
  if (ws.empty()) return std::nullopt;
  return ws;
}

// What the storage functions need to find a document's comments. The exact spelling of `rel`
// matters, since comments_dir hashes it.
struct Target {
  stdfs::path workspace;
  stdfs::path project;
  std::string rel;
};

// An unset workspace and a file outside it give the same error; the first test also guards the
// dereference in the second.
Result<stdfs::path> within_workspace(AppState& app, const stdfs::path& file) {
  auto ws = workspace_of(app);
  if (!ws || !fs::path_within(*ws, file)) return err("outside_workspace");
  return *ws;
}

// Kept apart from within_workspace so that cmd_add_comment can make its own checks between the
// two.
Result<Target> locate(const stdfs::path& ws, const stdfs::path& file) {
  auto pr = project_root_for(ws, file);
  if (!pr) return err("comments_outside_project");
  return Target{ws, pr->first, pr->second};
}

// Both checks every command makes of the page's path, in their order.
Result<Target> document_target(AppState& app, const stdfs::path& file) {
  auto ws = within_workspace(app, file);
  if (!ws) return ws.take_error();
  return locate(*ws, file);
}

// Comment files are written and removed below the project: a linked
// "comments" folder must not carry that outside the workspace.
Status confined_folder(const Target& t) {
  if (!fs::confined(t.workspace, comments_dir(t.project, t.rel))) return err("outside_workspace");
  return {};
}

Result<Comment> read_comment_file(const stdfs::path& file) {
  auto bytes = fs::read_file(file);
  if (!bytes) return bytes.take_error();
  return Comment::from_json_text(*bytes);
}

}  // namespace

// Serves both the stored file and the reply to the page, so a change here alters both. The ordered
// type keeps the keys in the order they are set.
ordered_json Comment::to_json() const {
  ordered_json j = ordered_json::object();
  j["id"] = id;
  j["author_id"] = author_id;
  j["author_name"] = author_name;
  j["text"] = text;
  j["status"] = status;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  j["anchor"] = jsonx::or_null(anchor);
  j["resolved_by"] = jsonx::or_null(resolved_by);
  j["md_rel_path"] = md_rel_path;
  return j;
}

std::string Comment::to_file_text() const { return jsonx::pretty(to_json()); }

// Stops at the first field that does not read and returns its error. Unknown keys are ignored, so
// a rewrite through set_status keeps only what to_json writes. Any string passes as a status.
Result<Comment> Comment::from_json_text(std::string_view bytes) {
  auto parsed = jsonx::parse(bytes);
  if (!parsed) return parsed.take_error();
  const json& j = *parsed;
  if (!j.is_object()) return err("invalid type: " + jsonx::describe(j) + ", expected a comment object");
  Comment c;
  QVX_TRY(assign(text_field(j, "id"), c.id));
  QVX_TRY(assign(int_field(j, "author_id"), c.author_id));
  QVX_TRY(assign(text_field(j, "author_name"), c.author_name));
  QVX_TRY(assign(text_field(j, "text"), c.text));
  QVX_TRY(assign(text_field(j, "status"), c.status));
  QVX_TRY(assign(int_field(j, "created_at"), c.created_at));
  QVX_TRY(assign(int_field(j, "updated_at"), c.updated_at));
  QVX_TRY(assign(optional_text_field(j, "anchor"), c.anchor));
  QVX_TRY(assign(optional_text_field(j, "resolved_by"), c.resolved_by));
  // Files written before the path was recorded read as "".
  std::optional<std::string> rel;
  QVX_TRY(assign(optional_text_field(j, "md_rel_path"), rel));
  c.md_rel_path = rel.value_or("");
  return c;
}

int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0, so the id built from this never starts with a minus sign.
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

// A document's folder depends on its relative path alone, so a renamed document gets a different
// folder, and changing the slug or hash rule would leave stored comments unfound.
stdfs::path comments_dir(const stdfs::path& project, std::string_view rel_path) {
  // Cut on the whole path, so "v1.2/notes" loses ".2/notes": the hash part
  // still tells such documents apart.
  const size_t dot = rel_path.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? rel_path : rel_path.substr(0, dot);
  // The hash covers the extension too: "plan.md" and "plan.txt" share the stem "plan" and differ
  // only in these 8 hex digits (32 bits).
  const std::string hash = hash::blake3_hex(rel_path).substr(0, 8);
  return project / "comments" / (slugify(stem) + "__" + hash);
}

// The id goes into the path as given. write_comment builds the same file name itself, so the two
// must change together.
stdfs::path comment_file(const stdfs::path& project, std::string_view rel_path, std::string_view id) {
  return comments_dir(project, rel_path) / (std::string(id) + ".json");
}

// Fills in a new active comment without storing it. With time 1700000000000, author 7 and counter
// 3 the id is "1700000000000-7-3-" followed by at most 40 characters of the text's slug.
Comment make_comment(int64_t author_id, const std::string& author_name, std::string_view body,
                     std::optional<std::string> anchor, std::string_view rel_path) {
  Comment c;
  c.author_id = author_id;
  c.author_name = author_name;
  c.text = std::string(text::trim(body));
  c.status = "active";
  c.created_at = now_ms();
  // Copied rather than read from the clock again, so an unedited comment has two equal times.
  c.updated_at = c.created_at;
  c.anchor = std::move(anchor);
  c.md_rel_path = std::string(rel_path);
  const uint64_t seq = COMMENT_SEQ.fetch_add(1);
  c.id = std::to_string(c.created_at) + "-" + std::to_string(author_id) + "-" + std::to_string(seq) + "-" +
         text::truncate_chars(slugify(c.text), kIdSlugChars);
  return c;
}

Status write_comment(const stdfs::path& project, std::string_view rel_path, const Comment& c) {
  const stdfs::path dir = comments_dir(project, rel_path);
  std::error_code ec;
  // The first comment on a document creates its folder; one that already exists is no error.
  stdfs::create_directories(dir, ec);
  if (ec) return err(errno_text(ec));
  // In place, not through a temporary sibling: the sync would otherwise
  // see (and might carry) the temporary file.
  return fs::write_in_place(dir / (c.id + ".json"), c.to_file_text());
}

// A file that cannot be read or parsed is skipped silently, so one bad file does not hide the
// others.
std::vector<Comment> read_comments_for(const stdfs::path& project, std::string_view rel_path) {
  std::vector<Comment> out;
  for (const auto& entry : fs::list_dir(comments_dir(project, rel_path))) {
    // "a.conflict-1.json" also ends in ".json", hence the second test on the name.
    const std::string name = fs::lossy(entry.path.filename());
    // Conflict copies are the sync's, not comments of the document.
    if (!name.ends_with(".json") || name.find(".conflict-") != std::string::npos) continue;
    auto c = read_comment_file(entry.path);
    if (c) out.push_back(std::move(*c));
  }
  // Oldest first; comments with equal times stay in the order the folder listing gave.
  std::stable_sort(out.begin(), out.end(),
                   [](const Comment& a, const Comment& b) { return a.created_at < b.created_at; });
  return out;
}

// Reads the whole comment, changes three fields and writes it back. If the file is missing or does
// not parse, that error is returned and nothing is written.
Result<Comment> set_status(const stdfs::path& project, std::string_view rel_path, std::string_view id, bool resolved,
                           std::optional<std::string> resolver) {
  const stdfs::path file = comment_file(project, rel_path, id);
  auto c = read_comment_file(file);
  if (!c) return c;
  c->status = resolved ? "resolved" : "active";
  // Reopening clears the name, and resolving without one stores none, so an earlier resolver never
  // lingers.
  c->resolved_by = resolved ? std::move(resolver) : std::nullopt;
  c->updated_at = now_ms();
  QVX_TRY(fs::write_in_place(file, c->to_file_text()));
  return c;
}

Status delete_comment(const stdfs::path& project, std::string_view rel_path, std::string_view id) {
  const stdfs::path file = comment_file(project, rel_path, id);
  struct stat st {};
  // lstat looks at a link itself, as unlink does, so a link whose target is missing still counts
  // as present.
  if (::lstat(file.c_str(), &st) != 0) return {};  // already gone
  if (::unlink(file.c_str()) != 0) return err(errno_text(errno));
  return {};
}

// The id becomes a file name, so separators and ".." are refused to keep it inside the document's
// folder. This also rejects a harmless "a..b".
Status safe_comment_id(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos ||
      id.find("..") != std::string_view::npos)
    return err(kInvalidId);
  return {};
}

Result<ordered_json> cmd_read_comments(AppState& app, const CommandArgs& args) {
  const stdfs::path file = args.text("filePath");
  auto t = document_target(app, file);
  if (!t) return t.take_error();
  ordered_json out = ordered_json::array();
  for (const auto& c : read_comments_for(t->project, t->rel)) out.push_back(c.to_json());
  return out;
}

// The order of checks decides which error the page sees: workspace, blank text, sign-in, then
// project. Blank text from a signed-out user gives "empty_comment".
Result<ordered_json> cmd_add_comment(AppState& app, const CommandArgs& args) {
  const stdfs::path file = args.text("filePath");
  auto ws = within_workspace(app, file);
  if (!ws) return ws.take_error();
  const std::string body = args.text("text");
  if (text::trim(body).empty()) return err("empty_comment");
  auto who = auth::load_identity(app);
  if (!who) return err("sign_in_to_comment");
  auto t = locate(*ws, file);
  if (!t) return t.take_error();
  QVX_TRY(confined_folder(*t));
  // The author comes from the loaded identity, not from the page's arguments.
  Comment c = make_comment(who->id, display_name(*who), body, args.opt_text("anchor"), t->rel);
  QVX_TRY(write_comment(t->project, t->rel, c));
  return c.to_json();
}

Result<ordered_json> cmd_resolve_comment(AppState& app, const CommandArgs& args) {
  const std::string id = args.text("commentId");
  QVX_TRY(safe_comment_id(id));
  auto t = document_target(app, args.text("filePath"));
  if (!t) return t.take_error();
  // Anyone may resolve or reopen, signed in or not; the name is recorded
  // only when there is one.
  std::optional<std::string> resolver;
  if (auto who = auth::load_identity(app)) resolver = display_name(*who);
  QVX_TRY(confined_folder(*t));
  auto c = set_status(t->project, t->rel, id, args.boolean("resolved"), std::move(resolver));
  if (!c) return c.take_error();
  return c->to_json();
}

// Sign-in is checked before the file is looked for, so a signed-out user gets an error even when
// there is nothing to delete.
Result<ordered_json> cmd_delete_comment(AppState& app, const CommandArgs& args) {
  const std::string id = args.text("commentId");
  QVX_TRY(safe_comment_id(id));
  auto t = document_target(app, args.text("filePath"));
  if (!t) return t.take_error();
  auto who = auth::load_identity(app);
  if (!who) return err("sign_in_to_comment");
  QVX_TRY(confined_folder(*t));
  const stdfs::path path = comment_file(t->project, t->rel, id);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return ordered_json(nullptr);  // nothing to delete
  // A deleted file is deleted for the whole team at the next sync, so only
  // the author may do it; a file that does not read as a comment names no
  // author and is refused too.
  auto bytes = fs::read_file(path);
  if (!bytes) return bytes.take_error();
  auto c = Comment::from_json_text(*bytes);
  // Compares the numeric id, since display names can change or coincide. The parse result is
  // tested first because `c` holds no comment after a failure.
  if (!c || c->author_id != who->id) return err("not_comment_author");
  // If the file vanishes after the author check, delete_comment still reports success.
  QVX_TRY(delete_comment(t->project, t->rel, id));
  return ordered_json(nullptr);
}

}  // namespace qvx::comments
