/*
 * Finds Codex session files on disk, ties them to working folders and replays their records as
 * Claude Code transcript lines. recent_sessions narrows the tree by folder date, then by
 * modification time, and only then reads the head of a file for its id and working folder.
 * read_session_lines is the resumable reader: the offset it returns is the one to pass next time,
 * and to_claude_line converts each line when is_codex_path accepts the path. No state is kept
 * between calls, so the environment and the folders are looked at afresh.
 */
#include "agent/codex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "agent/agent.h"
#include "config.h"
#include "platform/folders.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/text.h"

namespace qvx::agent {

namespace stdfs = std::filesystem;
using namespace std::chrono;

namespace {

std::vector<stdfs::path> sub_dirs(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  for (auto& e : fs::list_dir(dir))
    if (e.is_folder()) out.push_back(std::move(e.path));
  return out;
}

// A folder name as a number, or none. Nine digits at most keep stol within a 32-bit long, and
// signs or spaces fail the digit test, so "07" gives 7 and "-7" gives none.
std::optional<long> decimal(const stdfs::path& p) {
  std::string s = text::repair_utf8(p.filename().string());
  if (s.empty() || s.size() > 9) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stol(s);
}

// The pointer leads into `obj` and lasts only as long as it does. A value that is not an object
// gives null, so callers can probe records of unknown shape.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json& obj, const char* key) {
  const json* m = member(obj, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

bool ascii_iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// tm counts years from 1900 and months from 0, hence the two corrections.
year_month_day local_today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return year_month_day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                        day{static_cast<unsigned>(tm.tm_mday)}};
}

// Reads up to `max_lines` lines, stopping at the first that is not UTF-8.
std::vector<std::string> head_lines(const stdfs::path& p, int max_lines, bool* opened) {
  std::vector<std::string> out;
  // With no lines wanted, the file is only checked, since the callback below would keep one line
  // before it could stop.
  if (max_lines <= 0) {
    *opened = fs::check_regular(p).ok();
    return out;
  }
  *opened = fs::read_lines(p, [&](std::string& line) {
              if (!line.empty() && line.back() == '\r') line.pop_back();
              if (!text::is_valid_utf8(line)) return false;
              out.push_back(std::move(line));
              return static_cast<int>(out.size()) < max_lines;
            }).ok();
  return out;
}

}  // namespace

std::optional<stdfs::path> sessions_root() {
  if (const char* h = std::getenv("CODEX_HOME"); h && *h) return stdfs::path(h) / "sessions";
  stdfs::path home = platform::home_dir();
  if (home.empty()) return std::nullopt;
  return home / ".codex" / "sessions";
}

// `depth` is the level of `folder` itself, so callers start with 0. Day folders lie at level 3
// below a sessions root, which leaves one level to spare.
void walk(const stdfs::path& folder, std::vector<stdfs::path>& out, int depth) {
  if (depth > 4) return;
  for (const auto& e : fs::list_dir(folder)) {
    if (e.is_folder()) walk(e.path, out, depth + 1);
    else if (e.path.extension() == ".jsonl") out.push_back(e.path);
  }
}

std::vector<stdfs::path> recent_day_dirs(const stdfs::path& sessions, seconds max_age,
                                         std::optional<year_month_day> today) {
  const year_month_day now = today.value_or(local_today());
  // The cast drops part days, which the slack covers: 36 hours become 1 day, so with today at 10
  // March the cutoff is 8 days back, 2 March.
  const auto whole_days = duration_cast<days>(max_age).count();
  const year_month_day cutoff{sys_days(now) - days(whole_days + 7)};
  std::vector<stdfs::path> out;
  for (const auto& y : sub_dirs(sessions)) {
    auto yn = decimal(y);
    // A folder that does not fit the date scheme cannot be judged by its name, so it is handed
    // over whole and the files in it are judged by their own times.
    if (!yn) { out.push_back(y); continue; }
    // An old year is dropped before its months are listed. Months have no such test; their days
    // are compared one by one.
    if (*yn < static_cast<int>(cutoff.year())) continue;
    for (const auto& m : sub_dirs(y)) {
      auto mn = decimal(m);
      if (!mn) { out.push_back(m); continue; }
      for (const auto& d : sub_dirs(m)) {
        auto dn = decimal(d);
        if (!dn) { out.push_back(d); continue; }
        year_month_day date{year{static_cast<int>(*yn)}, month{static_cast<unsigned>(*mn)},
                            day{static_cast<unsigned>(*dn)}};
        // The plain numbers are tested as well because chrono's month and day hold reliable values
        // only up to 255, so a folder named 257 might otherwise pass as a real month. An
        // impossible date such as 31 February is kept whole.
        if (*mn > 12 || *dn > 31 || !date.ok()) { out.push_back(d); continue; }
        if (sys_days(date) < sys_days(cutoff)) continue;
        out.push_back(d);
      }
    }
  }
  return out;
}

std::vector<RecentSession> recent_sessions(const stdfs::path& sessions,
                                                       const std::vector<stdfs::path>& roots, seconds max_age) {
  std::vector<stdfs::path> candidates;
  for (const auto& d : recent_day_dirs(sessions, max_age)) walk(d, candidates, 0);
  // Files lying directly in the sessions folder belong to no day folder, so the walks above do not
  // reach them.
  for (const auto& e : fs::list_dir(sessions))
    if (e.path.extension() == ".jsonl" && !e.is_folder()) candidates.push_back(e.path);

  const auto now = system_clock::now();
  std::vector<stdfs::path> canon;
  // Roots are resolved once here; `canon` keeps the order of `roots` so that the same index serves
  // both below.
  for (const auto& r : roots) canon.push_back(fs::canonical(r));
  std::vector<RecentSession> out;
  for (const auto& f : candidates) {
    auto t = fs::modified_at(f);
    // A modification time in the future counts as recent; one that cannot be read drops the file.
    if (!t || (now > *t && now - *t > max_age)) continue;
    bool opened = false;
    auto lines = head_lines(f, 60, &opened);
    if (!opened) continue;
    std::optional<std::string> sid, cwd;
    bool skip = false;
    for (const auto& line : lines) {
      auto j = jsonx::parse(line);
      if (!j) continue;
      const json* payload = member(*j, "payload");
      // Fields may sit in a "payload" member or directly in the record; both shapes are read the
      // same way.
      const json& body = payload ? *payload : *j;
      auto kind = string_member(*j, "type");
      if (kind == "session_meta") {
        auto originator = string_member(body, "originator");
        // Either of these two marks drops the whole file, not just the record.
        if (originator && ascii_iequals(*originator, "claude code")) { skip = true; break; }
        if (string_member(body, "source") == "exec") { skip = true; break; }
        // An id that is not a session id cannot name the session later.
        if (auto id = string_member(body, "id"); id && valid_session_id(*id)) sid = id;
        if (auto c = string_member(body, "cwd")) cwd = c;
      } else if (kind == "turn_context" && !cwd) {
        // A turn's folder only fills a gap: it does not replace one already found, while a later
        // session_meta record may replace it.
        if (auto c = string_member(body, "cwd")) cwd = c;
      }
      if (sid && cwd) break;
    }
    if (skip) continue;
    // The file name is the second choice, used when no session_meta record gave a usable id.
    // Without a folder there is no such fallback, and the session is left out.
    if (!sid) sid = sid_from_stem(text::repair_utf8(f.stem().string()));
    if (!sid || !cwd) continue;
    stdfs::path cwd_canon = fs::canonical(*cwd);
    for (size_t i = 0; i < roots.size(); ++i) {
      // The folder is compared both as written and with links resolved, so a session started
      // through a link still matches. The break lists a session once even when several roots
      // contain it.
      if (path_starts_with(*cwd, roots[i]) || path_starts_with(cwd_canon, canon[i])) {
        out.push_back({*sid, f, *cwd});
        break;
      }
    }
  }
  return out;
}

// Takes the last 36 characters, 8+4+4+4+12 digits and 4 hyphens, so the hyphens fall at 8, 13, 18
// and 23. Whatever precedes them in the name is ignored, and letter case is kept.
std::optional<std::string> sid_from_stem(const std::string& stem) {
  if (stem.size() < 36) return std::nullopt;
  std::string tail = stem.substr(stem.size() - 36);
  for (size_t i = 0; i < 36; ++i) {
    char c = tail[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return std::nullopt;  // also any byte of a multi-byte character
    }
  }
  return tail;
}

// Reads the fixed-width fields by position, then an optional fraction, which is dropped, then a
// required zone. "1970-01-02T00:00:00+01:00" gives 1 * 86400 - 3600 = 82800.
std::optional<int64_t> parse_rfc3339(const std::string& s) {
  auto digits = [&s](size_t pos, size_t n) -> std::optional<int> {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto Y = digits(0, 4), M = digits(5, 2), D = digits(8, 2), h = digits(11, 2), m = digits(14, 2),
       sec = digits(17, 2);
  // The digit groups are tested first: once they are present the text has at least 19 characters,
  // so the separators can be indexed.
  if (!Y || !M || !D || !h || !m || !sec || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  // Second 60 is allowed for leap seconds and counted as 59 in the sum at the end.
  if (*h > 23 || *m > 59 || *sec > 60) return std::nullopt;
  year_month_day date{year{*Y}, month{static_cast<unsigned>(*M)}, day{static_cast<unsigned>(*D)}};
  if (!date.ok()) return std::nullopt;
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // The zone is how far local time runs ahead of UTC, so it is subtracted later: "-02:30" gives
    // -9000 here and adds 9000 seconds to the result.
    offset = (*oh * 60 + *om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  int64_t days_since = sys_days(date).time_since_epoch().count();
  return days_since * 86400 + *h * 3600 + *m * 60 + std::min(*sec, 59) - offset;
}

std::optional<std::string> session_label(const std::string& session_id) {
  if (!valid_session_id(session_id)) return std::nullopt;
  auto root = sessions_root();
  if (!root) return std::nullopt;
  std::vector<stdfs::path> files;
  walk(*root, files, 0);
  for (const auto& f : files) {
    // A name without an id gives none, which differs from every id and is passed over too.
    if (sid_from_stem(text::repair_utf8(f.stem().string())) != session_id) continue;
    std::optional<std::string> label;
    int seen = 0;
    Status read = fs::read_lines(f, [&](std::string& line) {
      // Only the first ten lines are searched for a timestamp; lines that do not parse count
      // towards the ten.
      if (++seen > 10) return false;
      auto j = jsonx::parse(text::repair_utf8(line));
      if (!j) return true;
      auto ts = string_member(*j, "timestamp");
      if (!ts) return true;
      auto unix = parse_rfc3339(*ts);
      if (!unix) return true;
      std::time_t t = static_cast<std::time_t>(*unix);
      std::tm tm{};
      ::localtime_r(&t, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, "%d.%m %H:%M", &tm);
      label = std::string("sesja ") + buf + " \u00b7 Codex";
      return false;
    });
    // The first file carrying the id decides: if it cannot be read, no other is tried.
    if (!read) return std::nullopt;
    return label ? *label : std::string("sesja \u00b7 Codex");
  }
  return std::nullopt;
}

bool is_codex_path(const stdfs::path& path) {
  std::string t = fs::lossy(path);
  if (t.find("/.codex/sessions/") != std::string::npos || t.find("\\.codex\\sessions\\") != std::string::npos)
    return true;
  // A custom CODEX_HOME puts sessions anywhere: compare with the folder in use.
  auto root = sessions_root();
  // The sessions folder itself is not a session file, so equality is excluded.
  return root && path_starts_with(path, *root) && !fs::same_path(path, *root);
}

bool injected(const std::string& t) {
  static const char* const kPrefixes[] = {"<environment_context", "<user_instructions", "<image", "</image>",
                                          "<skills_instructions", "# AGENTS.md instructions for"};
  size_t start = 0;
  std::u32string cps = text::decode(t);
  while (start < cps.size() && text::is_space(cps[start])) ++start;
  std::string rest = text::encode(std::u32string_view(cps).substr(start));
  for (const char* p : kPrefixes)
    if (rest.starts_with(p)) return true;
  return false;
}

// Joins the text parts with line feeds, leaving out blank and inserted ones before the separator
// is added: "a", "<image", "b" become "a", a line feed and "b".
std::string text_of(const json& content) {
  if (content.is_string()) {
    const std::string& s = content.get_ref<const std::string&>();
    return injected(s) ? std::string() : s;
  }
  if (!content.is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& el : content) {
    auto t = string_member(el, "text");
    if (!t || text::trim(*t).empty() || injected(*t)) continue;
    if (!first) out += "\n";
    out += *t;
    first = false;
  }
  return out;
}

std::optional<std::string> to_claude_line(const std::string& line) {
  auto parsed = jsonx::parse(line);
  if (!parsed) return std::nullopt;
  const json& j = *parsed;
  // Accepts a message or call either wrapped in a "response_item" or standing bare as the record
  // itself.
  const json* item = &j;
  if (string_member(j, "type") == "response_item") {
    item = member(j, "payload");
    if (!item) return std::nullopt;
  }
  auto kind = string_member(*item, "type");
  if (!kind) return std::nullopt;
  json out;
  if (*kind == "function_call" || *kind == "custom_tool_call" || *kind == "local_shell_call") {
    // Only the tool's name is carried over; the arguments are replaced by an empty object.
    json block = {{"type", "tool_use"}, {"name", string_member(*item, "name").value_or("tool")},
                  {"input", json::object()}};
    out = {{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", json::array({block})}}}};
  } else if (*kind == "message") {
    auto role = string_member(*item, "role");
    const json* content = member(*item, "content");
    if (!role || !content) return std::nullopt;
    std::string t(text::trim(text_of(*content)));
    // text_of returns nothing for inserted context, so a message made only of that vanishes here.
    if (t.empty()) return std::nullopt;
    if (*role == "user") {
      // User text goes out as a plain string, assistant text as a list with one block.
      out = {{"type", "user"}, {"message", {{"role", "user"}, {"content", t}}}};
    } else if (*role == "assistant") {
      json block = {{"type", "text"}, {"text", t}};
      out = {{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", json::array({block})}}}};
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return jsonx::compact(out);
}

Result<uint64_t> read_session_lines(const stdfs::path& path, uint64_t offset,
                                    const std::function<bool(std::string& line)>& fn) {
  auto opened = fs::open_read(path);
  if (!opened) return opened.take_error();
  const int fd = *opened;
  const bool codex = is_codex_path(path);
  uint64_t pos = offset;         // where the next read starts
  uint64_t line_start = offset;  // the file offset of `pending`'s first byte
  // `done` moves only past finished lines, while `pos` runs ahead by whole buffers; returning
  // `pos` would lose a line cut off at the end of the file.
  uint64_t done = offset;
  bool at_start = true;
  std::string pending;
  char buf[65536];
  for (bool stop = false; !stop;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int e = errno;
      ::close(fd);
      return err(errno_text(e));
    }
    if (n == 0) break;
    pos += static_cast<uint64_t>(n);
    const size_t got = static_cast<size_t>(n);
    size_t from = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character begun before `offset`. The flag stays
    // set when a whole buffer consists of them, so skipping goes on in the next one.
    if (at_start) {
      while (from < got && (static_cast<unsigned char>(buf[from]) & 0xC0) == 0x80) ++from;
      line_start += from;
      at_start = from == got;
    }
    for (size_t i = from; i < got; ++i) {
      if (buf[i] != '\n') continue;
      pending.append(buf + from, i - from);
      from = i + 1;
      // Counted before the carriage return is dropped, since offsets are in raw file bytes:
      // "ab\r\n" starting at 100 ends at 104.
      const uint64_t end = line_start + pending.size() + 1;
      std::string line = std::move(pending);
      pending.clear();
      line_start = end;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!text::is_valid_utf8(line)) {
        // `done` still points at the start of this line, so the next read meets it again.
        stop = true;
        break;
      }
      // Set before `fn` is asked, so a line it answers false to counts as consumed, as does one
      // without a converted form.
      done = end;
      if (codex) {
        auto converted = to_claude_line(line);
        if (!converted) continue;
        line = std::move(*converted);
      }
      if (!fn(line)) {
        stop = true;
        break;
      }
    }
    // Keeps the unfinished tail for the next buffer, so a line may span several reads.
    if (!stop) pending.append(buf + from, got - from);
  }
  ::close(fd);
  return done;
}

}  // namespace qvx::agent
