// Generated Markdown projects for the index benchmarks: documents of Polish
// and English sentences under headings, with front matter and wikilinks to
// other documents (by bare name and by path), in sources/, notes/ and
// deliverables/.
#pragma once

#include <cstddef>
#include <filesystem>

namespace qvx::bench {

// Writes `docs` documents into `project` (created when missing) with a
// _project.md, unless a previous run left the same project there.
void generate_project(const std::filesystem::path& project, size_t docs);

}  // namespace qvx::bench
