/*
 * Opens, examines, renames and removes project entries through open folder descriptors, so a
 * folder swapped after its opening cannot redirect a later step. open_place walks down from the
 * project folder and hands back a Place, on which found_at, the renames and remove_at then act;
 * open_write_place adds one hop through a link at the last entry. Fd owns the descriptors along
 * the way. read_for_upload works the other way round: it opens by path first and then checks where
 * the descriptor ended up.
 */
#include "sync/vemble/place.h"

#include <blake3.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <vector>

#include "sync/vemble/paths.h"
#include "util/fs.h"

namespace qvx::sync::vemble {

namespace stdfs = std::filesystem;

namespace {

// With O_NOFOLLOW a link fails to open, as ELOOP or ENOTDIR because O_DIRECTORY is set too, which
// is why both codes are tested wherever a link may be the cause.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empty parts are kept, so "/a//b" gives "", "a", "", "b" and open_place can refuse it. There is
// at least one part even for an empty path, which keeps parts.back() valid there.
std::vector<std::string> components(const std::string& rel_path) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t slash = rel_path.find('/', at);
    out.push_back(rel_path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) return out;
    at = slash + 1;
  }
}

// Why `name` in `dir` could not be opened as a folder.
std::string folder_error(int dir, const std::string& name, int e) {
  if (e == ELOOP || e == ENOTDIR) {
    // The error code alone cannot tell a link from a plain file, so a second look picks the
    // wording.
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return S_ISLNK(st.st_mode) ? "symbolic link in the way" : "not a folder";
  }
  return errno_text(e);
}

// Everything left to read from `fd`, whose metadata is `st`.
Result<std::string> read_all(const Fd& fd, const struct stat& st) {
  std::string bytes;
  // The size is only a reservation; the loop reads to the end, so a file that grew or shrank since
  // the fstat still comes back as it is read.
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return err(errno_text(errno));
    if (got == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(got));
  }
}

// Where an open descriptor really leads, whatever links led to it.
std::optional<stdfs::path> real_path_of(int fd) {
  char real[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(self.c_str(), real, sizeof real);
  // readlink cuts a long target without an error, so a completely filled buffer is treated as a
  // failure rather than as a path that may be truncated.
  if (n < 0 || static_cast<size_t>(n) >= sizeof real) return std::nullopt;
  return stdfs::path(std::string(real, static_cast<size_t>(n)));
}

// The folder a link named `name` in `dir` leads to, opened, when the team's
// walk follows it; the folder is judged where it was opened, so a link
// swapped meanwhile cannot lead elsewhere.
std::optional<Fd> follow_folder_link(int dir, const std::string& name, const stdfs::path& root) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  Fd next(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (next.get() < 0) return std::nullopt;
  const auto real = real_path_of(next.get());
  if (!real || !shared_link_target(root, *real, true)) return std::nullopt;
  return next;
}

}  // namespace

std::optional<std::string> shared_link_target(const stdfs::path& root, const stdfs::path& real, bool folder) {
  if (!fs::path_within(root, real)) return std::nullopt;
  const stdfs::path rel = real.lexically_relative(root);
  // The project folder itself comes out as "." here and is refused by the name rules below, which
  // reject a leading dot.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  const std::string text = rel.generic_string();
  if (!folder) return walk_lists_path(text) ? std::optional<std::string>(text) : std::nullopt;
  for (const auto& c : rel)
    if (!walk_lists_folder(c.native())) return std::nullopt;
  return text;
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor number means this folder only while `dir` stays open, so the path must not be
// used after the Place is gone.
stdfs::path Place::path_of(std::string_view entry) const {
  return stdfs::path("/proc/self/fd/" + std::to_string(dir.get())) / std::string(entry);
}

Result<Place> open_place(const stdfs::path& project, const std::string& rel_path, bool create, bool* missing) {
  if (missing) *missing = false;
  const std::vector<std::string> parts = components(rel_path);
  for (const auto& p : parts)
    if (p.empty() || p == "." || p == "..") return err(rel_path + ": not a project path");
  Fd dir(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return err(errno_text(errno));
  std::string walked;
  bool shared = true;  // the folders so far are ones the team shares
  std::optional<stdfs::path> root;
  // The last part is neither opened nor looked up, so a Place may name an entry that does not
  // exist. For "a/b/c.txt" the loop opens a, then b, and the Place holds b with the name "c.txt".
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& name = parts[i];
    walked += (walked.empty() ? "" : "/") + name;
    // Once false this stays false: below "node_modules", for example, real folders still open but
    // links are no longer followed.
    shared = shared && walk_lists_folder(name);
    int next = ::openat(dir.get(), name.c_str(), kFolderFlags);
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR) && shared) {
      // The link check makes system calls of its own, so the first code is put back when it
      // refuses. A stray ENOENT would otherwise send the code below into creating a folder whose
      // name is taken.
      const int e = errno;
      if (!root) root = fs::canonical(project);
      if (auto followed = follow_folder_link(dir.get(), name, *root)) next = followed->release();
      else errno = e;
    }
    if (next < 0 && errno == ENOENT && create) {
      // Another writer may create it first; the open below decides.
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        const int e = errno;
        return err(walked + ": " + errno_text(e));
      }
      // The no-follow flags apply again, so a link that appeared under the name meanwhile fails to
      // open instead of being followed.
      next = ::openat(dir.get(), name.c_str(), kFolderFlags);
    }
    if (next < 0) {
      const int e = errno;
      if (e == ENOENT && missing) *missing = true;
      return err(walked + ": " + folder_error(dir.get(), name, e));
    }
    dir = Fd(next);
  }
  return Place{std::move(dir), parts.back(), rel_path};
}

Result<Place> open_write_place(const stdfs::path& project, const std::string& rel_path, bool create) {
  auto place = open_place(project, rel_path, create);
  if (!place.ok()) return place;
  struct stat st {};
  if (::fstatat(place->dir.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
    return place;
  const stdfs::path root = fs::canonical(project);
  auto end = fs::write_target(root, place->path_of(place->name));
  if (!end.ok()) return place;
  const auto target = shared_link_target(root, *end, false);
  if (!target) return place;
  // The target is walked afresh from the project folder under the same link checks, and the Place
  // returned carries the target's rel_path, not the link's.
  return open_place(project, *target, create);
}

Found found_at(const Place& place) {
  struct stat st {};
  // Only ENOENT counts as absent; an entry that cannot be examined must not pass for a free name.
  if (::fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {errno == ENOENT ? Found::absent : Found::other, ""};
  if (!S_ISREG(st.st_mode)) return {Found::other, ""};
  // O_NONBLOCK: a file swapped for a pipe since the stat must not hang the pass.
  Fd fd(::openat(place.dir.get(), place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {Found::other, ""};
  // Streamed: the file may be far larger than anything worth holding.
  blake3_hasher h;
  blake3_hasher_init(&h);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {Found::other, ""};
    if (n == 0) break;
    blake3_hasher_update(&h, buf, static_cast<size_t>(n));
  }
  unsigned char digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, digest, sizeof digest);
  static const char* hex = "0123456789abcdef";
  Found found{Found::file, ""};
  // Each byte gives two digits, high half first, so 0xa7 becomes "a7"; the 32 bytes make the 64
  // lower-case digits is_content_hash accepts.
  for (unsigned char c : digest) found.hash += {hex[c >> 4], hex[c & 15]};
  return found;
}

// Both folders must lie on one file system; otherwise renameat fails with EXDEV and that text is
// returned.
Status rename_at(const Place& place, const std::string& from, const Place& target, const std::string& to) {
  if (::renameat(place.dir.get(), from.c_str(), target.dir.get(), to.c_str()) != 0) return err(errno_text(errno));
  return {};
}

Result<bool> rename_new(const Place& place, const std::string& from, const Place& target, const std::string& to) {
  if (::renameat2(place.dir.get(), from.c_str(), target.dir.get(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A taken name is an answer, not a failure, so callers can tell it from a rename that went
  // wrong.
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return err(errno_text(errno));
  // A file system that cannot promise it: look first, then rename.
  struct stat st {};
  if (::fstatat(target.dir.get(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  QVX_TRY(rename_at(place, from, target, to));
  return true;
}

// With no flags unlinkat removes a link itself, not its target, and leaves a folder in place.
void remove_at(const Place& place, const std::string& entry) { ::unlinkat(place.dir.get(), entry.c_str(), 0); }

Result<std::string> read_for_upload(const stdfs::path& project, const std::string& rel_path) {
  // Links are followed here and judged afterwards. The checks and the reading share one
  // descriptor, so the bytes returned come from the very file that was judged. O_NONBLOCK keeps a
  // pipe under this name from blocking the open before the type check.
  Fd fd(::open((project / rel_path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return err(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return err("not a regular file");
  // Where the descriptor really leads, whatever links the path went through
  // (a folder swapped for a link since the walk included).
  const auto real = real_path_of(fd.get());
  if (!real) return err(errno_text(errno ? errno : ENAMETOOLONG));
  if (!fs::path_within(fs::canonical(project), *real)) return err("link outside the project");
  return read_all(fd, st);
}

}  // namespace qvx::sync::vemble
