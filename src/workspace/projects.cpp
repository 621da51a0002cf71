/*
 * Lists the live projects of a workspace and supplies small parsing and counting helpers for
 * project folders. live_projects takes each top-level entry through name, type, file head, front
 * matter and status checks, in that order, then sorts what remains. An entry that fails a check is
 * skipped without an error.
 */
#include "workspace/projects.h"

#include <algorithm>

#include "util/fs.h"
#include "util/text.h"

namespace qvx::projects {

namespace stdfs = std::filesystem;

using convention::Date;
using convention::parse_date;

bool reserved_name(std::string_view n) {
  return (!n.empty() && n[0] == '.') || n == "_archive" || n == "decisions" || n == "scratchpad" ||
         n == "node_modules";
}

std::optional<std::string> read_head(const stdfs::path& p) {
  auto r = fs::read_head(p, 16384);
  if (!r) return std::nullopt;
  std::string& s = *r;
  // The 16384-byte limit can split a multi-byte character, so the incomplete tail is cut off.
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
    // A project without a status stays in, since an absent value does not equal "archived".
    if (fm->get("status") == std::optional<std::string>("archived")) continue;
    out.push_back(Project{text::repair_utf8(n), dir, std::move(*fm)});
  }
  std::vector<std::pair<std::string, size_t>> keys;
  // Sorts key and index pairs, not the projects: "beta", "Alpha" give ("beta", 0), ("alpha", 1),
  // so Alpha comes first. Each index occurs once, so no project is moved twice.
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(text::to_lower(out[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Project> sorted;
  sorted.reserve(out.size());
  for (auto& [k, i] : keys) sorted.push_back(std::move(out[i]));
  return sorted;
}

std::optional<Milestone> parse_milestone(std::string_view entry) {
  std::string_view t = text::trim(entry);
  std::optional<Date> date;
  std::string_view rest;
  // Byte 10 may fall inside a multi-byte character; then nothing is cut and the whole text is
  // tried as a date.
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
  // For "2025-03-01 — Launch" the loop removes the three-byte dash and leaves " Launch", hence
  // this second trim.
  label = text::trim(label);
  Milestone m{*date, label.empty() ? std::string("Kamień milowy") : std::string(label)};
  return m;
}

uint64_t md_count(const stdfs::path& dir) {
  uint64_t n = 0;
  for (const auto& e : fs::list_dir(dir)) {
    const std::string name = e.name();
    // The type is checked last, so only entries with a matching name are asked for it.
    if (name.size() > 2 && name.ends_with(".md") && name[0] != '.' && e.is_file()) ++n;
  }
  return n;
}

std::string project_md_path(const stdfs::path& dir) { return fs::lossy(dir / "_project.md"); }

}  // namespace qvx::projects
