/*
 * Builds the slash-command list from four sources in a fixed order: built-ins, command files under
 * the home folder, skills there, then command files of the given folder. One set of taken names
 * runs through all of them, so the earlier source wins a clash and a user file cannot replace a
 * built-in. Descriptions come from a small frontmatter parser; command files without that field
 * fall back to their body text, skills to an empty string. Sorting happens last, so source order
 * decides only who keeps a name.
 */
#include "agent/slash.h"

#include <algorithm>

#include "app_state.h"
#include "command_args.h"
#include "config.h"
#include "i18n.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/text.h"

namespace qvx::agent {

namespace stdfs = std::filesystem;

namespace {

constexpr size_t kMaxDescriptionChars = 140;
// Command files are short; a huge one must not be read whole for one line.
constexpr size_t kMaxCommandFileBytes = 256 * 1024;

const char* const kBuiltins[][2] = {
    {"/clear", "slash.clear"},   {"/compact", "slash.compact"}, {"/resume", "slash.resume"},
    {"/model", "slash.model"},   {"/config", "slash.config"},   {"/context", "slash.context"},
    {"/cost", "slash.cost"},     {"/agents", "slash.agents"},   {"/add-dir", "slash.add-dir"},
    {"/memory", "slash.memory"}, {"/init", "slash.init"},       {"/review", "slash.review"},
    {"/status", "slash.status"}, {"/help", "slash.help"},       {"/export", "slash.export"},
    {"/vim", "slash.vim"},
};

// An unreadable file yields an empty string, so its command is still listed. The size limit can
// cut a character in half, hence the repair.
std::string read_text(const stdfs::path& p) {
  auto r = fs::read_head(p, kMaxCommandFileBytes);
  return r ? text::repair_utf8(*r) : std::string();
}

std::string trim_chars(std::string s, char c) {
  size_t a = s.find_first_not_of(c);
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(c);
  return s.substr(a, b - a + 1);
}

// First non-blank line of the body that is not a heading, 140 characters.
std::string body_description(const std::string& t) {
  const std::string body(text::frontmatter_body(t));
  size_t pos = 0;
  // With "<=" an empty body still gets one pass; a last line without a newline sets pos to size +
  // 1, which ends the loop.
  while (pos <= body.size()) {
    size_t nl = body.find('\n', pos);
    if (nl == std::string::npos) nl = body.size();
    std::string line = body.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string tl(text::trim(line));
    if (tl.empty() || tl[0] == '#') continue;
    return text::truncate_chars(tl, kMaxDescriptionChars);
  }
  return {};
}

}  // namespace

ordered_json to_json(const SlashCmd& c) {
  ordered_json j = ordered_json::object();
  j["name"] = c.name;
  j["description"] = c.description;
  return j;
}

std::vector<SlashCmd> builtins(std::string_view lang) {
  std::vector<SlashCmd> out;
  for (const auto& b : kBuiltins) out.push_back({b[0], i18n::tr(lang, b[1])});
  return out;
}

// For "---\nname: x\n---" the closing marker is found at 11, leaving "\nname: x"; the blank first
// piece is passed over and "name" gives "x". The colon must directly follow the key, so "names: x"
// does not match. A key present with no value returns an empty string, not none, which also
// suppresses the body fallback.
std::optional<std::string> frontmatter_field(std::string_view t, std::string_view key) {
  if (t.substr(0, 3) != "---") return std::nullopt;
  size_t close = t.find("\n---", 3);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view fm = t.substr(3, close - 3);
  size_t pos = 0;
  while (pos <= fm.size()) {
    size_t nl = fm.find('\n', pos);
    if (nl == std::string_view::npos) nl = fm.size();
    std::string_view piece = text::trim(fm.substr(pos, nl - pos));
    pos = nl + 1;
    if (piece.size() > key.size() && piece.substr(0, key.size()) == key && piece[key.size()] == ':') {
      std::string v(text::trim(piece.substr(key.size() + 1)));
      return trim_chars(trim_chars(v, '"'), '\'');
    }
  }
  return std::nullopt;
}

void scan_commands(const stdfs::path& folder, std::vector<SlashCmd>& list, std::set<std::string>& taken) {
  for (const auto& e : fs::list_dir(folder)) {
    const stdfs::path& p = e.path;
    if (p.extension() != ".md") continue;
    std::string stem = p.stem().string();
    if (stem.empty() || !text::is_valid_utf8(stem)) continue;
    std::string name = "/" + stem;
    // Checks and reserves the name in one step, before the file is read.
    if (!taken.insert(name).second) continue;
    std::string t = read_text(p);
    auto desc = frontmatter_field(t, "description");
    list.push_back({name, desc ? *desc : body_description(t)});
  }
}

std::vector<SlashCmd> list_slash_commands(AppState& app, const std::optional<std::string>& cwd) {
  AppConfig cfg = AppConfig::load(app.folders());
  std::string lang = cfg.ui_locale.value_or("pl");
  std::vector<SlashCmd> list = builtins(lang);
  std::set<std::string> taken;
  for (const auto& c : list) taken.insert(c.name);

  const stdfs::path home = app.folders().home;
  if (!home.empty()) {
    scan_commands(home / ".claude" / "commands", list, taken);
    for (const auto& entry : fs::list_dir(home / ".claude" / "skills")) {
      stdfs::path skill = entry.path / "SKILL.md";
      std::error_code ec;
      // The error_code overload does not throw, so an entry without a SKILL.md is just skipped.
      if (!stdfs::is_regular_file(skill, ec)) continue;
      std::string t = read_text(skill);
      // The frontmatter may rename a skill, so its file has to be read before the name can be
      // tested against the taken ones.
      std::string name = "/" + frontmatter_field(t, "name").value_or(text::repair_utf8(entry.name()));
      if (!taken.insert(name).second) continue;
      list.push_back({name, frontmatter_field(t, "description").value_or("")});
    }
  }

  if (cwd && !cwd->empty()) {
    // The page names the folder: only the workspace's own folders are read.
    const stdfs::path root = cfg.workspace_root;
    // Folds "." and ".." textually before the check: "/ws/a/../b" becomes "/ws/b".
    const stdfs::path folder = stdfs::path(*cwd).lexically_normal();
    if (fs::confined(root, folder / ".claude" / "commands"))
      scan_commands(folder / ".claude" / "commands", list, taken);
  }

  // Compares bytes, so "/Zeta" sorts before "/add-dir".
  std::stable_sort(list.begin(), list.end(), [](const SlashCmd& a, const SlashCmd& b) { return a.name < b.name; });
  return list;
}

Result<ordered_json> cmd_list_slash_commands(AppState& app, const CommandArgs& args) {
  ordered_json out = jsonx::array_of(list_slash_commands(app, args.opt_text("cwd")));
  return out;
}

}  // namespace qvx::agent
