// File-system toolkit: the one atomic writer and the one recursive walker.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace qvx::fs {

namespace stdfs = std::filesystem;

// Replaces `path` with `bytes`: a unique temporary sibling
// ".{name}.{pid}-{counter}.tmp" created with O_EXCL, fsync, rename over the
// target, fsync of the folder. An existing target keeps its mode. On any
// failure the temporary file is removed and the target is untouched.
Status write_atomic(const stdfs::path& path, std::string_view bytes);

// The temporary name write_atomic would use next (exposed for tests).
std::string temp_name_for(const stdfs::path& path, uint64_t counter);

// Writes all of `bytes` to an open descriptor (retrying short writes).
Status write_all(int fd, std::string_view bytes);

Result<std::string> read_file(const stdfs::path& path);
// At most `max_bytes` from the start of the file.
Result<std::string> read_head(const stdfs::path& path, size_t max_bytes);

// The entries of one folder, in the order the system lists them; empty when
// it cannot be read.
std::vector<stdfs::path> list_dir(const stdfs::path& dir);

bool is_dir(const stdfs::path& p);   // follows symbolic links
bool is_file(const stdfs::path& p);  // follows symbolic links
bool exists(const stdfs::path& p);   // follows symbolic links

// Path as UTF-8 text, invalid bytes replaced.
std::string lossy(const stdfs::path& p);

// ---- confinement of paths that come from the pages -------------------------

// Lexical containment: no ".." anywhere, more components than the root,
// and the root's components as its first ones.
bool path_within(const stdfs::path& root, const stdfs::path& path);

// Whether two paths name the same place lexically: equal components, empty
// and "." parts ignored; never when either holds "..".
bool same_path(const stdfs::path& a, const stdfs::path& b);

// The confinement every file command applies: `path` must be within `root`
// lexically (path_within), and the canonical form of its deepest existing
// ancestor must lie within (or be) the canonical root, so a symbolic link
// inside the workspace cannot lead a read, write or delete outside it.
bool confined(const stdfs::path& root, const stdfs::path& path);

// Symbolic links and "."/".." resolved; the path unchanged when that fails.
stdfs::path canonical(const stdfs::path& p);

struct WalkEntry {
  stdfs::path path;
  stdfs::path rel;  // relative to the walk's root
  bool is_dir = false;
  bool is_symlink = false;
  int depth = 0;  // 1 for the root's own children
  struct stat own{};  // the entry's own metadata (lstat): a link is described as the link
};

// What to do with an entry: Visit it (and descend when it is a folder),
// Skip it (and, for a folder, everything below), or Stop the walk.
enum class WalkAction { Visit, Skip, Stop };

struct WalkOptions {
  bool follow_symlinks = true;
  int max_depth = -1;  // -1: unlimited
  bool sorted = false;  // entries of each folder by name (byte order)
};

// Walks `root` depth-first, calling `fn` for every entry below it. Symbolic
// links to folders are followed (unless disabled) but never into a folder
// already on the visited set (device + inode), so link cycles end. Entries
// that cannot be read are skipped.
void walk(const stdfs::path& root, const WalkOptions& opts,
          const std::function<WalkAction(const WalkEntry&)>& fn);

}  // namespace qvx::fs
