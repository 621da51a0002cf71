// The tray icon (Ayatana AppIndicator), the GTK folder picker and open-file
// dialog, and the GIO opener.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>

#include "platform/desktop.h"

typedef struct _AppIndicator AppIndicator;

namespace qvx::platform::gui {

class IndicatorTray : public Tray {
 public:
  // `icon_dir`: where the glyph is written for the indicator to load.
  explicit IndicatorTray(std::string icon_dir) : icon_dir_(std::move(icon_dir)) {}
  Status create(const std::string& icon_id, std::string_view png, const TrayMenu& menu, const std::string& tooltip,
                Handlers handlers) override;
  bool exists(const std::string& icon_id) override;
  Status set_item_text(const std::string& item_id, const std::string& text) override;
  Status set_item_enabled(const std::string& item_id, bool enabled) override;
  Status set_title(const std::optional<std::string>& title) override;
  Status set_tooltip(const std::string& tooltip) override;

  // Main thread only.
  void activate(const std::string& item_id);

  // What the indicator holds now, read back from its widgets (main thread
  // only): every item's label, the label beside the icon ("" when cleared)
  // and the title the indicator shows as its tooltip.
  struct Shown {
    std::map<std::string, std::string> items;
    std::string title;
    std::string tooltip;
  };
  Shown shown() const;

 private:
  std::string icon_dir_;
  std::string icon_id_;
  Handlers handlers_;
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
