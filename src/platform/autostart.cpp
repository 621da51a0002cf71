#include "platform/autostart.h"

#include <system_error>

#include "util/fs.h"
#include "util/fs_read.h"

namespace qvx::platform {

namespace stdfs = std::filesystem;

XdgAutostart::XdgAutostart(const Folders& folders, stdfs::path executable)
    : entry_(folders.config.parent_path() / "autostart" / "quorvance.desktop"), executable_(std::move(executable)) {}

std::string desktop_exec_quote(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // field codes are expanded even inside quotes
    out += c;
  }
  return out + "\"";
}

Status XdgAutostart::enable() {
  if (executable_.empty()) return err("autostart: only an installed program starts at login");
  std::error_code ec;
  stdfs::create_directories(entry_.parent_path(), ec);
  if (ec) return err("autostart: " + errno_text(ec));
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quorvance\n"
      "Exec=" + desktop_exec_quote(executable_.string()) + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return fs::write_atomic(entry_, entry);
}

Status XdgAutostart::disable() {
  std::error_code ec;
  stdfs::remove(entry_, ec);
  if (ec) return err("autostart: " + errno_text(ec));
  return {};
}

bool XdgAutostart::is_enabled() {
  std::error_code ec;
  return stdfs::is_regular_file(entry_, ec);
}

}  // namespace qvx::platform
