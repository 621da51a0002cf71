#include "platform/fakes.h"

#include <system_error>

namespace qvx::platform {

namespace stdfs = std::filesystem;

// ---- windows ----

void FakeWindowShell::record(std::string c) { calls_.push_back(std::move(c)); }

bool FakeWindowShell::exists(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  return views_.count(label) > 0;
}

Status FakeWindowShell::create_main() {
  std::lock_guard<std::mutex> lock(mu_);
  record("create_main");
  if (fail_create_) {
    std::string why = std::move(*fail_create_);
    fail_create_.reset();
    return err(why);
  }
  if (views_.count("main")) return err("a window labelled main already exists");
  views_["main"] = true;
  views_["dashboard"] = true;
  views_["editor"] = false;
  titles_["main"] = "";
  return {};
}

Status FakeWindowShell::create_settings(const std::string& title) {
  std::lock_guard<std::mutex> lock(mu_);
  record("create_settings");
  if (views_.count("settings")) return err("a window labelled settings already exists");
  views_["settings"] = true;
  titles_["settings"] = title;
  return {};
}

Status FakeWindowShell::create_login(const std::string& url, const std::string& title, const std::string& user_agent) {
  std::lock_guard<std::mutex> lock(mu_);
  record("create_login");
  if (views_.count("login")) return err("a window labelled login already exists");
  views_["login"] = true;
  titles_["login"] = title;
  login_ = Login{url, title, user_agent};
  urls_["login"] = url;
  return {};
}

Result<std::string> FakeWindowShell::url(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = urls_.find(label);
  if (!views_.count(label) || it == urls_.end()) return err("no web view labelled " + label);
  return it->second;
}

Result<std::vector<Cookie>> FakeWindowShell::cookies(const std::string&) {
  std::lock_guard<std::mutex> lock(mu_);
  return cookies_;
}

void FakeWindowShell::set_url(const std::string& label, std::string url) {
  std::lock_guard<std::mutex> lock(mu_);
  urls_[label] = std::move(url);
}

void FakeWindowShell::set_cookies(std::vector<Cookie> c) {
  std::lock_guard<std::mutex> lock(mu_);
  cookies_ = std::move(c);
}

#define QVX_FAKE_VIEW_OP(NAME, BODY)                              \
  Status FakeWindowShell::NAME(const std::string& label) {        \
    std::lock_guard<std::mutex> lock(mu_);                        \
    record(#NAME " " + label);                                    \
    auto it = views_.find(label);                                 \
    if (it == views_.end()) return err("no window or web view labelled " + label); \
    BODY;                                                         \
    return {};                                                    \
  }

QVX_FAKE_VIEW_OP(show, it->second = true)
QVX_FAKE_VIEW_OP(hide, it->second = false)
QVX_FAKE_VIEW_OP(focus, (void)0)
QVX_FAKE_VIEW_OP(unminimize, (void)0)
#undef QVX_FAKE_VIEW_OP

Status FakeWindowShell::destroy(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  record("destroy " + label);
  if (!views_.erase(label)) return err("no window labelled " + label);
  if (label == "main") {
    views_.erase("dashboard");
    views_.erase("editor");
  }
  return {};
}

Status FakeWindowShell::clear_origin_data(const std::string& origin) {
  std::lock_guard<std::mutex> lock(mu_);
  record("clear_origin_data " + origin);
  // Only the origin's own cookies go.
  std::erase_if(cookies_, [&](const Cookie& c) { return origin.find("://" + c.domain) != std::string::npos; });
  return {};
}

void FakeWindowShell::quit(int status) {
  std::lock_guard<std::mutex> lock(mu_);
  record("quit " + std::to_string(status));
  quit_ = status;
}

std::vector<std::string> FakeWindowShell::calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void FakeWindowShell::clear_calls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

std::optional<bool> FakeWindowShell::on_screen(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = views_.find(label);
  if (it == views_.end()) return std::nullopt;
  return it->second;
}

bool FakeWindowShell::visible(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = views_.find(label);
  return it != views_.end() && it->second;
}

std::string FakeWindowShell::title(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  return titles_.count(label) ? titles_[label] : "";
}

std::optional<int> FakeWindowShell::quit_status() {
  std::lock_guard<std::mutex> lock(mu_);
  return quit_;
}

void FakeWindowShell::fail_next_create(std::string why) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_create_ = std::move(why);
}

void FakeWindowShell::close_main() {
  std::lock_guard<std::mutex> lock(mu_);
  if (views_.count("main")) views_["main"] = false;
}

std::optional<FakeWindowShell::Login> FakeWindowShell::login() {
  std::lock_guard<std::mutex> lock(mu_);
  return login_;
}

// ---- tray ----

Status FakeTray::create(const std::string& icon_id, std::string_view png, const TrayMenu& menu,
                        const std::string& tooltip, Handlers handlers) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!icon_id_.empty()) return err("a tray icon labelled " + icon_id_ + " already exists");
  icon_id_ = icon_id;
  png_size_ = png.size();
  menu_ = menu;
  tooltip_ = tooltip;
  handlers_ = std::move(handlers);
  return {};
}

bool FakeTray::exists(const std::string& icon_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return !icon_id_.empty() && icon_id_ == icon_id;
}

Status FakeTray::set_item_text(const std::string& item_id, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  ++text_pushes_;
  for (auto& i : menu_.items)
    if (i.id == item_id) {
      i.text = text;
      return {};
    }
  return err("no tray item " + item_id);
}

Status FakeTray::set_item_enabled(const std::string& item_id, bool enabled) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& i : menu_.items)
    if (i.id == item_id) {
      i.enabled = enabled;
      return {};
    }
  return err("no tray item " + item_id);
}

Status FakeTray::set_title(const std::optional<std::string>& title) {
  std::lock_guard<std::mutex> lock(mu_);
  title_ = title;
  return {};
}

Status FakeTray::set_tooltip(const std::string& tooltip) {
  std::lock_guard<std::mutex> lock(mu_);
  tooltip_ = tooltip;
  return {};
}

TrayMenu FakeTray::menu() {
  std::lock_guard<std::mutex> lock(mu_);
  return menu_;
}

std::string FakeTray::text(const std::string& item_id) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& i : menu_.items)
    if (i.id == item_id) return i.text;
  return "";
}

bool FakeTray::enabled(const std::string& item_id) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& i : menu_.items)
    if (i.id == item_id) return i.enabled;
  return false;
}

std::optional<std::string> FakeTray::title() {
  std::lock_guard<std::mutex> lock(mu_);
  return title_;
}

std::string FakeTray::tooltip() {
  std::lock_guard<std::mutex> lock(mu_);
  return tooltip_;
}

std::string FakeTray::icon_id() {
  std::lock_guard<std::mutex> lock(mu_);
  return icon_id_;
}

size_t FakeTray::png_size() {
  std::lock_guard<std::mutex> lock(mu_);
  return png_size_;
}

size_t FakeTray::text_pushes() {
  std::lock_guard<std::mutex> lock(mu_);
  return text_pushes_;
}

void FakeTray::click_item(const std::string& id) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fn = handlers_.on_menu;
  }
  if (fn) fn(id);
}

void FakeTray::icon_event(const TrayIconEvent& e) {
  std::function<void(const TrayIconEvent&)> fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fn = handlers_.on_icon;
  }
  if (fn) fn(e);
}

// ---- dialogs and opener ----

void FakeDialogs::pick_folder(std::function<void(std::optional<stdfs::path>)> done) {
  std::optional<stdfs::path> a;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (vanish_) return;  // `done` is dropped uncalled
    a = answer_;
  }
  done(a);
}

void FakeDialogs::answer(std::optional<stdfs::path> p) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_ = std::move(p);
  vanish_ = false;
}

void FakeDialogs::vanish() {
  std::lock_guard<std::mutex> lock(mu_);
  vanish_ = true;
}

void FakeDialogs::open_files(std::function<void(std::vector<stdfs::path>)> done) {
  std::vector<stdfs::path> files;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (vanish_) return;  // `done` is dropped uncalled
    files = files_;
  }
  done(std::move(files));
}

void FakeDialogs::answer_files(std::vector<stdfs::path> files) {
  std::lock_guard<std::mutex> lock(mu_);
  files_ = std::move(files);
  vanish_ = false;
}

Status FakeOpener::open_path(const stdfs::path& path) {
  std::lock_guard<std::mutex> lock(mu_);
  std::error_code ec;
  if (!stdfs::exists(path, ec)) return err("Error when getting information for file “" + path.string() + "”: No such file or directory");
  opened_.push_back("path:" + path.string());
  return {};
}

Status FakeOpener::open_url(const std::string& url) {
  std::lock_guard<std::mutex> lock(mu_);
  opened_.push_back("url:" + url);
  return {};
}

std::vector<std::string> FakeOpener::opened() {
  std::lock_guard<std::mutex> lock(mu_);
  return opened_;
}

}  // namespace qvx::platform
