#include "config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "util/fs.h"
#include "util/http.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx {

namespace stdfs = std::filesystem;

namespace {

const char* const kKeys[] = {
    "dashboard_url",   "sync_dir",        "sync_interval_secs",  "autostart",         "enabled_collection_ids",
    "setup_complete",  "workspace_root",  "selected_team_id",    "memory_distill",    "friction_log",
    "curation_digest", "digest_interval_hours", "vemble_sync_enabled", "backend_profile", "background_analysis",
    "ulvo_notice_seen", "ulvo_notice_shown", "ui_locale"};
constexpr size_t kKeyCount = 18;
constexpr size_t kRequired = 6;

std::string type_error(const json& v, const char* expected) {
  return "invalid type: " + jsonx::describe(v) + ", expected " + expected;
}

Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return err(type_error(v, "a boolean"));
  return v.get<bool>();
}

Result<uint64_t> read_u64(const json& v) {
  if (!v.is_number_integer()) return err(type_error(v, "u64"));
  if (!v.is_number_unsigned() && v.get<int64_t>() < 0)
    return err("invalid value: " + jsonx::describe(v) + ", expected u64");
  return v.get<uint64_t>();
}

Result<int64_t> read_i64(const json& v) {
  if (!v.is_number_integer()) return err(type_error(v, "i64"));
  return jsonx::as_i64(v, INT64_MIN, INT64_MAX);
}

Result<std::string> read_text(const json& v, const char* expected = "a string") {
  if (!v.is_string()) return err(type_error(v, expected));
  return v.get<std::string>();
}

// Reads the value of key index `i` into the record.
Status read_key(AppConfig& c, size_t i, const json& v) {
  switch (i) {
    case 0: { auto r = read_text(v); if (!r) return r.take_error(); c.dashboard_url = *r; break; }
    case 1: { auto r = read_text(v, "a path string"); if (!r) return r.take_error(); c.sync_dir = *r; break; }
    case 2: { auto r = read_u64(v); if (!r) return r.take_error(); c.sync_interval_secs = *r; break; }
    case 3: { auto r = read_bool(v); if (!r) return r.take_error(); c.autostart = *r; break; }
    case 4: {
      if (!v.is_array()) return err(type_error(v, "a sequence"));
      std::vector<uint32_t> ids;
      for (const auto& e : v) {
        if (!e.is_number_integer()) return err(type_error(e, "u32"));
        auto r = jsonx::as_i64(e, 0, UINT32_MAX);
        if (!r) return err("invalid value: " + jsonx::describe(e) + ", expected u32");
        ids.push_back(static_cast<uint32_t>(*r));
      }
      c.enabled_collection_ids = std::move(ids);
      break;
    }
    case 5: { auto r = read_bool(v); if (!r) return r.take_error(); c.setup_complete = *r; break; }
    case 6: { auto r = read_text(v, "a path string"); if (!r) return r.take_error(); c.workspace_root = *r; break; }
    case 7: {
      if (v.is_null()) { c.selected_team_id.reset(); break; }
      auto r = read_i64(v); if (!r) return r.take_error(); c.selected_team_id = *r; break;
    }
    case 8: { auto r = read_bool(v); if (!r) return r.take_error(); c.memory_distill = *r; break; }
    case 9: { auto r = read_bool(v); if (!r) return r.take_error(); c.friction_log = *r; break; }
    case 10: { auto r = read_bool(v); if (!r) return r.take_error(); c.curation_digest = *r; break; }
    case 11: { auto r = read_u64(v); if (!r) return r.take_error(); c.digest_interval_hours = *r; break; }
    case 12: { auto r = read_bool(v); if (!r) return r.take_error(); c.vemble_sync_enabled = *r; break; }
    case 13: {
      if (v.is_null()) { c.backend_profile.reset(); break; }
      auto r = read_text(v); if (!r) return r.take_error(); c.backend_profile = *r; break;
    }
    case 14: c.background_analysis = config::lenient_analysis(v); break;
    case 15: { auto r = read_bool(v); if (!r) return r.take_error(); c.ulvo_notice_seen = *r; break; }
    case 16: { auto r = read_bool(v); if (!r) return r.take_error(); c.ulvo_notice_shown = *r; break; }
    case 17: {
      if (v.is_null()) { c.ui_locale.reset(); break; }
      auto r = read_text(v); if (!r) return r.take_error(); c.ui_locale = *r; break;
    }
  }
  return {};
}

bool utf8_path(const stdfs::path& p) { return text::is_valid_utf8(p.native()); }

// Signature of the last invalid file we logged, so the watcher's frequent
// loads do not repeat the same line.
std::mutex g_logged_mu;
std::string g_logged_bad;

std::string file_signature(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

enum class FileState { missing, valid, invalid };

FileState read_file_record(const platform::Folders& f, AppConfig* out, std::string* why) {
  stdfs::path path = AppConfig::config_path(f);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileState::missing;
  auto bytes = fs::read_file(path);
  if (!bytes) {
    *why = bytes.error();  // "not a regular file" for a FIFO: never waited on
    return FileState::invalid;
  }
  auto parsed = jsonx::parse(*bytes);
  if (!parsed) {
    *why = bytes->empty() ? std::string("empty or unreadable") : parsed.error();
    return FileState::invalid;
  }
  auto rec = AppConfig::from_json(*parsed, f);
  if (!rec) {
    *why = rec.error();
    return FileState::invalid;
  }
  if (out) *out = std::move(rec.value());
  return FileState::valid;
}

}  // namespace

std::string to_string(BackgroundAnalysis a) {
  switch (a) {
    case BackgroundAnalysis::ulvo: return "ulvo";
    case BackgroundAnalysis::agent: return "agent";
    case BackgroundAnalysis::off: return "off";
  }
  return "off";
}

AppConfig AppConfig::defaults(const platform::Folders& f) {
  AppConfig c;
  c.dashboard_url = config::default_portal_address();
  c.sync_dir = (f.documents ? *f.documents : stdfs::path(".")) / "quorvance";
  c.workspace_root = config::default_workspace_root(f);
  c.background_analysis = BackgroundAnalysis::ulvo;
  return c;
}

stdfs::path AppConfig::config_path(const platform::Folders& f) { return f.config / "config.json"; }

stdfs::path AppConfig::knowledge_dir() const { return workspace_root / ".quorvance" / "knowledge"; }

Result<AppConfig> AppConfig::from_json(const json& j, const platform::Folders& f) {
  AppConfig c = defaults(f);
  c.background_analysis.reset();
  if (j.is_array()) {
    if (j.size() < kRequired)
      return err("invalid length " + std::to_string(j.size()) + ", expected struct AppConfig with 18 elements");
    if (j.size() > kKeyCount)
      return err("invalid length " + std::to_string(j.size()) + ", expected struct AppConfig with 18 elements");
    for (size_t i = 0; i < j.size(); ++i) QVX_TRY(read_key(c, i, j[i]));
  } else if (j.is_object()) {
    for (size_t i = 0; i < kKeyCount; ++i) {
      auto it = j.find(kKeys[i]);
      if (it == j.end()) {
        if (i < kRequired) return err(std::string("missing field `") + kKeys[i] + "`");
        continue;
      }
      QVX_TRY(read_key(c, i, *it));
    }
  } else {
    return err(type_error(j, "struct AppConfig"));
  }
  // A null background_analysis stays null: a page that sends null has made
  // no choice, so the record is saved that way and every load derives the
  // mode from curation_digest again.
  return c;
}

Result<ordered_json> AppConfig::to_json() const {
  if (!utf8_path(sync_dir) || !utf8_path(workspace_root)) return err("path contains invalid UTF-8 characters");
  ordered_json j = ordered_json::object();
  j["dashboard_url"] = dashboard_url;
  j["sync_dir"] = sync_dir.string();
  j["sync_interval_secs"] = sync_interval_secs;
  j["autostart"] = autostart;
  j["enabled_collection_ids"] = enabled_collection_ids;
  j["setup_complete"] = setup_complete;
  j["workspace_root"] = workspace_root.string();
  j["selected_team_id"] = jsonx::or_null(selected_team_id);
  j["memory_distill"] = memory_distill;
  j["friction_log"] = friction_log;
  j["curation_digest"] = curation_digest;
  j["digest_interval_hours"] = digest_interval_hours;
  j["vemble_sync_enabled"] = vemble_sync_enabled;
  j["backend_profile"] = jsonx::or_null(backend_profile);
  j["background_analysis"] =
      background_analysis ? ordered_json(to_string(*background_analysis)) : ordered_json(nullptr);
  j["ulvo_notice_seen"] = ulvo_notice_seen;
  j["ulvo_notice_shown"] = ulvo_notice_shown;
  j["ui_locale"] = jsonx::or_null(ui_locale);
  return j;
}

AppConfig AppConfig::load(const platform::Folders& f) {
  AppConfig c = defaults(f);
  std::string why;
  switch (read_file_record(f, &c, &why)) {
    case FileState::missing:
      break;
    case FileState::invalid: {
      c = defaults(f);
      c.background_analysis = BackgroundAnalysis::off;
      std::string sig = file_signature(config_path(f));
      std::lock_guard<std::mutex> lock(g_logged_mu);
      if (sig != g_logged_bad) {
        g_logged_bad = sig;
        log::line("config", "config.json is not a valid settings record (" + why +
                                "); using defaults, the file is kept aside before the next save");
      }
      break;
    }
    case FileState::valid:
      break;
  }
  // Normalise the portal address: only the allow-listed servers are used.
  if (auto a = config::allowed_portal_address(c.dashboard_url)) {
    c.dashboard_url = *a;
  } else {
    c.dashboard_url = config::default_portal_address();
  }
  if (!c.background_analysis)
    c.background_analysis = c.curation_digest ? BackgroundAnalysis::ulvo : BackgroundAnalysis::off;
  return c;
}

Status AppConfig::save(const platform::Folders& f) const {
  stdfs::path path = config_path(f);
  auto j = to_json();
  if (!j) return j.take_error();
  // An unreadable or invalid file may hold the user's settings in a shape we
  // could not read; never destroy it silently.
  std::string why;
  if (read_file_record(f, nullptr, &why) == FileState::invalid) {
    stdfs::path aside = path;
    aside += ".bad-" + std::to_string(std::time(nullptr));
    if (::rename(path.c_str(), aside.c_str()) == 0)
      log::line("config", "kept the unreadable settings file as " + fs::lossy(aside));
  }
  return fs::write_atomic(path, jsonx::pretty(*j), fs::kMakeParents);
}

namespace config {

Status update(std::mutex& settings_lock, const platform::Folders& f, const std::function<void(AppConfig&)>& change) {
  std::lock_guard<std::mutex> lock(settings_lock);
  AppConfig c = AppConfig::load(f);
  change(c);
  return c.save(f);
}

stdfs::path default_workspace_root(const platform::Folders& f) {
  return (f.documents ? *f.documents : stdfs::path(".")) / "quorvance-vemblespace";
}

const std::vector<std::string>& portal_addresses() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> l = {
#include "portal_addresses.inc"
    };
#ifdef QVX_TEST_PORTAL
    // Test builds only: the fake portal on loopback, at the address the test
    // chooses (a random port).
    if (const char* t = std::getenv("QVX_TEST_PORTAL_URL"); t && std::string(t).starts_with("http://127.0.0.1:"))
      l.push_back(t);
#endif
    return l;
  }();
  return list;
}

const std::string& default_portal_address() { return portal_addresses().front(); }

std::optional<std::string> allowed_portal_address(const std::string& url) {
  const std::string u = http::server_base(url);
  for (const auto& a : portal_addresses())
    if (a == u) return a;
  return std::nullopt;
}

std::optional<BackgroundAnalysis> lenient_analysis(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return BackgroundAnalysis::off;
  std::string t(text::trim(v.get<std::string>()));
  if (t == "ulvo") return BackgroundAnalysis::ulvo;
  if (t == "agent") return BackgroundAnalysis::agent;
  return BackgroundAnalysis::off;
}

namespace {

Status check_not_too_broad(const stdfs::path& p, const platform::Folders& f) {
  stdfs::path c = fs::canonical(p);
  if (c == "/" || (!f.home.empty() && c == fs::canonical(f.home)))
    return err("workspace_too_broad: " + fs::lossy(p));
  return {};
}

}  // namespace

Status check_workspace_root(const stdfs::path& p, const platform::Folders& f) {
  if (!p.is_absolute()) return err("workspace_not_absolute: " + fs::lossy(p));
  if (!fs::is_dir(p)) return err("not_a_folder");
  return check_not_too_broad(p, f);
}

Status check_saved_workspace_root(const stdfs::path& p, const stdfs::path& loaded, const platform::Folders& f) {
  const bool kept = !p.empty() && (p == loaded || p == default_workspace_root(f));
  if (!kept) return check_workspace_root(p, f);
  if (fs::is_dir(p)) return check_not_too_broad(p, f);
  return {};
}

}  // namespace config
}  // namespace qvx
