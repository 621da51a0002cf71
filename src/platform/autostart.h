// Launch at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/quorvance.desktop, started with no arguments.
#pragma once

#include <filesystem>

#include "platform/desktop.h"
#include "platform/folders.h"

namespace qvx::platform {

class XdgAutostart : public Autostart {
 public:
  // `executable`: the program the entry starts; empty when there is none
  // to start (a build tree's program), and then enable() refuses.
  XdgAutostart(const Folders& folders, std::filesystem::path executable);
  Status enable() override;
  Status disable() override;
  bool is_enabled() override;

  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// The Exec value for one program path, quoted by the desktop-entry rules.
std::string desktop_exec_quote(const std::string& path);

}  // namespace qvx::platform
