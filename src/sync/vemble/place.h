// Where a team-project pass writes inside the project folder. A teammate's
// files land at paths the portal names, so every write (a download, a
// conflict copy, a restore, a move into the trash) goes through the folder
// that holds the file, opened from the project folder one component at a
// time. A symbolic link on the way is followed only as the walk follows it
// (shared_link_target): to a folder inside the project that the team
// shares, checked on the folder actually opened, so a link planted where a
// folder should be can never lead a write outside the project. Missing
// folders are created on the way when the caller asks.
//
// Reads for an upload follow the walk's rule too: a link is followed only
// to a file inside the project.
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

// Where a symbolic link inside the project may be followed by the walk and
// the writers: `real`, the canonical end of the link, lies strictly inside
// `root` (the project folder in canonical form) and is itself a path the
// team shares (for a folder every component passes walk_lists_folder; for
// a file the whole path passes walk_lists_path). Its project-relative path,
// or none.
std::optional<std::string> shared_link_target(const std::filesystem::path& root, const std::filesystem::path& real,
                                              bool folder);

// Opens the folder of `rel_path` ("/"-separated, relative to `project`).
// A folder component that is a symbolic link is followed when the path so
// far is a shared one and the link ends in a shared folder of the project
// (shared_link_target). Any other link, or a component that is not a
// folder, fails with "{folders}: symbolic link in the way" or
// "{folders}: not a folder"; a
// missing one is created when `create`, else fails with the system's text
// ("{folders}: No such file or directory", and `*missing` set when
// given). An empty, "." or ".." component fails with "{rel_path}: not a
// project path".
Result<Place> open_place(const std::filesystem::path& project, const std::string& rel_path, bool create,
                         bool* missing = nullptr);

// Opens the place a write of `rel_path` lands on: open_place, and when the
// entry itself is a symbolic link to a shared file of the project, the
// place of that file instead, so the write replaces the link's target and
// the link stays a link. Any other link is left as the place's entry
// (found_at takes it for `other`, never replaced).
Result<Place> open_write_place(const std::filesystem::path& project, const std::string& rel_path, bool create);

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
