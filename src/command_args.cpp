// The handler vocabulary's own code: reading a command's arguments, and
// the wait on the blocking pool.
#include "command_args.h"

#include <future>
#include <memory>

#include "app_state.h"

namespace qvx {

namespace {

// Lives as long as the program, so that raw can hand out a reference to it for an absent key.
const json kNull = nullptr;

}  // namespace

bool CommandArgs::has(const char* key) const {
  if (!obj_.is_object()) return false;
  auto it = obj_.find(key);
  return it != obj_.end() && !it->is_null();
}

// The reference points into the caller's object, so it must not be kept longer than that object
// lives.
const json& CommandArgs::raw(const char* key) const {
  if (!obj_.is_object()) return kNull;
  auto it = obj_.find(key);
  return it == obj_.end() ? kNull : *it;
}

// A null or absent key makes get throw here, so optional arguments go through opt_text, which
// treats an explicit null like an absent key.
std::string CommandArgs::text(const char* key) const { return raw(key).get<std::string>(); }
std::optional<std::string> CommandArgs::opt_text(const char* key) const {
  if (!has(key)) return std::nullopt;
  return text(key);
}
bool CommandArgs::boolean(const char* key) const { return raw(key).get<bool>(); }
std::optional<bool> CommandArgs::opt_bool(const char* key) const {
  if (!has(key)) return std::nullopt;
  return boolean(key);
}
int64_t CommandArgs::i64(const char* key) const { return raw(key).get<int64_t>(); }
std::optional<int64_t> CommandArgs::opt_i64(const char* key) const {
  if (!has(key)) return std::nullopt;
  return i64(key);
}
uint64_t CommandArgs::u64(const char* key) const { return raw(key).get<uint64_t>(); }
std::optional<uint64_t> CommandArgs::opt_u64(const char* key) const {
  if (!has(key)) return std::nullopt;
  return u64(key);
}
double CommandArgs::f64(const char* key) const { return raw(key).get<double>(); }
std::vector<std::string> CommandArgs::list_text(const char* key) const {
  std::vector<std::string> out;
  // Looping over null runs zero times, so an absent list comes back empty instead of throwing.
  for (const auto& e : raw(key)) out.push_back(e.get<std::string>());
  return out;
}

namespace {

template <class T>
Result<T> run_on_blocking_pool(AppState& app, std::string_view command, std::function<Result<T>()> fn) {
  // Shared because a std::promise cannot be copied, while a closure stored in a std::function must
  // be copyable.
  auto done = std::make_shared<std::promise<Result<T>>>();
  auto answer = done->get_future();
  std::string name(command);
  app.blocking_pool().submit([done, fn = std::move(fn), name] {
    // Each path sets the promise once; an exception that got past this point would leave the
    // caller below without an answer.
    try {
      done->set_value(fn());
    } catch (const std::exception& e) {
      done->set_value(err(name + " task failed: " + e.what()));
    } catch (...) {
      done->set_value(err(name + " task failed: unknown error"));
    }
  });
  // Blocks the calling thread. Calling this from a task already on the blocking pool would hold
  // one of its threads while waiting for another.
  return answer.get();
}

}  // namespace

Result<ordered_json> on_blocking_pool(AppState& app, std::string_view command,
                                      std::function<Result<ordered_json>()> fn) {
  return run_on_blocking_pool(app, command, std::move(fn));
}

Result<std::string> on_blocking_pool_text(AppState& app, std::string_view command,
                                          std::function<Result<std::string>()> fn) {
  return run_on_blocking_pool(app, command, std::move(fn));
}

}  // namespace qvx
