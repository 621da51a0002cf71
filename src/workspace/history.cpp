#include "workspace/history.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>

#include "config.h"
#include "convention/convention.h"
#include "event_names.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::history {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kManifestName = "entries.json";

int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The text after the last "." of the name; "bin" for a name without one.
std::string ext_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "bin";
  return std::string(name.substr(dot + 1));
}

std::string file_name_of(const stdfs::path& p) { return fs::lossy(p.filename()); }

std::optional<std::string> author_of(std::string_view name, std::string_view content) {
  if (!name.ends_with(".md") || !text::is_valid_utf8(content)) return std::nullopt;
  auto fm = convention::parse_frontmatter(content);
  if (!fm) return std::nullopt;
  auto a = fm->get("author");
  if (!a || a->empty()) return std::nullopt;
  return a;
}

bool is_u64(const ordered_json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

std::optional<HistoryEntry> entry_from(const ordered_json& o) {
  if (!o.is_object()) return std::nullopt;
  auto text_of = [&](const char* k) -> const ordered_json* {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? &*it : nullptr;
  };
  auto num_of = [&](const char* k) -> const ordered_json* {
    auto it = o.find(k);
    return it != o.end() && is_u64(*it) ? &*it : nullptr;
  };
  const auto *id = text_of("id"), *source = text_of("source"), *hash = text_of("hash");
  const auto *ts = num_of("ts"), *size = num_of("size");
  if (!id || !source || !hash || !ts || !size) return std::nullopt;
  HistoryEntry e;
  e.id = id->get<std::string>();
  e.ts = ts->get<uint64_t>();
  e.source = source->get<std::string>();
  e.size = size->get<uint64_t>();
  e.hash = hash->get<std::string>();
  if (auto it = o.find("author"); it != o.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    e.author = it->get<std::string>();
  }
  return e;
}

std::string manifest_text(const Manifest& m) {
  ordered_json j = ordered_json::object();
  j["resource"] = m.resource;
  ordered_json list = jsonx::array_of(m.entries);
  j["entries"] = std::move(list);
  return jsonx::pretty(j);
}

}  // namespace

std::string fnv1a_hex(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  static const char* digits = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<size_t>(i)] = digits[h & 0xf];
    h >>= 4;
  }
  return out;
}

std::string rel_of(const stdfs::path& root, const stdfs::path& path) {
  // Component by component, ignoring "." and empty components (a trailing
  // separator), so "/ws/" and "/ws" give the same keys.
  auto parts = [](const stdfs::path& p) {
    std::vector<stdfs::path> out;
    for (const auto& c : p)
      if (!c.empty() && c != ".") out.push_back(c);
    return out;
  };
  auto rc = parts(root), pc = parts(path);
  bool under = pc.size() >= rc.size();
  for (size_t i = 0; under && i < rc.size(); ++i) under = rc[i] == pc[i];
  std::string out;
  if (under) {
    for (size_t i = rc.size(); i < pc.size(); ++i) {
      if (!out.empty()) out += '/';
      out += pc[i].native();
    }
  } else {
    out = path.native();
  }
  out = text::repair_utf8(out);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

stdfs::path history_dir(const stdfs::path& root, std::string_view rel) {
  return root / ".quorvance" / "history" / fnv1a_hex(rel);
}

bool valid_id(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id.find("..") == std::string_view::npos;
}

ordered_json to_json(const HistoryEntry& e) {
  ordered_json j = ordered_json::object();
  j["id"] = e.id;
  j["ts"] = e.ts;
  j["source"] = e.source;
  j["author"] = jsonx::or_null(e.author);
  j["size"] = e.size;
  j["hash"] = e.hash;
  return j;
}

Manifest load_manifest(const stdfs::path& dir, std::string_view rel) {
  Manifest fresh{std::string(rel), {}};
  auto bytes = fs::read_file(dir / kManifestName);
  if (!bytes) return fresh;
  auto parsed = jsonx::parse_ordered(*bytes);
  if (!parsed || !parsed->is_object()) return fresh;
  auto res = parsed->find("resource");
  auto list = parsed->find("entries");
  if (res == parsed->end() || !res->is_string() || res->get<std::string>() != rel) return fresh;
  if (list == parsed->end() || !list->is_array()) return fresh;
  Manifest m{std::string(rel), {}};
  for (const auto& item : *list) {
    auto e = entry_from(item);
    if (!e) return fresh;
    m.entries.push_back(std::move(*e));
  }
  return m;
}

Status append_entry(const stdfs::path& dir, Manifest& manifest, std::string_view name, std::string_view content,
                    std::string_view hash, std::string_view source, int64_t now_unix) {
  uint64_t ts = unsigned_secs(now_unix);
  std::string stem = std::to_string(ts) + "-" + std::string(hash.substr(0, 8));
  std::string ext = ext_of(name);

  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return err(errno_text(ec));

  // Two versions stored within one second can share seconds and hash
  // prefix (A, B, A again); a suffix keeps every id, and so every version
  // file, distinct. Ids named by the manifest count as taken even when
  // their file is missing, so a later prune cannot hit a reused name.
  std::set<std::string> taken;
  for (const auto& e : manifest.entries) taken.insert(e.id);
  std::string id;
  for (int n = 0;; ++n) {
    if (n > 10000) return err("could not choose a version id");
    id = stem;
    if (n > 0) id.append("-").append(std::to_string(n));
    id.append(".").append(ext);
    if (taken.count(id)) continue;
    // Created exclusively, so an existing version file is never overwritten,
    // and fsynced, so a manifest on disk never names an empty file.
    auto created = fs::create_new(dir / id, content);
    if (!created) return created.take_error();
    if (*created == fs::Created::created) break;
  }

  HistoryEntry entry{id, ts, std::string(source), author_of(name, content), content.size(), std::string(hash)};
  Manifest next = manifest;
  next.entries.insert(next.entries.begin(), std::move(entry));
  std::vector<HistoryEntry> pruned;
  while (next.entries.size() > kMaxVersions) {
    pruned.push_back(std::move(next.entries.back()));
    next.entries.pop_back();
  }

  stdfs::create_directories(dir, ec);
  Status w = fs::write_atomic(dir / kManifestName, manifest_text(next));
  if (!w) {
    // The manifest on disk still names the pruned versions; keep them, and
    // drop the version nothing names.
    ::unlink((dir / id).c_str());
    return w;
  }
  manifest = std::move(next);

  // A version file may be named by more than one entry (manifests written
  // before ids were made unique): delete only what no entry still names.
  std::set<std::string> kept;
  for (const auto& e : manifest.entries) kept.insert(e.id);
  for (const auto& p : pruned)
    if (valid_id(p.id) && !kept.count(p.id)) ::unlink((dir / p.id).c_str());
  return {};
}

Result<bool> snapshot(const stdfs::path& root, const stdfs::path& path, int64_t now_unix) {
  if (!fs::is_file(path)) return false;
  auto bytes = fs::read_file(path);
  if (!bytes) return bytes.take_error();
  std::string hash = fnv1a_hex(*bytes);
  std::string rel = rel_of(root, path);
  stdfs::path dir = history_dir(root, rel);
  Manifest m = load_manifest(dir, rel);
  if (!m.entries.empty() && m.entries.front().hash == hash) return false;
  const char* source = m.entries.empty() ? "created" : "edited";
  QVX_TRY(append_entry(dir, m, file_name_of(path), *bytes, hash, source, now_unix));
  return true;
}

Result<bool> snapshot(const stdfs::path& root, const stdfs::path& path) {
  return snapshot(root, path, system_now());
}

std::vector<HistoryEntry> list(const stdfs::path& root, const stdfs::path& path) {
  std::string rel = rel_of(root, path);
  return load_manifest(history_dir(root, rel), rel).entries;
}

Result<std::string> read_version(const stdfs::path& root, const stdfs::path& path, std::string_view id) {
  if (!valid_id(id)) return err("Invalid version id");
  auto bytes = fs::read_file(history_dir(root, rel_of(root, path)) / std::string(id));
  if (!bytes) return bytes.take_error();
  if (!text::is_valid_utf8(*bytes)) return err("binary_version");
  return std::move(*bytes);
}

Status restore(const stdfs::path& root, const stdfs::path& path, std::string_view id, int64_t now_unix) {
  if (!valid_id(id)) return err("Invalid version id");
  std::string rel = rel_of(root, path);
  stdfs::path dir = history_dir(root, rel);
  auto bytes = fs::read_file(dir / std::string(id));
  if (!bytes) return bytes.take_error();

  // The current text goes to the history before it is replaced; when it
  // cannot be stored, the file is left as it is.
  auto saved = snapshot(root, path, now_unix);
  if (!saved) return saved.take_error();

  // A link keeps pointing where it did: write its target, not over it.
  auto target = fs::write_target(root, path);
  if (!target) return target.take_error();
  QVX_TRY(fs::write_atomic(*target, *bytes));

  std::string hash = fnv1a_hex(*bytes);
  Manifest m = load_manifest(dir, rel);
  if (!m.entries.empty() && m.entries.front().hash == hash) return {};
  return append_entry(dir, m, file_name_of(path), *bytes, hash, "restored", now_unix);
}

// --- Commands ---------------------------------------------------------------

namespace {

// Only the workspace root is accepted (not the knowledge sync folder), and
// through confined(), so a link inside the workspace cannot lead a read or
// a restore outside it.
Result<stdfs::path> workspace_for(AppState& app, const stdfs::path& path) {
  stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  if (root.empty() || !fs::confined(root, path)) return err("outside_workspace");
  return root;
}

}  // namespace

Result<ordered_json> file_history(AppState& app, const CommandArgs& args) {
  stdfs::path path = args.text("path");
  auto root = workspace_for(app, path);
  if (!root) return root.take_error();
  std::vector<HistoryEntry> entries;
  {
    std::lock_guard<std::mutex> lock(app.state<history::HistoryLock>().mu);
    entries = list(*root, path);
  }
  ordered_json out = jsonx::array_of(entries);
  return out;
}

Result<ordered_json> cmd_read_version(AppState& app, const CommandArgs& args) {
  stdfs::path path = args.text("path");
  auto root = workspace_for(app, path);
  if (!root) return root.take_error();
  auto content = read_version(*root, path, args.text("id"));
  if (!content) return content.take_error();
  return ordered_json(std::move(*content));
}

Result<ordered_json> restore_version(AppState& app, const CommandArgs& args) {
  std::string path_text = args.text("path");
  stdfs::path path = path_text;
  auto root = workspace_for(app, path);
  if (!root) return root.take_error();
  {
    std::lock_guard<std::mutex> lock(app.state<history::HistoryLock>().mu);
    QVX_TRY(restore(*root, path, args.text("id"), app.clock().now_unix()));
  }
  json payload = json::object();
  payload["path"] = path_text;
  app.events().emit(event_names::kFileRestored, std::move(payload));
  return ordered_json(nullptr);
}

}  // namespace qvx::history
