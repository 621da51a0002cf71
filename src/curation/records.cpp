/*
 * Translates proposal records between JSON and structs, and derives the proposal ids and the time
 * of the last decision. Reading descends from parse_proposal through one reader per record, each
 * handing down a dotted path so that a thrown error can name the member at fault. Writing mirrors
 * this with one to_json per record, whose results are nested and then printed in pretty or compact
 * form. Reader and writer of a record must change together, or a saved proposal may not read back.
 */
#include "curation/records.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "util/wire.h"

namespace qvx::curation {

namespace {

// Given to the number readers as the limit, so times and positions are not held below the range of
// their type.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

using wire::Bad;
using wire::Obj;

[[noreturn]] void wrong_type(const std::string& where, const char* want, const json& v) {
  throw Bad("invalid type for `" + where + "`: " + jsonx::describe(v) + ", expected " + want);
}

// Builds the path used in error texts. At the root `where` is empty and the key stands alone;
// inside "decisions" the key "facts" gives "decisions.facts".
std::string member(const Obj& o, const char* key) {
  return o.where().empty() ? std::string(key) : o.where() + "." + key;
}

// An object-valued member read as a map: missing gives the empty map, null
// and every other non-object are the wrong type.
template <typename V>
std::map<std::string, V> map_of(const Obj& o, const char* key, V (*one)(const json&, const std::string&)) {
  std::map<std::string, V> out;
  // `has` rather than `present`: a null must go on to the object test below and be refused, not
  // pass as a missing map.
  if (!o.has(key)) return out;
  const json& v = o.req_any(key);
  const std::string where = member(o, key);
  if (!v.is_object()) wrong_type(where, "a map", v);
  // Each value is read under its own path, such as "decisions.applied.2", so an error points to
  // the single entry.
  for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), one(*it, where + "." + it.key()));
  return out;
}

uint64_t u64_at(const json& v, const std::string& where) {
  auto r = jsonx::as_u64(v, kU64Max);
  // The number reader's message does not get the path, so it is added here, and the failed result
  // becomes an exception like the other reading errors.
  if (!r.ok()) throw Bad("invalid value for `" + where + "`: " + r.error());
  return *r;
}

// An optional two-element array; `second` reads its second element.
template <typename B>
std::optional<std::pair<std::string, B>> opt_pair(const Obj& o, const char* key,
                                                  B (*second)(const json&, const std::string&)) {
  // `present` lets a null count as absent, which is how pair_json writes an empty pair.
  if (!o.present(key)) return std::nullopt;
  const json& v = o.req_any(key);
  const std::string where = member(o, key);
  if (!v.is_array() || v.size() != 2) wrong_type(where, "a pair", v);
  return std::pair<std::string, B>{wire::str_at(v[0], where + "[0]"), second(v[1], where + "[1]")};
}

SphereCard read_card(const json& v, const std::string& where) {
  Obj o(v, where);
  return {o.req_str("id"), o.req_str("statement")};
}

FactVerdict read_verdict(const json& v, const std::string& where) {
  Obj o(v, where);
  FactVerdict r;
  r.supported = o.req_f64("supported");
  r.durable = o.req_f64("durable");
  r.duplicate_of = o.opt_str("duplicate_of");
  r.duplicate_scope = o.opt_str("duplicate_scope");
  r.confidence = o.req_f64("confidence");
  // A missing id becomes empty text, and since the writer puts this key out unconditionally, the
  // next save adds it.
  r.decision_id = o.def_str("decision_id", "");
  return r;
}

Applied read_applied(const json& v, const std::string& where) {
  Obj o(v, where);
  Applied a;
  a.prev_status = o.opt_str("prev_status");
  a.task_from = opt_pair<uint64_t>(o, "task_from", u64_at);
  a.task_to = opt_pair<uint64_t>(o, "task_to", u64_at);
  a.task_added = opt_pair<std::string>(o, "task_added", wire::str_at);
  return a;
}

// No member is required, so an empty object reads as a proposal on which nothing has been decided.
Decisions read_decisions(const json& v, const std::string& where) {
  Obj o(v, where);
  Decisions d;
  d.facts = map_of<FactDecision>(o, "facts", read_fact_decision);
  d.journal = o.opt_str("journal");
  d.journal_entries = o.def_list<std::string>("journal_entries", wire::str_at);
  d.journal_at = o.opt_u("journal_at", kU64Max);
  d.suggestions = map_of<std::string>(o, "suggestions", wire::str_at);
  d.suggestions_at = o.opt_u("suggestions_at", kU64Max);
  d.applied = map_of<Applied>(o, "applied", read_applied);
  return d;
}

// Starting from an explicit array makes an empty vector come out as [] and not as null, which the
// list readers would refuse.
template <typename T>
ordered_json list_json(const std::vector<T>& items) {
  ordered_json a = ordered_json::array();
  for (const auto& x : items) a.push_back(to_json(x));
  return a;
}

// Chosen over the template for strings because a plain function wins on an equal match; the
// strings are appended as they are.
ordered_json list_json(const std::vector<std::string>& items) {
  ordered_json a = ordered_json::array();
  for (const auto& x : items) a.push_back(x);
  return a;
}

// std::map iterates in byte order of its keys, which is the written order.
template <typename V>
ordered_json map_json(const std::map<std::string, V>& m) {
  ordered_json o = ordered_json::object();
  for (const auto& [k, v] : m) {
    // The branch not taken is dropped at compile time, so a map of strings needs no to_json for
    // its values.
    if constexpr (std::is_same_v<V, std::string>) o[k] = v;
    else o[k] = to_json(v);
  }
  return o;
}

template <typename B>
ordered_json pair_json(const std::optional<std::pair<std::string, B>>& p) {
  if (!p) return nullptr;
  return ordered_json::array({p->first, p->second});
}

// Replacing the slashes keeps the id a single file name, so a nested project does not point into a
// subfolder of the pending folder.
std::string day_id(std::string_view project, std::string_view infix, uint64_t secs) {
  std::string p(project);
  std::replace(p.begin(), p.end(), '/', '_');
  return p + std::string(infix) + proposal_day(secs);
}

}  // namespace

std::optional<uint64_t> last_decision_secs(const Decisions& d) {
  std::optional<uint64_t> last;
  // Absent times are passed over. Fact decisions at 100 and 250 with a journal decision at 180
  // give 250.
  auto take = [&](std::optional<uint64_t> t) {
    if (t && (!last || *t > *last)) last = t;
  };
  for (const auto& [key, fd] : d.facts) take(fd.at);
  take(d.journal_at);
  take(d.suggestions_at);
  return last;
}

// Integer division drops the time of day: 1,765,756,800 to 1,765,843,199 all give "d20437". Two
// digest runs for one project on the same UTC day therefore share an id.
std::string proposal_day(uint64_t secs) { return "d" + std::to_string(secs / 86'400); }

std::string digest_proposal_id(std::string_view project, uint64_t secs) { return day_id(project, "-", secs); }

std::string bootstrap_proposal_id(std::string_view project, uint64_t secs) {
  return day_id(project, "-history-", secs);
}

// --- Reading ----------------------------------------------------------------

Fact read_fact(const json& v, const std::string& where) {
  Obj o(v, where);
  Fact f;
  f.statement = o.req_str("statement");
  f.kind = o.req_str("kind");
  f.importance = o.req_f64("importance");
  f.quote = o.req_str("quote");
  f.sid = o.req_str("sid");
  // The verdict is nested, so its path is extended with member(); an error inside it then names
  // the fact it belongs to.
  if (o.present("ulvo")) f.ulvo = read_verdict(o.req_any("ulvo"), member(o, "ulvo"));
  f.label = o.opt_str("label");
  f.corrects = o.def_list<std::string>("corrects", wire::str_at);
  f.corrected = o.def_list<SphereCard>("corrected", read_card);
  return f;
}

StatusSuggestion read_status_suggestion(const json& v, const std::string& where) {
  Obj o(v, where);
  // The values fill the struct by position. All five are strings, so a swapped pair would still
  // compile; keep this order equal to the declaration in records.h.
  return {o.req_str("kind"), o.req_str("path"), o.req_str("current"), o.req_str("suggested"), o.req_str("reason")};
}

FactDecision read_fact_decision(const json& v, const std::string& where) {
  Obj o(v, where);
  FactDecision d;
  // Only the type is checked here: "decision" and "origin" may hold other words than the known
  // ones and still load.
  d.decision = o.req_str("decision");
  d.file = o.opt_str("file");
  d.at = o.req_u("at", kU64Max);
  d.origin = o.req_str("origin");
  d.batch = o.opt_str("batch");
  return d;
}

// Both lists are required even when there is nothing in them: "facts": [] is accepted, a reply
// without the key is not.
DigestReply read_digest_reply(const json& v, const std::string& where) {
  Obj o(v, where);
  DigestReply r;
  r.journal = o.opt_str("journal");
  r.status_suggestions = o.req_list<StatusSuggestion>("status_suggestions", read_status_suggestion);
  r.facts = o.req_list<Fact>("facts", read_fact);
  return r;
}

DigestProposal read_proposal(const json& v) {
  // The empty path marks the root, so errors name "id" and not ".id".
  Obj o(v, "");
  DigestProposal p;
  p.id = o.req_str("id");
  p.project = o.req_str("project");
  p.date = o.req_str("date");
  p.created_secs = o.req_u("created_secs", kU64Max);
  p.reply = read_digest_reply(o.req_any("reply"), "reply");
  // Only a missing key leaves the decisions empty. A null is handed to the reader and makes the
  // proposal unreadable, so damaged decisions are not mistaken for none.
  if (o.has("decisions")) p.decisions = read_decisions(o.req_any("decisions"), "decisions");
  return p;
}

// The readers below throw; decode_body is the point where that turns into a returned error, so
// callers test the result and need no catch.
Result<DigestProposal> parse_proposal(std::string_view text) {
  // A lambda names the JSON reader: the path reader of proposals.h has the same name.
  return wire::decode_body<DigestProposal>(text, [](const json& v) { return read_proposal(v); });
}

// --- Writing ----------------------------------------------------------------

ordered_json to_json(const SphereCard& c) {
  // ordered_json keeps keys in the order they are first assigned, so the order of these lines,
  // here and in the other writers, is the order in the file.
  ordered_json o;
  o["id"] = c.id;
  o["statement"] = c.statement;
  return o;
}

ordered_json to_json(const FactVerdict& v) {
  ordered_json o;
  o["supported"] = v.supported;
  o["durable"] = v.durable;
  if (v.duplicate_of) o["duplicate_of"] = *v.duplicate_of;
  if (v.duplicate_scope) o["duplicate_scope"] = *v.duplicate_scope;
  o["confidence"] = v.confidence;
  o["decision_id"] = v.decision_id;
  return o;
}

ordered_json to_json(const Fact& f) {
  ordered_json o;
  o["statement"] = f.statement;
  o["kind"] = f.kind;
  o["importance"] = f.importance;
  o["quote"] = f.quote;
  o["sid"] = f.sid;
  // Left out rather than written as null; the reader treats both as absent, so the fact reads back
  // the same.
  if (f.ulvo) o["ulvo"] = to_json(*f.ulvo);
  if (f.label) o["label"] = *f.label;
  // An empty list is skipped and a missing one reads as empty, so nothing is lost.
  if (!f.corrects.empty()) o["corrects"] = list_json(f.corrects);
  if (!f.corrected.empty()) o["corrected"] = list_json(f.corrected);
  return o;
}

ordered_json to_json(const StatusSuggestion& s) {
  ordered_json o;
  o["kind"] = s.kind;
  o["path"] = s.path;
  o["current"] = s.current;
  o["suggested"] = s.suggested;
  o["reason"] = s.reason;
  return o;
}

ordered_json to_json(const DigestReply& r) {
  ordered_json o;
  o["journal"] = jsonx::or_null(r.journal);
  o["status_suggestions"] = list_json(r.status_suggestions);
  o["facts"] = list_json(r.facts);
  return o;
}

ordered_json to_json(const FactDecision& d) {
  ordered_json o;
  o["decision"] = d.decision;
  o["file"] = jsonx::or_null(d.file);
  o["at"] = d.at;
  o["origin"] = d.origin;
  o["batch"] = jsonx::or_null(d.batch);
  return o;
}

ordered_json to_json(const Applied& a) {
  ordered_json o;
  o["prev_status"] = jsonx::or_null(a.prev_status);
  o["task_from"] = pair_json(a.task_from);
  o["task_to"] = pair_json(a.task_to);
  o["task_added"] = pair_json(a.task_added);
  return o;
}

ordered_json to_json(const Decisions& d) {
  ordered_json o;
  o["facts"] = map_json(d.facts);
  o["journal"] = jsonx::or_null(d.journal);
  o["journal_entries"] = list_json(d.journal_entries);
  // A stored time of 0 is written as 0, and only an absent one as null, so the two stay distinct
  // on reading.
  o["journal_at"] = jsonx::or_null(d.journal_at);
  o["suggestions"] = map_json(d.suggestions);
  o["suggestions_at"] = jsonx::or_null(d.suggestions_at);
  o["applied"] = map_json(d.applied);
  return o;
}

ordered_json to_json(const DigestProposal& p) {
  ordered_json o;
  o["id"] = p.id;
  o["project"] = p.project;
  o["date"] = p.date;
  o["created_secs"] = p.created_secs;
  o["reply"] = to_json(p.reply);
  o["decisions"] = to_json(p.decisions);
  return o;
}

// Both forms print the same tree, so a field added to a to_json appears in the saved file and on
// the pages alike.
std::string proposal_pretty(const DigestProposal& p) { return jsonx::pretty(to_json(p)); }
std::string proposal_compact(const DigestProposal& p) { return jsonx::compact(to_json(p)); }

}  // namespace qvx::curation
