// The command dispatcher: the one table of every command the pages can
// call and the threads commands run on. What a command's body needs (its
// arguments, the handler type, the blocking pool) is in command_args.h.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx {

struct CommandResult {
  bool ok = false;
  ordered_json value;  // on success
  // On success of a command answering text (TextHandler): the value as
  // compact JSON, and `value` stays null.
  std::string text;
  std::string error;  // on failure: the text the page receives
};

// The success value as compact JSON: the one place an answer is serialised
// (the page's reply, the test host, qvx-invoke).
std::string value_text(const CommandResult& r);
// {"ok":true,"value":…} or {"ok":false,"error":…}, as the pages receive it.
std::string reply_text(const CommandResult& r);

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

}  // namespace qvx
