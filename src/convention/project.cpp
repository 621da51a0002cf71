/*
 * Turns the front matter of a folder's `_project.md` into a ProjectRecord: read_project loads,
 * checks and parses the file, then project_record picks out the keys by name.
 */
#include "convention/project.h"

#include "util/fs.h"
#include "util/text.h"

namespace qvx::convention {

std::filesystem::path project_md(const std::filesystem::path& dir) { return dir / "_project.md"; }

ProjectRecord project_record(const Frontmatter& fm) {
  // Aggregate initialisation: the order must follow the fields of ProjectRecord.
  return ProjectRecord{fm.get("status"), fm.get("sharing"), fm.get("team_id"), fm.get("cloud_id"), fm.get("curation")};
}

std::optional<ProjectRecord> read_project(const std::filesystem::path& dir) {
  auto content = fs::read_file(project_md(dir));
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  auto fm = parse_frontmatter(*content);
  if (!fm) return std::nullopt;
  return project_record(*fm);
}

}  // namespace qvx::convention
