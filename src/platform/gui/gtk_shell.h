// The windows and web views (GTK 3 + WebKitGTK 4.1).
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/gui.h"

namespace qvx::platform::gui {

class GtkShell : public WindowShell {
 public:
  GtkShell(AppState& app, Dispatcher& dispatcher, std::shared_ptr<const Context> ctx, std::shared_ptr<Opener> opener);
  ~GtkShell() override;

  bool exists(const std::string& label) override;
  Status create_main() override;
  Status create_settings(const std::string& title) override;
  Status create_login(const std::string& url, const std::string& title, const std::string& user_agent) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status destroy(const std::string& label) override;
  std::optional<bool> on_screen(const std::string& label) override;
  Result<std::string> url(const std::string& label) override;
  Result<std::vector<Cookie>> cookies(const std::string& url) override;
  Status clear_origin_data(const std::string& origin) override;
  void quit(int status) override;

  int exit_status() const { return exit_status_.load(); }

  // The dialogs behind the pages' shell calls (the open-file dialog).
  // Set once, before the loop runs.
  void set_dialogs(std::shared_ptr<Dialogs> dialogs) { dialogs_ = std::move(dialogs); }

  // Main thread only (the test build's control uses them).
  WebKitWebView* view(const std::string& label);
  GtkWidget* window(const std::string& label);
  GtkWidget* widget(const std::string& label);

  // Pages the shell serves and how (exposed for its own callbacks).
  void serve(WebKitURISchemeRequest* request);
  void on_bridge_message(WebKitWebView* from, JSCValue* value, WebKitScriptMessageReply* reply);
  bool decide_page_policy(WebKitPolicyDecision* d, WebKitPolicyDecisionType type);
  void forget_window(const std::string& label);
  // Files dropped on a page view of the main window (main thread only).
  void on_files_dropped(const std::vector<std::string>& paths);
  // The primary button's press in a page view, kept while it is held, so
  // that a page can start moving the window from it.
  void on_button(WebKitWebView* view, const GdkEventButton& e);

 private:
  WebKitWebView* page_view(const std::string& label, const std::string& page);
  // The editor view is made the first time it is shown, not with the main
  // window: until then it costs no web process. Its page loads fresh, so the
  // events sent before it existed are not owed to it.
  bool editor_pending() const { return overlay_ && !views_.count("editor"); }
  WebKitWebView* create_editor();
  void deliver_event(const std::string& script);
  void shell_call(WebKitWebView* from, const std::string& name, const json& args, JSCContext* js,
                  WebKitScriptMessageReply* reply);
  Status start_window_drag(WebKitWebView* from);
  void watch_drops(WebKitWebView* v);

  AppState& app_;
  Dispatcher& dispatcher_;
  std::shared_ptr<const Context> ctx_;
  std::shared_ptr<Opener> opener_;
  std::shared_ptr<Dialogs> dialogs_;
  WebKitWebContext* web_ = nullptr;
  int subscription_ = 0;
  std::atomic<int64_t> event_id_{0};
  std::atomic<int> exit_status_{0};
  // Main thread only.
  std::map<std::string, GtkWidget*> windows_;
  std::map<std::string, WebKitWebView*> views_;
  std::map<std::string, bool> page_views_;  // views with the bridge
  GtkWidget* overlay_ = nullptr;            // the main window's, holding both views
  struct Press {
    WebKitWebView* view;
    guint button;
    double x_root, y_root;
    guint32 time;
  };
  std::optional<Press> press_;  // the primary button, while held
};

}  // namespace qvx::platform::gui
