#include "daily.h"

#include <algorithm>

#include "util/fs.h"
#include "util/text.h"

namespace qvx::daily {

namespace stdfs = std::filesystem;

bool reserved_name(std::string_view n) {
  return (!n.empty() && n[0] == '.') || n == "_archive" || n == "decisions" || n == "scratchpad" ||
         n == "node_modules";
}

std::optional<std::string> read_head(const stdfs::path& p) {
  auto r = fs::read_head(p, 16384);
  if (!r) return std::nullopt;
  std::string& s = *r;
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
    if (fm->get("status") == std::optional<std::string>("archived")) continue;
    out.push_back(Project{text::repair_utf8(n), dir, std::move(*fm)});
  }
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
  if (i != t.size()) return std::nullopt;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  int max = mdays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
  if (d.day > max) return std::nullopt;
  return d;
}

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
    std::string_view s = text::trim(line);
    if (!s.empty() && s.front() != '>') return std::string(s);
  }
  return "";
}

}  // namespace qvx::daily
