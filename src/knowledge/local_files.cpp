#include "knowledge/local_files.h"

#include <string>
#include <string_view>

#include "config.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::knowledge {

namespace {

namespace stdfs = std::filesystem;

bool is_dot(const std::string& name) { return !name.empty() && name.front() == '.'; }

bool is_markdown_name(const std::string& name) {
  return name.size() > 2 && name.ends_with(".md") && !is_dot(name);
}

// The text member `callbackId` of the collection's `.config`, else "".
std::string callback_id(const stdfs::path& collection_dir) {
  auto text = fs::read_file(collection_dir / ".config");
  if (!text) return "";
  auto config = jsonx::parse(*text);
  if (!config || !config->is_object()) return "";
  auto it = config->find("callbackId");
  return it != config->end() && it->is_string() ? it->get<std::string>() : "";
}

// The text after "# " on the file's first line that starts so, trimmed;
// else the file name without its ".md" endings ("x.md.md" is "x").
std::string card_name(const stdfs::path& file, std::string name) {
  if (auto text = fs::read_file(file)) {
    for (std::string_view line : text::lines(*text)) {
      if (!line.starts_with("# ")) continue;
      const std::string_view title = text::trim(line.substr(2));
      // A bare "# " names nothing; the file name is more use in the panel.
      if (!title.empty()) return text::repair_utf8(title);
      break;
    }
  }
  while (name.ends_with(".md")) name.resize(name.size() - 3);
  return text::repair_utf8(name);
}

ordered_json file_record(const std::string& name, const stdfs::path& path, const char* type) {
  ordered_json f;
  f["name"] = name;
  f["path"] = fs::lossy(path);
  f["type"] = type;
  return f;
}

Result<ordered_json> collection_files(const stdfs::path& dir) {
  auto listed = fs::read_dir(dir);
  if (!listed) return listed.take_error();
  ordered_json files = ordered_json::array();
  bool has_sources = false;
  for (const auto& entry : *listed) {
    const std::string name = entry.name();
    if (name == "sources") has_sources = true;
    if (!is_markdown_name(name) || name == "_index.md" || !entry.is_file()) continue;
    files.push_back(file_record(card_name(entry.path, name), entry.path, "card"));
  }
  if (!has_sources) return files;
  auto sources = fs::read_dir(dir / "sources");
  if (!sources) return sources.take_error();
  for (const auto& entry : *sources) {
    const std::string name = entry.name();
    if (!is_markdown_name(name) || !entry.is_file()) continue;
    files.push_back(file_record(text::repair_utf8(name), entry.path, "source"));
  }
  return files;
}

}  // namespace

Result<ordered_json> local_file_tree(const stdfs::path& root) {
  ordered_json teams = ordered_json::array();
  std::error_code ec;
  if (root.empty() || !stdfs::exists(root, ec)) return teams;
  auto listed = fs::read_dir(root);
  if (!listed) return listed.take_error();
  for (const auto& team_entry : *listed) {
    if (is_dot(team_entry.name()) || !team_entry.is_folder()) continue;
    auto team_listed = fs::read_dir(team_entry.path);
    if (!team_listed) return team_listed.take_error();
    ordered_json collections = ordered_json::array();
    for (const auto& entry : *team_listed) {
      if (is_dot(entry.name()) || !entry.is_folder()) continue;
      auto files = collection_files(entry.path);
      if (!files) return files.take_error();
      if (files->empty()) continue;
      ordered_json c;
      c["callbackId"] = callback_id(entry.path);
      c["files"] = std::move(*files);
      c["name"] = fs::lossy(entry.path.filename());
      c["path"] = fs::lossy(entry.path);
      collections.push_back(std::move(c));
    }
    if (collections.empty()) continue;
    ordered_json t;
    t["collections"] = std::move(collections);
    t["team"] = fs::lossy(team_entry.path.filename());
    teams.push_back(std::move(t));
  }
  return teams;
}

Result<ordered_json> cmd_list_local_files(AppState& app, const CommandArgs&) {
  return local_file_tree(AppConfig::load(app.folders()).sync_dir);
}

}  // namespace qvx::knowledge
