#include "platform/gui/gtk_desktop.h"

#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

#include "platform/gui/main_thread.h"
#include "platform/gui/status_notifier.h"
#include "util/fs.h"
#include "util/log.h"

namespace qvx::platform::gui {

namespace stdfs = std::filesystem;

// ---- tray ----

namespace {

struct ItemRef {
  SystemTray* tray;
  std::string id;
};

void item_activated_cb(GtkMenuItem*, gpointer p) {
  auto* r = static_cast<ItemRef*>(p);
  r->tray->activate(r->id);
}

void delete_item_ref(gpointer p, GClosure*) { delete static_cast<ItemRef*>(p); }

}  // namespace

SystemTray::SystemTray(std::string icon_dir) : icon_dir_(std::move(icon_dir)) {}

SystemTray::~SystemTray() = default;

Status SystemTray::create(const std::string& icon_id, std::string_view png, const TrayMenu& menu,
                          const std::string& tooltip, Handlers handlers) {
  // Hosts that load icons by name find the glyph in a folder.
  std::error_code ec;
  stdfs::create_directories(icon_dir_, ec);
  QVX_TRY(fs::write_atomic(stdfs::path(icon_dir_) / (icon_id + ".png"), png));
  return on_main_status([this, icon_id, glyph = std::string(png), menu, tooltip,
                         handlers = std::move(handlers)]() mutable -> Status {
    if (indicator_ || item_) return err("a tray icon labelled " + icon_id_ + " already exists");
    handlers_ = std::move(handlers);
    item_ids_.clear();
    for (const TrayItem& i : menu.items) item_ids_.push_back(i.id);
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      if (StatusNotifierItem::host_present(bus)) {
        Handlers mine;
        mine.on_menu = [this](const std::string& id) { activate(id); };
        mine.on_icon = [this](const TrayIconEvent& e) {
          if (handlers_.on_icon) handlers_.on_icon(e);
        };
        auto item = StatusNotifierItem::start(bus, icon_id, glyph, icon_dir_, menu, tooltip, std::move(mine));
        if (item) {
          item_ = std::move(item.value());
          icon_id_ = icon_id;
        } else {
          log::line("tray", item.error() + "; the icon is shown through AppIndicator");
        }
      }
      g_object_unref(bus);
      if (item_) return {};
    }
    return create_indicator(icon_id, menu, tooltip);
  });
}

Status SystemTray::create_indicator(const std::string& icon_id, const TrayMenu& menu, const std::string& tooltip) {
  GtkWidget* m = gtk_menu_new();
  for (const TrayItem& i : menu.items) {
    GtkWidget* w = gtk_menu_item_new_with_label(i.text.c_str());
    gtk_widget_set_sensitive(w, i.enabled);
    g_signal_connect_data(w, "activate", G_CALLBACK(item_activated_cb), new ItemRef{this, i.id}, delete_item_ref,
                          GConnectFlags(0));
    // Kept alive even when not in the menu.
    g_object_ref_sink(w);
    items_[i.id] = w;
  }
  for (const std::string& id : menu.entries) {
    if (id.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(m), gtk_separator_menu_item_new());
    } else if (auto it = items_.find(id); it != items_.end()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(m), it->second);
    }
  }
  gtk_widget_show_all(m);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  indicator_ = app_indicator_new(icon_id.c_str(), icon_id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
  app_indicator_set_icon_full(indicator_, icon_id.c_str(), "Quorvance");
  app_indicator_set_title(indicator_, tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(m));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  icon_id_ = icon_id;
  return {};
}

void SystemTray::activate(const std::string& item_id) {
  if (handlers_.on_menu) handlers_.on_menu(item_id);
}

SystemTray::Shown SystemTray::shown() const {
  Shown s;
  if (item_) {
    for (const std::string& id : item_ids_) s.items[id] = item_->item_text(id);
    s.title = item_->label();
    s.tooltip = item_->title();
    s.status_notifier = true;
    return s;
  }
  for (const auto& [id, w] : items_) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    s.items[id] = label ? label : "";
  }
  if (indicator_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const char* label = app_indicator_get_label(indicator_);
    const char* title = app_indicator_get_title(indicator_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    s.title = label ? label : "";
    s.tooltip = title ? title : "";
  }
  return s;
}

bool SystemTray::exists(const std::string& icon_id) {
  return on_main<bool>([this, icon_id] { return (indicator_ || item_) && icon_id_ == icon_id; }, false);
}

Status SystemTray::set_item_text(const std::string& item_id, const std::string& text) {
  return on_main_status([this, item_id, text]() -> Status {
    if (item_) return item_->set_item_text(item_id, text);
    auto it = items_.find(item_id);
    if (it == items_.end()) return err("no tray item " + item_id);
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
    return {};
  });
}

Status SystemTray::set_item_enabled(const std::string& item_id, bool enabled) {
  return on_main_status([this, item_id, enabled]() -> Status {
    if (item_) return item_->set_item_enabled(item_id, enabled);
    auto it = items_.find(item_id);
    if (it == items_.end()) return err("no tray item " + item_id);
    gtk_widget_set_sensitive(it->second, enabled);
    return {};
  });
}

Status SystemTray::set_title(const std::optional<std::string>& title) {
  return on_main_status([this, title]() -> Status {
    if (item_) {
      item_->set_label(title.value_or(""));
      return {};
    }
    if (!indicator_) return err("no tray icon");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    app_indicator_set_label(indicator_, title ? title->c_str() : "", "");
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {};
  });
}

// The indicator's title is what status-notifier hosts show on hover.
Status SystemTray::set_tooltip(const std::string& tooltip) {
  return on_main_status([this, tooltip]() -> Status {
    if (item_) {
      item_->set_title(tooltip);
      return {};
    }
    if (!indicator_) return err("no tray icon");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    app_indicator_set_title(indicator_, tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {};
  });
}

// ---- dialogs ----

namespace {

using Done = std::function<void(std::optional<stdfs::path>)>;

void folder_response_cb(GtkNativeDialog* dialog, gint response, gpointer p) {
  std::unique_ptr<Done> done(static_cast<Done*>(p));
  std::optional<stdfs::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* f = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (f) {
      // A remote location has no local path: no answer to give.
      if (char* path = g_file_get_path(f)) {
        chosen = stdfs::path(path);
        g_free(path);
      }
      g_object_unref(f);
    }
  }
  (*done)(std::move(chosen));
  g_object_unref(dialog);
}

}  // namespace

void GtkDialogs::pick_folder(Done done) {
  post([done = std::move(done)]() mutable {
    GtkFileChooserNative* d =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    g_signal_connect(d, "response", G_CALLBACK(folder_response_cb), new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  });
}

namespace {

using FilesDone = std::function<void(std::vector<stdfs::path>)>;

void files_response_cb(GtkNativeDialog* dialog, gint response, gpointer p) {
  std::unique_ptr<FilesDone> done(static_cast<FilesDone*>(p));
  std::vector<stdfs::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      // Remote locations have no local path and are left out.
      if (char* path = g_file_get_path(G_FILE(f->data))) {
        chosen.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  (*done)(std::move(chosen));
  g_object_unref(dialog);
}

}  // namespace

void GtkDialogs::open_files(FilesDone done) {
  post([done = std::move(done)]() mutable {
    GtkFileChooserNative* d = gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
    g_signal_connect(d, "response", G_CALLBACK(files_response_cb), new FilesDone(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  });
}

// ---- opener ----

namespace {

Status launch_default(const std::string& uri) {
  return on_main_status([uri]() -> Status {
    GError* e = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) return {};
    std::string why = e ? e->message : "no handler";
    if (e) g_error_free(e);
    return err(why);
  });
}

}  // namespace

Status GioOpener::open_path(const stdfs::path& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(f);
  std::string u = uri ? uri : "";
  g_free(uri);
  g_object_unref(f);
  // Like the system's handler: a missing file cannot be opened.
  std::error_code ec;
  if (!stdfs::exists(path, ec))
    return err("Error when getting information for file “" + path.string() + "”: No such file or directory");
  return launch_default(u);
}

Status GioOpener::open_url(const std::string& url) { return launch_default(url); }

}  // namespace qvx::platform::gui
