// A project's own record: the keys of its `_project.md` front matter that
// other components bind to (its status, whether and where it is shared,
// whether its sessions are curated), read in one place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "convention/convention.h"

namespace qvx::convention {

struct ProjectRecord {
  std::optional<std::string> status;
  std::optional<std::string> sharing;
  std::optional<std::string> team_id;
  std::optional<std::string> cloud_id;
  std::optional<std::string> curation;

  // Shared with the team: `sharing: team`.
  bool shared() const { return sharing == "team"; }
  // Opted in to session curation: `curation: on`, exactly that word.
  bool curated() const { return curation == "on"; }
};

// The project file of a project folder.
std::filesystem::path project_md(const std::filesystem::path& dir);

// The record of parsed front matter (every key a scalar or none).
ProjectRecord project_record(const Frontmatter& fm);

// The record of the folder's `_project.md`; none when the file cannot be
// read, is not valid UTF-8 or has no front matter.
std::optional<ProjectRecord> read_project(const std::filesystem::path& dir);

}  // namespace qvx::convention
