/*
 * Fills a folder with small projects of filler files whose number, names and sizes follow from the
 * requested count alone. The cached variant keeps one workspace for each count and uses a marker
 * file to tell a completed one from leftovers.
 */
#include "gen_workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace qvx::bench {

namespace stdfs = std::filesystem;

namespace {

// Includes the project's _project.md, so a full project has 249 other files.
constexpr size_t kFilesPerProject = 250;

const char* const kFolders[] = {"sources", "sources/papers", "sources/scans", "notes", "notes/meetings",
                                "drafts", "drafts/2024", "deliverables", "assets/img", "data"};
const char* const kExts[] = {"md", "md", "md", "pdf", "png", "txt", "csv", "docx"};

// The times are set after the write, because writing would move the modification time back to now.
void write_file(const stdfs::path& p, size_t size, const struct timespec times[2]) {
  std::string body(size, 'x');
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, body.data(), body.size()) < 0) std::perror("write");
  ::futimens(fd, times);
  ::close(fd);
}

}  // namespace

void generate_workspace(const stdfs::path& dir, size_t files) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 86400;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // Rounds up: 251 files need 2 projects, and the second holds just its _project.md.
  size_t projects = std::max<size_t>(1, (files + kFilesPerProject - 1) / kFilesPerProject);
  size_t written = 0;
  for (size_t p = 0; p < projects && written < files; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "Project %03zu", p);
    stdfs::path proj = dir / name;
    for (const char* f : kFolders) stdfs::create_directories(proj / f);
    write_file(proj / "_project.md", 120, times);
    ++written;
    // Cannot wrap below zero: the loop condition held before _project.md was counted.
    size_t in_project = std::min(kFilesPerProject - 1, files - written);
    for (size_t i = 0; i < in_project; ++i) {
      const char* folder = kFolders[i % std::size(kFolders)];
      // The folder changes with each file but the extension after every three: file 10 is a pdf in
      // sources.
      const char* ext = kExts[(i / 3) % std::size(kExts)];
      char file[48];
      std::snprintf(file, sizeof file, "document-%05zu.%s", i, ext);
      write_file(proj / folder / file, 200 + (i * 37) % 3000, times);
      ++written;
    }
  }
}

stdfs::path cached_workspace(size_t files) {
  stdfs::path base = stdfs::temp_directory_path() / "qvx-bench";
  stdfs::path dir = base / ("ws-" + std::to_string(files));
  // The marker lies beside the workspace, not in it, so that it does not add to the file count.
  stdfs::path done = base / ("ws-" + std::to_string(files) + ".done");
  if (stdfs::exists(done)) return dir;
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  stdfs::create_directories(dir);
  generate_workspace(dir, files);
  std::ofstream(done) << files << "\n";
  return dir;
}

}  // namespace qvx::bench
