/*
 * Gives each test its own application inside a temporary home folder. The constructor redirects
 * the environment there, builds the application and its dispatcher, and records every event from
 * then on. Tests run commands through the dispatcher, and the helpers lay out workspaces and
 * projects on disk. The destructor undoes all this in reverse. The environment belongs to the
 * whole process, so harnesses must not overlap on different threads.
 */
#include "support/harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "agent/mcp.h"
#include "config.h"
#include "util/fs.h"

namespace qvx::testing {

namespace stdfs = std::filesystem;

namespace {

stdfs::path make_temp_dir() {
  std::string tmpl = (stdfs::temp_directory_path() / "qvx-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return stdfs::path(buf.data());
}

// Cleared for each test and restored afterwards; the constructor then sets HOME and the config,
// data and cache folders again.
const char* const kEnvVars[] = {"HOME",        "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                "XDG_DOCUMENTS_DIR", "QVX_DB_ROOT", "QVX_MODEL_DIR", "CODEX_HOME"};

}  // namespace

TempDir::TempDir() : path_(make_temp_dir()) {}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which would end the program if it
  // escaped a destructor.
  stdfs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(path_)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

Harness::Harness(std::shared_ptr<Clock> clock) {
  root_ = make_temp_dir();
  home_ = root_ / "home";
  stdfs::create_directories(home_ / "Documents");
  for (const char* v : kEnvVars) {
    const char* cur = ::getenv(v);
    saved_env_[v] = cur ? std::optional<std::string>(cur) : std::nullopt;
    ::unsetenv(v);
  }
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);  // the model tables' cache among them
  // The folders are read from the environment here, so the variables must be redirected before
  // this line.
  app_ = std::make_unique<AppState>(platform::Folders::from_environment(), std::move(clock));
  dispatcher_ = std::make_unique<Dispatcher>(*app_);
  // As start-up does: the agents' tool-server configuration goes with the token.
  agent::listen_to_token_drops(*app_);
  app_->events().subscribe([this](const std::string& name, const std::optional<json>& payload) {
    // Events can be emitted from background threads while a test reads the list.
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back({name, payload});
  });
}

Harness::~Harness() {
  // Shut down while everything still exists. The dispatcher refers to the application, so it goes
  // first; the environment and the folder follow once nothing uses them.
  app_->shutdown();
  dispatcher_.reset();
  app_.reset();
  for (auto& [k, v] : saved_env_) {
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
  std::error_code ec;
  stdfs::remove_all(root_, ec);
}

CommandResult Harness::call(const std::string& name, json args) { return dispatcher_->call(name, std::move(args)); }

ordered_json Harness::ok(const std::string& name, json args) {
  CommandResult r = call(name, std::move(args));
  // A failure is recorded without stopping the test, so the caller still gets a value back.
  EXPECT_TRUE(r.ok) << name << " failed: " << r.error;
  // A command answering text is read back as the page would read it.
  if (!r.text.empty()) return ordered_json::parse(r.text);
  return r.value;
}

std::string Harness::fail(const std::string& name, json args) {
  CommandResult r = call(name, std::move(args));
  EXPECT_FALSE(r.ok) << name << " unexpectedly succeeded: " << value_text(r);
  return r.error;
}

std::vector<RecordedEvent> Harness::events() {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::vector<RecordedEvent> Harness::events_named(const std::string& name) {
  std::vector<RecordedEvent> out;
  // Filters a copy: events() takes the lock itself, and holding it here as well would deadlock.
  for (auto& e : events())
    if (e.name == name) out.push_back(e);
  return out;
}

void Harness::clear_events() {
  std::lock_guard<std::mutex> lock(mu_);
  events_.clear();
}

stdfs::path Harness::config_file() const { return app_->folders().config / "config.json"; }

Status Harness::update_config(const std::function<void(AppConfig&)>& change) {
  return config::update(app_->settings_lock().mu, app_->folders(), change);
}

stdfs::path Harness::make_workspace(const std::string& name) {
  stdfs::path ws = home_ / "Documents" / name;
  stdfs::create_directories(ws);
  // Loads before saving, so settings a test stored earlier survive.
  AppConfig c = AppConfig::load(app_->folders());
  c.workspace_root = ws;
  EXPECT_TRUE(c.save(app_->folders()).ok());
  return ws;
}

stdfs::path Harness::make_project(const stdfs::path& ws, const std::string& name, const std::string& status,
                                  const std::string& tasks_md) {
  stdfs::path dir = ws / name;
  write(dir / "_project.md", "---\ntitle: " + name + "\nstatus: " + status + "\n---\n\n# " + name + "\n");
  // Without task text no TASKS.md is created, rather than an empty one.
  if (!tasks_md.empty()) write(dir / "TASKS.md", tasks_md);
  return dir;
}

void Harness::write(const stdfs::path& p, const std::string& content) {
  if (p.has_parent_path()) stdfs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string Harness::read(const stdfs::path& p) {
  auto r = fs::read_file(p);
  // A file that cannot be read gives an empty string, the same as an empty file.
  return r ? *r : std::string();
}

}  // namespace qvx::testing
