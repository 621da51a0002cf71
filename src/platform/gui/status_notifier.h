// The tray icon as a StatusNotifierItem of its own on the session bus, with
// its menu exported by libdbusmenu-glib the way AppIndicator exports one.
// AppIndicator gives the host no separate left-click action: it declares
// the icon to be a menu. This item answers the host's Activate (a left
// click) itself and keeps the menu for the right click.
//
// Main thread only: the bus calls are dispatched on the main loop.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "util/result.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace qvx::platform::gui {

class StatusNotifierItem {
 public:
  // Whether the session has a StatusNotifier watcher that a host has
  // registered with, so that an item registered there is shown.
  static bool host_present(GDBusConnection* bus);

  // Exports the item and its menu on `bus` and registers with the watcher,
  // again each time a watcher appears. `icon_dir` holds the glyph as
  // `icon_id`.png for hosts that load icons by name.
  static Result<std::unique_ptr<StatusNotifierItem>> start(GDBusConnection* bus, const std::string& icon_id,
                                                           std::string_view png, const std::string& icon_dir,
                                                           const TrayMenu& menu, const std::string& tooltip,
                                                           Tray::Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  Status set_item_text(const std::string& item_id, const std::string& text);
  Status set_item_enabled(const std::string& item_id, bool enabled);
  // The label beside the icon ("" for none).
  void set_label(const std::string& label);
  // What hosts show on hover: the item's title and its tooltip.
  void set_title(const std::string& title);

  // Read back from the exported objects.
  std::string item_text(const std::string& item_id) const;
  const std::string& label() const { return label_; }
  const std::string& title() const { return title_; }

  // The bus's calls (public for the C callbacks).
  void on_method(const std::string& method, GVariant* params, GDBusMethodInvocation* call);
  GVariant* property(const std::string& name) const;
  void on_menu_item(DbusmenuMenuitem* item);
  void register_with_watcher();

 private:
  StatusNotifierItem() = default;
  void emit(const char* signal, GVariant* params);

  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  std::string icon_id_;
  std::string icon_dir_;
  GVariant* pixmaps_ = nullptr;  // a(iiay), ARGB32 in network byte order
  std::string title_;
  std::string label_;
  Tray::Handlers handlers_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  std::map<std::string, DbusmenuMenuitem*> items_;
};

// A text as a menu label that shows it literally: in a dbusmenu label an
// underscore marks the access key and two stand for one.
std::string menu_label(std::string_view text);
std::string menu_text(std::string_view label);

}  // namespace qvx::platform::gui
