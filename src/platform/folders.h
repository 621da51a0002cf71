// Where the program keeps its files on Linux, in place of the desktop
// platform's per-user folders. Computed once from the environment; tests
// point HOME and the XDG variables at temporary folders before building one.
#pragma once

#include <filesystem>
#include <optional>

namespace qvx::platform {

inline constexpr const char* kAppId = "app.quorvance.desktop";

struct Folders {
  std::filesystem::path home;       // may be empty when unknown
  std::filesystem::path config;     // $XDG_CONFIG_HOME/app.quorvance.desktop
  std::filesystem::path data;       // $XDG_DATA_HOME/app.quorvance.desktop
  std::optional<std::filesystem::path> documents;  // XDG documents folder, else ~/Documents
  std::optional<std::filesystem::path> resources;  // resources/ beside the executable

  // Reads HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_DOCUMENTS_DIR (or the
  // user-dirs.dirs file) and the executable's location.
  static Folders from_environment();
};

// The user's home folder: $HOME, else the password database.
std::filesystem::path home_dir();

// Folder of the running executable (empty when unknown).
std::filesystem::path executable_dir();

// Where a program's own files lie, told by the folder it runs from. A build
// tree keeps everything beside the executable, with resources/ linked to
// the source tree's folder. An installed program sits in {prefix}/bin with
// its resources (the model folder, the export fonts) in
// {prefix}/share/quorvance and its private binaries (vec0.so, typst) in
// {prefix}/lib/quorvance, kept off PATH.
struct ProgramFiles {
  bool installed = false;
  std::filesystem::path resources;
  std::filesystem::path binaries;
  std::filesystem::path fonts;
};
ProgramFiles program_files(const std::filesystem::path& exe_dir);
// The running executable's files (all paths empty when its folder is unknown).
ProgramFiles own_program_files();

}  // namespace qvx::platform
