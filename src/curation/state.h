// Session curation, as far as the project screen needs it today: whether a
// project has curation switched on in its description.
#pragma once

#include <filesystem>

namespace qvx::curation {

// The front matter of `project`/_project.md has the scalar `curation` whose
// trimmed value is "on". A missing file, block or key reads as off.
bool read_project_curation(const std::filesystem::path& project);

}  // namespace qvx::curation
