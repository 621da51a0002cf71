// The judging-service client: question checks, target and credential, one
// exchange with classification, and the decide/status flows over the state.
#include "ulvo/internal.h"

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "auth/keychain.h"
#include "auth/backend.h"
#include "platform/device.h"
#include "sync/client/client.h"
#include "util/http.h"
#include "util/text.h"

namespace qvx::ulvo {
namespace {

// Built anew for each send, so limits set in Judging apply from the next request on.
http::Client make_client(AppState& app) {
  http::Options o;
  o.user_agent = sync::client::desktop_user_agent();
  o.total_timeout = std::chrono::seconds(4);
  o.connect_timeout = std::chrono::seconds(3);
  if (const auto& t = app.state<ulvo::Judging>().timeouts) {
    o.total_timeout = t->first;
    o.connect_timeout = t->second;
  }
  return http::Client(o);
}

// Both ends count as valid. The type test comes first because get<double> throws on a string.
bool unit(const json& v) { return v.is_number() && v.get<double>() >= 0.0 && v.get<double>() <= 1.0; }

// Returns null for a non-object as well as for a missing member, so nested lookups need no type
// checks. A member holding JSON null gives a non-null pointer, which is why absent_or_null exists.
// The pointer is good for as long as the object is unchanged.
const json* get(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

bool absent_or_null(const json* v) { return !v || v->is_null(); }

// A missing id list matches nothing, so an answer naming an id fails when the question offered no
// valid candidates.
bool in_ids(const json* v, const std::optional<std::vector<std::string>>& ids) {
  if (!v || !v->is_string() || !ids) return false;
  for (const auto& id : *ids)
    if (id == v->get<std::string>()) return true;
  return false;
}

bool str_in(const json* v, std::initializer_list<const char*> set) {
  if (!v || !v->is_string()) return false;
  for (const char* s : set)
    if (v->get<std::string>() == s) return true;
  return false;
}

// Computed on first use and kept for the life of the process; the static initialiser runs once
// even when threads arrive together.
const std::string& install_label() {
  static const std::string label = [] {
    std::string m(text::trim(platform::device_model()));
    if (m.empty()) return std::string("Quorvance Desktop");
    return text::truncate_chars(m, 120);
  }();
  return label;
}

// Only addresses the settings name: the allow-listed portals and the
// shipped judging address.
bool address_allowed(const std::string& base) {
  return config::allowed_portal_address(base).has_value() || http::server_base(base) == default_judging_address();
}

struct Exchange {
  long status = 0;
  std::optional<uint64_t> retry_after;
  std::string body;
};

// A CallFailure here means no usable reply came back. An answered error such as 500 returns as an
// Exchange, so callers must test its status themselves.
std::variant<Exchange, CallFailure> send(AppState& app, http::Request r) {
  // Cuts the URL back to the base it was built from and checks that before the request leaves,
  // credential included. A refused address counts as gone, which leads to the ten-minute block in
  // apply_failure.
  if (!address_allowed(r.url.substr(0, r.url.find("/api/")))) return CallFailure{CallFailure::gone};
  r.headers.emplace_back("accept", "application/json");
  http::Reply rep = make_client(app).send(r);
  if (!rep.answered() || rep.body_error) return CallFailure{CallFailure::unavailable};
  Exchange e;
  e.status = rep.status;
  if (auto h = rep.header("retry-after")) e.retry_after = parse_retry_after(*h);
  e.body = text::repair_utf8(rep.body);
  return e;
}

// login_token tells call whether the secret can be renewed: an install key can be registered
// again, a user's login token cannot.
struct Credential {
  std::string base;
  std::string secret;
  bool login_token = false;
};

// Both callers hold registration_mu around this and store the key themselves.
std::variant<std::string, CallFailure> register_install(AppState& app, const std::string& base) {
  http::Request r;
  r.method = "POST";
  r.url = base + "/api/v1/installs";
  r.json_body(json{{"appVersion", "0.1.0"}, {"label", install_label()}});
  auto ex = send(app, r);
  if (auto* f = std::get_if<CallFailure>(&ex)) return *f;
  auto& e = std::get<Exchange>(ex);
  if (e.status < 200 || e.status > 299) {
    CallFailure f = classify(e.status, e.retry_after, e.body);
    // The two passing conditions keep their kind and thus their own waiting time. Other refusals,
    // 401 and 403 included, become gone, because without a key there is nothing left to try.
    if (f.kind == CallFailure::rate_limited || f.kind == CallFailure::unavailable) return f;
    return CallFailure{CallFailure::gone};
  }
  auto key = parse_install_key(e.body);
  if (!key) return CallFailure{CallFailure::gone};
  return *key;
}

std::optional<std::string> probe_kind(AppState& app) {
  // At most 4 seconds for the server profile; the probe may finish later
  // and still store what it learns. It runs on its own thread with its own
  // copy of what it needs, so a probe that outlives this call (and the
  // application handle) touches nothing that is gone.
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto fut = done->get_future();
  // The promise is shared with the thread, so it still exists when the probe answers after the
  // wait below has given up.
  std::thread([ctx = auth::probe_context(app), done] {
    auto p = auth::backend_status(ctx);
    done->set_value(p.ok() && p->kind != "unknown" ? std::optional<std::string>(p->kind) : std::nullopt);
  }).detach();
  if (fut.wait_for(std::chrono::seconds(4)) != std::future_status::ready) return std::nullopt;
  return fut.get();
}

// Finds the server first and the secret second. A saved profile spares the probe; a probe that
// times out or learns nothing leaves the kind empty for pick_target to settle.
std::variant<Credential, CallFailure> resolve_target(AppState& app, const AppConfig& c) {
  std::optional<std::string> kind = c.backend_profile;
  if (!kind) kind = probe_kind(app);
  std::optional<std::string> token;
  // The token is passed on when it was issued by the configured server, so one left from another
  // server is not sent to this one.
  if (auto t = auth::get_token(); t.ok() && t->has_value() &&
                                            auth::token_issued_by(app.folders(), c.dashboard_url))
    token = **t;
  auto picked = pick_target(c.dashboard_url, kind, token);
  if (auto* f = std::get_if<CallFailure>(&picked)) return *f;
  Target t = std::get<Target>(picked);
  if (t.token) return Credential{t.base, *t.token, true};
  if (auto key = auth::get_install_key(t.base)) return Credential{t.base, *key, false};
  // The key is looked up again under the lock because another thread may have registered while
  // this one waited. Without the second look, two first calls would both register.
  std::lock_guard lock(app.state<ulvo::Judging>().registration_mu);
  if (auto key = auth::get_install_key(t.base)) return Credential{t.base, *key, false};
  auto reg = register_install(app, t.base);
  if (auto* f = std::get_if<CallFailure>(&reg)) return *f;
  (void)auth::store_install_key(t.base, std::get<std::string>(reg));
  // The new key is returned whether or not storing it worked, so the current question can still go
  // out.
  return Credential{t.base, std::get<std::string>(reg), false};
}

// With `q` it posts a question; without it the same address is asked for the service status. The
// credential is taken by value, so a renewed key changes this copy and not the caller's.
std::variant<std::string, CallFailure> call(AppState& app, Credential cred,
                                            const std::optional<std::pair<std::string, json>>& q) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    http::Request r;
    r.url = cred.base + "/api/v1/decisions";
    if (q) {
      r.method = "POST";
      r.json_body(json{{"input", q->second}, {"kind", q->first}});
    }
    r.bearer = cred.secret;
    auto ex = send(app, r);
    if (auto* f = std::get_if<CallFailure>(&ex)) return *f;
    auto& e = std::get<Exchange>(ex);
    if (e.status >= 200 && e.status <= 299) return e.body;
    CallFailure f = classify(e.status, e.retry_after, e.body);
    // Another round makes sense just for a rejected install key on the first attempt; other
    // failures, and a rejected login token, go straight back.
    if (f.kind != CallFailure::unauthorized || attempt == 1 || cred.login_token) return f;
    // The install key was rejected: renew it once.
    std::lock_guard lock(app.state<ulvo::Judging>().registration_mu);
    auto stored = auth::get_install_key(cred.base);
    // Someone else may have renewed the key during the wait for the lock. If two calls are
    // rejected with k1 and the first stores k2, the second picks up k2 here instead of discarding
    // it and registering again.
    if (stored && *stored != cred.secret) {
      cred.secret = *stored;
      continue;
    }
    (void)auth::delete_install_key();
    auto reg = register_install(app, cred.base);
    if (auto* rf = std::get_if<CallFailure>(&reg)) return *rf;
    (void)auth::store_install_key(cred.base, std::get<std::string>(reg));
    cred.secret = std::get<std::string>(reg);
  }
  // The second attempt returns on each path inside the loop, so this line merely gives the
  // function an ending.
  return CallFailure{CallFailure::unauthorized};
}

// The outcome table; returns the error to report.
UlvoError apply_failure(State& s, const CallFailure& f, uint64_t now, bool in_decide) {
  // Invalid input leaves the state untouched, since it says nothing about the server. The other
  // kinds set a waiting time and the code that decide and status report during it. The failure
  // count grows for unavailable alone and is cleared by a good answer.
  switch (f.kind) {
    case CallFailure::invalid: return UlvoError::invalid_input;
    case CallFailure::unauthorized:
    case CallFailure::gone:
      s.blocked_until = now + 600;
      s.blocked_code = UlvoError::no_portal;
      return UlvoError::no_portal;
    case CallFailure::disabled:
      s.blocked_until = now + 600;
      s.blocked_code = UlvoError::disabled;
      // A question brings no status answer with it, so the disabled state is recorded here for
      // usable and for later checks.
      if (in_decide) {
        ServiceStatus st;
        st.enabled = false;
        st.code = UlvoError::disabled;
        s.status = st;
        s.status_at = now;
      }
      return UlvoError::disabled;
    case CallFailure::rate_limited:
      s.blocked_until = now + f.seconds;
      s.blocked_code = UlvoError::rate_limited;
      return UlvoError::rate_limited;
    case CallFailure::unavailable:
    default: {
      s.failures += 1;
      // The count was just raised, so subtracting 1 cannot wrap. Successive failures wait 180,
      // 360, 720 and then 900 seconds: the fourth would be 180 << 3 = 1440 and is capped, and
      // holding the shift at 3 keeps it in range for any count.
      uint64_t exp = std::min<uint32_t>(s.failures - 1, 3);
      s.blocked_until = now + std::min<uint64_t>(180ull << exp, 900);
      s.blocked_code = UlvoError::unavailable;
      return UlvoError::unavailable;
    }
  }
}

// Gives 0 for unavailable, 1 for available and 2 for not known. Back-off is tested first, so it
// outweighs a stored status that says enabled.
uint8_t availability_of(const State& s, uint64_t now) {
  if (now < s.blocked_until) return 0;
  if (!s.status) return 2;
  return s.status->enabled ? 1 : 0;
}

std::string effective_mode(const AppConfig& c) {
  if (c.background_analysis) return to_string(*c.background_analysis);
  return c.curation_digest ? "ulvo" : "off";
}


}  // namespace

const std::string& default_judging_address() { return config::default_portal_address(); }

// One bad element rejects the whole list. Ids must be non-empty and unique because answers refer
// to candidates by id, while a text may be empty. A missing list is refused too, so callers that
// allow one test absent_or_null first.
std::optional<std::vector<std::string>> candidates(const json* v, size_t least, size_t most) {
  if (!v || !v->is_array() || v->size() < least || v->size() > most) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& e : *v) {
    const json* id = get(e, "id");
    const json* t = get(e, "text");
    if (!id || !id->is_string() || id->get<std::string>().empty() || !t || !t->is_string()) return std::nullopt;
    for (const auto& seen : ids)
      if (seen == id->get<std::string>()) return std::nullopt;
    ids.push_back(id->get<std::string>());
  }
  return ids;
}

// Counts UTF-16 units: a character above U+FFFF counts as 2, so two letters and one such character
// make 4. Walking an object visits its values, so member names are not counted, and numbers add 0.
size_t text_chars(const json& v) {
  if (v.is_string()) {
    size_t n = 0;
    for (char32_t cp : text::decode(v.get_ref<const std::string&>())) n += cp > 0xFFFF ? 2 : 1;
    return n;
  }
  size_t n = 0;
  if (v.is_array() || v.is_object())
    for (const auto& e : v) n += text_chars(e);
  return n;
}

bool nonempty(const json& obj, const char* member) {
  const json* v = get(obj, member);
  return v && v->is_string() && !text::trim(v->get_ref<const std::string&>()).empty();
}

// Runs before the cache key and the budget in decide, so a malformed question costs nothing. A
// kind not listed here leaves `ok` false and is refused.
Result<void> validate_input(const std::string& kind, const json& in) {
  const Error bad = err(to_text(UlvoError::invalid_input));
  if (!in.is_object() || text_chars(in) > 24'000) return bad;
  bool ok = false;
  if (kind == "note_kind") {
    ok = nonempty(in, "text") && (absent_or_null(get(in, "projects")) || candidates(get(in, "projects"), 2, 12));
  } else if (kind == "today_pick") {
    ok = candidates(get(in, "items"), 2, 16).has_value();
  } else if (kind == "fact_filter") {
    // The quote must be present but may be empty, unlike the fact, which needs more than blanks.
    const json* quote = get(in, "quote");
    ok = nonempty(in, "fact") && quote && quote->is_string() &&
         (absent_or_null(get(in, "cards")) || candidates(get(in, "cards"), 0, 6));
  } else if (kind == "sentence_kind") {
    ok = nonempty(in, "text");
  } else if (kind == "session_worth") {
    ok = nonempty(in, "excerpt");
  } else if (kind == "paragraph_check") {
    ok = nonempty(in, "text") && candidates(get(in, "cards"), 1, 6).has_value();
  }
  if (!ok) return bad;
  return {};
}

// Checks the answer against the question it belongs to: an id counts when the input offered it.
// The list limits must match those in validate_input, or a question accepted there could have its
// valid answer refused here.
bool valid_result(const std::string& kind, const json& in, const json& r) {
  if (kind == "note_kind") {
    if (!str_in(get(r, "kind"), {"knowledge", "other", "task"})) return false;
    const json* p = get(r, "project");
    if (absent_or_null(p)) return true;
    // Once a project is given its confidence is required, even when the id is null.
    const json* conf = get(*p, "confidence");
    if (!conf || !unit(*conf)) return false;
    const json* id = get(*p, "id");
    return absent_or_null(id) || in_ids(id, candidates(get(in, "projects"), 2, 12));
  }
  if (kind == "today_pick") {
    const json* pick = get(r, "pick");
    const json* reason = get(r, "reason");
    return (absent_or_null(pick) || in_ids(pick, candidates(get(in, "items"), 2, 16))) &&
           (absent_or_null(reason) || str_in(reason, {"oldest", "deadline", "blocks_agent", "someone_waits"}));
  }
  if (kind == "fact_filter") {
    auto ids = candidates(get(in, "cards"), 0, 6);
    const json* s = get(r, "supported");
    const json* d = get(r, "durable");
    if (!s || !unit(*s) || !d || !unit(*d)) return false;
    const json* dup = get(r, "duplicateOf");
    if (!absent_or_null(dup) && !in_ids(dup, ids)) return false;
    const json* c = get(r, "contradicts");
    // A missing list is fine, but an explicit null is not an array and fails, unlike null in
    // duplicateOf.
    if (!c) return true;
    if (!c->is_array()) return false;
    for (const auto& e : *c) {
      const json* conf = get(e, "confidence");
      if (!in_ids(get(e, "id"), ids) || !conf || !unit(*conf)) return false;
    }
    return true;
  }
  if (kind == "sentence_kind") return str_in(get(r, "kind"), {"opinion", "other", "fact", "task"});
  if (kind == "session_worth") {
    const json* w = get(r, "worth");
    return w && unit(*w);
  }
  if (kind == "paragraph_check") {
    auto ids = candidates(get(in, "cards"), 1, 6);
    const json* rel = get(r, "relations");
    if (!rel || !rel->is_array()) return false;
    for (const auto& e : *rel) {
      if (!in_ids(get(e, "id"), ids)) return false;
      if (!str_in(get(e, "relation"), {"complements", "contradicts", "duplicate", "unrelated"})) return false;
      const json* conf = get(e, "confidence");
      // Confidence may be left out here, yet if present it must lie between 0 and 1, so null is
      // refused.
      if (conf && !unit(*conf)) return false;
    }
    return true;
  }
  return false;
}

// Returns nothing unless the whole answer fits the question. A missing kind is tolerated and a
// different one is not; a missing or out-of-range confidence becomes 0 instead of spoiling the
// answer.
std::optional<UlvoDecision> parse_decision(const std::string& kind, const json& input, const std::string& body) {
  auto j = jsonx::parse(body);
  if (!j.ok() || !j->is_object()) return std::nullopt;
  const json* k = get(*j, "kind");
  if (k && k->is_string() && k->get<std::string>() != kind) return std::nullopt;
  const json* result = get(*j, "result");
  if (!result || !valid_result(kind, input, *result)) return std::nullopt;
  UlvoDecision d;
  d.kind = kind;
  d.result = *result;
  const json* c = get(*j, "confidence");
  d.confidence = c && unit(*c) ? c->get<double>() : 0.0;
  const json* id = get(*j, "decisionId");
  d.decision_id = id && id->is_string() ? id->get<std::string>() : "";
  return d;
}

// Accepts whole seconds alone: "+30" gives 30, while the date form of the header gives nothing and
// leaves classify with its default.
std::optional<uint64_t> parse_retry_after(const std::string& h) {
  for (unsigned char c : h)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return std::nullopt;
  std::string_view s = text::trim(h);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because 20 digits can still exceed 64 bits. For
    // 18446744073709551616, n is 1844674407370955161 at the last digit 6 and the limit is
    // 1844674407370955160, so the value is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The status number decides first. The code in the body matters for numbers not listed: a 503
// carrying "ulvo_disabled" counts as disabled, any other 503 as unavailable.
CallFailure classify(long status, std::optional<uint64_t> retry_after, const std::string& body) {
  auto j = jsonx::parse(body);
  std::string code;
  if (j.ok()) {
    if (const json* e = get(*j, "error"); e && e->is_string()) code = e->get<std::string>();
    else if (const json* c = get(*j, "code"); c && c->is_string()) code = c->get<std::string>();
  }
  switch (status) {
    case 400: case 413: case 422: return {CallFailure::invalid};
    case 401: return {CallFailure::unauthorized};
    case 403: return {CallFailure::disabled};
    case 404: case 405: return {CallFailure::gone};
    case 429: {
      // The body's retryAfter wins over the header, and 60 applies when neither is usable. The
      // result lies between 1 and 86,400: 2.3 becomes 3, and 0 or a negative number ends as 1, so
      // a block lasts at least a second.
      uint64_t secs = 60;
      const json* ra = j.ok() ? get(*j, "retryAfter") : nullptr;
      if (ra && ra->is_number()) {
        double v = ra->get<double>();
        // Limited before the cast, since converting a double too large for the integer type is
        // undefined.
        secs = v <= 0 ? 0 : (v >= 86'400 ? 86'400 : static_cast<uint64_t>(std::ceil(v)));
      } else if (retry_after) {
        secs = *retry_after;
      }
      secs = std::min<uint64_t>(secs, 86'400);
      if (secs == 0) secs = 1;
      return {CallFailure::rate_limited, secs};
    }
    default:
      return {code == "ulvo_disabled" ? CallFailure::disabled : CallFailure::unavailable};
  }
}

std::variant<ServiceStatus, CallFailure> parse_status(const std::string& body) {
  auto j = jsonx::parse(body);
  const json* en = j.ok() ? get(*j, "enabled") : nullptr;
  // Without a boolean `enabled` the reply is not a status answer, and the server is treated as
  // having no judging service.
  if (!en || !en->is_boolean()) return CallFailure{CallFailure::gone};
  ServiceStatus s;
  s.enabled = en->get<bool>();
  if (s.enabled) {
    if (const json* r = get(*j, "region"); r && r->is_string()) s.region = r->get<std::string>();
    auto u32 = [&](const char* key) -> std::optional<uint32_t> {
      const json* v = get(*j, key);
      // Negative numbers and fractions count as missing; values too large for 32 bits are held at
      // the maximum.
      if (!v || !(v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0))) return std::nullopt;
      return static_cast<uint32_t>(std::min<uint64_t>(v->get<uint64_t>(), UINT32_MAX));
    };
    s.daily_limit = u32("dailyLimit");
    s.used_today = u32("usedToday");
  } else {
    const json* r = get(*j, "reason");
    s.code = r && r->is_string() && r->get<std::string>() == "team_disabled" ? UlvoError::disabled
                                                                             : UlvoError::unavailable;
  }
  return s;
}

// A portal is asked directly, signed in or not. A legacy server sends the question to the default
// address without the login token, which belongs to the other server. When the kind is unknown, a
// signed-in user gets gone rather than a guess, and a signed-out one the default address.
std::variant<Target, CallFailure> pick_target(const std::string& portal_base, const std::optional<std::string>& kind,
                                              const std::optional<std::string>& login_token) {
  std::optional<std::string> token;
  if (login_token && !text::trim(*login_token).empty()) token = std::string(text::trim(*login_token));
  if (kind && *kind == "portal") return Target{http::server_base(portal_base), token};
  if (kind && *kind == "legacy") return Target{default_judging_address(), std::nullopt};
  if (token) return CallFailure{CallFailure::gone};
  return Target{default_judging_address(), std::nullopt};
}

// Works in two locked sections with the network exchange between them, so a slow server does not
// block others that need the state.
Result<UlvoDecision> decide(AppState& app, const std::string& kind, const json& input,
                            const std::optional<std::filesystem::path>& project) {
  const AppConfig c = AppConfig::load(app.folders());
  // The mode is the one `ulvo_status` reports (an unset mode follows the
  // curation digest). Session text leaves only when the user chose the
  // service or acknowledged its notice (choosing it sets the acknowledgement
  // too); a notice that was merely displayed is not consent.
  if (effective_mode(c) != "ulvo") return err(to_text(UlvoError::off));
  if (!c.ulvo_notice_seen) return err(to_text(UlvoError::notice_pending));
  QVX_TRY(validate_input(kind, input));
  const std::string key = cache_key(kind, input);
  const auto file = cache_path(c.workspace_root, project);
  // Taken once and used in both sections, so waiting times and the cached decision are dated from
  // the start of the call, not from the reply.
  const uint64_t now = app.clock().now_secs();
  {
    auto [lock, s] = state_for(app, c);
    // The cache comes first, so a known answer is given even during back-off or with the budget
    // used up. Spending comes last, so a call refused by an earlier check is not counted.
    if (auto hit = s->lookup(key, file, now)) return *hit;
    if (now < s->blocked_until) return err(to_text(s->blocked_code.value_or(UlvoError::unavailable)));
    // The min keeps the subtraction from wrapping if the clock went back. A status learned at 1000
    // holds through 1299; from 1300 a disabled one no longer stops the question by itself.
    if (s->status && !s->status->enabled && now - std::min(now, s->status_at) <= 299)
      return err(to_text(s->status->code));
    if (!s->spend_budget(now)) return err(to_text(UlvoError::rate_limited));
  }
  std::variant<std::string, CallFailure> outcome = CallFailure{};
  auto cred = resolve_target(app, c);
  if (auto* f = std::get_if<CallFailure>(&cred)) outcome = *f;
  else outcome = call(app, std::get<Credential>(cred), std::make_pair(kind, input));

  // Stands when a successful reply fails parse_decision: the caller sees unavailable, while the
  // failure count and back-off stay as they were.
  Result<UlvoDecision> result = err(to_text(UlvoError::unavailable));
  uint8_t avail;
  {
    auto [lock, s] = state_for(app, c);
    if (auto* body = std::get_if<std::string>(&outcome)) {
      if (auto d = parse_decision(kind, input, *body)) {
        s->blocked_until = 0;
        s->failures = 0;
        s->blocked_code.reset();
        s->remember(key, *d, file, now);
        result = *d;
      }
    } else {
      result = err(to_text(apply_failure(*s, std::get<CallFailure>(outcome), now, true)));
    }
    avail = availability_of(*s, now);
  }
  // Called after the block has released the state lock, because notify takes the same mutex and it
  // cannot be locked twice by one thread.
  notify(app, avail);
  return result;
}

// Answers from what is remembered, without a request; until a status has been learned the answer
// is no.
bool usable(AppState& app, const AppConfig& c, int64_t now) {
  auto [lock, state] = state_for(app, c);
  if (!state || !state->status) return false;
  return static_cast<uint64_t>(now) >= state->blocked_until && state->status->enabled;
}

ordered_json status(AppState& app) {
  const AppConfig c = AppConfig::load(app.folders());
  const std::string mode = effective_mode(c);
  bool enabled = false;
  std::optional<std::string> reason = "ulvo_off";
  std::string region = "us";
  std::optional<uint32_t> limit, used;
  bool notice = false;
  const bool shown = c.ulvo_notice_seen || c.ulvo_notice_shown;
  // Captures by reference, so each call writes the values the variables hold at that moment; the
  // early returns below rely on this as much as the last one.
  auto answer = [&] {
    ordered_json j;
    j["enabled"] = enabled;
    j["mode"] = mode;
    if (reason) j["reason"] = *reason;
    j["region"] = region;
    if (limit) j["dailyLimit"] = *limit;
    if (used) j["usedToday"] = *used;
    j["notice"] = notice;
    j["noticeShown"] = shown;
    return j;
  };
  if (mode != "ulvo") return answer();
  if (!shown) {
    reason = "notice_pending";
    notice = true;
    return answer();
  }
  // Callers arriving together wait here, and the later ones find the fresh status or the new
  // back-off instead of sending their own request. The time is read after the wait, so it is
  // current for the age test.
  std::lock_guard single(app.state<ulvo::Judging>().status_mu);
  const uint64_t now = app.clock().now_secs();
  std::optional<ServiceStatus> st;
  std::optional<UlvoError> failed;
  bool fetch = false;
  {
    auto [lock, s] = state_for(app, c);
    if (now < s->blocked_until) failed = s->blocked_code.value_or(UlvoError::unavailable);
    else if (s->status && now - std::min(now, s->status_at) <= 299) st = s->status;
    else fetch = true;
  }
  if (fetch) {
    std::variant<ServiceStatus, CallFailure> got = CallFailure{};
    auto cred = resolve_target(app, c);
    if (auto* f = std::get_if<CallFailure>(&cred)) {
      got = *f;
    } else {
      auto body = call(app, std::get<Credential>(cred), std::nullopt);
      if (auto* f = std::get_if<CallFailure>(&body)) got = *f;
      else got = parse_status(std::get<std::string>(body));
    }
    // Lives until the end of the fetch block, so it is released before notify locks the state
    // again.
    auto [lock, s] = state_for(app, c);
    if (auto* ok = std::get_if<ServiceStatus>(&got)) {
      s->blocked_until = 0;
      s->failures = 0;
      s->blocked_code.reset();
      s->status = *ok;
      s->status_at = now;
      st = *ok;
    } else {
      failed = apply_failure(*s, std::get<CallFailure>(got), now, false);
    }
  }
  if (st && st->enabled) {
    enabled = true;
    reason.reset();
    region = st->region;
    limit = st->daily_limit;
    used = st->used_today;
  } else {
    reason = to_text(st ? st->code : failed.value_or(UlvoError::unavailable));
  }
  // Stays true while the notice has been displayed but not acknowledged; in that state the service
  // reports enabled, yet decide still refuses with notice_pending.
  notice = enabled && !c.ulvo_notice_seen;
  // Reached in "ulvo" mode once the notice was shown or seen; the early returns leave the
  // remembered availability alone.
  notify(app, enabled ? 1 : 0);
  return answer();
}

Result<ordered_json> cmd_set_background_analysis(AppState& app, const CommandArgs& args) {
  QVX_TRY(set_background_analysis(app, args.text("mode")));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_dismiss_ulvo_notice(AppState& app, const CommandArgs&) {
  QVX_TRY(dismiss_ulvo_notice(app));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_mark_ulvo_notice_shown(AppState& app, const CommandArgs&) {
  auto r = mark_ulvo_notice_shown(app);
  if (!r.ok()) return r.take_error();
  // False is a normal answer here, meaning the window was not known to be visible; an error is
  // kept for settings that could not be saved.
  return ordered_json(*r);
}

Result<ordered_json> cmd_ulvo_status(AppState& app, const CommandArgs&) { return status(app); }

Result<ordered_json> cmd_ulvo_decide(AppState& app, const CommandArgs& args) {
  std::optional<std::filesystem::path> project;
  // Without a project the decision is cached for the workspace root, as cache_path falls back to
  // it.
  if (auto p = args.opt_text("project")) project = std::filesystem::path(*p);
  auto d = decide(app, args.text("kind"), args.raw("input"), project);
  if (!d.ok()) return d.take_error();
  return d->to_json();
}

}  // namespace qvx::ulvo
