#include "shell_commands.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <future>

#include "commands.h"
#include "config.h"
#include "event_names.h"
#include "windows.h"
#include "tray/tray.h"
#include "util/fs.h"

namespace qvx::shell {

Result<ordered_json> get_config(AppState& app, const CommandArgs&) {
  return AppConfig::load(app.folders()).to_json();
}

Result<ordered_json> save_config(AppState& app, const CommandArgs& args) {
  auto rec = AppConfig::from_json(args.raw("config"), app.folders());
  if (!rec) return err("invalid args `config` for command `save_config`: " + rec.error());
  // The page's record replaces the file whole, so its workspace folder is
  // checked as a new choice unless it is the one the record was loaded with.
  std::lock_guard<std::mutex> lock(app.settings_lock().mu);
  const AppConfig loaded = AppConfig::load(app.folders());
  QVX_TRY(config::check_saved_workspace_root(rec->workspace_root, loaded.workspace_root, app.folders()));
  QVX_TRY(rec->save(app.folders()));
  return ordered_json(nullptr);
}

}  // namespace qvx::shell

namespace qvx::shell {

Result<ordered_json> set_ui_locale(AppState& app, const CommandArgs& args) {
  const std::string chosen = args.text("locale") == "en" ? "en" : "pl";
  {
    std::lock_guard<std::mutex> lock(app.settings_lock().mu);
    AppConfig c = AppConfig::load(app.folders());
    if (c.ui_locale == chosen) return ordered_json(nullptr);  // nothing written, no event
    c.ui_locale = chosen;
    QVX_TRY(c.save(app.folders()));
  }
  // The tray follows the page's language at its next tick.
  app.events().emit(event_names::kBackgroundChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::shell

// ---- the window shell's commands ----

namespace qvx::shell {

namespace stdfs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The picker's answer: nullopt when the picker went away without one.
std::optional<std::optional<stdfs::path>> ask_folder(AppState& app) {
  auto dialogs = app.desktop().dialogs;
  if (!dialogs) return std::nullopt;
  // Fulfilled by the picker's callback, or, when the picker drops the
  // callback uncalled, by the slot's destructor with "no answer".
  struct Slot {
    std::promise<std::optional<std::optional<stdfs::path>>> promise;
    std::atomic<bool> done{false};
    void answer(std::optional<std::optional<stdfs::path>> a) {
      if (!done.exchange(true)) promise.set_value(std::move(a));
    }
    ~Slot() { answer(std::nullopt); }
  };
  auto slot = std::make_shared<Slot>();
  auto answer = slot->promise.get_future();
  dialogs->pick_folder([slot](std::optional<stdfs::path> p) { slot->answer(std::move(p)); });
  slot.reset();
  return answer.get();
}

}  // namespace

bool url_allowed(const std::string& url) {
  const std::string l = lower(url);
  return l.starts_with("https://") || l.starts_with("http://") || l.starts_with("mailto:");
}

bool link_allowed(const std::string& url) { return url_allowed(url) || lower(url).starts_with("tel:"); }

Result<ordered_json> switch_view(AppState& app, const CommandArgs& args) {
  auto shell = app.desktop().shell;
  if (!shell || !shell->exists("dashboard")) return err("dashboard webview not found");
  if (!shell->exists("editor")) return err("editor webview not found");
  const std::string view = args.text("view");
  std::string first, second;
  if (view == "home") {
    first = "dashboard", second = "editor";
  } else if (view == "files") {
    first = "editor", second = "dashboard";
  } else {
    return err("Unknown view: " + view);
  }
  QVX_TRY(shell->show(first));
  QVX_TRY(shell->hide(second));
  return ordered_json(nullptr);
}

Result<ordered_json> pick_folder(AppState& app, const CommandArgs&) {
  auto a = ask_folder(app);
  if (!a) return err("channel closed");
  if (!*a) return ordered_json(nullptr);
  return ordered_json(fs::lossy(**a));
}

Result<ordered_json> pick_workspace(AppState& app, const CommandArgs&) {
  auto a = ask_folder(app);
  if (!a) return err("channel closed");
  if (!*a) return ordered_json(nullptr);
  const std::string path = fs::lossy(**a);
  CommandResult r = run_command(app, *find_command("set_workspace"), json{{"path", path}});
  if (!r.ok) return err(r.error);
  return ordered_json(path);
}

Result<ordered_json> open_external(AppState& app, const CommandArgs& args) {
  const AppConfig c = AppConfig::load(app.folders());
  const stdfs::path path = args.text("path");
  // Lexically inside and, through symbolic links, still inside.
  if (!fs::confined(c.workspace_root, path)) return err("outside_workspace");
  // The default handler would run a program or a launcher entry rather than
  // show it; folders (which carry execute bits) open in the file manager.
  const std::string canonical = fs::canonical(path).string();
  if (lower(path.filename().string()).ends_with(".desktop") || lower(canonical).ends_with(".desktop"))
    return err("open_external: refusing to open a .desktop launcher: " + path.string());
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
    return err("open_external: refusing to run an executable file: " + path.string());
  auto opener = app.desktop().opener;
  if (!opener) return err("open_external: no default handler on this desktop");
  QVX_TRY(opener->open_path(path));
  return ordered_json(nullptr);
}

Result<ordered_json> open_url(AppState& app, const CommandArgs& args) {
  const std::string url = args.text("url");
  if (!url_allowed(url))
    return err("open_url: scheme not allowed — only http, https, mailto are permitted (got: " + url + ")");
  auto opener = app.desktop().opener;
  if (!opener) return err("open_url: no default handler on this desktop");
  QVX_TRY(opener->open_url(url));
  return ordered_json(nullptr);
}

Result<ordered_json> take_pending_view(AppState& app, const CommandArgs&) {
  auto v = tray::take_pending_view(app);
  return jsonx::or_null(v);
}

Result<ordered_json> open_main_window(AppState& app, const CommandArgs&) {
  auto shell = app.desktop().shell;
  if (shell && shell->exists("main")) {
    (void)shell->show("main");
    (void)shell->focus("main");
    return ordered_json(nullptr);
  }
  QVX_TRY(platform::create_multi_webview_window(app));
  return ordered_json(nullptr);
}

}  // namespace qvx::shell
