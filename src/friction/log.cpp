/*
 * Reads and writes the friction log and its ledger, and works out which project a working folder
 * belongs to. make_entry builds a record, log_line turns it into text and append_entries_locked
 * writes a batch; append_llm takes the lock itself before calling it. The ledger is loaded whole,
 * changed in memory by the caller and saved whole, so the caller must hold the lock across all
 * three steps.
 */
#include "friction/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <string_view>
#include <system_error>

#include "app_state.h"
#include "convention/walk.h"
#include "agent/transcript_digest.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/text.h"

namespace qvx::friction {

namespace stdfs = std::filesystem;

namespace {

stdfs::path friction_dir(const stdfs::path& workspace) { return workspace / ".quorvance" / "friction"; }

Status make_friction_dir(const stdfs::path& workspace) {
  std::error_code ec;
  stdfs::create_directories(friction_dir(workspace), ec);
  if (ec) return err(errno_text(ec));
  return {};
}

bool known_category(std::string_view c) {
  static constexpr std::array<std::string_view, 6> kCategories = {"ux",      "other",   "access",
                                                                   "tooling", "context", "permissions"};
  for (auto k : kCategories)
    if (c == k) return true;
  return false;
}

// A ledger value: offset and updated required as unsigned integers, surface
// optional text. Anything else makes the whole ledger unreadable.
std::optional<LedgerEntry> ledger_value(const json& v) {
  if (!v.is_object()) return std::nullopt;
  const auto offset = v.find("offset");
  const auto updated = v.find("updated");
  // A parsed 12 is unsigned, while -1, 12.0 and "12" are not and are refused here.
  if (offset == v.end() || !offset->is_number_unsigned()) return std::nullopt;
  if (updated == v.end() || !updated->is_number_unsigned()) return std::nullopt;
  LedgerEntry e{offset->get<uint64_t>(), updated->get<uint64_t>(), ""};
  if (const auto s = v.find("surface"); s != v.end()) {
    if (!s->is_string()) return std::nullopt;
    e.surface = s->get<std::string>();
  }
  return e;
}

// Path components without empty and "." parts, so "a/b/" names the same
// folder as "a/b".
std::vector<stdfs::path> parts(const stdfs::path& p) {
  std::vector<stdfs::path> out;
  for (const auto& c : p)
    if (!c.empty() && c != ".") out.push_back(c);
  return out;
}

// `path` below `root`, component by component; none when it is not below
// it, is the root itself, or climbs back out with "..".
std::optional<std::vector<stdfs::path>> below(const stdfs::path& root, const stdfs::path& path) {
  const auto r = parts(root);
  const auto p = parts(path);
  // The size test comes first because std::equal would otherwise read past the end of a shorter
  // `p`. Whole components are compared, so "/ws2/a" is not below "/ws", while "/ws/a/b" gives "a",
  // "b".
  if (p.size() <= r.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
  std::vector<stdfs::path> rel(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
  for (const auto& c : rel)
    if (c == "..") return std::nullopt;
  return rel;
}

// Unlike below(), accepts the root itself and does not look for ".." in the rest.
bool within_or_same(const stdfs::path& root, const stdfs::path& path) {
  const auto r = parts(root);
  const auto p = parts(path);
  return p.size() >= r.size() && std::equal(r.begin(), r.end(), p.begin());
}

}  // namespace

stdfs::path log_path(const stdfs::path& workspace) { return friction_dir(workspace) / "log.jsonl"; }
stdfs::path ledger_path(const stdfs::path& workspace) { return friction_dir(workspace) / "ledger.json"; }

FrictionEntry make_entry(const std::string& sid, const std::string& surface, const std::optional<std::string>& project,
                         const std::string& source, std::string category, std::optional<std::string> tool,
                         std::string description, std::optional<std::string> evidence) {
  FrictionEntry e;
  e.ts = system_now_secs();
  // Derived from `ts` rather than a second clock reading, so the two cannot fall on different days
  // around midnight.
  e.date = local_date(e.ts);
  e.sid = sid;
  e.surface = surface;
  e.project = project;
  e.source = source;
  e.category = std::move(category);
  e.tool = std::move(tool);
  e.description = std::move(description);
  e.evidence = std::move(evidence);
  return e;
}

ordered_json to_json(const FrictionEntry& e) {
  // Keys keep the order in which they are assigned, so moving a line here changes the file format.
  ordered_json j = ordered_json::object();
  j["ts"] = e.ts;
  j["date"] = e.date;
  j["sid"] = e.sid;
  j["surface"] = e.surface;
  j["project"] = jsonx::or_null(e.project);
  j["source"] = e.source;
  j["category"] = e.category;
  j["tool"] = jsonx::or_null(e.tool);
  j["description"] = e.description;
  j["evidence"] = jsonx::or_null(e.evidence);
  return j;
}

// JSON escapes line breaks inside strings, so the only raw one is the one added here and an entry
// stays on one line.
std::string log_line(const FrictionEntry& e) { return jsonx::compact(to_json(e)) + "\n"; }

Status append_entries_locked(const stdfs::path& workspace, const std::vector<FrictionEntry>& entries) {
  QVX_TRY(make_friction_dir(workspace));
  std::string buf;
  for (const auto& e : entries) buf += log_line(e);
  const int fd = ::open(log_path(workspace).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return err(errno_text(errno));
  Status written = fs::write_all(fd, buf);
  // The close runs whether or not the write worked, but its error is reported only after a good
  // write; otherwise the write's own error is returned.
  if (::close(fd) != 0 && written.ok()) return err(errno_text(errno));
  return written;
}

Result<size_t> append_llm(HarvestLock& lock, const stdfs::path& workspace, const std::string& sid,
                          const std::optional<std::string>& project, const std::vector<FrictionItem>& items) {
  std::vector<FrictionEntry> entries;
  for (const auto& item : items) {
    if (text::trim(item.description).empty()) continue;
    std::string category = known_category(item.category) ? item.category : "other";
    entries.push_back(make_entry(sid, "project", project, "llm", std::move(category), std::nullopt,
                                 agent::cap_line(item.description, 500), std::nullopt));
  }
  if (entries.empty()) return size_t{0};
  // Taken only once the entries are ready, so it is held just for the append.
  // append_entries_locked takes no lock of its own and depends on this one.
  PoisonHold hold(lock);
  QVX_TRY(hold.check(kHarvestLock));
  QVX_TRY(append_entries_locked(workspace, entries));
  return entries.size();
}

Ledger load_ledger(const stdfs::path& workspace) {
  auto raw = fs::read_file(ledger_path(workspace));
  if (!raw) return {};
  // Not the strict reader: a session id written twice keeps its last value.
  const json j = json::parse(*raw, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse gives a discarded value, which is no object either and ends here.
  if (!j.is_object()) return {};
  Ledger ledger;
  for (const auto& [sid, v] : j.items()) {
    auto e = ledger_value(v);
    if (!e) return {};
    ledger[sid] = std::move(*e);
  }
  return ledger;
}

Status save_ledger(const stdfs::path& workspace, const Ledger& ledger) {
  QVX_TRY(make_friction_dir(workspace));
  ordered_json j = ordered_json::object();
  for (const auto& [sid, e] : ledger) {
    ordered_json v = ordered_json::object();
    v["offset"] = e.offset;
    v["updated"] = e.updated;
    v["surface"] = e.surface;
    j[sid] = std::move(v);
  }
  return fs::write_atomic(ledger_path(workspace), jsonx::pretty(j));
}

// With "/ws/a/b/_project.md" present, "/ws/a/b/src" under "/ws" gives "a/b"; with no such file on
// the way up it gives "a".
std::optional<std::string> project_of(const stdfs::path& workspace, const stdfs::path& cwd) {
  stdfs::path ws = fs::canonical(workspace);
  stdfs::path dir = fs::canonical(cwd);
  // Both paths fall back together: a canonical path compared with one as given could differ merely
  // through a symbolic link.
  if (!within_or_same(ws, dir)) {
    ws = workspace;
    dir = cwd;
  }
  const auto rel = below(ws, dir);
  if (!rel) return std::nullopt;
  // front() is valid because below() gives no value for the workspace itself, so `rel` has at
  // least one component.
  const std::string first = fs::lossy(rel->front());

  const stdfs::path root = convention::find_project_root(dir, ws);
  std::error_code ec;
  if (stdfs::is_regular_file(root / "_project.md", ec)) {
    // No value when the root found is the workspace itself, so a _project.md lying there does not
    // count and the first folder is returned.
    if (const auto project = below(ws, root)) {
      std::string joined;
      for (const auto& c : *project) joined += (joined.empty() ? "" : "/") + fs::lossy(c);
      return joined;
    }
  }
  return first;
}

}  // namespace qvx::friction
