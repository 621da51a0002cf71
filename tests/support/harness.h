// The in-process harness for command-level tests: a temporary HOME with its
// XDG folders, the real dispatcher over a fresh AppState, and a recorder of
// every emitted event.
//
// A fresh harness is a fresh world: everything the program keeps for the
// whole process lives in the AppState, so a test sets its seams there
// (h.app().state<auth::BackendOptions>().probe_timeout, h.app().state<ulvo::Judging>().timeouts,
// h.app().set_desktop(...)) and needs no reset afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "commands.h"
#include "config.h"

namespace qvx::testing {

struct RecordedEvent {
  std::string name;
  std::optional<json> payload;
};

class Harness {
 public:
  explicit Harness(std::shared_ptr<Clock> clock = nullptr);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  AppState& app() { return *app_; }
  Dispatcher& dispatcher() { return *dispatcher_; }

  CommandResult call(const std::string& name, json args = json::object());
  // The value of a call that must succeed (a test failure otherwise).
  ordered_json ok(const std::string& name, json args = json::object());
  // The error text of a call that must fail.
  std::string fail(const std::string& name, json args = json::object());

  std::vector<RecordedEvent> events();
  std::vector<RecordedEvent> events_named(const std::string& name);
  void clear_events();

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path config_file() const;
  // Changes the settings under the app's settings lock, as the program does.
  Status update_config(const std::function<void(AppConfig&)>& change);
  // Creates an empty workspace folder and stores it as the workspace root.
  std::filesystem::path make_workspace(const std::string& name = "ws");
  // A project folder in the workspace with a _project.md (front matter
  // `status` set) and optionally a TASKS.md.
  std::filesystem::path make_project(const std::filesystem::path& ws, const std::string& name,
                                     const std::string& status = "active", const std::string& tasks_md = "");
  // Writes a file (creating folders), for fixtures.
  static void write(const std::filesystem::path& p, const std::string& content);
  static std::string read(const std::filesystem::path& p);

 private:
  std::filesystem::path root_, home_;
  std::map<std::string, std::optional<std::string>> saved_env_;
  std::unique_ptr<AppState> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::mutex mu_;
  std::vector<RecordedEvent> events_;
};

// A fresh temporary folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // Names of the entries directly inside, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace qvx::testing
