#include "util/fs.h"
#include "util/fs_read.h"
#include "util/fs_fault.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstdio>  // renameat2
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "util/log.h"
#include "util/text.h"

namespace qvx::fs {

namespace {

std::atomic<uint64_t> g_counter{0};
std::atomic<WriteFaultHook> g_fault{nullptr};

// 0 to make the call, else the errno a test's hook puts in its place.
int fault(WriteCall call, size_t* len = nullptr) {
  WriteFaultHook hook = g_fault.load(std::memory_order_relaxed);
  return hook ? hook(call, len) : 0;
}

// A failed write as the pages know it: the code and the system's text.
std::string write_failed(int e) { return "write_failed: " + errno_text(e); }

// The fsync that makes a rename last. By then the target already holds the
// new bytes for every reader, so a failure is logged, not returned: a
// caller told "failed" would take the change for not made and make it
// again (a second task on the board, a second journal entry). A folder that
// cannot be opened, or a file system that cannot sync folders (EINVAL),
// leaves nothing to do.
void sync_dir(const stdfs::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  int e = fault(WriteCall::fsync_folder);
  if (e == 0 && ::fsync(dfd) != 0) e = errno;
  ::close(dfd);
  if (e != 0 && e != EINVAL) log::line("fs", "fsync of " + lossy(dir) + " failed: " + errno_text(e));
}

// Writes every byte, again after a short write or an interrupt. The
// writer's own writes (`seam`) ask the fault seam first and name a failure
// as the pages know it; the toolkit's write_all gives the system's text.
Status write_loop(int fd, std::string_view bytes, bool seam) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    size_t len = left;
    if (int e = seam ? fault(WriteCall::write, &len) : 0) return err(write_failed(e));
    ssize_t n = ::write(fd, p, std::min(len, left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(seam ? write_failed(errno) : errno_text(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// A temporary sibling of `path` holding `bytes`, fsynced and closed; on
// failure nothing is left behind.
Result<stdfs::path> write_temp(const stdfs::path& dir, const stdfs::path& path, std::string_view bytes, mode_t mode,
                               bool set_mode) {
  stdfs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir / temp_name_for(path, next_temp_number());
    if (int e = fault(WriteCall::open)) return err(write_failed(e));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return err(write_failed(errno));
  }
  if (fd < 0) return err("could not create a temporary file");

  auto fail = [&](std::string e) -> Result<stdfs::path> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return err(std::move(e));
  };
  if (set_mode && ::fchmod(fd, mode) != 0) return fail(write_failed(errno));
  if (auto w = write_loop(fd, bytes, true); !w) return fail(w.error());
  if (int e = fault(WriteCall::fsync)) return fail(write_failed(e));
  if (::fsync(fd) != 0) return fail(write_failed(errno));
  if (int e = fault(WriteCall::close)) return fail(write_failed(e));
  if (::close(fd) != 0) { fd = -1; return fail(write_failed(errno)); }
  return tmp;
}

// The process id in a name of the writer's temporary form
// ".{name}.{pid}-{counter}.tmp"; none for any other name.
std::optional<pid_t> temp_owner(std::string_view n) {
  constexpr std::string_view kEnd = ".tmp";
  if (n.size() < 1 + kEnd.size() || n.front() != '.' || !n.ends_with(kEnd)) return std::nullopt;
  n.remove_suffix(kEnd.size());
  auto digits_back = [&n]() {
    size_t k = 0;
    while (k < n.size() && n[n.size() - 1 - k] >= '0' && n[n.size() - 1 - k] <= '9') ++k;
    std::string_view d = n.substr(n.size() - k);
    n.remove_suffix(k);
    return d;
  };
  if (digits_back().empty() || !n.ends_with('-')) return std::nullopt;
  n.remove_suffix(1);
  const std::string_view pid = digits_back();
  // What is left is "." + the target's name + ".": a name of one byte at least.
  if (pid.empty() || pid.size() > 10 || pid.front() == '0' || n.size() < 3 || !n.ends_with('.')) return std::nullopt;
  const uint64_t v = std::stoull(std::string(pid));
  if (v > 0x7fffffff) return std::nullopt;
  return static_cast<pid_t>(v);
}

// When each folder's leftovers were last looked for by this process.
std::mutex g_swept_mu;
std::map<std::string, std::chrono::steady_clock::time_point> g_swept;

// Removes the temporaries a write killed half-way left in `dir`: the
// writer's own names only, regular files only, and only of a process that
// no longer exists (a live one may still be writing its temporary, and one
// we may not signal is taken for live). A folder is looked through at the
// first successful write into it and again an hour later at the earliest,
// so a busy folder costs one listing, not one per write. Nothing here is
// an error of the write that triggered it.
void sweep_stale_temps(const stdfs::path& dir) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(g_swept_mu);
    auto [it, fresh] = g_swept.try_emplace(dir.native(), now);
    if (!fresh) {
      if (now - it->second < std::chrono::hours(1)) return;
      it->second = now;
    }
  }
  const pid_t self = ::getpid();
  for (const DirEntry& e : list_dir(dir)) {
    if (e.type != EntryType::file) continue;
    const auto owner = temp_owner(e.name());
    if (!owner || *owner == self) continue;
    if (::kill(*owner, 0) == 0 || errno == EPERM) continue;
    if (::unlink(e.path.c_str()) == 0) log::line("fs", "removed a temporary left by an ended write: " + lossy(e.path));
  }
}

stdfs::path folder_of(const stdfs::path& path) {
  stdfs::path dir = path.parent_path();
  return dir.empty() ? stdfs::path(".") : dir;
}

}  // namespace

void set_write_fault_hook(WriteFaultHook hook) { g_fault.store(hook, std::memory_order_relaxed); }

Status write_all(int fd, std::string_view bytes) { return write_loop(fd, bytes, false); }

uint64_t next_temp_number() { return g_counter.fetch_add(1); }

std::string temp_name_for(const stdfs::path& path, uint64_t counter, std::string_view suffix) {
  return "." + lossy(path.filename()) + "." + std::to_string(::getpid()) + "-" + std::to_string(counter) +
         std::string(suffix);
}

stdfs::path temp_sibling(const stdfs::path& path, std::string_view suffix) {
  return path.parent_path() / temp_name_for(path, next_temp_number(), suffix);
}

Result<TempFile> create_temp_sibling(const stdfs::path& path, std::string_view suffix, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    TempFile t{temp_sibling(path, suffix)};
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (t.fd >= 0) return t;
    if (errno != EEXIST) return err(errno_text(errno));
  }
  return err("no free temporary name");
}

Status write_atomic(const stdfs::path& path, std::string_view bytes, const WriteOptions& opts) {
  if (path.filename().empty()) return err("bad_file_path");
  const stdfs::path dir = folder_of(path);
  if (opts.make_parents && path.has_parent_path()) {
    std::error_code ec;
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) return err(errno_text(ec));
  }

  if (opts.no_follow) {
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return err(errno_text(ELOOP));
  }
  mode_t mode = opts.mode.value_or(0666);  // without a mode: narrowed by the umask
  bool set_mode = opts.mode.has_value();
  struct stat st {};
  if (opts.keep_mode && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
    set_mode = true;
  }

  auto tmp = write_temp(dir, path, bytes, mode, set_mode);
  if (!tmp) return tmp.take_error();
  int e = fault(WriteCall::rename);
  if (e == 0 && ::rename(tmp->c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(tmp->c_str());
    return err(write_failed(e));
  }
  sync_dir(dir);
  sweep_stale_temps(dir);
  return {};
}

Status write_in_place(const stdfs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(errno_text(errno));
  Status w = write_all(fd, bytes);
  if (::close(fd) != 0 && w.ok()) return err(errno_text(errno));
  return w;
}

namespace {

// The fall-back where no link can be made: O_EXCL on the target itself, so
// an existing entry is still never replaced.
Result<Created> create_in_place(const stdfs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return Created::exists;
    return err(write_failed(errno));
  }
  Status w = write_loop(fd, bytes, true);
  if (w && ::fsync(fd) != 0) w = err(write_failed(errno));
  if (::close(fd) != 0 && w) w = err(write_failed(errno));
  if (!w) {
    ::unlink(path.c_str());
    return w.take_error();
  }
  return Created::created;
}

bool unsupported(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP; }

}  // namespace

Result<Created> create_new(const stdfs::path& path, std::string_view bytes) {
  if (path.filename().empty()) return err("bad_file_path");
  const stdfs::path dir = folder_of(path);
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0) return Created::exists;

  auto tmp = write_temp(dir, path, bytes, 0666, false);
  if (!tmp) return tmp.take_error();
  if (int e = fault(WriteCall::rename)) {
    ::unlink(tmp->c_str());
    return err(write_failed(e));
  }
  int rc = ::renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  int e = rc == 0 ? 0 : errno;
  if (rc != 0 && unsupported(e)) {
    rc = ::link(tmp->c_str(), path.c_str());
    e = rc == 0 ? 0 : errno;
    ::unlink(tmp->c_str());
    if (rc != 0 && (unsupported(e) || e == EPERM || e == EMLINK)) return create_in_place(path, bytes);
  } else if (rc != 0) {
    ::unlink(tmp->c_str());
  }
  if (rc == 0) {
    sync_dir(dir);
    sweep_stale_temps(dir);
    return Created::created;
  }
  if (e == EEXIST) return Created::exists;
  return err(write_failed(e));
}

Result<int> open_read(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) why = errno_text(errno);
  else if (S_ISDIR(st.st_mode)) why = errno_text(EISDIR);
  else if (!S_ISREG(st.st_mode)) why = "not a regular file";
  else if (int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
    why = errno_text(errno);
  if (!why.empty()) {
    ::close(fd);
    return err(std::move(why));
  }
  return fd;
}

Status check_regular(const stdfs::path& path) {
  auto fd = open_read(path);
  if (!fd) return fd.take_error();
  ::close(*fd);
  return {};
}

Result<std::string> read_head(const stdfs::path& path, size_t max_bytes) {
  auto opened = open_read(path);
  if (!opened) return opened.take_error();
  const int fd = *opened;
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

Result<stdfs::path> make_temp_dir(std::string_view prefix) {
  std::error_code ec;
  const stdfs::path base = stdfs::temp_directory_path(ec);
  if (ec) return err(errno_text(ec));
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return err(errno_text(errno));
  return stdfs::path(tmpl);
}

Status read_lines(const stdfs::path& path, const std::function<bool(std::string& line)>& fn) {
  auto opened = open_read(path);
  if (!opened) return opened.take_error();
  const int fd = *opened;
  std::string pending;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(errno_text(e));
    }
    if (n == 0) break;
    size_t from = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      if (buf[i] != '\n') continue;
      pending.append(buf + from, i - from);
      from = i + 1;
      std::string line = std::move(pending);
      pending.clear();
      if (!fn(line)) {
        ::close(fd);
        return {};
      }
    }
    pending.append(buf + from, static_cast<size_t>(n) - from);
  }
  ::close(fd);
  if (!pending.empty()) fn(pending);
  return {};
}

Result<std::string> read_from(const stdfs::path& path, uint64_t offset) {
  auto opened = open_read(path);
  if (!opened) return opened.take_error();
  const int fd = *opened;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return err(errno_text(e));
  }
  std::string out;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > offset) out.resize(static_cast<size_t>(size - offset));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(errno_text(e));
    }
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  ::close(fd);
  return out;
}

namespace {

EntryType type_of(mode_t m) {
  if (S_ISREG(m)) return EntryType::file;
  if (S_ISDIR(m)) return EntryType::folder;
  if (S_ISLNK(m)) return EntryType::symlink;
  return EntryType::other;
}

EntryType type_of(const dirent& e, const stdfs::path& path) {
  switch (e.d_type) {
    case DT_REG: return EntryType::file;
    case DT_DIR: return EntryType::folder;
    case DT_LNK: return EntryType::symlink;
    case DT_UNKNOWN: break;  // some file systems leave it to a stat
    default: return EntryType::other;
  }
  struct stat lst {};
  return ::lstat(path.c_str(), &lst) == 0 ? type_of(lst.st_mode) : EntryType::other;
}

// Through the link: what it points to, `other` when it points nowhere.
EntryType resolved(const DirEntry& e) {
  if (e.type != EntryType::symlink) return e.type;
  struct stat st {};
  return ::stat(e.path.c_str(), &st) == 0 ? type_of(st.st_mode) : EntryType::other;
}

}  // namespace

bool is_regular(const WalkEntry& e) {
  if (e.is_dir) return false;
  if (!e.is_symlink && e.own.st_mode != 0) return S_ISREG(e.own.st_mode);
  return is_file(e.path);  // a link, or a walk without metadata
}

bool DirEntry::is_file() const { return resolved(*this) == EntryType::file; }
bool DirEntry::is_folder() const { return resolved(*this) == EntryType::folder; }

Result<std::vector<DirEntry>> read_dir(const stdfs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return err(errno_text(errno));
  std::vector<DirEntry> out;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    DirEntry entry;
    entry.path = dir / e->d_name;
    entry.type = type_of(*e, entry.path);
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

std::vector<DirEntry> list_dir(const stdfs::path& dir) {
  auto listed = read_dir(dir);
  return listed ? std::move(*listed) : std::vector<DirEntry>{};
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

std::optional<std::chrono::system_clock::time_point> modified_at(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  const auto d = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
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

Result<stdfs::path> write_target(const stdfs::path& root, const stdfs::path& path) {
  stdfs::path at = path;
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!stdfs::is_symlink(stdfs::symlink_status(at, ec)) || ec) {
      if (hop == 0) return at;
      if (!confined(fs::canonical(root), at)) return err("outside_workspace");
      return at;
    }
    const stdfs::path next = stdfs::read_symlink(at, ec);
    if (ec) return err(errno_text(ec));
    const stdfs::path joined = next.is_absolute() ? next : at.parent_path() / next;
    // The folder in canonical form, so that ".." in the link means what it
    // means on disk; the last name may be another link, or not exist yet.
    const stdfs::path folder = stdfs::canonical(joined.parent_path(), ec);
    if (ec) return err("outside_workspace");
    at = folder / joined.filename();
  }
  return err("outside_workspace");
}

namespace {

struct Walker {
  const WalkOptions& opts;
  const std::function<WalkAction(const WalkEntry&)>& fn;
  std::set<std::pair<dev_t, ino_t>> visited;
  bool stopped = false;

  void unwalked(const stdfs::path& rel, const std::string& why) const {
    if (opts.on_unwalked) opts.on_unwalked(rel, why);
  }

  void dir(const stdfs::path& abs, const stdfs::path& rel, int depth) {
    DIR* d = ::opendir(abs.c_str());
    if (!d) return unwalked(rel, errno_text(errno));
    std::vector<std::pair<std::string, unsigned char>> names;  // with the listing's type
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) break;
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      names.emplace_back(std::move(n), e->d_type);
    }
    const int read_error = errno;
    ::closedir(d);
    if (read_error != 0) unwalked(rel, errno_text(read_error));
    if (opts.sorted) std::sort(names.begin(), names.end());
    for (const auto& [n, type] : names) {
      if (stopped) return;
      WalkEntry we;
      we.path = abs / n;
      we.rel = rel.empty() ? stdfs::path(n) : rel / n;
      we.depth = depth;
      if (!opts.metadata && type != DT_UNKNOWN && type != DT_DIR && type != DT_LNK) {
        if (fn(we) == WalkAction::Stop) { stopped = true; return; }
        continue;
      }
      struct stat lst {};
      if (::lstat(we.path.c_str(), &lst) != 0) {
        if (errno != ENOENT) unwalked(we.rel, errno_text(errno));  // a vanished entry is simply gone
        continue;
      }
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
      if (!visited.insert({st.st_dev, st.st_ino}).second) {  // cycle or repeat
        unwalked(we.rel, "folder already walked");
        continue;
      }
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
