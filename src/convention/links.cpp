/*
 * Resolves links from text to files, and indexes them from files back to the documents that link
 * to them. LinkResolver::resolve sends a target with a slash to resolve_path, which asks the disk
 * on each call, and looks a bare name up in a map filled once from the project's files.
 * wikilink_index walks a whole workspace and stores the containing files under normalised link
 * keys; backlinks then looks up a document's lower-cased stem there. The backtick functions stand
 * apart and share one splitter.
 */
#include "convention/links.h"

#include <algorithm>

#include "convention/walk.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::convention {

namespace stdfs = std::filesystem;

namespace {

// Keys of the name map and the stems compared with them must both pass through here, or names
// differing only in letter case would stop matching.
std::string lower_name(const stdfs::path& p) { return text::to_lower(fs::lossy(p)); }

// Tie-break of bare-name links: deliverables first, notes and sources last.
int rank(const stdfs::path& project, const stdfs::path& file) {
  // Purely a comparison of path text, without touching the disk. "deliverables/a.md" gives 0,
  // while "a.md" and "inbox/a.md" both give 1.
  const stdfs::path rel = file.lexically_relative(project);
  const std::string first = rel.empty() ? std::string() : rel.begin()->native();
  if (first == "deliverables") return 0;
  if (first == "notes") return 2;
  if (first == "sources") return 3;
  return 1;
}

// The target's path below the project, or none when it would leave the
// project folder: links come from documents anyone may have written, and
// must not point a reader at files elsewhere on the disk.
std::optional<stdfs::path> inside_project(std::string_view target) {
  // Normalising first folds inner ".." parts, so "notes/../a.md" becomes "a.md" and is kept, while
  // "notes/../../a.md" becomes "../a.md" and is refused below.
  const stdfs::path rel = stdfs::path(std::string(target)).lexically_normal();
  // The empty check has to stay ahead of the read of rel.begin(), which needs at least one
  // component.
  if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  const std::string& first = rel.begin()->native();
  // A lone "." is the project folder itself, as "notes/.." normalises to, and so names no file.
  if (first == ".." || first == ".") return std::nullopt;
  return rel;
}

std::optional<stdfs::path> resolve_path(const stdfs::path& project, std::string_view target) {
  auto rel = inside_project(target);
  if (!rel) return std::nullopt;
  const stdfs::path exact = project / *rel;
  if (fs::is_file(exact)) return exact;
  // Appending keeps dots that belong to the name: "notes/v1.2" is tried as "notes/v1.2.md", where
  // replacing the extension would lose the ".2".
  stdfs::path with_md = exact;
  with_md += ".md";
  if (fs::is_file(with_md)) return with_md;

  // A target ending in "/" has no file name and stops here. Otherwise only the stem counts from
  // now on, so "notes/Plan.txt" can find "notes/PLAN.md".
  const stdfs::path name = rel->filename();
  if (name.empty()) return std::nullopt;
  const std::string stem = lower_name(name.stem());
  std::vector<stdfs::path> kept;
  fs::WalkOptions once;
  once.max_depth = 1;
  fs::walk(exact.parent_path(), once, [&](const fs::WalkEntry& e) {
    if (!e.is_dir && fs::is_file(e.path) && lower_name(e.path.stem()) == stem) kept.push_back(e.path);
    return fs::WalkAction::Skip;
  });
  if (kept.empty()) return std::nullopt;
  // The candidates share one parent folder, so the smallest path is the smallest file name, and
  // the result does not depend on the order of the walk.
  return *std::min_element(kept.begin(), kept.end());
}

// Whether `a` wins over `b` as the file a bare name means; of two equal
// ones the first listed stays.
bool better_match(const stdfs::path& project, const stdfs::path& a, const stdfs::path& b) {
  // Only the file name is compared within a rank, not the folders above it. Equal names give false
  // both ways, which is what keeps the earlier entry in the map.
  const int ra = rank(project, a), rb = rank(project, b);
  if (ra != rb) return ra < rb;
  return a.filename().native() < b.filename().native();
}

std::string link_key(std::string_view inner) {
  // Lower-casing comes before the suffix test so that "Plan.MD" also loses its ending and becomes
  // "plan".
  std::string key = text::to_lower(text::trim(inner));
  while (key.ends_with(".md")) key.resize(key.size() - 3);
  return key;
}

// The line cut at every backtick; the odd pieces are the spans.
std::vector<std::string_view> backtick_pieces(std::string_view line) {
  // "a `b` c" gives "a ", "b" and " c". There is at least one piece even for an empty line, and
  // the views point into `line`, which must outlive them.
  std::vector<std::string_view> pieces;
  size_t from = 0;
  while (true) {
    const size_t tick = line.find('`', from);
    pieces.push_back(line.substr(from, tick == std::string_view::npos ? std::string_view::npos : tick - from));
    if (tick == std::string_view::npos) break;
    from = tick + 1;
  }
  return pieces;
}

}  // namespace

std::string strip_wikilink(std::string_view raw) {
  std::string_view t = text::trim(raw);
  if (t.size() >= 4 && t.starts_with("[[") && t.ends_with("]]")) t = t.substr(2, t.size() - 4);
  return std::string(text::trim(t));
}

std::optional<stdfs::path> resolve_link(const stdfs::path& project, std::string_view raw) {
  return LinkResolver(project).resolve(raw);
}

LinkResolver::LinkResolver(stdfs::path project) : project_(std::move(project)) {}

std::optional<stdfs::path> LinkResolver::resolve(std::string_view raw) {
  const std::string_view target = text::trim(raw);
  // Path targets bypass the listing, so they do see files made after it. Brackets are not removed
  // here; strip_wikilink does that.
  if (target.find('/') != std::string_view::npos) return resolve_path(project_, target);
  const std::string t = text::to_lower(target);
  if (t.empty()) return std::nullopt;
  // Other threads wait here until the map is filled. After that it is only read, so the lookup
  // below needs no lock.
  std::call_once(listed_, [this] {
    for (auto& f : project_files(project_)) {
      // "Plan.md" is entered as "plan" and as "plan.md", so a link may be written with or without
      // the extension.
      for (std::string key : {lower_name(f.stem()), lower_name(f.filename())}) {
        auto [it, fresh] = by_name_.try_emplace(std::move(key), f);
        if (!fresh && better_match(project_, f, it->second)) it->second = f;
      }
    }
  });
  auto it = by_name_.find(t);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

wikilink_index::wikilink_index(const stdfs::path& root) {
  if (fs::is_dir(root)) walk_wl(root, keys);
}

void wikilink_index::walk_wl(const stdfs::path& folder, std::map<std::string, std::vector<std::string>>& map) {
  fs::walk(folder, fs::WalkOptions{}, [&](const fs::WalkEntry& e) {
    const std::string name = fs::lossy(e.path.filename());
    if (name.starts_with(".")) return fs::WalkAction::Skip;
    if (e.is_dir) return name == "_archive" || name == "node_modules" ? fs::WalkAction::Skip : fs::WalkAction::Visit;
    if (name.size() < 3 || !name.ends_with(".md") || !fs::is_file(e.path)) return fs::WalkAction::Visit;
    auto content = fs::read_file(e.path);
    // A file that cannot be read or is not valid UTF-8 adds no links, and the walk goes on.
    if (!content || !text::is_valid_utf8(*content)) return fs::WalkAction::Visit;
    const std::string path = fs::lossy(e.path);
    const std::string_view body = *content;
    size_t from = 0;
    while (true) {
      const size_t open = body.find("[[", from);
      if (open == std::string_view::npos) break;
      const size_t close = body.find("]]", open + 2);
      if (close == std::string_view::npos) break;  // an unclosed link ends the scan
      std::string key = link_key(body.substr(open + 2, close - open - 2));
      // A document linking twice to one target is entered twice; backlinks removes the repeats.
      if (!key.empty()) map[std::move(key)].push_back(path);
      from = close + 2;
    }
    return fs::WalkAction::Visit;
  });
}

std::vector<std::string> backlinks(const wikilink_index& index, std::string_view path) {
  // Only the stem is looked up: "docs/Plan.md" asks for "plan", so a link written as "docs/plan"
  // is kept under another key and not found.
  const std::string key = lower_name(stdfs::path(std::string(path)).stem());
  auto it = index.keys.find(key);
  if (key.empty() || it == index.keys.end()) return {};
  std::vector<std::string> out;
  // The document itself is recognised by comparing text, so `path` must be spelled as the index
  // spells it, starting from the same root.
  for (const auto& p : it->second)
    if (p != path) out.push_back(p);
  std::sort(out.begin(), out.end());
  // std::unique drops only neighbouring repeats and therefore relies on the sort above.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> extract_backtick(std::string_view line, std::string_view prefix) {
  const auto pieces = backtick_pieces(line);
  // The first match wins: with prefix "due:", "`due:friday` `due:monday`" gives "friday". A span
  // holding just the prefix gives an empty string, not none.
  for (size_t i = 1; i < pieces.size(); i += 2)
    if (pieces[i].starts_with(prefix)) return std::string(text::trim(pieces[i].substr(prefix.size())));
  return std::nullopt;
}

std::vector<std::string> all_backtick_tokens(std::string_view line) {
  const auto pieces = backtick_pieces(line);
  std::vector<std::string> out;
  for (size_t i = 1; i < pieces.size(); i += 2) out.emplace_back(pieces[i]);
  return out;
}

}  // namespace qvx::convention
