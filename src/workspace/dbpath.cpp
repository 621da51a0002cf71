/*
 * Computes database locations afresh on each call from the environment and the project's path,
 * keeping no state.
 */
#include "workspace/dbpath.h"

#include <cstdlib>

#include "platform/folders.h"
#include "util/fs.h"
#include "util/hash.h"

namespace qvx::dbpath {

namespace stdfs = std::filesystem;

stdfs::path db_root() {
  // An empty QVX_DB_ROOT counts as unset.
  if (const char* env = std::getenv("QVX_DB_ROOT"); env && *env) return stdfs::path(env);
  stdfs::path config = platform::Folders::from_environment().config;
  if (!config.empty()) return config / "db";
  // A relative path, so it follows the process's working directory.
  return ".quorvance-db";
}

stdfs::path project_db_dir(const stdfs::path& project) {
  std::string key = hash::blake3_hex(fs::canonical(project).native()).substr(0, 16);
  return db_root() / key;
}

}  // namespace qvx::dbpath
