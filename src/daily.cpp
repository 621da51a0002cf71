/*
 * Reads projects and their shared knowledge from the workspace folder and shapes day entries as
 * JSON. live_projects finds the projects; team_facts_by_others takes one of them and lists the
 * facts other people wrote, newest first. Both see only the head of a file, through read_head, and
 * skip what they cannot read or parse. Dates pass through parse_date, whether they come from a
 * milestone entry or a card's captured field, and are checked against the calendar there. The
 * functions keep no state between calls.
 */
#include "daily.h"

#include <algorithm>
#include <ctime>

#include "auth/identity.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::daily {

namespace stdfs = std::filesystem;

// An empty name is not reserved; the emptiness test only guards the look at n[0].
bool reserved_name(std::string_view n) {
  return (!n.empty() && n[0] == '.') || n == "_archive" || n == "decisions" || n == "scratchpad" ||
         n == "node_modules";
}

std::optional<std::string> read_head(const stdfs::path& p) {
  auto r = fs::read_head(p, 16384);
  if (!r) return std::nullopt;
  std::string& s = *r;
  // The cut at 16384 bytes can fall inside a multi-byte character, so the text is shortened to its
  // valid UTF-8 part. Whatever lies beyond the cut does not exist for the callers.
  s.resize(text::valid_prefix(s).size());
  return s;
}

std::vector<Project> live_projects(const stdfs::path& root) {
  std::vector<Project> out;
  for (const auto& e : fs::list_dir(root)) {
    const std::string n = e.name();
    if (reserved_name(n)) continue;
    const stdfs::path& dir = e.path;
    if (!e.is_folder()) continue;
    auto head = read_head(dir / "_project.md");
    if (!head) continue;
    auto fm = convention::parse_frontmatter(*head);
    if (!fm) continue;
    // A project without a status is live; only the exact value "archived" removes it.
    if (fm->get("status") == std::optional<std::string>("archived")) continue;
    out.push_back(Project{text::repair_utf8(n), dir, std::move(*fm)});
  }
  // Sorts by lower-cased name, so "alpha" comes before "Beta". Each key is made once and carries
  // its index, which occurs once, so each project is moved out exactly once. Names equal but for
  // case keep their listing order.
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(text::to_lower(out[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Project> sorted;
  sorted.reserve(out.size());
  for (auto& [k, i] : keys) sorted.push_back(std::move(out[i]));
  return sorted;
}

std::optional<Date> parse_date(std::string_view t) {
  size_t i = 0;
  // Reads at most max digits from i on and succeeds with at least min. The limit of 6 for the year
  // also keeps v from overflowing.
  auto digits = [&](size_t min, size_t max, int& v) {
    size_t start = i;
    v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < max) v = v * 10 + (t[i++] - '0');
    return i - start >= min;
  };
  Date d;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (!digits(1, 6, d.year)) return std::nullopt;
  if (neg) d.year = -d.year;
  if (i >= t.size() || t[i++] != '-') return std::nullopt;
  if (!digits(1, 2, d.month)) return std::nullopt;
  if (i >= t.size() || t[i++] != '-') return std::nullopt;
  if (!digits(1, 2, d.day)) return std::nullopt;
  // The whole text must be used up, so "2024-05-06x" is no date, while "2024-5-6" is one.
  if (i != t.size()) return std::nullopt;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
  // Centuries are leap years only when 400 divides them: 2000-02-29 passes, 1900-02-29 and
  // 2023-02-29 do not.
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  int max = mdays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
  if (d.day > max) return std::nullopt;
  return d;
}

// "2025-03-01 - Beta" gives that date and the label "Beta". A label is read only after a date of
// exactly ten bytes; a shorter date such as "2025-3-1" has to stand alone. The test at byte 10
// keeps the cut from splitting a character.
std::optional<Milestone> parse_milestone(std::string_view entry) {
  std::string_view t = text::trim(entry);
  std::optional<Date> date;
  std::string_view rest;
  bool cut_ok = t.size() >= 10 && text::is_char_start(t, 10);
  if (t.size() >= 10 && cut_ok) {
    date = parse_date(t.substr(0, 10));
    rest = t.substr(10);
  } else {
    date = parse_date(t);
  }
  if (!date) return std::nullopt;
  std::string_view label = text::trim(rest);
  // Strip a leading run of separators: - : · – —
  for (;;) {
    // Removes separators one by one, the longer ones by their UTF-8 byte length. A space ends the
    // run: "-- Beta" becomes "Beta", but "- : Beta" keeps ": Beta".
    if (!label.empty() && (label[0] == '-' || label[0] == ':')) { label.remove_prefix(1); continue; }
    if (label.starts_with("\xC2\xB7")) { label.remove_prefix(2); continue; }
    if (label.starts_with("\xE2\x80\x93") || label.starts_with("\xE2\x80\x94")) { label.remove_prefix(3); continue; }
    break;
  }
  label = text::trim(label);
  Milestone m{*date, label.empty() ? std::string("Kamień milowy") : std::string(label)};
  return m;
}

std::string fact_statement(std::string_view t) {
  std::string_view body = t;
  // A card saved with CR LF line ends has the same front matter; taking its
  // opening line for the statement would make every such card read "---".
  const size_t open = t.starts_with("---\n") ? 4 : t.starts_with("---\r\n") ? 5 : 0;
  if (open) {
    // The body starts right after the closing "---", so the rest of that
    // line is its first line.
    if (size_t close = t.find("\n---", open); close != std::string_view::npos) body = t.substr(close + 4);
  }
  for (std::string_view line : text::lines(body)) {
    // Blank lines and quotes are passed over. For a body of "> quote", an empty line and "Price is
    // net", the statement is "Price is net".
    std::string_view s = text::trim(line);
    if (!s.empty() && s.front() != '>') return std::string(s);
  }
  return "";
}

namespace {

// The civil date `days` after 1970-01-01 (proleptic Gregorian).
Date date_from_days(int64_t days) {
  // Shifts the count to start at 0000-03-01. With years that begin in March the leap day comes
  // last, so month lengths follow one formula. Day 0 becomes 719468, which gives era 4, yoe 369,
  // doy 306 and mp 10, and so 1970-01-01.
  const int64_t z = days + 719468;
  // An era is 400 years, or 146097 days. C++ division rounds towards zero, so a negative z is
  // lowered first to round down; otherwise doe would be negative.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March, so 10 and 11 are January and February, which belong to the next calendar
  // year; the line below adds it.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return Date{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

constexpr int kMinYear = -32767, kMaxYear = 32767;

// 23:59:59 local time on `d`: of the readings of that wall time, the
// earlier; none when the day has no such second (a clock change skips it).
std::optional<int64_t> end_of_local_day(const Date& d) {
  std::optional<int64_t> best;
  // Tries the wall time as standard and as daylight time. Usually one of them reads back
  // unchanged; when the clocks go back over midnight both do, and the earlier is kept.
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    // mktime moves a reading that does not apply; only one that reads back
    // as the same wall time is a real one.
    std::tm back{};
    if (!::localtime_r(&t, &back)) continue;
    if (back.tm_year != d.year - 1900 || back.tm_mon != d.month - 1 || back.tm_mday != d.day ||
        back.tm_hour != 23 || back.tm_min != 59 || back.tm_sec != 59)
      continue;
    if (!best || t < *best) best = static_cast<int64_t>(t);
  }
  return best;
}

}  // namespace

std::string format_date(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::optional<Date> parse_captured(std::string_view value) {
  std::string_view t = text::trim(value);
  if (t.size() >= 2 && t[0] == 'd') {
    // A day count that does not fit int64 is still a day count, just one
    // outside every calendar: no date, and no second reading as a date.
    std::string_view n = t.substr(1);
    // A sign is allowed but at least one digit must follow. "d0" is 1970-01-01; a "d" text of
    // another shape falls through to parse_date, which refuses it.
    const bool shaped = [&] {
      size_t i = !n.empty() && (n[0] == '+' || n[0] == '-') ? 1 : 0;
      if (i == n.size()) return false;
      for (; i < n.size(); ++i)
        if (n[i] < '0' || n[i] > '9') return false;
      return true;
    }();
    if (shaped) {
      auto days = text::parse_int64(n);
      // Beyond this the year leaves the range below anyway; the bound keeps
      // the arithmetic far from overflow.
      if (!days || *days > 12'000'000 || *days < -13'000'000) return std::nullopt;
      Date d = date_from_days(*days);
      if (d.year < kMinYear || d.year > kMaxYear) return std::nullopt;
      return d;
    }
  }
  // Only the first ten bytes are read, so "2024-05-06T12:00" gives 2024-05-06 and the time is
  // ignored.
  std::string_view head = t.size() >= 10 && text::is_char_start(t, 10) ? t.substr(0, 10) : t;
  auto d = parse_date(head);
  if (d && (d->year < kMinYear || d->year > kMaxYear)) return std::nullopt;
  return d;
}

std::vector<TeamFact> team_facts_by_others(const Project& project, const std::vector<std::string>& my_names,
                                           int64_t now) {
  std::vector<TeamFact> out;
  for (const auto& e : fs::list_dir(project.path / "knowledge")) {
    const std::string name = e.name();
    if (name.empty() || name[0] == '.' || e.path.extension() != ".md") continue;
    auto head = read_head(e.path);
    if (!head) continue;
    auto fm = convention::parse_frontmatter(*head);
    if (!fm) continue;
    auto author = fm->get("author");
    // A card without an author is left out, since it cannot be told whether it is someone else's.
    if (!author || text::trim(*author).empty() || auth::is_me(*author, my_names)) continue;

    std::optional<Date> captured;
    if (auto c = fm->get("captured")) captured = parse_captured(*c);
    std::optional<int64_t> ts;
    if (auto s = fm->get("shared_at")) ts = text::parse_int64(text::trim(*s));
    // shared_at wins when it is a number; otherwise the end of the captured day stands in. A card
    // with neither has no place in the order and is dropped.
    if (!ts && captured) ts = end_of_local_day(*captured);
    if (!ts) continue;

    TeamFact f;
    f.project = project.name;
    f.file = text::repair_utf8(name);
    f.path = fs::lossy(e.path);
    f.author = *author;
    f.statement = fact_statement(*head);
    if (captured) f.captured = format_date(*captured);
    f.kind = fm->get("kind");
    // A fact captured today gets 23:59:59 from the step above, which still lies ahead; the cap
    // keeps it from being dated in the future.
    f.ts = std::min(*ts, now);
    auto session = fm->get("source_session");
    f.source_session = session && !text::trim(*session).empty();
    out.push_back(std::move(f));
  }
  // Facts capped to the same now tie, and the file name then decides their order.
  std::stable_sort(out.begin(), out.end(), [](const TeamFact& a, const TeamFact& b) {
    return a.ts != b.ts ? a.ts > b.ts : a.file < b.file;
  });
  return out;
}

ordered_json Msg::to_json() const {
  // Made an object at the start, so a message without arguments has {} and not null.
  ordered_json a = ordered_json::object();
  for (const auto& [k, v] : args) a[k] = v;
  ordered_json j;
  j["key"] = key;
  j["args"] = std::move(a);
  return j;
}

ordered_json DayItem::to_json() const {
  ordered_json j;
  j["key"] = key;
  j["kind"] = kind;
  j["title"] = title;
  j["project"] = project;
  j["project_path"] = project_path;
  j["target_kind"] = target_kind;
  j["target_path"] = target_path;
  j["task_text"] = jsonx::or_null(task_text);
  j["date"] = jsonx::or_null(date);
  j["ts"] = jsonx::or_null(ts);
  j["day_offset"] = jsonx::or_null(day_offset);
  j["overdue"] = overdue;
  j["meta"] = jsonx::or_null(meta);
  // Unlike the optional fields above, which are written as null, a missing message leaves its key
  // out.
  if (title_msg) j["title_msg"] = title_msg->to_json();
  if (meta_msg) j["meta_msg"] = meta_msg->to_json();
  return j;
}

}  // namespace qvx::daily
