/*
 * Decides where teams and collections live in the knowledge tree and reads and writes the small
 * JSON files that describe them. Portal names pass through `safe_folder_name` and `child_folder`
 * before they become paths. A collection is recognised by the id in its `.config`, not by its
 * folder name, so `write_collection_config` must run on a new folder before
 * `resolve_collection_dir` can find it again. `write_sync_state` stores the server's change mark,
 * and `needs_sync` compares it on the next pass.
 */
#include "sync/knowledge_tree.h"

#include "util/fs.h"
#include "util/json.h"

namespace qvx::sync {
namespace {

namespace stdfs = std::filesystem;

Status write_tree_json(const stdfs::path& file, const json& object) {
  // `json` keeps its keys in byte order, and `pretty` ends at the brace.
  return fs::write_in_place(file, jsonx::pretty(object));
}

// A folder whose `.config` is missing, unreadable or not an object is simply no match, so one
// damaged folder does not stop the search.
bool holds_collection(const fs::DirEntry& e, uint32_t id) {
  if (!e.is_folder()) return false;
  auto text = fs::read_file(e.path / ".config");
  if (!text) return false;
  auto config = jsonx::parse(*text);
  if (!config || !config->is_object()) return false;
  auto it = config->find("id");
  if (it == config->end()) return false;
  if (it->is_number_unsigned()) return it->get<uint64_t>() == id;
  // A negative integer never matches; a float or a string of digits is no id.
  return false;
}

}  // namespace

// Examples: "a/b" becomes "a_b", ".." becomes "_.." and an empty name becomes "_". Two names can
// give the same result, which `resolve_collection_dir` settles with a number.
std::string safe_folder_name(std::string_view name) {
  if (name.empty()) return "_";
  if (name == "." || name == "..") return "_" + std::string(name);
  std::string out(name);
  for (char& c : out) {
    // Through a signed char, the bytes of non-ASCII letters would be negative, fall below 0x20 and
    // be replaced.
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) c = '_';
  }
  return out;
}

// After joining, the path is taken apart again to prove that it lies exactly one level below
// `parent`. `parent` must not end in a slash, because `parent_path()` returns it without one and
// the comparison would fail.
Result<stdfs::path> child_folder(const stdfs::path& parent, std::string_view name) {
  const std::string safe = safe_folder_name(name);
  const stdfs::path child = parent / safe;
  const stdfs::path leaf = child.filename();
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.native() != safe || child.parent_path() != parent)
    return err("unsafe folder name '" + std::string(name) + "'");
  return child;
}

Result<stdfs::path> team_dir(const stdfs::path& knowledge_dir, const TeamWithCollections& team) {
  return child_folder(knowledge_dir, team.name);
}

Status write_team_config(const stdfs::path& team_dir, const TeamWithCollections& team,
                         std::string_view dashboard_url) {
  json j = json::object();
  j["dashboardUrl"] = std::string(dashboard_url);
  j["id"] = team.id;
  j["name"] = team.name;
  j["slug"] = team.slug;
  return write_tree_json(team_dir / ".config", j);
}

Result<stdfs::path> resolve_collection_dir(const stdfs::path& team_dir, const CollectionInfo& collection) {
  // The id is searched first, so a collection renamed on the portal keeps its folder.
  for (const auto& e : fs::list_dir(team_dir))
    if (holds_collection(e, collection.id)) return e.path;

  auto by_name = child_folder(team_dir, collection.name);
  if (!by_name) return by_name.take_error();
  // Taken means anything at all: a folder, a file or a link that resolves.
  if (!fs::exists(*by_name)) return by_name;
  for (int n = 2; n <= 99; ++n) {
    // The name is made safe before the number is added: an empty name gives "_-2" and not "-2". If
    // "Notes" is taken, "Notes-2" to "Notes-99" are tried in turn, and the first free one is
    // returned without being created.
    auto numbered = child_folder(team_dir, safe_folder_name(collection.name) + "-" + std::to_string(n));
    if (!numbered) return numbered.take_error();
    if (!fs::exists(*numbered)) return numbered;
  }
  return err("Could not find available folder name for '" + collection.name + "'");
}

Status write_collection_config(const stdfs::path& collection_dir, const CollectionInfo& collection) {
  json j = json::object();
  j["callbackId"] = collection.callback_id;
  j["id"] = collection.id;
  j["name"] = collection.name;
  j["status"] = collection.status;
  return write_tree_json(collection_dir / ".config", j);
}

Status write_sync_state(const stdfs::path& collection_dir, const SyncStateFile& state) {
  json j = json::object();
  j["cardsCount"] = state.cards_count;
  j["lastSync"] = state.last_sync;
  // A missing mark is stored as null, which `needs_sync` does not accept as a string, so it leads
  // to a new download.
  j["serverLastModified"] = state.server_last_modified ? json(*state.server_last_modified) : json(nullptr);
  j["sourcesCount"] = state.sources_count;
  return write_tree_json(collection_dir / ".sync-state.json", j);
}

// In doubt the answer is true: a missing mark or an unreadable state file costs a download, not a
// missed change. Marks are compared for equality only, so an older one also counts as a change.
bool needs_sync(const stdfs::path& collection_dir, const CollectionInfo& collection) {
  if (!collection.last_modified || collection.last_modified->empty()) return true;
  auto text = fs::read_file(collection_dir / ".sync-state.json");
  if (!text) return true;
  auto state = jsonx::parse(*text);
  if (!state || !state->is_object()) return true;
  auto it = state->find("serverLastModified");
  if (it == state->end() || !it->is_string()) return true;
  const auto& stored = it->get_ref<const std::string&>();
  return stored.empty() || stored != *collection.last_modified;
}

}  // namespace qvx::sync
