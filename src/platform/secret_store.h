// The desktop keyring (Secret Service through libsecret) for the portal
// token. Every call reports whether a keyring answered, so callers can fall
// back to a private file when none is running.
#pragma once

#include <optional>
#include <string>

namespace qvx::platform::secret {

enum class Outcome { Done, NotFound, Unavailable };

struct Lookup {
  Outcome outcome = Outcome::Unavailable;
  std::string value;  // when Done
};

// Whether the keyring is to be tried at all. Test builds skip it unless
// QVX_KEYRING=on, so tests never reach a desktop session's keyring.
bool enabled();

Outcome store(const std::string& key, const std::string& label, const std::string& value);
Lookup lookup(const std::string& key);
// Done also when there was nothing to clear.
Outcome clear(const std::string& key);

}  // namespace qvx::platform::secret
