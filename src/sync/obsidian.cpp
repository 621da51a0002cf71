#include "sync/obsidian.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "config.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::sync {

namespace stdfs = std::filesystem;

namespace {

// Any kind of entry, a dangling link included: what is there is not ours
// to replace.
bool has_entry(const stdfs::path& dir, const char* name) {
  struct stat st{};
  return ::lstat((dir / name).c_str(), &st) == 0;
}

// The number of named steps below `root` ("." and empty steps ignored);
// `path` is already known to lie within it.
size_t depth_below(const stdfs::path& root, const stdfs::path& path) {
  size_t n = 0;
  for (const auto& part : path.lexically_relative(root))
    if (!part.empty() && part != ".") ++n;
  return n;
}

Status create_vault_settings(const stdfs::path& folder) {
  const stdfs::path settings = folder / ".obsidian";
  std::error_code ec;
  stdfs::create_directories(settings, ec);
  if (ec) return err(errno_text(ec));
  QVX_TRY(fs::write_atomic(settings / "app.json", "{}"));
  QVX_TRY(fs::write_atomic(settings / "appearance.json", "{}"));
  return {};
}

}  // namespace

std::optional<stdfs::path> obsidian_vault_list(const platform::Folders& folders) {
  std::vector<stdfs::path> candidates;
  // Folders::config is $XDG_CONFIG_HOME/app.quorvance.desktop; Obsidian
  // keeps its own folder beside ours.
  if (!folders.config.empty()) candidates.push_back(folders.config.parent_path() / "obsidian" / "obsidian.json");
  if (!folders.home.empty())
    candidates.push_back(folders.home / ".var" / "app" / "md.obsidian.Obsidian" / "config" / "obsidian" /
                         "obsidian.json");
  for (const auto& p : candidates)
    if (fs::is_file(p)) return p;
  return std::nullopt;
}

std::string obsidian_open_link(std::string_view path) { return "obsidian://open?path=" + text::percent_encode(path); }

Result<ordered_json> cmd_list_synced_collections(AppState& app, const CommandArgs&) {
  const stdfs::path knowledge = AppConfig::load(app.folders()).knowledge_dir();
  ordered_json out = ordered_json::array();
  if (!fs::exists(knowledge)) return out;
  auto teams = fs::read_dir(knowledge);
  if (!teams) return teams.take_error();
  for (const auto& team : *teams) {
    if (!team.is_folder()) continue;
    auto collections = fs::read_dir(team.path);
    if (!collections) return collections.take_error();
    for (const auto& collection : *collections) {
      if (!collection.is_folder() || !has_entry(collection.path, ".sync-state.json")) continue;
      ordered_json record;  // keys in sorted order
      record["hasObsidianVault"] = has_entry(collection.path, ".obsidian");
      record["name"] = fs::lossy(collection.path.filename());
      record["path"] = fs::lossy(collection.path);
      record["team"] = fs::lossy(team.path.filename());
      out.push_back(std::move(record));
    }
  }
  return out;
}

Result<ordered_json> cmd_open_collection_in_obsidian(AppState& app, const CommandArgs& args) {
  const stdfs::path knowledge = AppConfig::load(app.folders()).knowledge_dir();
  const std::string given = args.text("collectionPath");
  const stdfs::path folder = given;
  // Lexically inside, and no symbolic link on the way that leads out: the
  // command creates files there and hands the folder to another program.
  if (!knowledge.is_absolute() || !fs::path_within(knowledge, folder) || !fs::confined(knowledge, folder))
    return err("Path outside knowledge directory");
  if (!fs::exists(folder)) return err("Collection folder not found — sync first");
  // Only a collection folder (team/collection) becomes a vault: a team
  // folder or a card's sub-folder would mix collections or split one.
  if (depth_below(knowledge, folder) != 2 || !fs::is_dir(folder)) return err("Not a collection folder");

  if (!has_entry(folder, ".obsidian")) {
    QVX_TRY(create_vault_settings(folder));
    log::line("obsidian", "Created .obsidian vault in " + given);
  }
  (void)scheduler::register_obsidian_vault(app.folders(), given);
  const std::string link = obsidian_open_link(given);
  log::line("obsidian", "Opening URI: " + link);
  // The link is handed over; whether Obsidian takes it is its own affair.
  if (auto opener = app.desktop().opener) (void)opener->open_url(link);
  return ordered_json(nullptr);
}

}  // namespace qvx::sync

namespace qvx::sync::scheduler {

namespace {

uint64_t system_random_bits() {
  uint64_t v = 0;
  ssize_t n;
  do n = ::getrandom(&v, sizeof v, 0);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof v)) return v;
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}

std::string vault_id(uint64_t bits) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

int64_t unix_ms_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

VaultRegistration register_obsidian_vault(const platform::Folders& folders, const std::string& collection_path,
                                          const RandomBits& random) {
  auto list = obsidian_vault_list(folders);
  if (!list) {
    log::line("sync", "Obsidian config not found, skipping vault registration");
    return VaultRegistration::no_vault_list;
  }
  auto text = fs::read_file(*list);
  if (!text) return VaultRegistration::unreadable;
  auto parsed = jsonx::parse(*text);
  if (!parsed || !parsed->is_object()) return VaultRegistration::unreadable;
  json doc = std::move(*parsed);  // `json` keeps object keys sorted
  auto vaults = doc.find("vaults");
  if (vaults == doc.end() || !vaults->is_object()) return VaultRegistration::unreadable;

  for (const auto& [id, entry] : vaults->items()) {
    if (!entry.is_object()) continue;
    auto path = entry.find("path");
    if (path != entry.end() && path->is_string() && path->get_ref<const std::string&>() == collection_path) {
      log::line("sync", "Vault already registered in Obsidian");
      return VaultRegistration::already_registered;
    }
  }

  // Ids are random so that two programs adding vaults at once, or a clock
  // that repeats, never hand out one that is in use.
  const RandomBits& draw = random ? random : RandomBits(system_random_bits);
  std::string id = vault_id(draw());
  for (int tries = 1; vaults->contains(id); ++tries) {
    if (tries == 64) {
      log::line("sync", "Could not register vault '" + collection_path + "' in Obsidian: no free vault id");
      return VaultRegistration::write_failed;
    }
    id = vault_id(draw());
  }
  (*vaults)[id] = json{{"path", collection_path}, {"ts", unix_ms_now()}};

  // A list kept behind a symbolic link (a dotfiles folder) is written where
  // the link points, so the link stays.
  const stdfs::path target = fs::canonical(*list);
  if (auto written = fs::write_atomic(target, jsonx::pretty(doc)); !written) {
    log::line("sync", "Could not register vault '" + collection_path + "' in Obsidian: " + written.error());
    return VaultRegistration::write_failed;
  }
  log::line("sync", "Registered vault '" + collection_path + "' in Obsidian");
  return VaultRegistration::registered;
}

}  // namespace qvx::sync::scheduler
