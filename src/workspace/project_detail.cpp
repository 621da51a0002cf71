/*
 * Gathers one project folder into a single JSON answer for the project_detail command. The command
 * reduces its path to a folder and checks it against the workspace root before describe reads
 * anything there. describe then runs the health check, parses the board and the status sections,
 * builds the file cards and front matter facts, and assembles the result. A missing board, status
 * file or front matter leads to empty or null values instead of an error.
 */
#include "workspace/project_detail.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config.h"
#include "convention/convention.h"
#include "convention/project.h"
#include "convention/folder.h"
#include "convention/walk.h"
#include "workspace/projects.h"
#include "workspace/folder_detail.h"
#include "i18n.h"
#include "convention/binding.h"
#include "util/fs.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace qvx::project_detail {

namespace stdfs = std::filesystem;

namespace {

// The entries of one folder in listing order, each with whether it is a
// file (following links; the listing's own type saves a stat otherwise). A
// folder that cannot be opened has none, and a failing read ends the list.
void for_each_entry(const stdfs::path& dir, const std::function<void(const stdfs::path&, bool)>& fn) {
  for (const auto& e : fs::list_dir(dir)) fn(e.path, e.is_file());
}

bool hidden(const stdfs::path& p) {
  const std::string n = p.filename().native();
  return !n.empty() && n.front() == '.';
}

// The board, or one without columns when TASKS.md cannot be read.
convention::Tasks read_board(const stdfs::path& project) {
  auto content = fs::read_file(project / "TASKS.md");
  if (!content) return {};
  return convention::parse_tasks(text::repair_utf8(*content));
}

convention::StatusSections read_sections(const stdfs::path& project) {
  auto content = fs::read_file(project / "STATUS.md");
  // Without a readable STATUS.md the sections stay at their defaults; bad bytes are repaired below
  // instead of costing the whole file.
  if (!content) return {};
  return convention::parse_status_sections(text::repair_utf8(*content));
}

std::optional<convention::Frontmatter> read_frontmatter(const stdfs::path& project) {
  auto content = fs::read_file(convention::project_md(project));
  // Unlike the board and status text, this one is not repaired: a single invalid byte drops the
  // whole front matter, and the fields taken from it turn null, false or empty.
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  return convention::parse_frontmatter(*content);
}

// Files directly in the three standard sub-folders, then in the project
// folder itself (its board, status and agent files left out).
std::vector<convention::FolderFile> project_file_cards(const stdfs::path& project) {
  std::vector<convention::FolderFile> out;
  for (const char* group : {"deliverables", "sources", "notes"}) {
    for_each_entry(project / group, [&](const stdfs::path& p, bool is_file) {
      // Only direct children count, so "notes/old/x.md" gets no card; the sub-folder's name
      // becomes the card's group.
      if (is_file && !hidden(p)) out.push_back(convention::read_card(p, group));
    });
  }
  for_each_entry(project, [&](const stdfs::path& p, bool is_file) {
    if (!is_file) return;
    const std::string n = p.filename().native();
    if (hidden(p) || n == "TASKS.md" || n == "STATUS.md" || n == "CLAUDE.md" || n == "AGENTS.md" ||
        n == "_project.md")
      return;
    out.push_back(convention::read_card(p, "root"));
  });
  return out;
}

json file_entry(const convention::FolderFile& f) {
  json e = json::object();
  e["author"] = jsonx::or_null<json>(f.author);
  e["group"] = f.group;
  e["mtime"] = f.mtime;
  e["name"] = f.name;
  e["path"] = f.path;
  e["status"] = jsonx::or_null<json>(f.status);
  e["tags"] = f.tags;
  return e;
}

// Names of the Markdown fact cards of a knowledge folder, newest first for
// date-prefixed names (descending bytes). Hidden names count too.
std::vector<std::string> fact_cards(const stdfs::path& dir) {
  std::vector<std::string> names;
  for_each_entry(dir, [&](const stdfs::path& p, bool is_file) {
    // A file named just ".md" is left out, since std::filesystem gives such a name no extension.
    if (is_file && p.extension().native() == ".md") names.push_back(fs::lossy(p.filename()));
  });
  // Descending order puts "2025-03-01-b.md" ahead of "2025-02-10-a.md".
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

json milestones(const std::optional<convention::Frontmatter>& fm) {
  json out = json::array();
  if (!fm) return out;
  auto it = fm->lists.find("milestones");
  if (it == fm->lists.end()) return out;
  for (const auto& item : it->second) {
    auto m = projects::parse_milestone(item);
    // An entry that does not start with a date is dropped without affecting the others.
    if (!m) continue;
    char date[32];
    // Pads with zeros, so year 2025, month 3, day 1 becomes "2025-03-01".
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", m->date.year, m->date.month, m->date.day);
    json e = json::object();
    e["date"] = date;
    e["label"] = m->label;
    out.push_back(std::move(e));
  }
  return out;
}

json meta(const stdfs::path& project) {
  const auto fm = read_frontmatter(project);
  // Gives none for each key when there is no front matter, so the fields below need no check of
  // their own.
  auto scalar = [&](std::string_view key) { return fm ? fm->get(key) : std::nullopt; };
  std::vector<std::string> team = fact_cards(project / "knowledge");

  json m = json::object();
  m["brief"] = jsonx::or_null<json>(scalar("description"));
  m["cloud_id"] = jsonx::or_null<json>(convention::read_project_cloud_id(project));
  // The && also keeps *fm from being dereferenced when there is no front matter; the result is
  // then false.
  m["curation"] = fm && convention::project_record(*fm).curated();
  m["deadline"] = jsonx::or_null<json>(scalar("deadline"));
  m["milestones"] = milestones(fm);
  m["moved"] = convention::read_project_moved(project);
  m["no_access"] = convention::read_project_no_access(project);
  m["owner"] = jsonx::or_null<json>(scalar("owner"));
  m["owner_user_id"] = jsonx::or_null<json>(convention::read_project_owner(project));
  m["private_facts"] = fact_cards(project / ".quorvance" / "knowledge");
  m["sharing"] = jsonx::or_null<json>(scalar("sharing"));
  m["status"] = jsonx::or_null<json>(scalar("status"));
  // The count must be taken before the next line moves the list away.
  m["team_facts"] = team.size();
  m["team_fact_files"] = std::move(team);
  m["team_id"] = jsonx::or_null<json>(convention::read_project_team_id(project));
  m["title"] = jsonx::or_null<json>(scalar("title"));
  return m;
}

// A health issue's label in the chosen language; the check's own text
// where the dictionaries have none for its code.
std::string health_label(std::string_view lang, const convention::Issue& issue) {
  constexpr std::string_view kDirPrefix = "missing_dir_", kLoosePrefix = "Luźny plik: ";
  std::string key = "health." + issue.code;
  i18n::Args args;
  if (issue.code.starts_with(kDirPrefix)) {
    // Folder codes share one dictionary entry: "missing_dir_notes" becomes the key
    // "health.missing_dir" with the name "notes".
    key = "health.missing_dir";
    args = {{"name", issue.code.substr(kDirPrefix.size())}};
  } else if (issue.code == "unexpected_file" && issue.label.starts_with(kLoosePrefix)) {
    // The file name is cut out of the label: "Luźny plik: a.pdf" gives "a.pdf". The prefix must
    // match the check's own wording, or the translated text receives no name.
    args = {{"name", issue.label.substr(kLoosePrefix.size())}};
  }
  std::string text = i18n::tr(lang, key, args);
  // Getting the key itself back is taken to mean that the dictionaries have no entry.
  return text == key ? issue.label : text;
}

}  // namespace

ordered_json describe(const stdfs::path& project, std::string_view lang) {
  convention::ProjectHealth health = convention::validate_project(project);
  // Labels are replaced in place, so this has to come before health is turned into JSON below.
  for (auto& issue : health.missing) issue.label = health_label(lang, issue);
  const convention::Tasks board = read_board(project);
  const convention::StatusSections sections = read_sections(project);

  ordered_json files = ordered_json::array();
  int64_t to_review = 0;
  for (const auto& card : project_file_cards(project)) {
    // A card without a status is not counted; only the exact text "review" is.
    if (card.status && *card.status == "review") ++to_review;
    files.push_back(ordered_json(file_entry(card)));
  }

  ordered_json orphans = ordered_json::array();
  // Uses the same parsed board that is returned as tasks, so a TASKS.md that cannot be read leaves
  // this check a board without columns.
  for (const auto& path : convention::orphan_deliverables(project, board)) {
    ordered_json o = ordered_json::object();
    o["name"] = convention::last_component(path);
    o["path"] = path;
    orphans.push_back(std::move(o));
  }

  // Built key by key, so the keys go in byte order; the records inside
  // (health, board, sections) keep their own field order.
  ordered_json out = ordered_json::object();
  out["files"] = std::move(files);
  out["filesToReview"] = to_review;
  out["health"] = convention::to_json(health);
  out["meta"] = ordered_json(meta(project));
  out["orphans"] = std::move(orphans);
  out["status_sections"] = convention::to_json(sections);
  out["tasks"] = convention::to_json(board);
  return out;
}

Result<ordered_json> project_detail(AppState& app, const CommandArgs& args) {
  const stdfs::path project = project_dir(args.text("path"));
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  if (!folder_detail::root_or_confined(root, project)) return err("outside_workspace");
  try {
    return describe(project, AppConfig::load(app.folders()).ui_locale.value_or("pl"));
  } catch (const std::exception& e) {
    // An exception thrown while gathering or building becomes the command's error text.
    return err(e.what());
  }
}

}  // namespace qvx::project_detail
