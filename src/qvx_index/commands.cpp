#include "qvx_index/commands.h"
#include "qvx_index/worker.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <set>

#include "config.h"
#include "convention/walk.h"
#include "qvx_index/edges.h"
#include "qvx_index/ingest.h"
#include "qvx_index/map.h"
#include "qvx_index/database.h"
#include "util/fs.h"
#include "workspace/paths.h"

namespace qvx::qvx_index {

namespace stdfs = std::filesystem;

namespace {

json empty_status() { return json{{"indexed", 0}, {"skipped", 0}, {"files", json::array()}, {"last", 0}}; }

json empty_neighbors() {
  return json{{"belongs_to", nullptr}, {"related_to", json::array()}, {"backlinks", json::array()}};
}

int64_t count(Db& db, const char* sql) {
  auto st = db.prepare(sql);
  if (!st) return 0;
  auto row = st->step();
  return row && *row ? st->int64(0) : 0;
}

json neighbour(const Edge& e) {
  return json{{"rel_path", jsonx::or_null<json>(e.rel_path)},
              {"title", e.label},
              {"type", jsonx::or_null<json>(e.type)},
              {"raw_target", e.raw_target},
              {"resource", jsonx::or_null<json>(e.resource)}};
}

bool archived(Db& db, const std::optional<std::string>& rel) {
  return rel && file_state(db, *rel) == std::optional<std::string>("archived");
}

// `file` below `project` as '/'-separated text.
std::optional<std::string> strip_prefix(const stdfs::path& project, const stdfs::path& file) {
  auto fi = file.begin();
  for (auto it = project.begin(); it != project.end(); ++it, ++fi) {
    if (it->empty()) continue;
    if (fi == file.end() || *fi != *it) return std::nullopt;
  }
  stdfs::path rest;
  for (; fi != file.end(); ++fi) rest /= *fi;
  std::string s = fs::lossy(rest);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

Result<stdfs::path> project_arg(AppState& app, const std::string& arg) {
  AppConfig c = AppConfig::load(app.folders());
  stdfs::path project = project_dir(arg);
  const stdfs::path& root = c.workspace_root;
  if (root.empty()) return err("outside_workspace");
  if (fs::same_path(root, project) || fs::confined(root, project)) return project;
  return err("outside_workspace");
}

Result<json> status_json(Db& db) {
  json out;
  out["indexed"] = count(db, "SELECT COUNT(*) FROM files WHERE status='ok'");
  out["last"] = count(db, "SELECT IFNULL(MAX(indexed_at),0) FROM files");
  auto st = db.prepare("SELECT rel_path, status, IFNULL(skip_reason,''), chunk_count FROM files ORDER BY rel_path");
  if (!st) return st.take_error();
  json files = json::array();
  int64_t skipped = 0;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;  // a row that cannot be read ends the list
    std::string status = st->text(1);
    // A file whose last attempt failed is kept out of the index with the
    // failure as the reason: to the reader it is skipped, with why.
    if (status == "error") status = "skipped";
    skipped += status == "skipped";
    files.push_back(json{{"rel_path", st->text(0)}, {"status", status}, {"reason", st->text(2)},
                         {"chunks", st->int64(3)}});
  }
  out["files"] = std::move(files);
  out["skipped"] = skipped;
  return out;
}

Result<ordered_json> index_status(AppState& app, const CommandArgs& args) {
  auto project = project_arg(app, args.text("project"));
  if (!project) return project.take_error();
  return on_blocking_pool(app, "index_status", [p = *project]() -> Result<ordered_json> {
    stdfs::path db_path = project_index_db(p);
    struct stat st{};
    if (::stat(db_path.c_str(), &st) != 0) return ordered_json(empty_status());  // never indexed: create nothing
    auto db = open_db(db_path);
    if (!db) return db.take_error();
    auto s = status_json(**db);
    if (!s) return s.take_error();
    return ordered_json(*s);
  });
}

Result<json> compute_file_neighbors(const stdfs::path& root, const stdfs::path& file) {
  if (!fs::confined(root, file)) return err("outside_workspace");
  stdfs::path project = convention::find_project_root(file, root);
  struct stat st{};
  if (::stat((project / "_project.md").c_str(), &st) != 0) return empty_neighbors();
  // Reading neighbours must not create an index for every folder asked about.
  stdfs::path db_path = project_index_db(project);
  if (::stat(db_path.c_str(), &st) != 0) return empty_neighbors();
  auto db = open_db_reader(db_path);
  if (!db) return db.take_error();
  if (!has_table(**db, "edges") || !has_table(**db, "files")) return empty_neighbors();

  auto rel = strip_prefix(project, file);
  if (!rel) return err("prefix not found");
  auto edges = neighbors(**db, *rel);
  if (!edges) return edges.take_error();

  json out = empty_neighbors();
  for (const auto& e : *edges) {
    if (e.direction != "out" || e.kind != "belongs_to") continue;
    if (archived(**db, e.rel_path)) continue;
    out["belongs_to"] = neighbour(e);
    break;
  }
  std::set<std::string> seen;
  for (const auto& e : *edges) {
    if (e.direction != "out" || e.kind != "related_to") continue;
    if (archived(**db, e.rel_path)) continue;
    if (!seen.insert(e.rel_path.value_or(e.raw_target)).second) continue;
    out["related_to"].push_back(neighbour(e));
  }
  for (const auto& e : *edges) {
    if (e.direction != "in" || archived(**db, e.rel_path)) continue;
    out["backlinks"].push_back(neighbour(e));
  }
  return out;
}

Result<ordered_json> file_neighbors(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  return on_blocking_pool(app, "file_neighbors", [r = *root, p = stdfs::path(args.text("path"))]() -> Result<ordered_json> {
    auto n = compute_file_neighbors(r, p);
    if (!n) return n.take_error();
    return ordered_json(*n);
  });
}

Result<ordered_json> rebuild_index(AppState& app, const CommandArgs& args) {
  auto project = project_arg(app, args.text("project"));
  if (!project) return project.take_error();
  IngestJob job;
  job.kind = IngestJob::Kind::Rebuild;
  job.workspace = AppConfig::load(app.folders()).workspace_root;
  job.project = *project;
  auto& ingest = app.state<IngestSender>();
  std::lock_guard<std::mutex> lock(ingest.mu);
  if (!ingest.send || !ingest.send(std::move(job))) return err("sending on a closed channel");
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_generate_index(AppState& app, const CommandArgs& args) {
  auto project = project_arg(app, args.text("project"));
  if (!project) return project.take_error();
  return on_blocking_pool(app, "generate_index", [p = *project]() -> Result<ordered_json> {
    auto db = open_db(project_index_db(p));
    if (!db) return db.take_error();
    auto written = generate_index(**db, p);
    if (!written) return written.take_error();
    return ordered_json(*written);
  });
}

}  // namespace qvx::qvx_index
