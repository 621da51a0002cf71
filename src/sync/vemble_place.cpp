#include "sync/vemble_place.h"

#include <blake3.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <vector>

#include "util/fs.h"

namespace qvx::sync::vemble {

namespace stdfs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return S_ISLNK(st.st_mode) ? "symbolic link in the way" : "not a folder";
  }
  return errno_text(e);
}

// Everything left to read from `fd`, whose metadata is `st`.
Result<std::string> read_all(const Fd& fd, const struct stat& st) {
  std::string bytes;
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

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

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
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& name = parts[i];
    walked += (walked.empty() ? "" : "/") + name;
    int next = ::openat(dir.get(), name.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT && create) {
      // Another writer may create it first; the open below decides.
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        const int e = errno;
        return err(walked + ": " + errno_text(e));
      }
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

Found found_at(const Place& place) {
  struct stat st {};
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
  for (unsigned char c : digest) found.hash += {hex[c >> 4], hex[c & 15]};
  return found;
}

Status rename_at(const Place& place, const std::string& from, const Place& target, const std::string& to) {
  if (::renameat(place.dir.get(), from.c_str(), target.dir.get(), to.c_str()) != 0) return err(errno_text(errno));
  return {};
}

Result<bool> rename_new(const Place& place, const std::string& from, const Place& target, const std::string& to) {
  if (::renameat2(place.dir.get(), from.c_str(), target.dir.get(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return err(errno_text(errno));
  // A file system that cannot promise it: look first, then rename.
  struct stat st {};
  if (::fstatat(target.dir.get(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  QVX_TRY(rename_at(place, from, target, to));
  return true;
}

void remove_at(const Place& place, const std::string& entry) { ::unlinkat(place.dir.get(), entry.c_str(), 0); }

Result<std::string> read_for_upload(const stdfs::path& project, const std::string& rel_path) {
  Fd fd(::open((project / rel_path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return err(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return err("not a regular file");
  // Where the descriptor really leads, whatever links the path went through
  // (a folder swapped for a link since the walk included).
  char real[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  const ssize_t n = ::readlink(self.c_str(), real, sizeof real);
  if (n < 0 || static_cast<size_t>(n) >= sizeof real) return err(errno_text(n < 0 ? errno : ENAMETOOLONG));
  if (!fs::path_within(fs::canonical(project), stdfs::path(std::string(real, static_cast<size_t>(n)))))
    return err("link outside the project");
  return read_all(fd, st);
}

}  // namespace qvx::sync::vemble
