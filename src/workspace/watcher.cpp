#include "workspace/watcher.h"

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "config.h"
#include "event_names.h"
#include "workspace/history.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::watcher {

namespace stdfs = std::filesystem;

namespace {

std::string_view last_part(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// Lower-cased text after the last "."; nothing for a name without one.
std::optional<std::string> lower_ext(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return text::to_lower(name.substr(dot + 1));
}

bool ext_in(std::string_view name, std::initializer_list<std::string_view> exts) {
  auto ext = lower_ext(name);
  if (!ext) return false;
  for (auto e : exts)
    if (*ext == e) return true;
  return false;
}

// A document: the files whose versions are worth keeping.
bool is_doc(std::string_view name) {
  return ext_in(name, {"md", "txt", "csv", "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "png", "jpg", "jpeg"});
}

// The file types the knowledge index reads.
bool is_indexable(std::string_view path) {
  return ext_in(path, {"md", "markdown", "txt", "text", "csv", "htm", "html", "pdf", "odt", "rtf", "docx", "pptx",
                       "png", "jpg", "jpeg", "tiff"});
}

std::vector<std::string_view> split(std::string_view rel) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    out.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool is_source(std::string_view rel) {
  for (auto c : split(rel))
    if (c == "sources") return true;
  return false;
}

struct ProjectFile {
  stdfs::path project;
  std::string rel;  // the file relative to the project folder
};

// The nearest folder at or above the file's folder, not above the root,
// that holds _project.md. The file itself may be gone (a Delete), so the
// search works on the path's components rather than on the disk's folders.
std::optional<ProjectFile> project_of(const stdfs::path& root, std::string_view rel) {
  auto parts = split(rel);
  for (size_t k = parts.size() - 1;; --k) {
    stdfs::path dir = root;
    for (size_t i = 0; i < k; ++i) dir /= std::string(parts[i]);
    if (fs::is_file(dir / "_project.md")) {
      std::string inner;
      for (size_t i = k; i < parts.size(); ++i) {
        if (!inner.empty()) inner += '/';
        inner += parts[i];
      }
      return ProjectFile{std::move(dir), std::move(inner)};
    }
    if (k == 0) return std::nullopt;
  }
}

uint64_t unix_seconds(const struct timespec& t) { return t.tv_sec < 0 ? 0 : static_cast<uint64_t>(t.tv_sec); }

// Adds the files below `dir`; false when `stopping` ended the walk early.
bool collect(const stdfs::path& base, const stdfs::path& dir, FileMap& map, const std::function<bool()>& stopping) {
  std::string prefix;
  if (dir != base) prefix = history::rel_of(base, dir) + "/";
  bool stopped = false;
  size_t seen = 0;
  fs::walk(dir, fs::WalkOptions{}, [&](const fs::WalkEntry& e) {
    if (stopping && (++seen & 1023) == 0 && stopping()) {
      stopped = true;
      return fs::WalkAction::Stop;
    }
    const std::string& rel = e.rel.native();
    std::string_view name = last_part(rel);
    // Hidden entries: .quorvance, .git, editors' folders and the
    // temporary files of the atomic writers.
    if (name.empty() || name.front() == '.') return fs::WalkAction::Skip;
    if (e.is_dir) {
      if (name == "_archive" || name == "node_modules") return fs::WalkAction::Skip;
      return fs::WalkAction::Visit;
    }
    // The entry's own metadata: a link to a file is recorded as the link.
    const struct stat& st = e.own;
    std::string key = prefix;
    key += rel;
    if (!text::is_valid_utf8(key)) key = text::repair_utf8(key);
    for (char& c : key)
      if (c == '\\') c = '/';
    map.insert_or_assign(std::move(key), FileStat{static_cast<uint64_t>(st.st_size), unix_seconds(st.st_mtim)});
    return fs::WalkAction::Visit;
  });
  return !stopped;
}

SourceChange change(SourceChange::Kind kind, const stdfs::path& root, const stdfs::path& project,
                    std::string file = {}) {
  SourceChange c;
  c.kind = kind;
  c.workspace = root;
  c.project = project;
  c.file = std::move(file);
  return c;
}

}  // namespace

void collect_map(const stdfs::path& base, const stdfs::path& dir, FileMap& map) { collect(base, dir, map, nullptr); }

std::optional<PassResult> run_pass(const stdfs::path& root, const FileMap& prev, int64_t now, const PassContext& ctx) {
  PassResult out;
  out.map.reserve(prev.size() + prev.size() / 8 + 16);
  if (!collect(root, root, out.map, ctx.stopping)) return std::nullopt;

  auto stop_now = [&] { return ctx.stopping && ctx.stopping(); };
  auto send = [&](SourceChange c) {
    if (ctx.send) ctx.send(std::move(c));
  };
  // Touched projects in first-touch order, so each follows its files.
  std::vector<stdfs::path> touched;
  std::set<std::string> touched_seen;
  auto touch = [&](const stdfs::path& project) {
    if (touched_seen.insert(project.native()).second) touched.push_back(project);
  };

  size_t listed = 0;
  auto note = [&](std::vector<std::string>& list, const std::string& rel) {
    if (out.changes.overflow) return;
    if (++listed > kMaxListedChanges) {
      out.changes = ChangeList{};
      out.changes.overflow = true;
      return;
    }
    list.push_back(rel);
  };

  size_t n = 0;
  for (const auto& [rel, st] : out.map) {
    if ((++n & 1023) == 0 && stop_now()) return std::nullopt;
    auto it = prev.find(rel);
    bool fresh = it == prev.end() || !(it->second == st);
    if (!fresh) {
      int64_t age = now - static_cast<int64_t>(st.mtime);
      bool recent = now < 0 || (age < 0 ? 0 : age) <= kRecentSecs;
      if (!recent) continue;
    }
    std::string_view name = last_part(rel);
    if (ctx.snapshot && is_doc(name) && name != "CLAUDE.md" && name != "AGENTS.md") {
      if (stop_now()) return std::nullopt;
      ctx.snapshot(root, root / rel);
    }
    if (!fresh) continue;
    out.changed = true;
    note(it == prev.end() ? out.changes.added : out.changes.changed, rel);
    if (is_source(rel) && is_indexable(rel)) {
      if (auto p = project_of(root, rel)) {
        send(change(SourceChange::Kind::Changed, root, p->project, p->rel));
        touch(p->project);
      }
    }
  }

  for (const auto& [rel, st] : prev) {
    if (out.map.count(rel)) continue;
    note(out.changes.removed, rel);
    if (!is_source(rel) || !is_indexable(rel)) continue;
    if (auto p = project_of(root, rel)) {
      send(change(SourceChange::Kind::Removed, root, p->project, p->rel));
      touch(p->project);
    }
  }
  for (const auto& p : touched) send(change(SourceChange::Kind::Project, root, p));

  if (out.map.size() != prev.size()) out.changed = true;
  return out;
}

std::optional<json> changes_payload(const ChangeList& changes) {
  if (changes.overflow) return std::nullopt;
  return json{{"added", changes.added}, {"changed", changes.changed}, {"removed", changes.removed}};
}

Watcher::Watcher(AppState& app, SourceSink sink) : app_(app) {
  ctx_.send = std::move(sink);
  ctx_.snapshot = [&app](const stdfs::path& root, const stdfs::path& file) {
    std::lock_guard<std::mutex> lock(app.state<history::HistoryLock>().mu);
    (void)history::snapshot(root, file, app.clock().now_unix());  // a failed snapshot waits for the next change
  };
  // sleep_ms(0) answers false once the clock has been stopped.
  ctx_.stopping = [&app] { return !app.clock().sleep_ms(0); };
}

bool Watcher::run_pass() {
  stdfs::path root = AppConfig::load(app_.folders()).workspace_root;
  // A missing workspace (unmounted disk, moved folder) skips the pass and
  // keeps the listing, so its files are not reported removed and re-added.
  if (root.empty() || !fs::is_dir(root)) return false;
  std::optional<PassResult> r;
  try {
    r = watcher::run_pass(root, prev_, app_.clock().now_unix(), ctx_);
  } catch (const std::exception& e) {
    log::line("watcher", std::string("pass failed: ") + e.what());
    return false;
  } catch (...) {
    log::line("watcher", "pass failed");
    return false;
  }
  if (!r) return false;
  if (r->changed && !first_) app_.events().emit(event_names::kFilesChanged, changes_payload(r->changes));
  prev_ = std::move(r->map);
  first_ = false;
  return true;
}

void spawn_watcher(AppState& app, SourceSink sink) {
  // The loop lives on the blocking pool, whose shutdown (after the clock
  // is stopped) waits for it, so it never outlives the application state.
  // Passes run inline in the loop and so never overlap.
  app.blocking_pool().submit([&app, sink = std::move(sink)]() mutable {
    Watcher w(app, std::move(sink));
    while (app.clock().sleep_ms(kPeriodMs)) w.run_pass();
  });
}

}  // namespace qvx::watcher
