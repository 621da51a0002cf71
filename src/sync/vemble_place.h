// Where a team-project pass writes inside the project folder. A teammate's
// files land at paths the portal names, so every write (a download, a
// conflict copy, a restore, a move into the trash) goes through the folder
// that holds the file, opened from the project folder one component at a
// time without following symbolic links: a link planted where a folder
// should be can never lead a write outside the project. Missing folders are
// created on the way when the caller asks.
//
// Reads for an upload follow the walk's rule instead: a link is followed
// only to a file inside the project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace qvx::sync::vemble {

// An open descriptor, closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// One entry's place: the open folder that holds it and its own name.
struct Place {
  Fd dir;
  std::string name;
  std::string rel_path;  // as asked, for error texts

  // A path that reaches `entry` in the open folder without walking the
  // folders again ("/proc/self/fd/{n}/{entry}"), for calls that take a path.
  std::filesystem::path path_of(std::string_view entry) const;
};

// Opens the folder of `rel_path` ("/"-separated, relative to `project`).
// A folder component that is a symbolic link or not a folder fails with
// "{folders}: symbolic link in the way" or "{folders}: not a folder"; a
// missing one is created when `create`, else fails with the system's text
// ("{folders}: No such file or directory", and `*missing` set when
// given). An empty, "." or ".." component fails with "{rel_path}: not a
// project path".
Result<Place> open_place(const std::filesystem::path& project, const std::string& rel_path, bool create,
                         bool* missing = nullptr);

// What is at a place now. A symbolic link, a folder or anything else that
// is not a plain readable file is `other`: never replaced by a transfer.
struct Found {
  enum Kind { absent, file, other } kind = absent;
  std::string hash;  // BLAKE3 hex of a file's content
};
Found found_at(const Place& place);

// Renames entry `from` of `place`'s folder to `to` in `target`'s folder,
// replacing what is there; the error is the system's text.
Status rename_at(const Place& place, const std::string& from, const Place& target, const std::string& to);
// The same, but an existing `to` is never replaced: false when it is taken.
Result<bool> rename_new(const Place& place, const std::string& from, const Place& target, const std::string& to);

// Removes one entry of `place`'s folder, ignoring every error.
void remove_at(const Place& place, const std::string& entry);

// The whole content of `rel_path` for an upload: a symbolic link is
// followed only when it ends inside the project ("link outside the
// project" otherwise); anything but a regular file fails.
Result<std::string> read_for_upload(const std::filesystem::path& project, const std::string& rel_path);

}  // namespace qvx::sync::vemble
