// The desktop around the back end: windows and web views, the tray icon,
// native dialogs, the system's default handlers and launch at login. The
// back end talks to these interfaces only; the GTK + WebKitGTK layer in
// platform/gui implements them for the program, platform/fakes for tests
// and the test host.
//
// Every call may come from any thread; the real layer posts window work to
// the GTK main loop and waits for its answer.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace qvx::platform {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
};

// Windows ("main", "settings", "login") and the web views inside them
// ("dashboard", "editor", and one per window named like it).
class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Whether a window or web view with this label exists now.
  virtual bool exists(const std::string& label) = 0;

  // `main`, 1280 × 800 (minimum 800 × 600), empty title, holding the web
  // views `dashboard` (dashboard.html) and `editor` (editor.html, hidden),
  // both always covering the window. Shown and focused. Closing it hides it.
  virtual Status create_main() = 0;
  // `settings`, 520 × 700, one web view with index.html.
  virtual Status create_settings(const std::string& title) = 0;
  // `login`, 1280 × 800, the remote page `url` with `user_agent`: no
  // bridge, no permissions, navigation kept on the origin of `url`.
  virtual Status create_login(const std::string& url, const std::string& title, const std::string& user_agent) = 0;

  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  virtual Status destroy(const std::string& label) = 0;

  // Whether the window holding `label` is on screen: shown and not
  // minimised. Nothing when there is no such window.
  virtual std::optional<bool> on_screen(const std::string& label) = 0;

  // The address a web view shows now (the sign-in code watches `login`).
  virtual Result<std::string> url(const std::string& label) = 0;
  // The cookies the web views would send to `url`. Waits for the web
  // content's cookie store: call it from a task, not the main thread.
  virtual Result<std::vector<Cookie>> cookies(const std::string& url) = 0;

  // Removes the cookies and session data of one origin
  // ("https://portal.example") and nothing else: the pages' own local
  // storage (pinned tabs, drafts) stays.
  virtual Status clear_origin_data(const std::string& origin) = 0;

  // Ends the event loop; the program exits with `status`.
  virtual void quit(int status) = 0;
};

struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayMenu {
  // Every item, in creation order; some may not be in the menu.
  std::vector<TrayItem> items;
  // The menu as shown: item ids, "" for a separator.
  std::vector<std::string> entries;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Leave, Move } kind = Kind::Click;
  enum class Button { Left, Right, Middle } button = Button::Left;
  bool released = true;
};

class Tray {
 public:
  virtual ~Tray() = default;
  struct Handlers {
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
  };
  // Builds the icon `icon_id` from a PNG image used as a template image.
  virtual Status create(const std::string& icon_id, std::string_view png, const TrayMenu& menu,
                        const std::string& tooltip, Handlers handlers) = 0;
  virtual bool exists(const std::string& icon_id) = 0;
  virtual Status set_item_text(const std::string& item_id, const std::string& text) = 0;
  virtual Status set_item_enabled(const std::string& item_id, bool enabled) = 0;
  virtual Status set_title(const std::optional<std::string>& title) = 0;
  virtual Status set_tooltip(const std::string& tooltip) = 0;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the folder picker and calls `done` once with the chosen folder,
  // or nullopt when the user cancels or picks something that is not a
  // local path. A picker that goes away without answering drops `done`
  // uncalled; the caller tells that case apart.
  virtual void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  // Shows the open-file dialog, several files at once, and calls `done`
  // once with the chosen files' absolute paths: none when the user cancels
  // (files without a local path are left out). A dialog that goes away
  // without answering drops `done` uncalled, as the folder picker does.
  virtual void open_files(std::function<void(std::vector<std::filesystem::path>)> done) = 0;
};

// The system's default handlers.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_path(const std::filesystem::path& path) = 0;
  virtual Status open_url(const std::string& url) = 0;
};

// Launch at login.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual bool is_enabled() = 0;
};

struct Desktop {
  std::shared_ptr<WindowShell> shell;
  std::shared_ptr<Tray> tray;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Autostart> autostart;
};

// Brings `main` forward: unminimised, shown and focused, or created when it
// is gone. Errors are dropped.
void show_main(WindowShell& shell);

}  // namespace qvx::platform
