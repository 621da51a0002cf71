// The judging-service client's own pieces, for its files and its tests:
// the state it keeps and its lock, the decision cache, the question checks,
// the failure classes of one exchange and the choice of server.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app_state.h"
#include "config.h"
#include "ulvo/ulvo.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::ulvo {

struct CacheEntry {
  uint64_t at = 0;
  UlvoDecision decision;
};

struct Budget {
  std::string day;
  uint32_t used = 0;
};

// What the client remembers between calls; one per process.
struct State {
  std::string key;
  std::optional<Budget> budget;
  uint64_t status_at = 0;
  std::optional<ServiceStatus> status;
  uint64_t blocked_until = 0;
  uint32_t failures = 0;
  std::optional<UlvoError> blocked_code;
  std::unordered_map<std::string, CacheEntry> memory;
  std::set<std::filesystem::path> loaded;
  uint8_t availability = 2;
  // Where the budget file lives (the app's configuration folder); empty
  // keeps the budget in memory only.
  std::filesystem::path budget_file;

  std::optional<UlvoDecision> lookup(const std::string& key, const std::optional<std::filesystem::path>& file,
                                     uint64_t now);
  void remember(const std::string& key, const UlvoDecision& d, const std::optional<std::filesystem::path>& file,
                uint64_t now);
  void trim_memory(uint64_t now);
  // `now` gives the local calendar day.
  bool spend_budget(uint64_t now);
};

// The judging service's part of the application, held by its AppState: the
// state and its lock, the locks that keep key registration and status
// checks to one at a time, the window question, and the client's limits.
struct Judging {
  std::mutex state_mu;
  State state;
  std::mutex registration_mu;
  std::mutex status_mu;
  std::mutex window_mu;
  WindowQuery window_query;  // guarded by window_mu
  // (total, connect) limits of the service client instead of 4 s and 3 s;
  // tests shorten them before their calls.
  std::optional<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> timeouts;
};

// The state locked for the configuration `c` describes; a change of server,
// sign-in or server kind ends back-off and forgets the status.
std::pair<std::unique_lock<std::mutex>, State*> state_for(AppState& app, const AppConfig& c);

inline constexpr uint64_t kTtl = 604'800;

std::vector<std::string> evictions(const std::vector<std::pair<std::string, CacheEntry>>& entries, uint64_t now,
                                   size_t cap);
void canonical(const json& value, std::string& out);
std::string cache_key(const std::string& kind, const json& input);
std::optional<std::filesystem::path> cache_path(const std::filesystem::path& root,
                                                const std::optional<std::filesystem::path>& project);
std::map<std::string, CacheEntry> read_cache_file(const std::filesystem::path& path);
std::optional<std::string> parse_install_key(const std::string& body);
void notify(AppState& app, uint8_t availability);

// The service's address when the portal cannot take questions: a setting
// shipped with the program (the production portal).
const std::string& default_judging_address();

// Question checks.
std::optional<std::vector<std::string>> candidates(const json* value, size_t least, size_t most);
size_t text_chars(const json& v);
bool nonempty(const json& obj, const char* member);
Result<void> validate_input(const std::string& kind, const json& input);
bool valid_result(const std::string& kind, const json& input, const json& result);
std::optional<UlvoDecision> parse_decision(const std::string& kind, const json& input, const std::string& body);

// Failures of one exchange.
struct CallFailure {
  enum Kind { invalid, unauthorized, disabled, rate_limited, unavailable, gone } kind = unavailable;
  uint64_t seconds = 0;  // for rate_limited
};
CallFailure classify(long status, std::optional<uint64_t> retry_after, const std::string& body);
std::optional<uint64_t> parse_retry_after(const std::string& header);
std::variant<ServiceStatus, CallFailure> parse_status(const std::string& body);

struct Target {
  std::string base;
  std::optional<std::string> token;
};
std::variant<Target, CallFailure> pick_target(const std::string& portal_base, const std::optional<std::string>& kind,
                                              const std::optional<std::string>& login_token);

}  // namespace qvx::ulvo
