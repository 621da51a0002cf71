#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "util/text.h"

namespace qvx::fs {

namespace {

std::atomic<uint64_t> g_counter{0};

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

std::string temp_name_for(const stdfs::path& path, uint64_t counter) {
  return "." + lossy(path.filename()) + "." + std::to_string(::getpid()) + "-" + std::to_string(counter) + ".tmp";
}

Status write_atomic(const stdfs::path& path, std::string_view bytes) {
  if (path.filename().empty()) return err("bad_file_path");
  stdfs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  mode_t mode = 0666;  // narrowed by the umask for new files
  bool keep_mode = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
    keep_mode = true;
  }

  stdfs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir / temp_name_for(path, g_counter.fetch_add(1));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return err(errno_text(errno));
  }
  if (fd < 0) return err("could not create a temporary file");

  auto fail = [&](std::string e) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return err(std::move(e));
  };
  if (keep_mode && ::fchmod(fd, mode) != 0) return fail(errno_text(errno));
  if (auto w = write_all(fd, bytes); !w) return fail(w.error());
  if (::fsync(fd) != 0) return fail(errno_text(errno));
  if (::close(fd) != 0) { fd = -1; return fail(errno_text(errno)); }
  fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno_text(errno));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> read_head(const stdfs::path& path, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    size_t want = std::min(sizeof buf, max_bytes - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(errno_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_file(const stdfs::path& path) { return read_head(path, SIZE_MAX); }

std::vector<stdfs::path> list_dir(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec), end;
  while (!ec && it != end) {
    out.push_back(it->path());
    it.increment(ec);
  }
  return out;
}

bool is_dir(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string lossy(const stdfs::path& p) { return text::repair_utf8(p.native()); }

namespace {

// Components per the containment rule: a leading "/" is one component,
// empty parts skipped, "." skipped except as the first part of a relative
// path, ".." flagged.
std::vector<std::string> components(const std::string& p, bool* has_parent) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    out.push_back("/");
    i = 1;
  }
  bool first = out.empty();
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    if (part == ".") {
      if (first) out.push_back(".");
      first = false;
      continue;
    }
    first = false;
    if (part == "..") *has_parent = true;
    out.push_back(part);
  }
  return out;
}

}  // namespace

bool path_within(const stdfs::path& root, const stdfs::path& path) {
  bool root_parent = false, path_parent = false;
  auto rc = components(root.native(), &root_parent);
  auto pc = components(path.native(), &path_parent);
  if (path_parent) return false;
  if (pc.size() <= rc.size()) return false;
  for (size_t i = 0; i < rc.size(); ++i)
    if (rc[i] != pc[i]) return false;
  return true;
}

bool same_path(const stdfs::path& a, const stdfs::path& b) {
  auto parts = [](const stdfs::path& p) -> std::optional<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& c : p) {
      const std::string& s = c.native();
      if (s.empty() || s == ".") continue;
      if (s == "..") return std::nullopt;
      out.push_back(s);
    }
    return out;
  };
  auto ca = parts(a), cb = parts(b);
  return ca && cb && *ca == *cb && a.is_absolute() == b.is_absolute();
}

bool confined(const stdfs::path& root, const stdfs::path& path) {
  if (!path_within(root, path)) return false;
  std::error_code ec;
  stdfs::path croot = stdfs::canonical(root, ec);
  if (ec) return false;  // a root that does not exist confines nothing
  // The deepest ancestor (or the path itself) that exists decides where the
  // path really leads; the rest is created below it.
  stdfs::path probe = path;
  stdfs::path rest;
  while (!probe.empty()) {
    struct stat st {};
    if (::lstat(probe.c_str(), &st) == 0) break;
    rest = rest.empty() ? probe.filename() : probe.filename() / rest;
    stdfs::path parent = probe.parent_path();
    if (parent == probe) break;
    probe = parent;
  }
  stdfs::path cprobe = stdfs::canonical(probe, ec);
  if (ec) {
    // A dangling link: where it points is outside our knowledge, refuse it
    // unless its own name is the last component (deleting a broken link).
    stdfs::path parent = stdfs::canonical(probe.parent_path(), ec);
    if (ec || !rest.empty()) return false;
    cprobe = parent / probe.filename();
  }
  auto rel = cprobe.lexically_relative(croot);
  if (rel.empty()) return false;
  auto first = *rel.begin();
  if (first == "..") return false;
  // The path equal to the root is not within it, but an ancestor equal to
  // the root with something still to create below it is.
  if (rel == "." && rest.empty()) return false;
  return true;
}

stdfs::path canonical(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path c = stdfs::canonical(p, ec);
  return ec ? p : c;
}

namespace {

struct Walker {
  const WalkOptions& opts;
  const std::function<WalkAction(const WalkEntry&)>& fn;
  std::set<std::pair<dev_t, ino_t>> visited;
  bool stopped = false;

  void dir(const stdfs::path& abs, const stdfs::path& rel, int depth) {
    DIR* d = ::opendir(abs.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      names.push_back(std::move(n));
    }
    ::closedir(d);
    if (opts.sorted) std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      if (stopped) return;
      WalkEntry we;
      we.path = abs / n;
      we.rel = rel.empty() ? stdfs::path(n) : rel / n;
      we.depth = depth;
      struct stat lst {};
      if (::lstat(we.path.c_str(), &lst) != 0) continue;
      we.is_symlink = S_ISLNK(lst.st_mode);
      we.own = lst;
      struct stat st = lst;
      if (we.is_symlink) {
        if (!opts.follow_symlinks) {
          we.is_dir = false;
        } else if (::stat(we.path.c_str(), &st) != 0) {
          st = lst;  // dangling link: reported as a non-folder entry
        }
      }
      we.is_dir = S_ISDIR(st.st_mode) && (!we.is_symlink || opts.follow_symlinks);
      WalkAction a = fn(we);
      if (a == WalkAction::Stop) { stopped = true; return; }
      if (a == WalkAction::Skip || !we.is_dir) continue;
      if (opts.max_depth >= 0 && depth >= opts.max_depth) continue;
      if (!visited.insert({st.st_dev, st.st_ino}).second) continue;  // cycle or repeat
      dir(we.path, we.rel, depth + 1);
    }
  }
};

}  // namespace

void walk(const stdfs::path& root, const WalkOptions& opts,
          const std::function<WalkAction(const WalkEntry&)>& fn) {
  Walker w{opts, fn, {}, false};
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  w.visited.insert({st.st_dev, st.st_ino});
  w.dir(root, stdfs::path(), 1);
}

}  // namespace qvx::fs
