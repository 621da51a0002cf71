// The command dispatcher: the one table of every command the pages can
// call, typed argument readers with the exact rejection messages, and the
// threads commands run on.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx {

enum class CommandKind { Sync, Async };

enum class ArgType {
  Text, Bool, U8, U16, U32, U64, USize, I8, I16, I32, I64, F64,
  ListText, ListU32, Pairs, Record, Json, Config,
};

struct ArgSpec {
  const char* key;
  ArgType type;
  bool optional = false;
};

// The arguments of one call, read and checked against the command's specs
// before its body runs; getters then cannot fail for declared keys.
class CommandArgs {
 public:
  explicit CommandArgs(const json& obj) : obj_(obj) {}
  bool has(const char* key) const;  // present and not null
  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> opt_bool(const char* key) const;
  int64_t i64(const char* key) const;
  std::optional<int64_t> opt_i64(const char* key) const;
  uint64_t u64(const char* key) const;
  std::optional<uint64_t> opt_u64(const char* key) const;
  double f64(const char* key) const;
  std::vector<std::string> list_text(const char* key) const;
  const json& raw(const char* key) const;  // null when absent
  const json& all() const { return obj_; }

 private:
  const json& obj_;
};

// Results keep their key order: records travel in field order, objects a
// command builds key by key in byte order (build those as `json`).
using Handler = std::function<Result<ordered_json>(AppState&, const CommandArgs&)>;

struct CommandDef {
  const char* name;
  CommandKind kind;
  std::vector<ArgSpec> args;
  Handler handler;  // empty: the subsystem is not built yet
};

struct CommandResult {
  bool ok = false;
  ordered_json value;  // on success
  std::string error;  // on failure: the text the page receives
};

// The whole table, in subsystem order.
const std::vector<CommandDef>& command_table();
const CommandDef* find_command(std::string_view name);

// Checks the arguments against the specs: nullopt when they read, else the
// rejection message.
std::optional<std::string> check_args(const CommandDef& def, const json& args);

class Dispatcher {
 public:
  using Reply = std::function<void(CommandResult)>;
  explicit Dispatcher(AppState& app) : app_(app) {}

  // Routes one call: false when the name is not in the table (the shell
  // then answers "Command {name} not found"). Synchronous commands queue on
  // the command thread, asynchronous ones on the pool; `reply` is called
  // exactly once, from that thread.
  bool invoke(std::string_view name, json args, Reply reply);

  // Runs one call and waits for its answer (tests, qvx-invoke).
  CommandResult call(std::string_view name, json args = json::object());

  // Replaces a command's body, keeping its name, kind and argument checks:
  // tests put fakes behind real commands this way.
  void override_handler(std::string_view name, Handler h);

 private:
  AppState& app_;
  std::mutex mu_;
  std::map<std::string, Handler, std::less<>> overrides_;
};

// Runs a command body in the calling thread (argument check included).
CommandResult run_command(AppState& app, const CommandDef& def, const json& args,
                          const Handler* override_body = nullptr);

// For an asynchronous command whose work blocks (file walks, outside
// programs): runs `fn` on the blocking pool and waits for it, so the
// command's own pool thread is the only one it holds besides. A failure of
// the task itself gives "{command} task failed: {what}".
Result<ordered_json> on_blocking_pool(AppState& app, std::string_view command,
                                      std::function<Result<ordered_json>()> fn);

}  // namespace qvx
