/*
 * Checks the ids, paths and bodies of manager requests against fixed rules, and keeps a record of
 * the work that waits for the signed-in user. The body checks are built from small JSON readers
 * that give no value for a wrong type, and the first broken rule ends a check with
 * "invalid_input". The record is shared state behind one mutex: both `note_portal_work` forms
 * change it through `update`, which ties it to the current user and team, and `portal_work_counts`
 * reads it under the same lock. It holds portal ids only, so waiting reports are matched with
 * project folders when they are counted.
 */
#include "sync/client/manager.h"

#include <limits>

#include "config.h"
#include "workspace/projects.h"
#include "event_names.h"
#include "auth/identity.h"
#include "convention/binding.h"
#include "util/text.h"

namespace qvx::manager {
namespace {

const Status kInvalid = err("invalid_input");

// A missing key, a null and a body that is no object all count as absent here. `member` differs:
// it hands back a null that is present, and the type checks then refuse it.
bool absent_or_null(const json& body, const char* key) {
  if (!body.is_object()) return true;
  auto it = body.find(key);
  return it == body.end() || it->is_null();
}

std::optional<json> member(const json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> str_member(const json& body, const char* key) {
  auto v = member(body, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// False when there is no value, so a caller that got true may dereference the optional, as the
// checks below do with `*action`.
bool one_of(const std::optional<std::string>& v, std::initializer_list<const char*> set) {
  if (!v) return false;
  for (const char* s : set)
    if (*v == s) return true;
  return false;
}

// A JSON integer (no fraction) at or above `least`; ids also fit i64.
bool integer_at_least(const std::optional<json>& v, uint64_t least, bool fits_i64) {
  if (!v) return false;
  if (v->is_number_unsigned()) {
    uint64_t n = v->get<uint64_t>();
    // 9223372036854775808 fits uint64_t but not int64_t, and an id read later as int64_t would
    // come out negative.
    if (fits_i64 && n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return n >= least;
  }
  // Negatives are refused before the cast, because -1 would become the largest uint64_t and pass
  // whatever `least` is.
  if (v->is_number_integer()) return v->get<int64_t>() >= 0 && static_cast<uint64_t>(v->get<int64_t>()) >= least;
  return false;
}

// A missing or non-string value fails even when `lo` is 0, so checks of optional fields ask
// `absent_or_null` first. The length is that of the trimmed text: three spaces count as 0 and fail
// a `lo` of 1.
bool len_between(const std::optional<json>& v, size_t lo, size_t hi) {
  auto n = text_len(v);
  return n && *n >= lo && *n <= hi;
}

// True for an empty string, so callers must check the length themselves.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "2026-W07" splits into "2026" and "07" and gives 7; "+7" in the week's place is read as 7 too.
// Both sizes are settled before any conversion, so `week[1]` exists and `std::stoi` gets exactly
// two digits and cannot throw.
bool valid_week(const std::string& w) {
  auto at = w.find("-W");
  if (at == std::string::npos) return false;
  std::string year = w.substr(0, at), week = w.substr(at + 2);
  if (year.size() != 4 || !all_digits(year) || week.size() != 2) return false;
  int n = 0;
  if (week[0] == '+') {
    if (!all_digits(week.substr(1))) return false;
    n = week[1] - '0';
  } else {
    if (!all_digits(week)) return false;
    n = std::stoi(week);
  }
  return n >= 1 && n <= 53;
}

}  // namespace

Result<std::string> id_segment(int64_t id) {
  if (id <= 0) return err("invalid_input");
  return std::to_string(id);
}

// Returns the trimmed path, or none when a segment breaks the rules. The empty-segment test
// refuses "a//b" as well as a trailing slash as in "docs/", and refusing ".." keeps the path from
// climbing above its starting folder.
std::optional<std::string> view_path(std::string_view raw) {
  std::string p(text::trim(raw));
  if (p.empty() || p.front() == '/') return std::nullopt;
  if (p.find('\\') != std::string::npos || p.find('\0') != std::string::npos) return std::nullopt;
  size_t start = 0;
  while (true) {
    size_t end = p.find('/', start);
    std::string seg = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return p;
}

std::string preview_kind(std::string_view path, uint64_t size) {
  static const std::set<std::string> text_ext = {"md",  "txt", "csv",  "tsv",  "yml",  "htm",  "xml",     "svg",
                                                 "log", "ini", "json", "yaml", "toml", "html", "markdown"};
  bool text_like = false;
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(path.substr(dot + 1));
    for (auto& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    text_like = text_ext.count(ext) > 0;
  }
  // The last dot may belong to a folder: "v1.2/README" yields the extension "2/readme", which is
  // not listed. The last segment is therefore looked at alone, and a name without a dot counts as
  // text. ".env" contains a dot, so it stays binary.
  if (!text_like) {
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    text_like = last.find('.') == std::string_view::npos;
  }
  // The kind is settled before the size, so a huge image is "binary" and not "too_large". A text
  // file of exactly 2097152 bytes is still "text".
  if (!text_like) return "binary";
  return size > 2'097'152 ? "too_large" : "text";
}

std::optional<std::string> decode_text(std::string_view bytes) {
  // A zero byte is valid UTF-8, so the next check alone would let it through.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<size_t> text_len(const std::optional<json>& v) {
  if (!v || !v->is_string()) return std::nullopt;
  return text::char_count(text::trim(v->get_ref<const std::string&>()));
}

// Plain digits with an optional fraction: "1234.50" passes, while "12.", ".5", "1.234" and "-3"
// fail. Without a dot, `substr(0, npos)` takes the entire string as the whole part.
bool valid_amount(std::string_view s) {
  auto dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  if (whole.empty() || whole.size() > 12 || !all_digits(whole)) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view frac = s.substr(dot + 1);
  return !frac.empty() && frac.size() <= 2 && all_digits(frac);
}

bool valid_action_id(std::string_view s) {
  if (s.size() < 8 || s.size() > 64) return false;
  // The loop variable is unsigned because `std::isalnum` is undefined for negative values. The
  // 0x80 test keeps out bytes that some locales class as letters.
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c == '-') || c >= 0x80) return false;
  return true;
}

Status check_assessment(const json& b) {
  auto action = str_member(b, "action");
  if (!one_of(action, {"pause", "send", "same", "undo"})) return kInvalid;
  auto week = str_member(b, "week");
  if (!week || !valid_week(*week)) return kInvalid;
  if (!integer_at_least(member(b, "expectedRevision"), 0, false)) return kInvalid;
  auto id = str_member(b, "actionId");
  if (!id || !valid_action_id(*id)) return kInvalid;
  // Only "send" carries a status and a reason. The other actions must leave both out or null, so
  // stray fields are refused instead of being ignored.
  if (*action == "send") {
    if (!one_of(str_member(b, "status"), {"on_track", "at_risk", "blocked"})) return kInvalid;
    if (!len_between(member(b, "reason"), 1, 400)) return kInvalid;
  } else {
    if (!absent_or_null(b, "status") || !absent_or_null(b, "reason")) return kInvalid;
  }
  return {};
}

Status check_decision_action(const json& b) {
  if (!integer_at_least(member(b, "expectedRevision"), 1, false)) return kInvalid;
  auto id = str_member(b, "actionId");
  if (!id || !valid_action_id(*id)) return kInvalid;
  auto action = str_member(b, "action");
  if (!one_of(action, {"accept", "answer", "undo", "withdraw"})) return kInvalid;
  // The text depends on the action: forbidden for "undo" and "withdraw", optional for "accept" and
  // required for "answer", the one action left for the last branch.
  if (*action == "undo" || *action == "withdraw") {
    if (!absent_or_null(b, "text")) return kInvalid;
  } else if (*action == "accept") {
    if (!absent_or_null(b, "text") && !len_between(member(b, "text"), 0, 600)) return kInvalid;
  } else if (!len_between(member(b, "text"), 1, 600)) {
    return kInvalid;
  }
  return {};
}

Status check_decision_request(const json& b) {
  auto id = str_member(b, "clientRequestId");
  if (!id || !valid_action_id(*id)) return kInvalid;
  if (!integer_at_least(member(b, "projectId"), 1, true)) return kInvalid;
  if (!integer_at_least(member(b, "addresseeId"), 1, true)) return kInvalid;
  if (!len_between(member(b, "title"), 1, 140)) return kInvalid;
  if (!absent_or_null(b, "context") && !len_between(member(b, "context"), 0, 600)) return kInvalid;
  // The amount must be a string, so a JSON number is refused. It is settled before the currency,
  // since a currency without an amount is invalid while an amount may come without a currency.
  bool has_amount = !absent_or_null(b, "amount");
  if (has_amount) {
    auto a = str_member(b, "amount");
    if (!a || !valid_amount(*a)) return kInvalid;
  }
  if (!absent_or_null(b, "currency")) {
    auto c = str_member(b, "currency");
    if (!c || c->size() != 3 || !has_amount) return kInvalid;
    for (char ch : *c)
      if (ch < 'A' || ch > 'Z') return kInvalid;
  }
  return {};
}

// True only if the report names `my_id` as its pm, this week's state is "draft", sending is
// allowed and there is at least one recipient. `at` turns the exception for a missing path into a
// null pointer, so an incomplete report simply does not wait.
bool report_waits(const json& report, int64_t my_id) {
  auto at = [&](const char* ptr) -> const json* {
    try {
      const json& v = report.at(json::json_pointer(ptr));
      return &v;
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  const json* pm = at("/lead/pm/userId");
  if (!pm || !(pm->is_number_integer() || pm->is_number_unsigned())) return false;
  // Signed and unsigned JSON numbers are compared separately. The `my_id < 0` test is needed
  // because the cast would turn a negative id into a large unsigned one that could match.
  if (pm->is_number_unsigned() ? pm->get<uint64_t>() != static_cast<uint64_t>(my_id) || my_id < 0
                               : pm->get<int64_t>() != my_id)
    return false;
  const json* state = at("/thisWeek/state");
  if (!state || !state->is_string() || state->get<std::string>() != "draft") return false;
  const json* send = at("/can/send");
  if (!send || !send->is_boolean() || !send->get<bool>()) return false;
  const json* rec = at("/recipients");
  return rec && rec->is_array() && !rec->empty();
}

std::pair<uint64_t, uint64_t> PortalWork::counts(
    const std::optional<Owner>& current, const std::filesystem::path& root,
    const std::function<std::optional<int64_t>(const std::filesystem::path&)>& cloud_id) const {
  // A record made for another user or team counts as nothing until `update` resets it for the
  // current owner.
  if (!current || !owner || !(*current == *owner)) return {0, 0};
  uint64_t reports = 0;
  if (!waiting_reports.empty()) {
    std::set<int64_t> seen;
    for (const auto& p : projects::live_projects(root)) {
      auto id = cloud_id(p.path);
      // `seen` counts a portal project once even if several folders map to it: with 7 and 9
      // waiting and folders mapped to 7, 7 and 12, the result is 1.
      if (id && waiting_reports.count(*id) && seen.insert(*id).second) ++reports;
    }
  }
  return {reports, open_decisions};
}

std::optional<Owner> current_owner(AppState& app) {
  auto id = auth::load_identity(app);
  if (!id) return std::nullopt;
  return Owner{id->id, AppConfig::load(app.folders()).selected_team_id};
}

namespace {

// Applies one change to the record for the current owner and does nothing when nobody is signed
// in. `apply` runs under the lock, so it must not take `state.mu` again; it returns whether it
// changed anything.
void update(AppState& app, const std::function<bool(PortalWork&, const Owner&)>& apply) {
  auto owner = current_owner(app);
  if (!owner) return;
  bool changed = false;
  {
    PortalWorkState& state = app.state<manager::PortalWorkState>();
    std::lock_guard lock(state.mu);
    PortalWork& w = state.work;
    if (!w.owner || !(*w.owner == *owner)) {
      w.owner = *owner;
      w.waiting_reports.clear();
      w.open_decisions = 0;
    }
    changed = apply(w, *owner);
  }
  // Emitted after the lock is released, since a listener that asked for the counts during the emit
  // would otherwise block on the same mutex.
  if (changed) app.events().emit(event_names::kInboxCountsChanged);
}

}  // namespace

// A failed request also takes the project off the waiting set. The results of `insert` and `erase`
// tell whether the set changed, so repeating the same answer emits nothing.
void note_portal_work(AppState& app, int64_t cloud_id, const Result<json>& report) {
  update(app, [&](PortalWork& w, const Owner& o) {
    bool waits = report.ok() && report_waits(*report, o.user);
    if (waits) return w.waiting_reports.insert(cloud_id).second;
    return w.waiting_reports.erase(cloud_id) > 0;
  });
}

// The new total replaces the old one instead of adding to it. An error or an answer of another
// shape gives 0, and entries without a string status are passed over.
void note_portal_work(AppState& app, const Result<json>& decisions) {
  uint64_t open = 0;
  if (decisions.ok() && decisions->is_object()) {
    auto it = decisions->find("requests");
    if (it != decisions->end() && it->is_array())
      for (const auto& r : *it)
        if (r.is_object() && r.contains("status") && r["status"].is_string() && r["status"] == "open") ++open;
  }
  update(app, [&](PortalWork& w, const Owner&) {
    bool changed = w.open_decisions != open;
    w.open_decisions = open;
    return changed;
  });
}

// The lock is held while project folders are read, so `note_portal_work` calls wait for that long.
std::pair<uint64_t, uint64_t> portal_work_counts(AppState& app, const std::filesystem::path& root) {
  auto owner = current_owner(app);
  PortalWorkState& state = app.state<manager::PortalWorkState>();
  std::lock_guard lock(state.mu);
  return state.work.counts(owner, root, [](const std::filesystem::path& p) {
    return convention::read_project_cloud_id(p);
  });
}

}  // namespace qvx::manager
