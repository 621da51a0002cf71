#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "util/fs_read.h"

namespace qvx::platform {

namespace stdfs = std::filesystem;

namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// XDG_DOCUMENTS_DIR from the environment or ~/.config/user-dirs.dirs, with
// "$HOME" expanded. A value equal to the home folder means "not set".
std::optional<stdfs::path> xdg_documents(const stdfs::path& home, const stdfs::path& config_home) {
  std::string v = env_or_empty("XDG_DOCUMENTS_DIR");
  if (v.empty()) {
    (void)fs::read_lines(config_home / "user-dirs.dirs", [&](std::string& line) {
      const std::string key = "XDG_DOCUMENTS_DIR=";
      if (!line.starts_with(key)) return true;
      v = line.substr(key.size());
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return true;
    });
  }
  if (v.empty()) return std::nullopt;
  if (v.starts_with("$HOME")) v = home.string() + v.substr(5);
  if (v.empty() || v[0] != '/') return std::nullopt;
  auto norm = [](stdfs::path x) {
    x = x.lexically_normal();
    return x.has_filename() || x == "/" ? x : x.parent_path();
  };
  stdfs::path p = norm(v);
  if (p == norm(home)) return std::nullopt;
  return p;
}

}  // namespace

stdfs::path home_dir() {
  std::string h = env_or_empty("HOME");
  if (!h.empty()) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

stdfs::path executable_dir() {
  std::error_code ec;
  stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

Folders Folders::from_environment() {
  Folders f;
  f.home = home_dir();
  std::string xc = env_or_empty("XDG_CONFIG_HOME");
  stdfs::path config_home = (!xc.empty() && xc[0] == '/') ? stdfs::path(xc) : f.home / ".config";
  std::string xd = env_or_empty("XDG_DATA_HOME");
  stdfs::path data_home = (!xd.empty() && xd[0] == '/') ? stdfs::path(xd) : f.home / ".local" / "share";
  f.config = config_home / kAppId;
  f.data = data_home / kAppId;
  f.documents = xdg_documents(f.home, config_home);
  if (!f.documents && !f.home.empty()) f.documents = f.home / "Documents";

  if (ProgramFiles p = own_program_files(); !p.resources.empty()) f.resources = p.resources;
  return f;
}

ProgramFiles program_files(const stdfs::path& exe_dir) {
  ProgramFiles p;
  if (exe_dir.empty()) return p;
  std::error_code ec;
  const stdfs::path prefix = exe_dir.parent_path();
  const stdfs::path shared = prefix / "share" / "quorvance";
  if (!stdfs::is_directory(exe_dir / "resources", ec) && stdfs::is_directory(shared, ec)) {
    p.installed = true;
    p.resources = shared;
    p.binaries = prefix / "lib" / "quorvance";
    p.fonts = shared / "fonts";
    return p;
  }
  // A build tree (build/<preset>/), or an unknown layout read as one.
  p.resources = exe_dir / "resources";
  p.binaries = exe_dir;
  p.fonts = exe_dir / "fonts";
  return p;
}

ProgramFiles own_program_files() { return program_files(executable_dir()); }

}  // namespace qvx::platform
