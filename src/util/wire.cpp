/*
 * Reads typed members out of one JSON object and throws Bad, with the member's path in the text,
 * at the first one that breaks the rules. The lookups all go through find: the req_ readers throw
 * on a missing member, the opt_ readers return none for missing or null, and the def_ readers fall
 * back only when the member is missing. Callers run them inside wire::decode, which turns the
 * exception into an error result.
 */
#include "util/wire.h"

namespace qvx::wire {

// Keeps a reference to `j`, so the JSON value must outlive this object. The message uses `where_`
// because `where` has already been moved from.
Obj::Obj(const json& j, std::string where) : j_(j), where_(std::move(where)) {
  if (!j_.is_object()) throw Bad((where_.empty() ? std::string("value") : where_) + ": expected an object, found " +
                                 jsonx::describe(j_));
}

// Builds the path shown in messages: key "name" under "teams[0]" gives "teams[0].name", and at the
// top level just "name".
std::string Obj::at(const char* key) const { return where_.empty() ? std::string(key) : where_ + "." + key; }

// Relies on the constructor's check that `j_` is an object. The pointer leads into that value and
// lasts no longer than it.
const json* Obj::find(const char* key) const {
  auto it = j_.find(key);
  return it == j_.end() ? nullptr : &*it;
}

// A null member counts as present here; it is the type check in the typed readers that turns it
// away.
const json& Obj::need(const char* key) const {
  const json* v = find(key);
  if (!v) throw Bad("missing field `" + at(key) + "`");
  return *v;
}

void Obj::wrong(const char* key, const char* want, const json& v) const {
  throw Bad("invalid type for `" + at(key) + "`: " + jsonx::describe(v) + ", expected " + want);
}

bool Obj::present(const char* key) const {
  const json* v = find(key);
  return v && !v->is_null();
}

std::string Obj::req_str(const char* key) const {
  const json& v = need(key);
  // wrong() never returns, so the conversion below runs only on a string.
  if (!v.is_string()) wrong(key, "a string", v);
  return v.get<std::string>();
}
std::optional<std::string> Obj::opt_str(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong(key, "a string", *v);
  return v->get<std::string>();
}
std::string Obj::def_str(const char* key, std::string fallback) const {
  // Tests for absence, not for null: an explicit null goes on to req_str and throws instead of
  // taking the fallback.
  if (!find(key)) return fallback;
  return req_str(key);
}

bool Obj::req_bool(const char* key) const {
  const json& v = need(key);
  if (!v.is_boolean()) wrong(key, "a boolean", v);
  return v.get<bool>();
}
std::optional<bool> Obj::opt_bool(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) wrong(key, "a boolean", *v);
  return v->get<bool>();
}
bool Obj::def_bool(const char* key, bool fallback) const {
  if (!find(key)) return fallback;
  return req_bool(key);
}

double Obj::req_f64(const char* key) const {
  const json& v = need(key);
  if (!v.is_number()) wrong(key, "a number", v);
  return v.get<double>();
}

int64_t Obj::req_i64(const char* key) const {
  const json& v = need(key);
  auto r = jsonx::as_i64(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!r.ok()) throw Bad("invalid value for `" + at(key) + "`: " + r.error());
  return *r;
}
std::optional<int64_t> Obj::opt_i64(const char* key) const {
  // Null is sorted out first, because req_i64 would treat it as a bad value.
  if (!present(key)) return std::nullopt;
  return req_i64(key);
}
int64_t Obj::def_i64(const char* key, int64_t fallback) const {
  if (!find(key)) return fallback;
  return req_i64(key);
}

// The caller sets the integer's width through `max`; the result stays 64 bits wide whatever the
// limit.
uint64_t Obj::req_u(const char* key, uint64_t max) const {
  const json& v = need(key);
  auto r = jsonx::as_u64(v, max);
  if (!r.ok()) throw Bad("invalid value for `" + at(key) + "`: " + r.error());
  return *r;
}
std::optional<uint64_t> Obj::opt_u(const char* key, uint64_t max) const {
  if (!present(key)) return std::nullopt;
  return req_u(key, max);
}
uint64_t Obj::def_u(const char* key, uint64_t max, uint64_t fallback) const {
  if (!find(key)) return fallback;
  return req_u(key, max);
}

// Returns a reference into the underlying JSON, whereas opt_any returns a copy that can outlive
// it.
const json& Obj::req_any(const char* key) const { return need(key); }
std::optional<json> Obj::opt_any(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

// `where` is already the element's full path, such as "teams[0].tags[2]" built by list_of, so it
// goes into the message unchanged.
std::string str_at(const json& v, const std::string& where) {
  if (!v.is_string()) throw Bad("invalid type for `" + where + "`: " + jsonx::describe(v) + ", expected a string");
  return v.get<std::string>();
}

// Checked against the 32-bit limits but returned as int64_t, so a caller that stores it in an
// int32_t converts it explicitly or implicitly itself.
int64_t i32_at(const json& v, const std::string& where) {
  auto r = jsonx::as_i64(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!r.ok()) throw Bad("invalid value for `" + where + "`: " + r.error());
  return *r;
}

}  // namespace qvx::wire
