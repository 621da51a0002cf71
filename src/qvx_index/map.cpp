/*
 * Builds a Markdown map of a project's knowledge files and writes it to index.md. The lists, links
 * and states come from the files and edges tables, while titles and the project description are
 * read from the files on disk, so rendering touches both sources. generate_index renders the whole
 * text first, then checks that the target may be replaced, and writes last, so an error on the way
 * leaves the present file as it was.
 */
#include "qvx_index/map.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "convention/convention.h"
#include "i18n.h"
#include "qvx_index/database.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::qvx_index {

namespace stdfs = std::filesystem;

namespace {

// Titles sit at the top; a huge note is not read whole for one.
constexpr size_t kTitleHead = 1 << 20;

// The count line names each type with the plural form its number takes
// ("1 notatka", "3 notatki", "5 notatek"): the dictionary text
// "indexMap.{type}". The map is written in Polish, as its headings are.
struct KnowledgeType {
  const char* type;
  const char* heading;
};

// The order here is the order of the counts and of the sections. The types have to match the IN
// list of the files query in render_index: a type added to that query alone would be fetched but
// get neither a count nor a section.
constexpr KnowledgeType kTypes[] = {
    {"note", "Notatki"}, {"topic", "Tematy"}, {"person", "Osoby"}, {"event", "Zdarzenia"},
    {"deliverable", "Deliverables"},
};

// state and resource are empty where the column is NULL, which keeps "no value" apart from an
// empty string.
struct KnowledgeFile {
  std::string rel_path;
  std::string type;
  std::optional<std::string> state;
  std::optional<std::string> resource;
};

// A failed read gives empty text instead of an error, so a file missing from disk still gets a
// title from its name and does not stop the map.
std::string read_text(const stdfs::path& p) {
  auto r = fs::read_head(p, kTitleHead);
  return r ? text::repair_utf8(*r) : std::string();
}

// The first "# " line of the body, the rest trimmed.
std::optional<std::string> first_h1(std::string_view text) {
  std::string_view b = text::frontmatter_body(text);
  while (!b.empty()) {
    // On a last line without a newline, nl is npos: substr then takes the rest, and the check
    // below ends the loop. A "## " line does not match, because its second character is not a
    // space.
    size_t nl = b.find('\n');
    std::string_view line = b.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("# ")) return std::string(text::trim(line.substr(2)));
    if (nl == std::string_view::npos) break;
    b.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

struct ProjectHead {
  std::string title;
  std::string description;
};

// The title falls back from front matter to first heading to folder name. A path ending in a slash
// has an empty filename, so "/a/b" can give "b" where "/a/b/" ends at the fixed word.
ProjectHead project_head(const stdfs::path& project) {
  std::string t = read_text(project / "_project.md");
  auto fm = convention::parse_frontmatter(t);
  ProjectHead h;
  if (fm) h.description = fm->get("description").value_or("");
  if (auto ft = fm ? fm->get("title") : std::nullopt) h.title = *ft;
  else if (auto hd = first_h1(t)) h.title = *hd;
  else if (!project.filename().empty()) h.title = fs::lossy(project.filename());
  else h.title = "Projekt";
  return h;
}

// An unreadable file counts as not managed, which makes generate_index refuse to replace it.
// Trimming lets the marker line carry indentation or a carriage return.
bool managed_file(const stdfs::path& p) {
  auto head = fs::read_head(p, 4096);
  if (!head) return false;
  auto lines = convention::split_lines(*head);
  for (size_t i = 0; i < lines.size() && i < 8; ++i)
    if (text::trim(lines[i]) == "quorvance_managed: true") return true;
  return false;
}

}  // namespace

std::string file_title(const stdfs::path& project, const std::string& rel) {
  std::string t = read_text(project / rel);
  if (auto fm = convention::parse_frontmatter(t)) {
    if (auto title = fm->get("title"); title && !title->empty()) return *title;
  }
  if (auto h = first_h1(t)) return *h;
  stdfs::path name = stdfs::path(rel).filename();
  if (name.empty()) return rel;
  return fs::lossy(name.stem());
}

Result<std::string> render_index(Db& db, const stdfs::path& project) {
  ProjectHead head = project_head(project);

  std::vector<KnowledgeFile> active, archived;
  {
    auto st = db.prepare(
        "SELECT rel_path, type, state, resource FROM files WHERE type IN "
        "('note','topic','person','event','deliverable') ORDER BY type, rel_path");
    if (!st) return st.take_error();
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;  // a failed row read ends the list
      // A file with a NULL state goes to the active list, since an empty optional differs from
      // "archived".
      KnowledgeFile f{st->text(0), st->text(1), std::nullopt, std::nullopt};
      if (!st->is_null(2)) f.state = st->text(2);
      if (!st->is_null(3)) f.resource = st->text(3);
      (f.state == std::optional<std::string>("archived") ? archived : active).push_back(std::move(f));
    }
  }
  std::vector<std::pair<std::string, std::string>> links;
  {
    // The LEFT JOINs keep a link whose end has no row in files. COALESCE is needed for the same
    // case: comparing a NULL state with 'archived' yields NULL, and the link would be dropped.
    auto st = db.prepare(
        "SELECT e.src_rel_path, e.dst_rel_path FROM edges e "
        "LEFT JOIN files f_src ON f_src.rel_path = e.src_rel_path "
        "LEFT JOIN files f_dst ON f_dst.rel_path = e.dst_rel_path "
        "WHERE e.kind='belongs_to' AND e.strength='strong' AND e.dst_rel_path IS NOT NULL "
        "AND COALESCE(f_src.state,'') != 'archived' AND COALESCE(f_dst.state,'') != 'archived' "
        "ORDER BY e.src_rel_path");
    if (!st) return st.take_error();
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      links.emplace_back(st->text(0), st->text(1));
    }
  }

  // The marker stands on the third line, inside the eight that managed_file looks at. Moved
  // further down, it would make the next generate_index refuse its own output.
  std::string out = "---\ntype: index\nquorvance_managed: true\n---\n\n";
  out += "# " + head.title + " — mapa wiedzy\n\n";
  if (!head.description.empty()) out += head.description + "\n\n";

  std::string counts;
  for (const auto& t : kTypes) {
    size_t n = 0;
    for (const auto& f : active) n += f.type == t.type;
    if (n == 0) continue;
    if (!counts.empty()) counts += " / ";
    counts += i18n::tr("pl", std::string("indexMap.") + t.type, {{"count", std::to_string(n)}});
  }
  if (!counts.empty()) out += counts + "\n\n";

  // This return also leaves out the link section, even if edges were found.
  if (active.empty() && archived.empty()) {
    out += "Brak obiektów wiedzy.\n";
    return out;
  }
  for (const auto& t : kTypes) {
    bool any = false;
    for (const auto& f : active) {
      if (f.type != t.type) continue;
      // The heading waits for the first matching file, so a type without active files leaves no
      // empty section.
      if (!any) out += std::string("## ") + t.heading + "\n\n";
      any = true;
      out += "- [[" + f.rel_path + "]] " + file_title(project, f.rel_path);
      // The angle brackets let a Markdown link target contain spaces.
      if (f.resource && !f.resource->empty()) out += " → [resource](<" + *f.resource + ">)";
      if (f.state && *f.state != "organized") out += " (" + *f.state + ")";
      out += "\n";
    }
    if (any) out += "\n";
  }
  if (!links.empty()) {
    out += "## Graf\n\n";
    for (const auto& [src, dst] : links) out += "- [[" + src + "]] → należy do → [[" + dst + "]]\n";
    out += "\n";
  }
  if (!archived.empty()) {
    out += "## Zarchiwizowane\n\n";
    for (const auto& f : archived) out += "- [[" + f.rel_path + "]] " + file_title(project, f.rel_path) + "\n";
    out += "\n";
  }
  return out;
}

Result<std::string> generate_index(Db& db, const stdfs::path& project) {
  const stdfs::path target = project / "index.md";
  auto text = render_index(db, project);
  if (!text) return text.take_error();
  struct stat st{};
  // lstat looks at the entry itself, so a dangling symbolic link counts as present. Its content
  // cannot be read, so it is refused rather than replaced.
  if (::lstat(target.c_str(), &st) == 0 && !managed_file(target))
    return err("index_md_not_managed: " + fs::lossy(target));
  QVX_TRY(fs::write_atomic(target, *text));
  return fs::lossy(target);
}

}  // namespace qvx::qvx_index
