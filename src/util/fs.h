// File-system toolkit: the one atomic writer, the one exclusive creator, the
// one folder listing and the one recursive walker.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace qvx::fs {

namespace stdfs = std::filesystem;

struct WriteOptions {
  // The mode of a file that does not exist yet, set exactly (the umask does
  // not narrow it). Unset: 0666 narrowed by the umask.
  std::optional<mode_t> mode;
  // An existing target keeps its mode. Off for files that must end with
  // `mode` whatever they had before (a private file is never left readable).
  bool keep_mode = true;
  // Refuse (ELOOP's text) when the target is a symbolic link, instead of
  // replacing the link with a file.
  bool no_follow = false;
  // Create the missing folders above the target first; a folder that cannot
  // be made fails the write with the system's text.
  bool make_parents = false;
};

// Owner-only files (tokens, keys): 0600, whatever the file had before.
inline constexpr WriteOptions kPrivate{0600, false, false, false};
// A file whose folder may not exist yet.
inline constexpr WriteOptions kMakeParents{std::nullopt, true, false, true};

// Replaces `path` with `bytes`: a unique temporary sibling
// ".{name}.{pid}-{counter}.tmp" created with O_EXCL (already with its final
// mode, so the text is never readable by more people than the file will
// be), fsync, rename over the target, fsync of the folder. On any failure
// the temporary file is removed and the target is untouched. A write that
// succeeds also removes, now and then, what writes killed half-way left in
// the folder: temporaries of that form whose process no longer exists.
Status write_atomic(const stdfs::path& path, std::string_view bytes, const WriteOptions& opts = {});

// Writes `bytes` to `path` directly: created (0666 narrowed by the umask)
// or truncated, then written, no temporary file and no fsync. For files a
// single writer rewrites often and whose readers tolerate a half-written
// state (the knowledge tree); everything else goes through write_atomic.
Status write_in_place(const stdfs::path& path, std::string_view bytes);

// What create_new found.
enum class Created { created, exists };

// Creates `path` with `bytes` unless an entry of that name exists (even a
// dangling link): the text goes to a temporary sibling, is fsynced, and
// then takes the name with a rename that never replaces (a hard link where
// the file system has no such rename), so the file appears whole or not at
// all and an entry created meanwhile is never touched. Where neither is
// available the target itself is opened with O_EXCL. `exists` is an
// answer, not an error: the caller decides what a taken name means.
Result<Created> create_new(const stdfs::path& path, std::string_view bytes);

// The temporary name write_atomic and create_new would use (exposed for
// tests): ".{name}.{pid}-{counter}{suffix}". Only the ".tmp" form is swept
// as a leftover of an ended writer.
std::string temp_name_for(const stdfs::path& path, uint64_t counter, std::string_view suffix = ".tmp");

// A temporary name beside `path` in that form with `suffix` (a tool that
// chooses its format by the ending keeps it), with a counter this process
// never gives out twice.
stdfs::path temp_sibling(const stdfs::path& path, std::string_view suffix);

// The next number of that counter, for a temporary whose name keeps a form
// of its own (a transfer's staged copy, which its sweep recognises).
uint64_t next_temp_number();

// A temporary sibling created with O_EXCL, empty, open for writing, with
// `mode` narrowed by the umask; a name taken meanwhile is passed over for
// the next one. The error is the system's text, or "no free temporary name".
struct TempFile {
  stdfs::path path;
  int fd = -1;
};
Result<TempFile> create_temp_sibling(const stdfs::path& path, std::string_view suffix, mode_t mode);

// Writes all of `bytes` to an open descriptor (retrying short writes).
Status write_all(int fd, std::string_view bytes);

// A new private folder (mode 0700) in the system's temporary folder, named
// `prefix` followed by six unpredictable characters. The error is the
// system's text; the caller removes the folder when done.
Result<stdfs::path> make_temp_dir(std::string_view prefix);

Result<std::string> read_file(const stdfs::path& path);
// At most `max_bytes` from the start of the file.
Result<std::string> read_head(const stdfs::path& path, size_t max_bytes);
// The bytes from `offset` to the end; empty when the file is not longer.
// Only that part is read, however large the file.
Result<std::string> read_from(const stdfs::path& path, uint64_t offset);

// The type an entry has of its own: a symbolic link is `symlink` whatever
// it points to.
enum class EntryType { file, folder, symlink, other };

struct DirEntry {
  stdfs::path path;  // the folder joined with the entry's name
  EntryType type = EntryType::other;

  std::string name() const { return path.filename().native(); }
  // Following a symbolic link (one stat, only for links): a link to a
  // folder is a folder, a dangling link neither.
  bool is_file() const;
  bool is_folder() const;
};

// The entries of one folder ("." and ".." left out), in the order the
// system lists them. The error text when the folder cannot be opened; a
// read that fails midway ends the list.
Result<std::vector<DirEntry>> read_dir(const stdfs::path& dir);
// The same, with no entries when the folder cannot be opened.
std::vector<DirEntry> list_dir(const stdfs::path& dir);

bool is_dir(const stdfs::path& p);   // follows symbolic links
bool is_file(const stdfs::path& p);  // follows symbolic links
bool exists(const stdfs::path& p);   // follows symbolic links
// The last modification, through links; nothing when the entry cannot be read.
std::optional<std::chrono::system_clock::time_point> modified_at(const stdfs::path& p);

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

// Where a write of `path` must land for a symbolic link there to stay a
// link (write_atomic renames over what it is given): `path` itself when it
// is no link or does not exist, else the end of its chain of links, in
// canonical form, when that is confined to `root`. A link leading outside
// `root`, or a chain that does not end, answers "outside_workspace".
Result<stdfs::path> write_target(const stdfs::path& root, const stdfs::path& path);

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
  // false: for walks that need names and kinds only. `own` stays empty, and
  // an entry the folder listing types as neither a folder nor a link is
  // taken as it says, without a call for its metadata.
  bool metadata = true;
  // Told of what the walk leaves out on its own, for a caller that must not
  // take a missing entry for a deleted one: an entry whose metadata cannot
  // be read, a folder (the root too, with an empty `rel`) that cannot be
  // listed whole, `why` the system's error text; and a folder `fn` visited
  // but the walk does not enter because it was walked already, `why`
  // "folder already walked".
  std::function<void(const stdfs::path& rel, const std::string& why)> on_unwalked;
};

// Walks `root` depth-first, calling `fn` for every entry below it. Symbolic
// links to folders are followed (unless disabled) but never into a folder
// already on the visited set (device + inode), so link cycles end. Entries
// that cannot be read are skipped (and told to `on_unwalked`).
void walk(const stdfs::path& root, const WalkOptions& opts,
          const std::function<WalkAction(const WalkEntry&)>& fn);

}  // namespace qvx::fs
