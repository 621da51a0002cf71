// The tray icon, the GTK folder picker and open-file dialog, and the GIO
// opener.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"

typedef struct _AppIndicator AppIndicator;

namespace qvx::platform::gui {

class StatusNotifierItem;

// The tray icon is a StatusNotifierItem of the program's own when the
// session has a StatusNotifier host, so that a left click can open the
// window; without one it is an Ayatana AppIndicator, which also falls back
// to the older system tray. Chosen once, when the icon is made.
class SystemTray : public Tray {
 public:
  // `icon_dir`: where the glyph is written for hosts that load it by name.
  explicit SystemTray(std::string icon_dir);
  ~SystemTray() override;
  Status create(const std::string& icon_id, std::string_view png, const TrayMenu& menu, const std::string& tooltip,
                Handlers handlers) override;
  bool exists(const std::string& icon_id) override;
  Status set_item_text(const std::string& item_id, const std::string& text) override;
  Status set_item_enabled(const std::string& item_id, bool enabled) override;
  Status set_title(const std::optional<std::string>& title) override;
  Status set_tooltip(const std::string& tooltip) override;

  // Main thread only.
  void activate(const std::string& item_id);

  // What the icon holds now, read back from its menu (main thread only):
  // every item's label, the label beside the icon ("" when cleared), the
  // title hosts show as its tooltip, and which of the two it is.
  struct Shown {
    std::map<std::string, std::string> items;
    std::string title;
    std::string tooltip;
    bool status_notifier = false;
  };
  Shown shown() const;

 private:
  std::string icon_dir_;
  std::string icon_id_;
  Handlers handlers_;
  Status create_indicator(const std::string& icon_id, const TrayMenu& menu, const std::string& tooltip);

  std::unique_ptr<StatusNotifierItem> item_;
  std::vector<std::string> item_ids_;
  AppIndicator* indicator_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
};

class GtkDialogs : public Dialogs {
 public:
  void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) override;
  void open_files(std::function<void(std::vector<std::filesystem::path>)> done) override;
};

class GioOpener : public Opener {
 public:
  Status open_path(const std::filesystem::path& path) override;
  Status open_url(const std::string& url) override;
};

}  // namespace qvx::platform::gui
