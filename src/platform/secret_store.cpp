#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>

#include "util/log.h"

namespace qvx::platform::secret {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.quorvance.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// A failed call means no keyring answered (no session bus, no daemon, a
// locked collection the user declined to open): the caller falls back.
bool failed(GError* error, const char* what) {
  if (!error) return false;
  log::line("auth", std::string("keyring ") + what + " unavailable: " + error->message);
  g_error_free(error);
  return true;
}

}  // namespace

bool enabled() {
#ifdef QVX_TEST_PORTAL
  const char* v = std::getenv("QVX_KEYRING");
  return v && std::strcmp(v, "on") == 0;
#else
  return true;
#endif
}

Outcome store(const std::string& key, const std::string& label, const std::string& value) {
  if (!enabled()) return Outcome::Unavailable;
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                           nullptr, &error, "key", key.c_str(), nullptr);
  if (failed(error, "store") || !ok) return Outcome::Unavailable;
  return Outcome::Done;
}

Lookup lookup(const std::string& key) {
  Lookup out;
  if (!enabled()) return out;
  GError* error = nullptr;
  gchar* pw = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
  if (failed(error, "lookup")) return out;
  if (!pw) {
    out.outcome = Outcome::NotFound;
    return out;
  }
  out.outcome = Outcome::Done;
  out.value = pw;
  secret_password_free(pw);
  return out;
}

Outcome clear(const std::string& key) {
  if (!enabled()) return Outcome::Unavailable;
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
  if (failed(error, "clear")) return Outcome::Unavailable;
  return Outcome::Done;
}

}  // namespace qvx::platform::secret
