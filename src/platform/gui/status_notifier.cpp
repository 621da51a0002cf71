#include "platform/gui/status_notifier.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "util/log.h"

namespace qvx::platform::gui {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr int kCallMs = 2000;

// The item's interface as hosts read it, with the label beside the icon
// that Ayatana's hosts show (XAyatanaLabel).
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

GVariant* call_sync(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
                    GVariant* params, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, dest, path, iface, method, params, G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
}

// The glyph for hosts that take pixels: ARGB32, network byte order.
GVariant* pixmaps_of(std::string_view png) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool read = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pix = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pix && gdk_pixbuf_get_n_channels(pix) == 4 && gdk_pixbuf_get_bits_per_sample(pix) == 8) {
    const int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix), stride = gdk_pixbuf_get_rowstride(pix);
    const guchar* px = gdk_pixbuf_read_pixels(pix);
    std::string argb;
    argb.reserve(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const guchar* p = px + y * stride + x * 4;
        argb += {char(p[3]), char(p[0]), char(p[1]), char(p[2])};
      }
    g_variant_builder_add(&b, "(ii@ay)", w, h,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guchar)));
  }
  if (loader) g_object_unref(loader);
  return g_variant_ref_sink(g_variant_builder_end(&b));
}

void method_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* call, gpointer self) {
  static_cast<StatusNotifierItem*>(self)->on_method(method, params, call);
}

GVariant* property_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                      gpointer self) {
  GVariant* v = static_cast<StatusNotifierItem*>(self)->property(name);
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return v;
}

const GDBusInterfaceVTable kVtable = {method_cb, property_cb, nullptr, {}};

void menu_item_cb(DbusmenuMenuitem* item, guint, gpointer self) { static_cast<StatusNotifierItem*>(self)->on_menu_item(item); }

void watcher_appeared_cb(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<StatusNotifierItem*>(self)->register_with_watcher();
}

void registered_cb(GObject* bus, GAsyncResult* res, gpointer) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &e);
  if (r) g_variant_unref(r);
  if (e) {
    log::line("tray", std::string("the StatusNotifier watcher refused the icon: ") + e->message);
    g_error_free(e);
  }
}

}  // namespace

std::string menu_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

std::string menu_text(std::string_view label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '_') {
      out += label[i];
    } else if (i + 1 < label.size() && label[i + 1] == '_') {
      out += '_';
      ++i;
    }
  }
  return out;
}

bool StatusNotifierItem::host_present(GDBusConnection* bus) {
  GVariant* r = call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          g_variant_new("(s)", kWatcher), "(b)");
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  if (!owned) return false;
  r = call_sync(bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), "(v)");
  // A watcher that does not say is taken at its word of being one.
  if (!r) return true;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  const bool yes = !g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(v);
  g_variant_unref(v);
  g_variant_unref(r);
  return yes;
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::start(GDBusConnection* bus, const std::string& icon_id,
                                                                      std::string_view png, const std::string& icon_dir,
                                                                      const TrayMenu& menu, const std::string& tooltip,
                                                                      Tray::Handlers handlers) {
  GDBusInterfaceInfo* iface = item_interface();
  if (!iface) return err("the StatusNotifier interface does not parse");
  std::unique_ptr<StatusNotifierItem> s(new StatusNotifierItem());
  s->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  s->icon_id_ = icon_id;
  s->icon_dir_ = icon_dir;
  s->pixmaps_ = pixmaps_of(png);
  s->title_ = tooltip;
  s->handlers_ = std::move(handlers);

  // Every item is made and kept, also those the menu does not show.
  s->root_ = dbusmenu_menuitem_new();
  for (const TrayItem& i : menu.items) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(i.text).c_str());
    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, i.enabled);
    g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(menu_item_cb), s.get());
    s->items_[i.id] = mi;
  }
  for (const std::string& id : menu.entries) {
    if (id.empty()) {
      DbusmenuMenuitem* sep = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(sep, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      dbusmenu_menuitem_child_append(s->root_, sep);
      g_object_unref(sep);
    } else if (auto it = s->items_.find(id); it != s->items_.end()) {
      dbusmenu_menuitem_child_append(s->root_, it->second);
    }
  }
  s->server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(s->server_, s->root_);

  GError* e = nullptr;
  s->object_id_ = g_dbus_connection_register_object(bus, kItemPath, iface, &kVtable, s.get(), nullptr, &e);
  if (!s->object_id_) {
    std::string why = e ? e->message : "unknown error";
    if (e) g_error_free(e);
    return err("the tray icon could not be put on the session bus: " + why);
  }
  // The name the watcher and its hosts know the item by.
  s->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  GVariant* r = call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          g_variant_new("(su)", s->bus_name_.c_str(), 4u /* do not queue */), "(u)");
  guint got = 0;
  if (r) {
    g_variant_get(r, "(u)", &got);
    g_variant_unref(r);
  }
  if (got != 1 && got != 4) return err("the tray icon's bus name " + s->bus_name_ + " is taken");
  // Registered now if a watcher is there, and again whenever one comes
  // (a panel that restarts).
  s->watch_id_ = g_bus_watch_name_on_connection(bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared_cb,
                                                nullptr, s.get(), nullptr);
  return s;
}

StatusNotifierItem::~StatusNotifierItem() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (server_) g_object_unref(server_);
  for (auto& [id, mi] : items_) g_object_unref(mi);
  if (root_) g_object_unref(root_);
  if (pixmaps_) g_variant_unref(pixmaps_);
  if (bus_) g_object_unref(bus_);
}

void StatusNotifierItem::register_with_watcher() {
  g_dbus_connection_call(bus_, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr,
                         registered_cb, nullptr);
}

void StatusNotifierItem::on_method(const std::string& method, GVariant*, GDBusMethodInvocation* call) {
  g_dbus_method_invocation_return_value(call, nullptr);
  // A left click activates, a middle click activates secondarily; the host
  // shows the menu itself, so ContextMenu and Scroll have nothing to do.
  using E = TrayIconEvent;
  if (!handlers_.on_icon) return;
  if (method == "Activate") handlers_.on_icon({E::Kind::Click, E::Button::Left, true});
  if (method == "SecondaryActivate") handlers_.on_icon({E::Kind::Click, E::Button::Middle, true});
}

GVariant* StatusNotifierItem::property(const std::string& name) const {
  auto no_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(icon_id_.c_str());
  if (name == "Title") return g_variant_new_string(title_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconThemePath") return g_variant_new_string(icon_dir_.c_str());
  if (name == "IconName") return g_variant_new_string(icon_id_.c_str());
  if (name == "IconPixmap") return g_variant_ref(pixmaps_);
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") return g_variant_new_string("");
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), title_.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "XAyatanaLabel") return g_variant_new_string(label_.c_str());
  if (name == "XAyatanaLabelGuide") return g_variant_new_string("");
  return nullptr;
}

void StatusNotifierItem::on_menu_item(DbusmenuMenuitem* item) {
  for (const auto& [id, mi] : items_)
    if (mi == item) {
      if (handlers_.on_menu) handlers_.on_menu(id);
      return;
    }
}

void StatusNotifierItem::emit(const char* signal, GVariant* params) {
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, params, nullptr);
}

Status StatusNotifierItem::set_item_text(const std::string& item_id, const std::string& text) {
  auto it = items_.find(item_id);
  if (it == items_.end()) return err("no tray item " + item_id);
  dbusmenu_menuitem_property_set(it->second, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(text).c_str());
  return {};
}

Status StatusNotifierItem::set_item_enabled(const std::string& item_id, bool enabled) {
  auto it = items_.find(item_id);
  if (it == items_.end()) return err("no tray item " + item_id);
  dbusmenu_menuitem_property_set_bool(it->second, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
  return {};
}

void StatusNotifierItem::set_label(const std::string& label) {
  label_ = label;
  emit("XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), ""));
}

void StatusNotifierItem::set_title(const std::string& title) {
  title_ = title;
  emit("NewTitle", nullptr);
  emit("NewToolTip", nullptr);
}

std::string StatusNotifierItem::item_text(const std::string& item_id) const {
  auto it = items_.find(item_id);
  if (it == items_.end()) return "";
  const char* label = dbusmenu_menuitem_property_get(it->second, DBUSMENU_MENUITEM_PROP_LABEL);
  return menu_text(label ? label : "");
}

}  // namespace qvx::platform::gui
