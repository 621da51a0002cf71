// What the judging-service client remembers: the decision cache (memory and
// per-project files), the daily budget, back-off and the last status, and
// the notice settings. The install key is kept by the keychain.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "auth/keychain.h"
#include "config.h"
#include "event_names.h"
#include "util/wire.h"
#include "ulvo/internal.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/http.h"
#include "util/hash.h"
#include "util/text.h"

namespace qvx::ulvo {
namespace stdfs = std::filesystem;
namespace {

// One map holds the entries of several cache files, so this cap spans projects, while kFileCap
// applies to one file at a time.
constexpr size_t kMemoryCap = 4000;
constexpr size_t kFileCap = 500;
constexpr uint32_t kDailyBudget = 2000;
constexpr const char* kInstallPrefix = "uv-";

// A time ahead of `now` gives age 0 instead of wrapping the unsigned subtraction: with now = 100
// and at = 110 the entry counts as fresh, not as enormously old.
uint64_t age(uint64_t now, uint64_t at) { return now > at ? now - at : 0; }

// The folder may not exist yet on a first judgement.
Status write_state_file(const stdfs::path& path, const std::string& bytes) {
  return fs::write_atomic(path, bytes, fs::kMakeParents);
}

// The member names must match those read_cache_file asks for, because remember rewrites a file
// from what that function read.
ordered_json entry_json(const CacheEntry& e) {
  ordered_json j;
  j["at"] = e.at;
  j["kind"] = e.decision.kind;
  j["result"] = e.decision.result;
  j["confidence"] = e.decision.confidence;
  j["decisionId"] = e.decision.decision_id;
  return j;
}

}  // namespace

const char* to_text(UlvoError e) {
  switch (e) {
    case UlvoError::off: return "ulvo_off";
    case UlvoError::disabled: return "ulvo_disabled";
    case UlvoError::rate_limited: return "rate_limited";
    case UlvoError::unavailable: return "ulvo_unavailable";
    case UlvoError::no_portal: return "no_portal";
    case UlvoError::invalid_input: return "invalid_input";
    case UlvoError::notice_pending: return "notice_pending";
  }
  return "ulvo_unavailable";
}

ordered_json UlvoDecision::to_json() const {
  ordered_json j;
  j["kind"] = kind;
  j["result"] = result;
  j["confidence"] = confidence;
  j["decisionId"] = decision_id;
  return j;
}

// The pointer may be used while the returned lock is held, so callers keep both in one scope. The
// token is fetched before locking, which keeps the keychain lookup out of the critical section.
std::pair<std::unique_lock<std::mutex>, State*> state_for(AppState& app, const AppConfig& c) {
  auto token = auth::get_token();
  bool signed_in = token.ok() && token->has_value();
  // The identity records whether a token exists, not which one, so swapping one login token for
  // another keeps the back-off and the status.
  std::string id = http::server_base(c.dashboard_url) + "|" + (signed_in ? "true" : "false") + "|" +
                   c.backend_profile.value_or("");
  Judging& judging = app.state<ulvo::Judging>();
  std::unique_lock lock(judging.state_mu);
  State& s = judging.state;
  // The decision cache and the daily budget outlive a change of identity; what goes is the
  // knowledge about the server's condition.
  if (s.key != id) {
    s.key = id;
    s.blocked_until = 0;
    s.failures = 0;
    s.blocked_code.reset();
    s.status.reset();
  }
  s.budget_file = app.folders().config.empty() ? stdfs::path() : app.folders().config / "ulvo-budget.json";
  return {std::move(lock), &s};
}

// Lists keys and leaves the erasing to the caller: expired entries first, then the oldest live
// ones beyond the cap. With cap 2, one expired entry and live ones from times 10, 20 and 30, the
// result is the expired key and the one from 10.
std::vector<std::string> evictions(const std::vector<std::pair<std::string, CacheEntry>>& entries, uint64_t now,
                                   size_t cap) {
  std::vector<std::string> out;
  std::vector<const std::pair<std::string, CacheEntry>*> live;
  for (const auto& e : entries) {
    if (age(now, e.second.at) >= kTtl) out.push_back(e.first);
    else live.push_back(&e);
  }
  if (live.size() > cap) {
    std::stable_sort(live.begin(), live.end(), [](auto* a, auto* b) { return a->second.at < b->second.at; });
    // The size test above keeps this subtraction from wrapping; 502 live entries under a cap of
    // 500 give up the first two.
    for (size_t i = 0; i < live.size() - cap; ++i) out.push_back(live[i]->first);
  }
  return out;
}

void State::trim_memory(uint64_t now) {
  bool any_expired = false;
  for (const auto& [k, e] : memory)
    if (age(now, e.at) >= kTtl) any_expired = true;
  if (!any_expired && memory.size() <= kMemoryCap) return;
  // evictions returns copies of the keys, so erasing from the map during the loop cannot
  // invalidate what is being walked.
  std::vector<std::pair<std::string, CacheEntry>> all(memory.begin(), memory.end());
  for (const auto& k : evictions(all, now, kMemoryCap)) memory.erase(k);
}

// A file counts as a whole: if it cannot be read, or one entry lacks a required member, the result
// is an empty map, the same as for no cache at all.
std::map<std::string, CacheEntry> read_cache_file(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text.ok()) return {};
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line tests.
  auto j = json::parse(*text, nullptr, false);  // a later duplicate key wins here
  if (j.is_discarded() || !j.is_object()) return {};
  auto r = wire::decode<std::map<std::string, CacheEntry>>([&] {
    std::map<std::string, CacheEntry> out;
    wire::Obj file(j, "");
    if (!file.present("entries")) return out;
    const json& entries = file.req_any("entries");
    if (!entries.is_object()) throw wire::Bad("entries");
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      wire::Obj e(it.value(), it.key());
      CacheEntry c;
      c.at = e.req_u("at", UINT64_MAX);
      c.decision.kind = e.req_str("kind");
      c.decision.result = e.req_any("result");
      c.decision.confidence = e.req_f64("confidence");
      c.decision.decision_id = e.def_str("decisionId", "");
      out[it.key()] = std::move(c);
    }
    return out;
  });
  return r.ok() ? std::move(*r) : std::map<std::string, CacheEntry>{};
}

std::optional<UlvoDecision> State::lookup(const std::string& k, const std::optional<stdfs::path>& file,
                                          uint64_t now) {
  if (file && !loaded.count(*file)) {
    // Marked before reading, so a missing or broken file is not tried again on later lookups.
    // Afterwards this state answers from memory, where an entry already present wins over the
    // file's.
    loaded.insert(*file);
    for (auto& [key, e] : read_cache_file(*file))
      if (age(now, e.at) < kTtl && !memory.count(key)) memory.emplace(key, e);
    trim_memory(now);
  }
  auto it = memory.find(k);
  // Age is tested again here because trimming happens on insertion and an entry can expire in
  // between. Exactly kTtl seconds, seven days, already counts as expired.
  if (it == memory.end() || age(now, it->second.at) >= kTtl) return std::nullopt;
  return it->second.decision;
}

void State::remember(const std::string& k, const UlvoDecision& d, const std::optional<stdfs::path>& file,
                     uint64_t now) {
  CacheEntry e{now, d};
  memory[k] = e;
  trim_memory(now);
  if (file) {
    // The file is rebuilt from its own contents rather than from memory, since memory mixes
    // projects and may have dropped entries this file still holds.
    auto entries = read_cache_file(*file);
    entries[k] = e;
    std::vector<std::pair<std::string, CacheEntry>> seq(entries.begin(), entries.end());
    for (const auto& gone : evictions(seq, now, kFileCap)) entries.erase(gone);
    ordered_json all = ordered_json::object();
    for (const auto& [key, entry] : entries) all[key] = entry_json(entry);
    ordered_json doc;
    doc["entries"] = all;
    // A failed write is logged and otherwise ignored; the decision stays in memory and the caller
    // still gets it.
    Status st = write_state_file(*file, jsonx::compact(doc));
    if (!st.ok()) std::fprintf(stderr, "[ulvo] cache write failed: %s\n", st.error().c_str());
  }
  // Keeps the reported count in step while status reuses a stored answer. The test is for
  // presence, not value, so a count of 0 becomes 1.
  if (status && status->enabled && status->used_today) *status->used_today += 1;
}

// Counts one question before it is sent, so a question that later fails is spent too. Needs the
// state lock; decide calls it after the cache lookup, which makes cache hits free.
bool State::spend_budget(uint64_t now) {
  // The file is read once; from then on the copy in memory decides. A missing or malformed file
  // leaves an empty day, which takes the new-day branch below.
  if (!budget) {
    budget = Budget{};
    if (!budget_file.empty()) {
      if (auto text = fs::read_file(budget_file); text.ok()) {
        auto b = wire::decode_body<Budget>(*text, [](const json& j) {
          wire::Obj o(j, "");
          return Budget{o.req_str("day"), static_cast<uint32_t>(o.req_u("used", UINT32_MAX))};
        });
        if (b.ok()) budget = *b;
      }
    }
  }
  const std::string today = local_date(now);
  if (budget->day != today) {
    budget->day = today;
    // Starts at 1, not 0, because the call being made is the day's first.
    budget->used = 1;
  } else if (budget->used < kDailyBudget) {
    budget->used += 1;
  } else {
    return false;
  }
  if (!budget_file.empty()) {
    ordered_json j;
    j["day"] = budget->day;
    j["used"] = budget->used;
    (void)write_state_file(budget_file, jsonx::compact(j));
  }
  return true;
}

// Appends a text that is equal for equal values, so the hash in cache_key does not depend on
// member order: {"b":1,"a":[2]} becomes {"a":[2],"b":1}.
void canonical(const json& v, std::string& out) {
  if (v.is_array()) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      canonical(v[i], out);
    }
    out.push_back(']');
  } else if (v.is_object()) {
    // qvx::json keeps object keys in byte order already.
    out.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      // The replace handler substitutes invalid UTF-8; the default one would throw while a key is
      // being computed.
      out += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace);
      out.push_back(':');
      canonical(it.value(), out);
    }
    out.push_back('}');
  } else if (v.is_number_float()) {
    std::string s = v.dump();
    // Keeps a float apart from the integer of the same value. The digit test leaves out `null`,
    // which the library prints for NaN and infinity.
    if (s.find_first_of(".eE") == std::string::npos && s.find_first_of("0123456789") != std::string::npos) s += ".0";
    out += s;
  } else {
    out += v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

std::string cache_key(const std::string& kind, const json& input) {
  std::string bytes = kind + "\n";
  canonical(input, bytes);
  return hash::sha256_hex(bytes);
}

// Picks the nearest folder at or above the project, inside root, that holds _project.md, and
// otherwise root itself. With root /w, a note /w/a/b/n.md and the marker in /w/a, the cache sits
// under /w/a. No root folder means no file, and decide then caches in memory alone.
std::optional<stdfs::path> cache_path(const stdfs::path& root, const std::optional<stdfs::path>& project) {
  if (!fs::is_dir(root)) return std::nullopt;
  stdfs::path folder = root;
  if (project) {
    stdfs::path cur = fs::is_dir(*project) ? *project : project->parent_path();
    while (!cur.empty() && fs::path_within(root, cur)) {
      if (fs::is_file(cur / "_project.md")) {
        folder = cur;
        break;
      }
      // The top of a file system is its own parent, so without this test the walk could loop there
      // forever.
      if (!cur.has_parent_path() || cur.parent_path() == cur) break;
      cur = cur.parent_path();
    }
  }
  return folder / ".quorvance" / "ulvo-cache.json";
}

std::optional<std::string> parse_install_key(const std::string& body) {
  auto j = jsonx::parse(body);
  if (!j.ok() || !j->is_object()) return std::nullopt;
  auto it = j->find("installKey");
  if (it == j->end() || !it->is_string()) return std::nullopt;
  std::string key(text::trim(it->get<std::string>()));
  // "uv-" alone is three characters and is refused; at least one more must follow.
  if (key.size() <= 3 || !key.starts_with(kInstallPrefix)) return std::nullopt;
  return key;
}

// Availability 2 stands for not known and leaves the last value in place. The caller must not hold
// state_mu, which is locked here.
void notify(AppState& app, uint8_t availability) {
  if (availability == 2) return;
  bool changed = false;
  {
    Judging& judging = app.state<ulvo::Judging>();
    std::lock_guard lock(judging.state_mu);
    changed = judging.state.availability != availability;
    judging.state.availability = availability;
  }
  // Emitted after the lock is released, so a listener can call functions that lock the state.
  if (changed) app.events().emit(event_names::kBackgroundChanged);
}

Status set_background_analysis(AppState& app, const std::string& raw) {
  std::string mode(text::trim(raw));
  std::optional<BackgroundAnalysis> chosen;
  if (mode == "ulvo") chosen = BackgroundAnalysis::ulvo;
  if (mode == "agent") chosen = BackgroundAnalysis::agent;
  if (mode == "off") chosen = BackgroundAnalysis::off;
  if (!chosen) return err("Nieznany tryb analizy w tle");
  QVX_TRY(config::update(app.settings_lock().mu, app.folders(), [&](AppConfig& c) {
    c.background_analysis = chosen;
    if (*chosen == BackgroundAnalysis::ulvo) {
      c.ulvo_notice_seen = true;
      c.ulvo_notice_shown = true;
    }
  }));
  {
    // The status was learned under the old mode; ask again.
    Judging& judging = app.state<ulvo::Judging>();
    std::lock_guard lock(judging.state_mu);
    // Back-off and the failure count stay, so switching modes does not cut a waiting period short.
    judging.state.status.reset();
  }
  app.events().emit(event_names::kBackgroundChanged);
  return {};
}

Status dismiss_ulvo_notice(AppState& app) {
  QVX_TRY(config::update(app.settings_lock().mu, app.folders(), [](AppConfig& c) { c.ulvo_notice_seen = true; }));
  app.events().emit(event_names::kBackgroundChanged);
  return {};
}

void set_window_query(AppState& app, WindowQuery q) {
  Judging& judging = app.state<ulvo::Judging>();
  std::lock_guard lock(judging.window_mu);
  judging.window_query = std::move(q);
}

Result<bool> mark_ulvo_notice_shown(AppState& app) {
  WindowQuery q;
  {
    Judging& judging = app.state<ulvo::Judging>();
    std::lock_guard lock(judging.window_mu);
    // Copied under the lock and called outside it, so the query may take its time or even replace
    // itself without a deadlock.
    q = judging.window_query;
  }
  std::optional<bool> visible = q ? q() : std::nullopt;
  // Unknown visibility is treated like a hidden window: nothing is recorded and the notice stays
  // pending.
  if (!visible || !*visible) return false;
  // Held from load to save, so another writer using this mutex cannot change the settings in
  // between and have its change overwritten.
  std::lock_guard lock(app.settings_lock().mu);
  AppConfig c = AppConfig::load(app.folders());
  if (c.ulvo_notice_shown) return true;
  c.ulvo_notice_shown = true;
  QVX_TRY(c.save(app.folders()));
  app.events().emit(event_names::kBackgroundChanged);
  return true;
}

}  // namespace qvx::ulvo
