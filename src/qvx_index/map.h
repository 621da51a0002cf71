// The project's knowledge map, index.md: a generated Markdown overview of
// the project's knowledge files by type, their strong belongs-to links and
// the archived files, rebuilt from the index database.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/sqlite.h"
#include "util/result.h"

namespace qvx::qvx_index {

// Writes index.md in the project folder and answers its path. The file is
// replaced atomically, and only when it is missing or was generated before
// ("quorvance_managed: true" among its first eight lines): a person's own
// index.md is left alone with "index_md_not_managed: {path}".
Result<std::string> generate_index(Db& db, const std::filesystem::path& project);

// The map's text, without writing anything.
Result<std::string> render_index(Db& db, const std::filesystem::path& project);

// Front matter title, else the first "# " heading of the body, else the
// file name without its extension.
std::string file_title(const std::filesystem::path& project, const std::string& rel);

}  // namespace qvx::qvx_index
