/*
 * Turns the user's actions into JSON lines and those lines back into entries. The log functions
 * hold the activity lock while they work on the file of the configured workspace, and their writes
 * go through append. An undo first reads the log back through mark_undone to find the entry it
 * reverses, then appends a marker with that entry's id. When reading, parse_line sorts each line
 * into entry, marker or neither, and read folds the markers into earlier entries, so its callers
 * see entries alone.
 */
#include "workspace/activity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


#include "config.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::activity {

namespace stdfs = std::filesystem;

namespace {

stdfs::path log_path(const stdfs::path& root) { return root / ".quorvance" / "activity.jsonl"; }

// A missing key and a null both mean absent. Any other type sets *bad, which is not cleared here,
// so parse_line can check three fields with one flag.
std::optional<std::string> opt_text(const json& o, const char* key, bool* bad) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    *bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// A non-negative number may also be held as a signed integer, so both forms pass; a floating-point
// value such as 3.0 does not.
bool is_u64(const json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }

std::optional<Line> parse_line(std::string_view line) {
  auto parsed = jsonx::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& o = *parsed;
  auto u = o.find("undone");
  auto t = o.find("ts");
  // Tested before the entry fields, so a line with a text "undone" and a valid "ts" is a marker
  // whatever else it holds.
  if (u != o.end() && u->is_string() && t != o.end() && is_u64(*t)) return Line(Undone{u->get<std::string>(), t->get<uint64_t>()});
  Activity a;
  // The four required texts are checked before they are read below: operator[] on a const object
  // must not be given a missing key.
  for (const char* k : {"id", "actor", "kind", "title"}) {
    auto it = o.find(k);
    if (it == o.end() || !it->is_string()) return std::nullopt;
  }
  if (t == o.end() || !is_u64(*t)) return std::nullopt;
  a.id = o["id"].get<std::string>();
  a.ts = t->get<uint64_t>();
  a.actor = o["actor"].get<std::string>();
  a.kind = o["kind"].get<std::string>();
  a.title = o["title"].get<std::string>();
  bool bad = false;
  a.project = opt_text(o, "project", &bad);
  a.target = opt_text(o, "target", &bad);
  a.detail = opt_text(o, "detail", &bad);
  if (bad) return std::nullopt;
  if (auto it = o.find("undo"); it != o.end() && !it->is_null()) {
    // The args may be any JSON value, even null, but the key must be there; otherwise the whole
    // line is dropped, not just its undo.
    if (!it->is_object() || !it->contains("cmd") || !it->contains("args") || !(*it)["cmd"].is_string())
      return std::nullopt;
    a.undo = Undo{(*it)["cmd"].get<std::string>(), (*it)["args"]};
  }
  if (auto it = o.find("undone_at"); it != o.end() && !it->is_null()) {
    if (!is_u64(*it)) return std::nullopt;
    a.undone_at = it->get<uint64_t>();
  }
  return Line(std::move(a));
}


// Marks the newest pending entry matching `match`; caller holds the lock.
bool mark_undone(AppState& app, uint64_t ts, const std::string& cmd, const std::function<bool(const json&)>& match) {
  auto root = AppConfig::load(app.folders()).workspace_root;
  auto entries = read(root);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // Entries already undone are passed over, so with two equal pending commands the first undo
    // marks the newer and a second undo the older.
    if (it->undone_at || !it->undo || it->undo->cmd != cmd || !match(it->undo->args)) continue;
    return append(root, Line(Undone{it->id, ts})).ok();
  }
  return false;
}

}  // namespace

Undo undo(std::string cmd, json args) { return Undo{std::move(cmd), std::move(args)}; }

ordered_json to_json(const Activity& a) {
  ordered_json j = ordered_json::object();
  j["id"] = a.id;
  j["ts"] = a.ts;
  j["actor"] = a.actor;
  j["kind"] = a.kind;
  j["title"] = a.title;
  if (a.project) j["project"] = *a.project;
  if (a.target) j["target"] = *a.target;
  if (a.detail) j["detail"] = *a.detail;
  if (a.undo) {
    ordered_json u = ordered_json::object();
    u["cmd"] = a.undo->cmd;
    u["args"] = ordered_json::parse(a.undo->args.dump());  // sorted keys, kept as they are
    j["undo"] = std::move(u);
  }
  if (a.undone_at) j["undone_at"] = *a.undone_at;
  return j;
}

Status append(const stdfs::path& root, const Line& line) {
  // An unmounted disk or a moved workspace must not be recreated as an
  // empty ghost workspace just to hold a log line.
  if (root.empty() || !fs::is_dir(root)) return err("no_workspace");
  stdfs::path path = log_path(root);
  std::error_code ec;
  // The root was just seen to be a folder, so this adds at most the log's own folder, which
  // O_CREAT would not make.
  stdfs::create_directories(path.parent_path(), ec);
  if (ec) return err(errno_text(ec));
  std::string text;
  if (auto* a = std::get_if<Activity>(&line)) {
    text = jsonx::compact(to_json(*a));
  } else {
    const auto& u = std::get<Undone>(line);
    ordered_json j = ordered_json::object();
    j["undone"] = u.undone;
    j["ts"] = u.ts;
    text = jsonx::compact(j);
  }
  text += "\n";
  // Opened for reading as well because pread below looks at the last byte; O_APPEND puts the write
  // at the end of the file.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return err(errno_text(errno));
  // A last line without its line feed (an edit by hand, a crash mid-write)
  // would swallow this line too: end it first.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    // Starts as a line feed, so a failed pread adds nothing. After a file ending in "}" the text
    // becomes a line feed, the new line and its own line feed, in one write_all call.
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text.insert(text.begin(), '\n');
  }
  Status w = fs::write_all(fd, text);
  ::close(fd);
  return w;
}

std::vector<Activity> read(const stdfs::path& root) {
  std::vector<Activity> out;
  auto bytes = fs::read_file(log_path(root));
  // The check covers the whole file: one invalid byte anywhere gives an empty list, just as an
  // unreadable file does.
  if (!bytes || !text::is_valid_utf8(*bytes)) return out;
  std::string_view all = *bytes;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    // A last line without a line feed still counts; start then lands one past the size and ends
    // the loop.
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto l = parse_line(line);
    if (!l) continue;
    if (auto* u = std::get_if<Undone>(&*l)) {
      // Searches backwards among the entries read so far, so a repeated id resolves to the newest
      // one. A marker with an unknown id has no effect, and a later marker replaces an earlier
      // time.
      for (auto it = out.rbegin(); it != out.rend(); ++it) {
        if (it->id == u->undone) {
          it->undone_at = u->ts;
          break;
        }
      }
    } else {
      out.push_back(std::move(std::get<Activity>(*l)));
    }
  }
  return out;
}

void log(AppState& app, const New& n) {
  auto root = AppConfig::load(app.folders()).workspace_root;
  uint64_t ts = app.clock().now_secs();
  // Held from measuring the file to the append, since the id is built from the length found here.
  std::lock_guard<std::mutex> guard(app.state<activity::ActivityLock>().mu);
  struct stat st {};
  uint64_t len = ::stat(log_path(root).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  Activity a;
  // At second 1700000000 with a 420-byte log the id is "1700000000-420"; a missing log counts as
  // length 0.
  a.id = std::to_string(ts) + "-" + std::to_string(len);
  // The length makes ids unique while the file only grows; a log that was
  // cut or edited by hand could repeat one, so look for it (a plain text
  // search: cheap next to parsing every line).
  if (len > 0) {
    std::string bytes = fs::read_file(log_path(root)).value_or("");
    auto taken = [&](const std::string& id) { return bytes.find("\"id\":\"" + id + "\"") != std::string::npos; };
    // Tries ".1", ".2" and so on until the id is free. The closing quote in the search keeps
    // "1700000000-42" from matching "1700000000-420".
    for (int k = 1; taken(a.id); ++k) a.id = std::to_string(ts) + "-" + std::to_string(len) + "." + std::to_string(k);
  }
  a.ts = ts;
  a.actor = "me";
  a.kind = n.kind;
  a.title = std::string(text::trim(n.title));
  a.project = n.project;
  a.target = n.target;
  a.detail = n.detail;
  a.undo = n.undo;
  (void)append(root, Line(std::move(a)));
}

bool log_undone(AppState& app, const std::string& cmd, const json& args) {
  uint64_t ts = app.clock().now_secs();
  std::lock_guard<std::mutex> guard(app.state<activity::ActivityLock>().mu);
  return mark_undone(app, ts, cmd, [&](const json& a) { return jsonx::strict_equal(a, args); });
}

// The predicate runs with the lock held, so it must not call log or either undo function: they
// would lock the same mutex again.
bool log_undone_where(AppState& app, const std::string& cmd, const std::function<bool(const json&)>& pred) {
  uint64_t ts = app.clock().now_secs();
  std::lock_guard<std::mutex> guard(app.state<activity::ActivityLock>().mu);
  return mark_undone(app, ts, cmd, pred);
}

std::vector<Activity> activity_list(AppState& app, std::optional<uint64_t> limit) {
  auto entries = read(AppConfig::load(app.folders()).workspace_root);
  // Newest means last in the file; timestamps are not compared, so a clock set back does not
  // reorder entries.
  std::reverse(entries.begin(), entries.end());
  // A limit of 9000 becomes 5000, and a limit of 0 gives an empty list.
  uint64_t n = limit ? std::min<uint64_t>(*limit, 5000) : 500;
  if (entries.size() > n) entries.resize(n);
  return entries;
}

Result<ordered_json> cmd_activity_list(AppState& app, const CommandArgs& args) {
  ordered_json out = jsonx::array_of(activity_list(app, args.opt_u64("limit")));
  return out;
}

}  // namespace qvx::activity
