#include "util/http.h"

#include <blake3.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "util/fs.h"
#include "util/text.h"

namespace qvx::http {

// Idle handles kept per client; a request beyond them (several threads at
// once) gets a handle of its own that is cleaned up afterwards.
constexpr size_t kKeptHandles = 4;

struct HandlePool {
  std::mutex mu;
  std::vector<CURL*> idle;

  HandlePool() { idle.reserve(kKeptHandles); }
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct UrlParts {
  std::string scheme, host, port, user;
  bool ok = false;
};

UrlParts parse(const std::string& url) {
  UrlParts p;
  global_init();
  CURLU* u = curl_url();
  if (!u) return p;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    auto part = [&](CURLUPart what, unsigned flags, std::string& out) {
      char* v = nullptr;
      if (curl_url_get(u, what, &v, flags) == CURLUE_OK && v) out = v;
      curl_free(v);
    };
    part(CURLUPART_SCHEME, 0, p.scheme);
    part(CURLUPART_HOST, 0, p.host);
    part(CURLUPART_PORT, CURLU_DEFAULT_PORT, p.port);
    part(CURLUPART_USER, 0, p.user);
    p.scheme = lower(p.scheme);
    p.host = lower(p.host);
    p.ok = !p.scheme.empty() && !p.host.empty();
  }
  curl_url_cleanup(u);
  return p;
}

// Resolves a Location header against the URL it came from.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* v = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &v, 0) == CURLUE_OK && v) out = v;
    curl_free(v);
  }
  curl_url_cleanup(u);
  return out;
}

// The handle of one request, all its redirect hops included: a kept one
// when the pool has one (with the connections it still holds), else a new
// one. It goes back reset, so no option of this request (headers, body,
// bearer, pointers into this request's memory) survives on it.
class Lease {
 public:
  explicit Lease(HandlePool* pool) : pool_(pool) {
    if (pool_) {
      std::lock_guard<std::mutex> lock(pool_->mu);
      if (!pool_->idle.empty()) {
        h_ = pool_->idle.back();
        pool_->idle.pop_back();
      }
    }
    if (!h_) h_ = curl_easy_init();
  }
  ~Lease() {
    if (!h_) return;
    curl_easy_reset(h_);
    if (pool_) {
      std::lock_guard<std::mutex> lock(pool_->mu);
      if (pool_->idle.size() < kKeptHandles) {
        pool_->idle.push_back(h_);  // reserved: cannot throw
        return;
      }
    }
    curl_easy_cleanup(h_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  CURL* get() const { return h_; }

 private:
  HandlePool* pool_;
  CURL* h_ = nullptr;
};

using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What the callbacks of one transfer see.
struct Transfer {
  long status = 0;
  bool headers_done = false;
  Pairs headers;
  // Body sink: returns false to abort.
  std::function<bool(const char*, size_t)> sink;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    // A new status line (after 1xx or a proxy answer): start over.
    t->headers.clear();
    t->headers_done = false;
    auto sp = line.find(' ');
    t->status = sp == std::string::npos ? 0 : std::atol(line.c_str() + sp + 1);
  } else if (line.empty()) {
    if (t->status >= 200) t->headers_done = true;
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value(text::trim(std::string_view(line).substr(colon + 1)));
    t->headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sink && !t->sink(data, size * n)) return 0;
  return size * n;
}

Failure failure_for(CURLcode rc, CURL* h) {
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Failure::build;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return Failure::connect;
    case CURLE_OPERATION_TIMEDOUT: {
      // A time-out before the connection (TLS included) stood is a
      // connection failure; after it, the server did not answer in time.
      double app_connect = 0, connect = 0;
      curl_easy_getinfo(h, CURLINFO_CONNECT_TIME, &connect);
      curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME, &app_connect);
      char* url = nullptr;
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url);
      bool tls = url && std::string(url).starts_with("https");
      // A kept connection reports no connect time of its own, but the
      // request went out on it, so it stood.
      long sent = 0;
      curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
      if (connect <= 0 && sent > 0) return Failure::timeout;
      if (connect <= 0 || (tls && app_connect <= 0)) return Failure::connect;
      return Failure::timeout;
    }
    default:
      return Failure::transport;
  }
}

// Kept connections outlive their request: opened close-on-exec, so an
// outside program started meanwhile does not inherit (and hold open) them.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* a) {
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

bool is_redirect(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

long remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left < 1 ? 1 : static_cast<long>(left);
}

// One hop on `c`: no redirect following inside libcurl (we decide each hop).
// Every option is set afresh after a reset; only the handle's connections
// carry over from the hop or request before.
Reply perform(CURL* c, const Options& o, const std::string& method, const std::string& url, const Request& r,
              bool send_body, std::optional<std::chrono::steady_clock::time_point> deadline,
              const std::function<bool(long, const Pairs&, const char*, size_t)>& body_sink) {
  Reply rep;
  rep.effective_url = url;
  if (!allowed_url(url)) {
    rep.failure = Failure::build;
    rep.failure_message = "refused address: " + url;
    return rep;
  }
  if (!c) {
    rep.failure = Failure::build;
    rep.failure_message = "could not create an HTTP handle";
    return rep;
  }
  curl_easy_reset(c);
  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
#ifdef QVX_TEST_PORTAL
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
#endif
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (!o.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (o.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  if (deadline) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, remaining_ms(*deadline));
  if (o.low_speed_time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, o.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed_time.count()));
  }

  curl_slist* raw = nullptr;
  if (r.bearer) raw = curl_slist_append(raw, ("Authorization: Bearer " + *r.bearer).c_str());
  for (const auto& [k, v] : r.headers) raw = curl_slist_append(raw, (k + ": " + v).c_str());
  if (send_body && r.body && !r.content_type.empty())
    raw = curl_slist_append(raw, ("Content-Type: " + r.content_type).c_str());
  raw = curl_slist_append(raw, "Expect:");
  Slist headers(raw, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (send_body && r.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body->data());
  }

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  std::string sink_error;
  t.sink = [&](const char* d, size_t n) {
    if (is_redirect(t.status)) return true;  // a redirect's body is dropped
    return body_sink(t.status, t.headers, d, n);
  };

  CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (code > 0) t.status = code;
  rep.status = t.status;
  rep.headers = std::move(t.headers);
  if (rc == CURLE_OK) return rep;
  std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  if (t.status >= 200 || t.headers_done) {
    rep.body_error = msg;
    return rep;
  }
  rep.failure = failure_for(rc, c);
  rep.failure_message = msg;
  rep.status = 0;
  return rep;
}

// Runs a request hop by hop. Redirects are followed only to the same origin
// (and only while the address stays allowed), so the bearer and custom
// headers never leave the server they were meant for.
Reply run(HandlePool* pool, const Options& o, const Request& r,
          const std::function<bool(long, const Pairs&, const char*, size_t)>& sink) {
  global_init();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (o.total_timeout.count() > 0) deadline = std::chrono::steady_clock::now() + o.total_timeout;
  std::string url = with_query(r.url, r.query);
  std::string method = r.method;
  bool send_body = true;
  const std::string origin = origin_of(url);
  Lease handle(pool);
  for (int hop = 0;; ++hop) {
    Reply rep = perform(handle.get(), o, method, url, r, send_body, deadline, sink);
    if (!rep.answered() || !o.follow_redirects || !is_redirect(rep.status) || hop >= 5) return rep;
    auto loc = rep.header("location");
    if (!loc) return rep;
    auto next = resolve(url, *loc);
    if (!next || origin_of(*next) != origin || !allowed_url(*next)) return rep;
    if (rep.status == 303 || ((rep.status == 301 || rep.status == 302) && method == "POST")) {
      method = "GET";
      send_body = false;
    }
    url = *next;
  }
}

}  // namespace

std::optional<std::string> Reply::header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return std::nullopt;
}

Client::Client(Options o) : opts_(std::move(o)), pool_(std::make_shared<HandlePool>()) { global_init(); }

Reply Client::send(const Request& r) const {
  std::string body;
  std::optional<std::string> too_large;
  uint64_t max = opts_.max_body_bytes;
  Reply rep = run(pool_.get(), opts_, r, [&](long, const Pairs&, const char* d, size_t n) {
    if (max && body.size() + n > max) {
      too_large = "answer body larger than " + std::to_string(max) + " bytes";
      return false;
    }
    body.append(d, n);
    return true;
  });
  if (too_large && rep.answered()) rep.body_error = too_large;
  rep.body = std::move(body);
  return rep;
}

std::variant<Downloaded, DownloadError> Client::download(const Request& r, const std::filesystem::path& target,
                                                         const DownloadCheck& check) const {
  namespace fsn = std::filesystem;
  const fsn::path tmp = fs::temp_sibling(target, ".download");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return DownloadError{Failure::none, 0, std::string("cannot create ") + tmp.string() + ": " + errno_text(errno)};
  auto fail = [&](DownloadError e) -> std::variant<Downloaded, DownloadError> {
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::error_code ec;
    fsn::remove(tmp, ec);
    return e;
  };

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  blake3_hasher b3;
  blake3_hasher_init(&b3);
  uint64_t bytes = 0;
  std::optional<std::string> sink_error;
  uint64_t declared = 0;
  Reply rep = run(pool_.get(), opts_, r, [&](long status, const Pairs& headers, const char* d, size_t n) {
    if (status < 200 || status > 299) return true;  // an error page is not kept
    if (bytes == 0)
      for (const auto& [k, v] : headers)
        if (k == "content-length") declared = std::strtoull(v.c_str(), nullptr, 10);
    if (check.max_bytes && bytes + n > check.max_bytes) {
      sink_error = "download larger than " + std::to_string(check.max_bytes) + " bytes";
      return false;
    }
    if (!fs::write_all(fd, std::string_view(d, n)).ok()) {
      sink_error = std::string("write failed: ") + errno_text(errno);
      return false;
    }
    EVP_DigestUpdate(md.get(), d, n);
    blake3_hasher_update(&b3, d, n);
    bytes += n;
    if (check.progress && !check.progress(bytes, declared)) {
      sink_error = "download cancelled";
      return false;
    }
    return true;
  });
  if (!rep.answered()) return fail(DownloadError{rep.failure, 0, rep.failure_message});
  if (rep.status < 200 || rep.status > 299)
    return fail(DownloadError{Failure::none, rep.status,
                              "HTTP status " + std::to_string(rep.status) + " " + reason_phrase(rep.status)});
  if (sink_error) return fail(DownloadError{Failure::none, 0, *sink_error});
  if (rep.body_error) return fail(DownloadError{Failure::none, 0, *rep.body_error});

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  auto to_hex = [](const unsigned char* b, size_t n) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      out.push_back(hex[b[i] >> 4]);
      out.push_back(hex[b[i] & 15]);
    }
    return out;
  };
  std::string got = to_hex(digest, len);
  unsigned char b3_out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&b3, b3_out, sizeof b3_out);
  std::string got_b3 = to_hex(b3_out, sizeof b3_out);
  if (!check.sha256.empty() && lower(std::string(text::trim(check.sha256))) != got)
    return fail(DownloadError{Failure::none, 0, "checksum mismatch: expected " + check.sha256 + ", got " + got});
  if (!check.blake3.empty() && lower(std::string(text::trim(check.blake3))) != got_b3)
    return fail(DownloadError{Failure::none, 0, "checksum mismatch: expected " + check.blake3 + ", got " + got_b3});
  if (::fsync(fd) != 0) return fail(DownloadError{Failure::none, 0, std::string("fsync failed: ") + errno_text(errno)});
  ::close(fd);
  fd = -1;
  std::error_code ec;
  fsn::rename(tmp, target, ec);
  if (ec) return fail(DownloadError{Failure::none, 0, "rename failed: " + errno_text(ec)});
  return Downloaded{rep.status, bytes, got, got_b3};
}

bool allowed_url(const std::string& url) {
  UrlParts p = parse(url);
  if (!p.ok || !p.user.empty()) return false;
  if (p.scheme == "https") return true;
#ifdef QVX_TEST_PORTAL
  // The fake servers of the tests: plain http to the loopback address with
  // an explicit port, nothing else.
  if (p.scheme == "http" && p.host == "127.0.0.1" && url.starts_with("http://127.0.0.1:")) return true;
#endif
  return false;
}

std::string origin_of(const std::string& url) {
  // The parser takes "https:///x" for the host x; an origin is only read
  // from an address that spells its host after "://".
  const size_t sep = url.find("://");
  if (sep == std::string::npos || sep + 3 >= url.size() || std::strchr("/?#", url[sep + 3])) return "";
  UrlParts p = parse(url);
  if (!p.ok || !p.user.empty() || (p.scheme != "https" && p.scheme != "http")) return "";
  return p.scheme + "://" + p.host + (p.port.empty() ? "" : ":" + p.port);
}

std::string host_of(const std::string& url) { return parse(url).host; }

std::string encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string with_query(const std::string& url, const Pairs& query) {
  if (query.empty()) return url;
  std::string out = url;
  auto hash = out.find('#');
  std::string frag;
  if (hash != std::string::npos) {
    frag = out.substr(hash);
    out.resize(hash);
  }
  char sep = out.find('?') == std::string::npos ? '?' : '&';
  if (!out.empty() && (out.back() == '?' || out.back() == '&')) sep = 0;
  for (const auto& [k, v] : query) {
    if (sep) out.push_back(sep);
    out += encode(k) + "=" + encode(v);
    sep = '&';
  }
  return out + frag;
}

const char* reason_phrase(long s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

bool safe_relative_path(const std::string& p) {
  if (p.empty() || p.front() == '/') return false;
  if (p.find('\\') != std::string::npos || p.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (true) {
    size_t end = p.find('/', start);
    std::string seg = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace qvx::http
