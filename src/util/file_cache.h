// What the caches of parsed files share: a file's identity, for a file read
// whole and parsed once until it changes, and a mark of how far an
// append-only file was read, so a reader goes on from there only while the
// file merely grew.
//
// Identity is device, inode, size, and the modification and change times to
// the nanosecond: a file replaced by a rename has another inode, an edit in
// place moves the times, and a restored modification time still moves the
// change time, which no writer can set.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx {

struct FileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t size = 0;
  int64_t mtime_sec = 0, mtime_nsec = 0;
  int64_t ctime_sec = 0, ctime_nsec = 0;

  bool operator==(const FileIdentity&) const = default;

  static FileIdentity of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
            st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  }
};

// The identity of the file a path names (links followed); none when it
// cannot be stat'ed or is not a regular file.
inline std::optional<FileIdentity> file_identity(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity::of(st);
}

// The parsed files of one folder, by file name, each with the identity it
// had when it was read. Immutable once built, so calls can share it.
template <class V>
struct KeptFolder {
  struct File {
    FileIdentity identity;
    V value;
  };
  std::filesystem::path dir;
  std::map<std::string, std::shared_ptr<const File>> by_name;

  const V* find(const std::string& name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : &it->second->value;
  }
};

// The files `names` of `dir` as they are now: those of `before` (when it
// holds the same folder) whose identity holds, the others given by
// `parse(path)`; a name that is no regular file now is left out. `before`
// itself when nothing changed.
template <class V, class Parse>
std::shared_ptr<const KeptFolder<V>> keep_folder(const std::shared_ptr<const KeptFolder<V>>& before,
                                                 const std::filesystem::path& dir,
                                                 const std::vector<std::string>& names, Parse parse) {
  const KeptFolder<V>* old = before && before->dir == dir ? before.get() : nullptr;
  // One stat per name, into one path buffer; the kept folder is only copied
  // when some file is new, changed or gone, which a poll seldom finds.
  std::string path = dir.native();
  if (!path.empty() && path.back() != '/') path += '/';
  const size_t stem = path.size();
  std::vector<std::optional<FileIdentity>> identities;
  identities.reserve(names.size());
  size_t files = 0;
  bool changed = !old;
  for (const auto& name : names) {
    path.resize(stem);
    path += name;
    struct stat st {};
    std::optional<FileIdentity> identity;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) identity = FileIdentity::of(st);
    if (identity) {
      ++files;
      if (!changed) {
        auto it = old->by_name.find(name);
        changed = it == old->by_name.end() || !(it->second->identity == *identity);
      }
    }
    identities.push_back(std::move(identity));
  }
  if (!changed && files == old->by_name.size()) return before;
  auto now = std::make_shared<KeptFolder<V>>();
  now->dir = dir;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!identities[i]) continue;
    const std::string& name = names[i];
    if (old) {
      auto it = old->by_name.find(name);
      if (it != old->by_name.end() && it->second->identity == *identities[i]) {
        now->by_name.emplace(name, it->second);
        continue;
      }
    }
    now->by_name.emplace(name, std::make_shared<const typename KeptFolder<V>::File>(
                                   typename KeptFolder<V>::File{*identities[i], parse(dir / name)}));
  }
  return now;
}

// Reads up to `want` bytes at `offset` and appends them to `out`; false on
// a read error (what was read stays appended). Fewer bytes at the end of
// the file.
inline bool append_range(int fd, uint64_t offset, uint64_t want, std::string& out) {
  const size_t start = out.size();
  out.resize(start + want);
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, out.data() + start + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.resize(start + got);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(start + got);
  return true;
}

// How far an append-only file was read: its device and inode, the offset,
// and the first and the last bytes read, which are read again at the next
// call to tell a file that grew from one cut, replaced or rewritten in
// place (an edit anywhere else in a rewritten file that keeps both ends and
// the inode is not seen).
struct AppendMark {
  static constexpr size_t kEndBytes = 4096;

  uint64_t dev = 0, ino = 0;
  uint64_t offset = 0;
  std::string head;  // the first bytes of the file, at most kEndBytes
  std::string tail;  // the kEndBytes (or fewer) bytes before `offset`

  // Whether reading goes on at `offset` in the open file `fd`, stat'ed as
  // `st`: the same file, no shorter, both ends of what was read unchanged.
  // When not, the mark starts over at 0 on this file, and the reader drops
  // what it kept.
  bool follow(int fd, const struct stat& st) {
    if (offset != 0 && holds(fd, st)) return true;
    *this = AppendMark{};
    dev = static_cast<uint64_t>(st.st_dev);
    ino = static_cast<uint64_t>(st.st_ino);
    return false;
  }
  bool holds(int fd, const struct stat& st) const {
    if (static_cast<uint64_t>(st.st_dev) != dev || static_cast<uint64_t>(st.st_ino) != ino) return false;
    if (static_cast<uint64_t>(st.st_size) < offset) return false;
    std::string now;
    if (!append_range(fd, 0, head.size(), now) || now != head) return false;
    now.clear();
    return append_range(fd, offset - tail.size(), tail.size(), now) && now == tail;
  }
  // The next `bytes` of the file were read.
  void advance(std::string_view bytes) {
    if (head.size() < kEndBytes) head.append(bytes.substr(0, kEndBytes - head.size()));
    if (bytes.size() >= kEndBytes) {
      tail.assign(bytes.substr(bytes.size() - kEndBytes));
    } else {
      tail.append(bytes);
      if (tail.size() > kEndBytes) tail.erase(0, tail.size() - kEndBytes);
    }
    offset += bytes.size();
  }
};

}  // namespace qvx
