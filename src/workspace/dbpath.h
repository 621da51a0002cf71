// Where a project's databases live: one folder per project folder, outside
// the workspace, named by a hash of the folder's canonical path. The
// knowledge index and the team-synchronisation base are kept in it.
#pragma once

#include <filesystem>

namespace qvx::dbpath {

// QVX_DB_ROOT when set, else db/ in the application's configuration
// folder, else ".quorvance-db".
std::filesystem::path db_root();

// db_root() / the first 16 hexadecimal digits of BLAKE3 of the project
// folder's canonical path (the path as given when it cannot be resolved).
// Never fails and touches nothing. Because the key follows the canonical
// path, compute it while the folder is still in place.
std::filesystem::path project_db_dir(const std::filesystem::path& project);

}  // namespace qvx::dbpath
