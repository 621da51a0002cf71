#include "workspace/scaffold.h"

#include <sys/stat.h>

#include "config.h"
#include "workspace/projects.h"
#include "util/fs.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace qvx::scaffold {

namespace stdfs = std::filesystem;
using namespace templates;

namespace {

// Whether any entry of that name exists, without following a final
// symbolic link: a dangling link is an entry, and nothing is written
// through it.
bool entry_exists(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The last named component ("/a/b/" and "/a/b/." give "b"); nothing for a
// root, an empty path or one that ends in "..".
std::optional<std::string> last_component(const stdfs::path& p) {
  std::optional<std::string> last;
  for (const auto& c : p) {
    if (c.empty() || c == ".") continue;
    if (c == ".." || c.has_root_directory()) {
      last.reset();
      continue;
    }
    last = fs::lossy(c);
  }
  return last;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Every write below `fence` first checks that the target cannot lead out of
// it through a symbolic link.
Status confine(const stdfs::path& fence, const stdfs::path& target) {
  if (!fs::confined(fence, target)) return err("outside_workspace");
  return {};
}

Status make_dirs(const stdfs::path& fence, const stdfs::path& dir) {
  if (fs::is_dir(dir)) return {};
  QVX_TRY(confine(fence, dir));
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return err(errno_text(ec));
  return {};
}

// write_if_absent below `fence`.
Status place(const stdfs::path& fence, const stdfs::path& path, std::string_view content,
             std::vector<std::string>& written) {
  if (entry_exists(path)) return {};
  QVX_TRY(confine(fence, path));
  return write_if_absent(path, content, written);
}

// Replaces a file the program owns (or the user's STATUS.md after appending
// to it) in one rename, never by truncating it in place.
Status rewrite(const stdfs::path& fence, const stdfs::path& path, std::string_view content) {
  QVX_TRY(confine(fence, path));
  auto target = fs::write_target(fence, path);  // a linked file stays a link
  if (!target) return target.take_error();
  return fs::write_atomic(*target, content);
}

std::string workspace_text(std::string_view tpl, std::string_view name) {
  return replace_all(std::string(tpl), "{{WORKSPACE}}", name);
}

bool names_tool(const std::vector<std::string>& tools, std::string_view tool) {
  for (const auto& t : tools)
    if (ascii_iequals(t, tool)) return true;
  return false;
}

const stdfs::path kMethodSkillPath = stdfs::path(".claude") / "skills" / "quorvance-method" / "SKILL.md";
const stdfs::path kKnowledgeSkillPath = stdfs::path(".claude") / "skills" / "quorvance-knowledge" / "SKILL.md";
const char* const kContentFolders[] = {"deliverables", "sources", "notes", "inbox"};

}  // namespace

// In any letter case: on a case-insensitive file system "Decisions" is the
// decisions folder.
bool reserved_project_name(std::string_view name) { return projects::reserved_name(name); }

namespace {

// A name that differs from an existing top-level folder only in letter case
// would be a second project on a case-sensitive file system and the same
// folder on a case-insensitive one (a removable drive, a teammate's disk the
// project is shared to, where the two could never both exist); both are
// refused. The exact name is fine.
Status check_case_clash(const stdfs::path& root, const std::string& name) {
  const std::string lower = text::to_lower(name);
  std::optional<std::string> clash;
  for (const auto& e : fs::list_dir(root)) {
    std::string entry = fs::lossy(e.path.filename());
    if (entry == name) return {};
    if (!clash && text::to_lower(entry) == lower && e.is_folder()) clash = entry;
  }
  if (clash) return err("folder_exists: " + *clash);
  return {};
}

// The template of a managed file by its name and place, or nothing.
const std::string_view* template_for(const stdfs::path& file) {
  const stdfs::path name = file.filename();
  if (name == "CLAUDE.md") return &kClaudeMd;
  if (name == "AGENTS.md") return &kAgentsMd;
  if (name != "SKILL.md") return nullptr;
  const stdfs::path skill = file.parent_path();
  const stdfs::path skills = skill.parent_path();
  if (skills.filename() != "skills" || skills.parent_path().filename() != ".claude") return nullptr;
  if (skill.filename() == "quorvance-method") return &kMethodSkill;
  if (skill.filename() == "quorvance-knowledge") return &kKnowledgeSkill;
  return nullptr;
}

// "+"? digits, within 32 bits.
std::optional<uint32_t> parse_version(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

ordered_json text_list(const std::vector<std::string>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

}  // namespace

std::string fill(std::string_view tpl, std::string_view name) {
  return replace_all(replace_all(std::string(tpl), "{{WORKSPACE}}", name), "{{PROJECT}}", name);
}

std::optional<std::string> sanitize_name(std::string_view name) {
  std::u32string kept;
  for (char32_t cp : text::decode(name))
    if (text::is_alnum(cp) || cp == U' ' || cp == U'-' || cp == U'_') kept.push_back(cp);
  std::string out(text::trim(text::encode(kept)));
  if (out.empty()) return std::nullopt;
  return out;
}

Status write_if_absent(const stdfs::path& path, std::string_view content, std::vector<std::string>& written) {
  if (entry_exists(path)) return {};
  if (path.has_parent_path()) {
    std::error_code ec;
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) return err(errno_text(ec));
  }
  auto created = fs::create_new(path, content);
  if (!created) return created.take_error();
  if (*created == fs::Created::created) written.push_back(fs::lossy(path));
  return {};
}

Result<std::vector<std::string>> scaffold_workspace(const stdfs::path& root, const std::vector<std::string>& tools) {
  const std::string name = last_component(root).value_or("Workspace");
  QVX_TRY(make_dirs(root, root / "scratchpad"));
  QVX_TRY(make_dirs(root, root / "decisions"));
  std::vector<std::string> written;
  QVX_TRY(place(root, root / "context.md", workspace_text(kContextMd, name), written));
  QVX_TRY(place(root, root / "journal.md", workspace_text(kJournalMd, name), written));
  if (names_tool(tools, "claude")) {
    QVX_TRY(place(root, root / "CLAUDE.md", workspace_text(kClaudeMd, name), written));
    QVX_TRY(place(root, root / kMethodSkillPath, kMethodSkill, written));
  }
  if (names_tool(tools, "codex")) QVX_TRY(place(root, root / "AGENTS.md", workspace_text(kAgentsMd, name), written));
  return written;
}

Result<std::string> scaffold_project(const stdfs::path& root, std::string_view requested) {
  auto cleaned = sanitize_name(requested);
  if (!cleaned) return err("Pusta nazwa projektu");
  const std::string& name = *cleaned;
  if (reserved_project_name(name)) return err("bad_project_name");
  QVX_TRY(check_case_clash(root, name));
  const stdfs::path dir = root / name;
  // An existing entry of that name must be a folder inside the workspace,
  // not a link that leads out of it.
  QVX_TRY(confine(root, dir));
  QVX_TRY(make_dirs(root, dir));

  std::vector<std::string> written;
  QVX_TRY(place(dir, dir / "_project.md", fill(kProjectMd, name), written));
  QVX_TRY(place(dir, dir / "TASKS.md", fill(kTasksMd, name), written));
  QVX_TRY(place(dir, dir / "STATUS.md", fill(kStatusMd, name), written));
  for (const char* sub : kContentFolders) QVX_TRY(make_dirs(dir, dir / sub));
  QVX_TRY(place(dir, dir / "CLAUDE.md", fill(kClaudeMd, name), written));
  QVX_TRY(place(dir, dir / "AGENTS.md", fill(kAgentsMd, name), written));
  QVX_TRY(place(dir, dir / kMethodSkillPath, kMethodSkill, written));
  QVX_TRY(ensure_knowledge_assets(dir));
  return fs::lossy(dir);
}

Result<std::vector<std::string>> fix_project(const stdfs::path& project) {
  const std::string name = last_component(project).value_or("Project");
  for (const char* sub : kContentFolders) QVX_TRY(make_dirs(project, project / sub));
  QVX_TRY(make_dirs(project, project / kMethodSkillPath.parent_path()));

  std::vector<std::string> added;
  const std::pair<const char*, std::string_view> files[] = {
      {"_project.md", kProjectMd}, {"TASKS.md", kTasksMd}, {"STATUS.md", kStatusMd},
      {"CLAUDE.md", kClaudeMd},    {"AGENTS.md", kAgentsMd},
  };
  std::vector<std::string> written;
  for (const auto& [file, tpl] : files) {
    size_t before = written.size();
    QVX_TRY(place(project, project / file, fill(tpl, name), written));
    if (written.size() > before) added.push_back(file);
  }
  size_t before = written.size();
  QVX_TRY(place(project, project / kMethodSkillPath, kMethodSkill, written));
  if (written.size() > before) added.push_back("SKILL.md");
  QVX_TRY(ensure_knowledge_assets(project));

  // The same keyword groups as the health check, over the whole text.
  const stdfs::path status = project / "STATUS.md";
  std::optional<std::string> text;
  if (fs::is_file(status))
    if (auto r = fs::read_file(status); r && text::is_valid_utf8(*r)) text = std::move(*r);
  if (text) {
    const std::string lower = text::to_lower(*text);
    auto has = [&](std::initializer_list<const char*> words) {
      for (const char* w : words)
        if (lower.find(w) != std::string::npos) return true;
      return false;
    };
    std::string out = *text;
    if (!has({"chang", "zmieni"})) out += "\n## What changed\n";
    if (!has({"attention", "need", "uwag"})) out += "\n## Needs attention\n";
    if (!has({"next", "step", "krok"})) out += "\n## Next steps\n";
    if (out.size() != text->size()) {
      QVX_TRY(rewrite(project, status, out));
      added.push_back("STATUS.md (sections)");
    }
  }
  return added;
}

Managed managed_state(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (lines.size() < 8 && pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    lines.push_back(text::trim(line));  // also drops the "\r" of a CRLF line
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  bool marked = false;
  for (auto l : lines)
    if (l == "quorvance_managed: true") marked = true;
  if (!marked) return Managed::No;
  constexpr std::string_view kVersion = "quorvance_version:";
  for (auto l : lines) {
    if (l.substr(0, kVersion.size()) != kVersion) continue;
    auto v = parse_version(text::trim(l.substr(kVersion.size())));
    return v && *v >= kTemplateVersion ? Managed::Current : Managed::Outdated;
  }
  return Managed::Outdated;
}

Result<std::vector<std::string>> update_agent_configs(const stdfs::path& root) {
  std::vector<std::string> rewritten;
  if (!fs::is_dir(root)) return rewritten;
  std::optional<std::string> failure;
  fs::walk(root, fs::WalkOptions{}, [&](const fs::WalkEntry& e) {
    if (e.is_dir) {
      const stdfs::path n = e.path.filename();
      return n == "node_modules" || n == "_archive" || n == ".git" ? fs::WalkAction::Skip : fs::WalkAction::Visit;
    }
    const std::string_view* tpl = template_for(e.path);
    // Only regular files are read: a pipe of that name would block the walk.
    if (!tpl || !fs::is_file(e.path)) return fs::WalkAction::Visit;
    auto text = fs::read_file(e.path);
    if (!text || !text::is_valid_utf8(*text) || managed_state(*text) != Managed::Outdated)
      return fs::WalkAction::Visit;
    const std::string holder = last_component(e.path.parent_path()).value_or("Workspace");
    // A linked file has its target refreshed, and only inside the workspace.
    auto target = fs::write_target(root, e.path);
    if (!target || !fs::confined(root, e.path)) return fs::WalkAction::Visit;
    if (auto w = fs::write_atomic(*target, fill(*tpl, holder)); !w) {
      failure = w.error();
      return fs::WalkAction::Stop;
    }
    rewritten.push_back(fs::lossy(e.path));
    return fs::WalkAction::Visit;
  });
  if (failure) return err(*failure);
  return rewritten;
}

Status ensure_knowledge_assets(const stdfs::path& project) {
  std::vector<std::string> written;
  QVX_TRY(place(project, project / kKnowledgeSkillPath, kKnowledgeSkill, written));

  const stdfs::path settings = project / ".claude" / "settings.json";
  if (!entry_exists(settings)) return place(project, settings, kSettingsJson, written);
  if (!fs::is_file(settings)) return {};
  auto text = fs::read_file(settings);
  if (!text) return {};
  // Only the earlier default is upgraded, in any layout; a user's own
  // permissions, invalid JSON and the current default stay as they are.
  auto current = jsonx::parse(*text);
  auto previous = jsonx::parse(kPreviousSettingsJson);
  if (!current || !previous || !jsonx::strict_equal(*current, *previous)) return {};
  return rewrite(project, settings, kSettingsJson);
}

Result<ordered_json> cmd_scaffold_workspace(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  std::vector<std::string> tools =
      args.has("tools") ? args.list_text("tools") : std::vector<std::string>{"claude", "codex"};
  auto written = scaffold_workspace(*root, tools);
  if (!written) return written.take_error();
  return text_list(*written);
}

Result<ordered_json> cmd_scaffold_project(AppState& app, const CommandArgs& args) {
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  auto dir = scaffold_project(*root, args.text("name"));
  if (!dir) return dir.take_error();
  return ordered_json(*dir);
}

Result<ordered_json> cmd_fix_project(AppState& app, const CommandArgs& args) {
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  const stdfs::path dir = project_dir(stdfs::path(args.text("path")));
  if (root.empty()) return err("outside_workspace");
  // The workspace folder itself is not a project: repairing it would turn
  // the top of the workspace into one.
  std::error_code ec;
  if ((dir.lexically_normal() / "").native() == (root.lexically_normal() / "").native() ||
      stdfs::equivalent(dir, root, ec))
    return err("not_a_project");
  if (!fs::confined(root, dir)) return err("outside_workspace");
  auto rel = project_name(root, dir);
  if (!rel) return rel.take_error();
  for (const auto& part : stdfs::path(*rel))
    if (projects::reserved_name(fs::lossy(part))) return err("not_a_project");
  if (!fs::is_dir(dir)) return err(entry_exists(dir) ? "not_a_folder" : "project_folder_missing");
  auto added = fix_project(dir);
  if (!added) return added.take_error();
  return text_list(*added);
}

Result<ordered_json> cmd_update_agent_configs(AppState& app, const CommandArgs&) {
  auto rewritten = update_agent_configs(AppConfig::load(app.folders()).workspace_root);
  if (!rewritten) return rewritten.take_error();
  return text_list(*rewritten);
}

}  // namespace qvx::scaffold
