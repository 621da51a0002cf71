// Note files: their format, the capture, the inbox list and the paths the
// note actions accept.
#include "notes/notes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "config.h"
#include "convention/convention.h"
#include "event_names.h"
#include "convention/slug.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/text.h"

namespace qvx::notes {

namespace stdfs = std::filesystem;

namespace {

constexpr size_t kSlugChars = 50;
constexpr size_t kSnippetChars = 120;

// A NUL would cut the name short for the system calls that see it.
bool is_note_name(std::string_view name) {
  return name.size() > 2 && name.ends_with(".md") && name.front() != '.' && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The first line: everything before the first LF, one CR before it dropped.
std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A front-matter value, with one case parse_frontmatter cannot tell: a key
// written with nothing after it ("resource: ") is present and empty.
std::optional<std::string> front_value(std::string_view text, const convention::Frontmatter& fm,
                                       std::string_view key) {
  if (auto v = fm.get(key)) return v;
  auto block = convention::find_frontmatter_block(text);
  if (!block) return std::nullopt;
  for (std::string_view line : text::lines(text.substr(block->body_begin, block->body_end - block->body_begin))) {
    std::string_view t = text::trim(line);
    if (t.size() > key.size() && t.substr(0, key.size()) == key && t[key.size()] == ':' &&
        text::trim(t.substr(key.size() + 1)).empty())
      return std::string();
  }
  return std::nullopt;
}

std::optional<std::string> resource_of(std::string_view text, const std::optional<convention::Frontmatter>& fm) {
  if (!fm) return std::nullopt;
  if (auto r = front_value(text, *fm, "resource")) return r;
  return front_value(text, *fm, "source");
}

int64_t captured_at_of(const std::optional<convention::Frontmatter>& fm) {
  if (!fm) return 0;
  auto v = fm->get("captured_at");
  if (!v) return 0;
  return text::parse_int64(text::trim(*v)).value_or(0);
}

std::string strip_md(std::string name) {
  while (name.ends_with(".md")) name.resize(name.size() - 3);
  return name;
}

InboxItem item_of(const stdfs::path& path, std::string_view text) {
  const auto fm = convention::parse_frontmatter(text);
  InboxItem item;
  item.path = fs::lossy(path);
  item.captured_at = captured_at_of(fm);
  item.resource = resource_of(text, fm);
  const auto lines = text::lines(note_body(text));
  for (std::string_view line : lines) {
    if (text::trim(line).empty()) continue;
    size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    item.title = std::string(text::trim(line.substr(hashes)));
    break;
  }
  if (item.title.empty() && std::all_of(lines.begin(), lines.end(), [](auto l) { return text::trim(l).empty(); }))
    item.title = strip_md(fs::lossy(path.filename()));
  std::string snippet;
  int kept = 0;
  for (std::string_view line : lines) {
    if (kept == 2) break;
    if (line.starts_with('#') || text::trim(line).empty()) continue;
    if (kept++) snippet += ' ';
    snippet += line;
  }
  item.snippet = text::truncate_chars(snippet, kSnippetChars);
  return item;
}

// Renames without replacing anything that appeared at `to` meanwhile.
int rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool entry_exists(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string one_line(std::string_view text) { return text::one_line(text); }

// --- Note files -----------------------------------------------------------------

std::string note_file_text(std::string_view text, const std::optional<std::string>& url, uint64_t secs) {
  std::string out = "---\nstate: captured\ncaptured_at: " + std::to_string(secs) + "\n";
  // A line break in the link would add keys or end the block early.
  if (url) out += "resource: " + one_line(*url) + "\n";
  out += "---\n";
  out += text;
  return out;
}

std::string_view note_body(std::string_view file_text) {
  auto block = convention::find_frontmatter_block(file_text);
  if (!block) return file_text;
  return file_text.substr(block->close_begin + 3);
}

NoteParts note_parts(std::string_view file_text) {
  NoteParts out;
  out.text = std::string(text::trim(note_body(file_text)));
  if (auto r = resource_of(file_text, convention::parse_frontmatter(file_text))) {
    std::string line = one_line(*r);
    if (!line.empty()) out.resource = std::move(line);
  }
  return out;
}

Result<stdfs::path> capture(const stdfs::path& ws, std::string_view text, const std::optional<std::string>& url,
                            uint64_t unix_ms) {
  if (text::trim(text).empty()) return err("empty_note");
  const stdfs::path inbox = ws / "_inbox";
  std::error_code ec;
  stdfs::create_directories(inbox, ec);
  if (ec) return err(errno_text(ec));
  if (!fs::confined(ws, inbox)) return err("_inbox poza workspace");
  const std::string stem = std::to_string(unix_ms) + "-" + text::truncate_chars(slugify(first_line(text)), kSlugChars);
  const std::string bytes = note_file_text(text, url, unix_ms / 1000);
  for (uint64_t n = 0;; ++n) {
    const stdfs::path path = inbox / (n ? stem + "-" + std::to_string(n) + ".md" : stem + ".md");
    if (!fs::confined(ws, path)) return err("outside_workspace");
    // Taking the name and writing the note are one step, so two captures in
    // the same millisecond never share a file.
    auto made = fs::create_new(path, bytes);
    if (!made) return made.take_error();
    if (*made == fs::Created::created) return path;
  }
}

// --- The inbox list -----------------------------------------------------------------

ordered_json to_json(const InboxItem& item) {
  ordered_json j = ordered_json::object();
  j["captured_at"] = item.captured_at;
  j["path"] = item.path;
  j["resource"] = item.resource ? ordered_json(*item.resource) : ordered_json(nullptr);
  j["snippet"] = item.snippet;
  j["title"] = item.title;
  return j;
}

Result<std::vector<InboxItem>> list_inbox_items(const stdfs::path& ws) {
  const stdfs::path inbox = ws / "_inbox";
  std::vector<InboxItem> items;
  if (!fs::is_dir(inbox)) return items;
  auto entries = fs::read_dir(inbox);
  if (!entries) return entries.take_error();
  for (const auto& e : *entries) {
    const std::string name = fs::lossy(e.path.filename());
    if (!is_note_name(name)) continue;
    auto text = fs::read_file(e.path);
    if (!text || !text::is_valid_utf8(*text)) continue;
    items.push_back(item_of(e.path, *text));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const InboxItem& a, const InboxItem& b) { return a.captured_at > b.captured_at; });
  return items;
}

// --- Paths the actions accept -------------------------------------------------------

Result<stdfs::path> workspace(AppState& app) {
  AppConfig c = AppConfig::load(app.folders());
  if (c.workspace_root.empty() || !fs::is_dir(c.workspace_root)) return err("no_workspace");
  return c.workspace_root;
}

Result<stdfs::path> inbox_note(const stdfs::path& ws, const std::string& path) {
  const stdfs::path p(path);
  const std::string name = p.filename().string();
  if (!is_note_name(name) || !fs::same_path(p.parent_path(), ws / "_inbox")) return err("note_not_in_inbox");
  // `_inbox` may be a link to a folder elsewhere.
  if (!fs::confined(ws, p)) return err("note_not_in_inbox");
  return p;
}

Result<Note> read_note(const stdfs::path& ws, const std::string& path) {
  auto p = inbox_note(ws, path);
  if (!p) return p.take_error();
  struct stat st {};
  if (::lstat(p->c_str(), &st) != 0) return err("note_gone");
  if (!S_ISREG(st.st_mode)) return err("note_not_file");
  auto text = fs::read_file(*p);
  if (!text) return err("note_gone");
  NoteParts parts = note_parts(*text);
  if (parts.text.empty()) return err("empty_note");
  Note note{std::move(parts.text), std::move(parts.resource), std::nullopt};
  if (auto fm = convention::parse_frontmatter(*text))
    if (auto v = fm->get("captured_at"))
      if (auto secs = text::parse_int64(text::trim(*v)); secs && *secs >= 0) {
        std::string date = local_date(static_cast<uint64_t>(*secs));
        if (!date.empty()) note.date = std::move(date);
      }
  return note;
}

Result<stdfs::path> project_dir(const stdfs::path& ws, const std::string& project) {
  if (project.empty() || project.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
      project.front() == '.')
    return err("bad_project_name");
  const stdfs::path dir = ws / project;
  if (!fs::is_file(dir / "_project.md")) return err("unknown_project");
  // A project folder that is a link to elsewhere would have us write there.
  if (!fs::confined(ws, dir / "_project.md")) return err("outside_workspace");
  return dir;
}

Result<stdfs::path> trash_note(const stdfs::path& ws, const std::string& path, int64_t now_secs) {
  auto p = inbox_note(ws, path);
  if (!p) return p.take_error();
  struct stat st {};
  if (::lstat(p->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return err("note_gone");
  const stdfs::path trash = ws / ".trash";
  std::error_code ec;
  stdfs::create_directories(trash, ec);
  if (ec) return err(errno_text(ec));
  if (!fs::confined(ws, trash / "x")) return err("outside_workspace");
  std::string stem = p->stem().string();
  if (stem.empty()) stem = "note";
  const std::string base = stem + "-" + std::to_string(std::max<int64_t>(now_secs, 0));
  for (uint64_t n = 0;; ++n) {
    const stdfs::path to = trash / (n ? base + "-" + std::to_string(n) + ".md" : base + ".md");
    if (entry_exists(to)) continue;
    const int e = rename_no_replace(*p, to);
    if (e == EEXIST) continue;
    if (e) return err(errno_text(e));
    return to;
  }
}

std::string hash(std::string_view bytes) { return hash::blake3_hex(bytes).substr(0, 16); }

// --- Commands -------------------------------------------------------------------------

Result<ordered_json> cmd_capture_note(AppState& app, const CommandArgs& args) {
  auto ws = workspace(app);
  if (!ws) return ws.take_error();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  auto path = capture(*ws, args.text("text"), args.opt_text("url"), static_cast<uint64_t>(std::max<int64_t>(ms, 0)));
  if (!path) return path.take_error();
  return ordered_json(fs::lossy(*path));
}

Result<ordered_json> cmd_list_inbox(AppState& app, const CommandArgs&) {
  auto ws = workspace(app);
  if (!ws) return ws.take_error();
  auto items = list_inbox_items(*ws);
  if (!items) return items.take_error();
  ordered_json out = ordered_json::array();
  for (const auto& item : *items) out.push_back(to_json(item));
  return out;
}

Result<ordered_json> cmd_discard_inbox_item(AppState& app, const CommandArgs& args) {
  const stdfs::path ws = AppConfig::load(app.folders()).workspace_root;
  auto moved = trash_note(ws, args.text("path"), app.clock().now_unix());
  if (!moved) return moved.take_error();
  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::notes
