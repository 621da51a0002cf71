// The settings record and its file, config.json in the per-user
// configuration folder. Nothing caches the record: load it at each use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx {

enum class BackgroundAnalysis { ulvo, agent, off };

std::string to_string(BackgroundAnalysis a);

struct AppConfig {
  std::string dashboard_url;
  std::filesystem::path sync_dir;
  uint64_t sync_interval_secs = 300;
  bool autostart = true;
  std::vector<uint32_t> enabled_collection_ids;
  bool setup_complete = false;
  std::filesystem::path workspace_root;
  std::optional<int64_t> selected_team_id;
  bool memory_distill = true;
  bool friction_log = true;
  bool curation_digest = true;
  uint64_t digest_interval_hours = 24;
  bool vemble_sync_enabled = false;
  std::optional<std::string> backend_profile;
  std::optional<BackgroundAnalysis> background_analysis;
  bool ulvo_notice_seen = false;
  bool ulvo_notice_shown = false;
  std::optional<std::string> ui_locale;

  static AppConfig defaults(const platform::Folders& f);
  static std::filesystem::path config_path(const platform::Folders& f);
  // Never fails: a missing file gives the defaults; an unreadable or invalid
  // one the defaults with background analysis off (and one log line).
  static AppConfig load(const platform::Folders& f);
  // Replaces config.json atomically with the whole record. A file that does
  // not hold a valid record is first kept as config.json.bad-{unix seconds}.
  Status save(const platform::Folders& f) const;

  // The record in table order; fails on a path that is not valid UTF-8.
  Result<ordered_json> to_json() const;
  // Reads the object or array form; the error is the reader's message.
  // background_analysis is left unset when null; only load derives it.
  static Result<AppConfig> from_json(const json& j, const platform::Folders& f);

  std::filesystem::path knowledge_dir() const;
};

namespace config {

// Load, change, save under `settings_lock`: the application's settings
// lock (AppState::settings_lock), which every read-modify-write of the
// settings file holds, so two writers in this process never drop each
// other's change.
Status update(std::mutex& settings_lock, const platform::Folders& f, const std::function<void(AppConfig&)>& change);

std::filesystem::path default_workspace_root(const platform::Folders& f);

// The portal servers the program may talk to; the first is the default.
const std::vector<std::string>& portal_addresses();
const std::string& default_portal_address();
// The allow-listed address `url` names after removing trailing slashes, or
// nullopt when it names none.
std::optional<std::string> allowed_portal_address(const std::string& url);

std::optional<BackgroundAnalysis> lenient_analysis(const json& v);

// A workspace root the user chooses must be an absolute path (a relative
// one would be taken against whatever folder the program was started in)
// naming an existing folder that is neither "/" nor the home folder itself
// (otherwise every path on disk passes confinement).
// Errors: "workspace_not_absolute: {path}", "not_a_folder",
// "workspace_too_broad: {path}".
Status check_workspace_root(const std::filesystem::path& p, const platform::Folders& f);

// The workspace root of a whole settings record sent back to be saved. The
// same rules, except that the record may keep the root it was loaded with
// (`loaded`) or the default root while that folder does not exist: a fresh
// install has created no workspace yet, and a workspace that was removed or
// sits on an unplugged disk must not block saving every other setting.
// "/" and the home folder stay refused whatever the record held.
Status check_saved_workspace_root(const std::filesystem::path& p, const std::filesystem::path& loaded,
                                  const platform::Folders& f);

}  // namespace config
}  // namespace qvx
