// The one HTTP client of the program (libcurl underneath). It tells a
// connection failure apart from an HTTP status, talks https only to real
// servers, follows redirects only to the same origin over https (so the
// bearer never reaches another host), and streams large downloads to a
// temporary file with a hash check.
//
// Plain http is accepted only for the loopback test entry
// "http://127.0.0.1:" and only in builds with QVX_TEST_PORTAL.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx::http {

// A server address without its trailing slashes: the one form addresses are
// compared, stored and joined with paths in ("https://x/" is "https://x").
inline std::string server_base(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Options {
  // Sent as the User-Agent header; empty sends none.
  std::string user_agent;
  // Name lookup, TCP and TLS set-up. Zero means libcurl's default.
  std::chrono::milliseconds connect_timeout{10000};
  // The whole exchange, body included. Zero means no limit.
  std::chrono::milliseconds total_timeout{30000};
  // Abort when fewer than `low_speed_bytes` per second arrive for
  // `low_speed_time` (a stalled server). Zero time switches it off.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{0};
  // For a client that derives a streaming client from these options (the
  // portal's presigned transfers): that client's whole-exchange limit.
  // Zero, the program's setting, gives it none, so a slow but steady
  // transfer of a large file is never cut; the low-speed check alone ends
  // a stall, after whole seconds. A test that must see a stalled transfer
  // fail within milliseconds sets it.
  std::chrono::milliseconds transfer_timeout{0};
  // Redirects are followed only within the same origin over https.
  bool follow_redirects = true;
  // Largest body `send` keeps in memory; a longer one fails as body_error.
  uint64_t max_body_bytes = 64ull << 20;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Appended form-encoded in this order ("?" or "&" as the URL needs).
  Pairs query;
  // Sent in this order, after the bearer.
  Pairs headers;
  // "Authorization: Bearer {}"; never sent on a redirect to another origin
  // (such redirects are not followed at all).
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  std::string content_type;  // for `body`; empty sends none

  static Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
  }
  Request& json_body(const json& j) {
    body = j.dump();
    content_type = "application/json";
    return *this;
  }
  Request& raw_body(std::string bytes, std::string type) {
    body = std::move(bytes);
    content_type = std::move(type);
    return *this;
  }
  Request& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// Why no answer arrived at all.
enum class Failure {
  none,
  build,      // the request could not be built (bad URL, refused scheme/host)
  connect,    // no connection: refused, name lookup, connect time-out
  timeout,    // connected, but the answer did not begin in time
  transport,  // any other failure before a status arrived
};

struct Reply {
  Failure failure = Failure::none;
  std::string failure_message;  // libcurl's own description
  long status = 0;
  Pairs headers;  // names lower-cased, in arrival order (final answer only)
  std::string body;
  // Set when a status arrived but reading the body failed (cut off, time-out,
  // too large): its description.
  std::optional<std::string> body_error;
  std::string effective_url;

  bool answered() const { return failure == Failure::none; }
  bool success() const { return answered() && status >= 200 && status <= 299; }
  // The first header of that (lower-case) name.
  std::optional<std::string> header(const std::string& lower_name) const;
};

struct DownloadCheck {
  // Lower-case hexadecimal SHA-256 the file must have; empty skips the check.
  std::string sha256{};
  // The same for BLAKE3 (the content hash of the team-project files).
  std::string blake3{};
  // Largest accepted size; 0 means no limit.
  uint64_t max_bytes = 0;
  // Called as bytes arrive: (received so far, declared length or 0).
  // Returning false aborts the transfer.
  std::function<bool(uint64_t, uint64_t)> progress{};
};

struct Downloaded {
  long status = 0;
  uint64_t bytes = 0;
  std::string sha256;  // lower-case hex of what was written
  std::string blake3;  // likewise
};

// Why a download failed, with the texts callers may show.
struct DownloadError {
  Failure failure = Failure::none;  // none when a status arrived
  long status = 0;                  // the unsuccessful status, else 0
  std::string message;
};

// Kept libcurl handles, so requests to a server it still holds open reuse
// the connection (and its TLS session) instead of building a new one.
struct HandlePool;

// Safe to use from several threads at once: each request takes a handle of
// its own from the pool for its duration. Copies share the pool.
class Client {
 public:
  explicit Client(Options o = {});

  Reply send(const Request& r) const;

  // Streams a 2xx body into a temporary sibling of `target`, checks size and
  // hash, then renames it over `target`. Any failure removes the temporary
  // file and leaves `target` untouched.
  std::variant<Downloaded, DownloadError> download(const Request& r,
                                                   const std::filesystem::path& target,
                                                   const DownloadCheck& check = {}) const;

  const Options& options() const { return opts_; }

 private:
  Options opts_;
  std::shared_ptr<HandlePool> pool_;
};

// Scheme policy: https to any host; plain http only to "http://127.0.0.1:"
// in test builds. Used before every request and every redirect hop.
bool allowed_url(const std::string& url);

// The origin of a web address, "scheme://host:port" lower-cased with the
// default port written out, so two spellings of one origin compare equal.
// Empty for anything but http and https, for an address carrying user
// information (what a reader takes for the host may not be it) and for one
// that does not parse.
std::string origin_of(const std::string& url);

// The host of an address, lower-cased (an IPv6 address in brackets); empty
// when the address does not parse.
std::string host_of(const std::string& url);

// Form-encodes one component the way HTML forms do: ASCII letters, digits
// and "*-._" kept, a blank as "+", every other byte as %XX.
std::string encode(const std::string& s);

// Appends the pairs to `url` form-encoded.
std::string with_query(const std::string& url, const Pairs& query);

// The standard reason phrase of a status code, or "" when it has none.
const char* reason_phrase(long status);

// A relative path a server handed out: no leading "/", no "." or ".."
// segment, no empty segment, no "\" or NUL.
bool safe_relative_path(const std::string& p);

}  // namespace qvx::http
