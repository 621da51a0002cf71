#include "curation/state.h"

#include "convention/convention.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::curation {

bool read_project_curation(const std::filesystem::path& project) {
  auto content = fs::read_file(project / "_project.md");
  if (!content || !text::is_valid_utf8(*content)) return false;
  auto fm = convention::parse_frontmatter(*content);
  if (!fm) return false;
  auto value = fm->get("curation");
  return value && text::trim(*value) == "on";
}

}  // namespace qvx::curation
