// The workspace's activity log, .quorvance/activity.jsonl: one line per
// decision the user made through the program, optionally with the command
// and arguments that reverse it. Lines are only ever appended; an undo
// appends a marker naming the entry it reversed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"

namespace qvx::activity {

// Taken around every append to the activity log, so ids and the
// read-then-append of an undo marker never interleave with another append.
struct ActivityLock {
  std::mutex mu;
};


struct Undo {
  std::string cmd;
  json args;  // objects keep their keys in byte order
};

struct Activity {
  std::string id;
  uint64_t ts = 0;
  std::string actor;
  std::string kind;
  std::string title;
  std::optional<std::string> project;
  std::optional<std::string> target;
  std::optional<std::string> detail;
  std::optional<Undo> undo;
  std::optional<uint64_t> undone_at;
};

struct Undone {
  std::string undone;  // the entry's id
  uint64_t ts = 0;
};

using Line = std::variant<Activity, Undone>;

struct New {
  std::string kind;
  std::string title;
  std::optional<std::string> project{};
  std::optional<std::string> target{};
  std::optional<std::string> detail{};
  std::optional<Undo> undo{};
};

Undo undo(std::string cmd, json args);

// Appends one entry; failures are swallowed (the action already happened).
void log(AppState& app, const New& entry);

// Marks the newest pending entry whose undo is (cmd, args) as undone.
bool log_undone(AppState& app, const std::string& cmd, const json& args);
bool log_undone_where(AppState& app, const std::string& cmd, const std::function<bool(const json&)>& pred);

// Entries in file order with undone_at filled in; never fails.
std::vector<Activity> read(const std::filesystem::path& root);

// Caller holds app.state<activity::ActivityLock>(). Refuses a workspace folder that does not exist.
Status append(const std::filesystem::path& root, const Line& line);

ordered_json to_json(const Activity& a);

// Newest first; at most min(limit, 5000), 500 without a limit.
std::vector<Activity> activity_list(AppState& app, std::optional<uint64_t> limit);

Result<ordered_json> cmd_activity_list(AppState& app, const CommandArgs& args);

}  // namespace qvx::activity
