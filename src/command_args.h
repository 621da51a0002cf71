// What a command's body sees: the typed argument readers with the exact
// rejection messages, the handler signature, a command's definition and the
// blocking pool. Modules include this; the table and the dispatcher are in
// commands.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx {

class AppState;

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

// A command that keeps large parts of its answer already serialised answers
// with the whole value as compact JSON text, which the dispatcher passes on
// unchanged instead of building and dumping a tree for it.
using TextHandler = std::function<Result<std::string>(AppState&, const CommandArgs&)>;

struct CommandDef {
  const char* name;
  CommandKind kind;
  std::vector<ArgSpec> args;
  Handler handler;  // empty (and no text_handler): the subsystem is not built yet
  TextHandler text_handler = {};  // used when `handler` is empty
};

// For an asynchronous command whose work blocks (file walks, outside
// programs): runs `fn` on the blocking pool and waits for it, so the
// command's own pool thread is the only one it holds besides. A failure of
// the task itself gives "{command} task failed: {what}".
Result<ordered_json> on_blocking_pool(AppState& app, std::string_view command,
                                      std::function<Result<ordered_json>()> fn);
// The same for a command answering text.
Result<std::string> on_blocking_pool_text(AppState& app, std::string_view command,
                                          std::function<Result<std::string>()> fn);

}  // namespace qvx
