#include "qvx_index/edges.h"

#include <algorithm>
#include <set>

#include "convention/links.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::qvx_index {

namespace stdfs = std::filesystem;

namespace {

// `p` relative to `project`, '/'-separated, when it lies inside it.
std::optional<std::string> rel_inside(const stdfs::path& project, const stdfs::path& p) {
  auto pi = p.begin();
  for (auto it = project.begin(); it != project.end(); ++it, ++pi) {
    if (it->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *it) return std::nullopt;
  }
  stdfs::path rest;
  for (; pi != p.end(); ++pi) {
    if (*pi == "..") return std::nullopt;
    if (!pi->empty() && *pi != ".") rest /= *pi;
  }
  if (rest.empty()) return std::nullopt;
  std::string s = fs::lossy(rest);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::optional<std::string> resolve(const stdfs::path& project, convention::LinkResolver& links, const std::string& target) {
  auto found = links.resolve(target);
  if (!found) return std::nullopt;
  return rel_inside(project, *found);
}

std::optional<std::string> single(Db& db, const char* sql, const std::string& arg) {
  auto st = db.prepare(sql);
  if (!st) return std::nullopt;
  st->bind(1, arg);
  auto row = st->step();
  if (!row || !*row || st->is_null(0)) return std::nullopt;
  return st->text(0);
}

void describe_other(Db& db, Edge& e, const std::string& path, const std::string& fallback) {
  e.label = single(db, "SELECT IFNULL(type,'')||' '||rel_path FROM files WHERE rel_path=?1", path).value_or(fallback);
  e.type = single(db, "SELECT type FROM files WHERE rel_path=?1", path);
  e.resource = single(db, "SELECT resource FROM files WHERE rel_path=?1", path);
}

}  // namespace

std::vector<std::string> body_link_targets(std::string_view text) {
  std::string_view body = text::frontmatter_body(text);
  std::vector<std::string> out;
  std::set<std::string> seen;
  size_t i = 0;
  while ((i = body.find("[[", i)) != std::string_view::npos) {
    size_t close = body.find("]]", i + 2);
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    std::string_view inner = body.substr(i + 2, close - i - 2);
    inner = inner.substr(0, inner.find('|'));
    std::string target(text::trim(inner));
    if (!target.empty() && seen.insert(target).second) out.push_back(std::move(target));
    i = close + 2;
  }
  return out;
}

std::vector<EdgeRow> link_edges(const stdfs::path& project, std::string_view text,
                                const std::optional<convention::Frontmatter>& fm, convention::LinkResolver& resolver) {
  std::vector<EdgeRow> rows;
  auto add = [&](const char* kind, std::string target, const char* strength) {
    auto dst = resolve(project, resolver, target);
    rows.push_back({kind, std::move(dst), std::move(target), strength});
  };
  if (fm) {
    if (auto it = fm->scalars.find("belongs_to"); it != fm->scalars.end())
      add("belongs_to", convention::strip_wikilink(it->second), "strong");
    std::vector<std::string> related;
    if (auto it = fm->lists.find("related_to"); it != fm->lists.end() && !it->second.empty()) related = it->second;
    else if (auto s = fm->scalars.find("related_to"); s != fm->scalars.end()) related = {s->second};
    for (const auto& item : related) add("related_to", convention::strip_wikilink(item), "strong");
  }
  for (auto& target : body_link_targets(text)) add("related_to", std::move(target), "weak");
  return rows;
}

Status write_edges(Db& db, const std::string& rel, const std::vector<EdgeRow>& rows) {
  {
    auto del = db.cached("DELETE FROM edges WHERE src_rel_path=?1");
    if (!del) return del.take_error();
    (*del)->bind(1, rel);
    QVX_TRY((*del)->run());
  }
  auto ins = db.cached("INSERT INTO edges(src_rel_path,kind,dst_rel_path,raw_target,strength) VALUES(?1,?2,?3,?4,?5)");
  if (!ins) return ins.take_error();
  for (const auto& r : rows) {
    Stmt& st = **ins;
    st.reset();
    st.bind(1, rel).bind(2, std::string(r.kind));
    if (r.dst) st.bind(3, *r.dst);
    else st.bind(3, nullptr);
    st.bind(4, r.target).bind(5, std::string(r.strength));
    QVX_TRY(st.run());
  }
  return {};
}

Status build_edges(Db& db, const stdfs::path& project, const std::string& rel, std::string_view text,
                   const std::optional<convention::Frontmatter>& fm, convention::LinkResolver* resolver) {
  std::optional<convention::LinkResolver> own;
  if (!resolver) resolver = &own.emplace(project);
  return write_edges(db, rel, link_edges(project, text, fm, *resolver));
}

Status resolve_dangling_edges(Db& db, const stdfs::path& project, const std::optional<std::string>& added) {
  std::set<std::string> names;  // lower-cased whole name and stem of the added file
  if (added) {
    const stdfs::path p(*added);
    names = {text::to_lower(fs::lossy(p.filename())), text::to_lower(fs::lossy(p.stem()))};
  }
  struct Dangling {
    int64_t rowid;
    std::string target;
  };
  std::vector<Dangling> tried;
  {
    auto st = db.prepare("SELECT rowid, raw_target FROM edges WHERE dst_rel_path IS NULL");
    if (!st) return st.take_error();
    QVX_TRY(st->each([&] {
      std::string target = st->text(1);
      if (added) {
        std::string_view t = text::trim(target);
        const size_t slash = t.rfind('/');
        if (slash != std::string_view::npos) t.remove_prefix(slash + 1);
        if (!names.count(text::to_lower(t))) return;
      }
      tried.push_back({st->int64(0), std::move(target)});
    }));
  }
  if (tried.empty()) return {};
  convention::LinkResolver links(project);  // listed now, the new file included
  auto upd = db.cached("UPDATE edges SET dst_rel_path=?2 WHERE rowid=?1");
  if (!upd) return upd.take_error();
  for (const auto& d : tried) {
    auto dst = resolve(project, links, d.target);
    if (!dst) continue;
    Stmt& st = **upd;
    st.reset();
    st.bind(1, d.rowid).bind(2, *dst);
    QVX_TRY(st.run());
  }
  return {};
}

Result<std::vector<Edge>> neighbors(Db& db, const std::string& rel) {
  std::vector<Edge> out;
  {
    auto st = db.prepare("SELECT kind,dst_rel_path,raw_target FROM edges WHERE src_rel_path=?1");
    if (!st) return st.take_error();
    st->bind(1, rel);
    QVX_TRY(st->each([&] {
      Edge e;
      e.kind = st->text(0);
      e.direction = "out";
      e.raw_target = st->text(2);
      if (!st->is_null(1)) e.rel_path = st->text(1);
      out.push_back(std::move(e));
    }));
  }
  size_t outgoing = out.size();
  {
    auto st = db.prepare("SELECT kind,src_rel_path FROM edges WHERE dst_rel_path=?1");
    if (!st) return st.take_error();
    st->bind(1, rel);
    QVX_TRY(st->each([&] {
      Edge e;
      e.kind = st->text(0);
      e.direction = "in";
      e.raw_target = st->text(1);
      e.rel_path = e.raw_target;
      out.push_back(std::move(e));
    }));
  }
  // Lookups after both reads, so no statement is open while they run.
  for (size_t i = 0; i < out.size(); ++i) {
    Edge& e = out[i];
    if (i < outgoing && !e.rel_path) {
      e.label = e.raw_target;
      continue;
    }
    describe_other(db, e, *e.rel_path, i < outgoing ? e.raw_target : *e.rel_path);
  }
  return out;
}

}  // namespace qvx::qvx_index
