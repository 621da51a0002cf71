// Stand-ins for the desktop: they keep what was asked of them so tests can
// look, and answer the way the real layer does. The test host uses the
// dialogs' stand-in for its folder picker.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "platform/desktop.h"

namespace qvx::platform {

class FakeWindowShell : public WindowShell {
 public:
  bool exists(const std::string& label) override;
  Status create_main() override;
  Status create_settings(const std::string& title) override;
  Status create_login(const std::string& url, const std::string& title, const std::string& user_agent) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status destroy(const std::string& label) override;
  Result<std::string> url(const std::string& label) override;
  std::optional<bool> on_screen(const std::string& label) override;
  Result<std::vector<Cookie>> cookies(const std::string& url) override;
  Status clear_origin_data(const std::string& origin) override;
  void quit(int status) override;

  // What the web content holds: the address of a view, the cookies.
  void set_url(const std::string& label, std::string url);
  void set_cookies(std::vector<Cookie> c);

  // "create_main", "show main", "hide editor", ... in call order.
  std::vector<std::string> calls();
  void clear_calls();
  bool visible(const std::string& label);
  std::string title(const std::string& label);
  std::optional<int> quit_status();
  // The next create_main fails with this text (once).
  void fail_next_create(std::string why);
  // Simulates the user closing `main`: it is hidden, not destroyed.
  void close_main();

  struct Login {
    std::string url, title, user_agent;
  };
  std::optional<Login> login();

 private:
  void record(std::string c);
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, bool> views_;  // label → visible
  std::map<std::string, std::string> titles_;
  std::optional<std::string> fail_create_;
  std::optional<int> quit_;
  std::optional<Login> login_;
  std::map<std::string, std::string> urls_;
  std::vector<Cookie> cookies_;
};

class FakeTray : public Tray {
 public:
  Status create(const std::string& icon_id, std::string_view png, const TrayMenu& menu, const std::string& tooltip,
                Handlers handlers) override;
  bool exists(const std::string& icon_id) override;
  Status set_item_text(const std::string& item_id, const std::string& text) override;
  Status set_item_enabled(const std::string& item_id, bool enabled) override;
  Status set_title(const std::optional<std::string>& title) override;
  Status set_tooltip(const std::string& tooltip) override;

  TrayMenu menu();
  std::string text(const std::string& item_id);
  bool enabled(const std::string& item_id);
  std::optional<std::string> title();
  std::string tooltip();
  std::string icon_id();
  size_t png_size();
  // Calls to set_item_text so far.
  size_t text_pushes();
  // What the user does.
  void click_item(const std::string& id);
  void icon_event(const TrayIconEvent& e);

 private:
  std::mutex mu_;
  std::string icon_id_;
  size_t png_size_ = 0;
  TrayMenu menu_;
  std::optional<std::string> title_;
  std::string tooltip_;
  Handlers handlers_;
  size_t text_pushes_ = 0;
};

class FakeDialogs : public Dialogs {
 public:
  void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) override;
  // What the next picks answer: a folder, or nullopt for a cancel.
  void answer(std::optional<std::filesystem::path> p);
  // The picker goes away without answering.
  void vanish();

  void open_files(std::function<void(std::vector<std::filesystem::path>)> done) override;
  // What the next open-file dialogs answer; none is a cancel.
  void answer_files(std::vector<std::filesystem::path> files);

 private:
  std::mutex mu_;
  std::optional<std::filesystem::path> answer_;
  std::vector<std::filesystem::path> files_;
  bool vanish_ = false;
};

class FakeOpener : public Opener {
 public:
  // Fails like the system's handler for a path that does not exist.
  Status open_path(const std::filesystem::path& path) override;
  Status open_url(const std::string& url) override;
  // "path:/x" and "url:https://..." in call order.
  std::vector<std::string> opened();

 private:
  std::mutex mu_;
  std::vector<std::string> opened_;
};

// Every part faked, for tests that need a whole desktop.
struct FakeDesktop {
  std::shared_ptr<FakeWindowShell> shell = std::make_shared<FakeWindowShell>();
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  Desktop desktop() const { return {shell, tray, dialogs, opener, nullptr}; }
};

}  // namespace qvx::platform
