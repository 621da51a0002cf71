// A loopback server that keeps connections open (unlike FakePortal, which
// closes each after one request) and records what reached it, so a test can
// tell whether a client reused its connection and what each request
// carried. Every answer is 200 with the "x-probe" header's value as its
// body ("ok" without one); "/slow" answers after 600 ms.
#pragma once

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qvx::testing {

struct KeptHit {
  std::string method, path, body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  int port = 0;                                     // the client's port: one per connection
  bool has(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

class KeptServer {
 public:
  KeptServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    server_.set_keep_alive_max_count(std::numeric_limits<size_t>::max());
    server_.set_keep_alive_timeout(30);
    // Else a kept connection waits out the delayed acknowledgement (40 ms)
    // between an answer's headers and its body.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~KeptServer() {
    server_.stop();
    thread_.join();
  }
  KeptServer(const KeptServer&) = delete;
  KeptServer& operator=(const KeptServer&) = delete;

  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<KeptHit> hits() const {
    std::lock_guard<std::mutex> lock(mu_);
    return hits_;
  }
  size_t connections() const {
    std::set<int> ports;
    for (const auto& h : hits()) ports.insert(h.port);
    return ports.size();
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    KeptHit hit{req.method, req.path, req.body, {}, req.remote_port};
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      hit.headers.emplace(lower, v);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      hits_.push_back(hit);
    }
    if (req.path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::string probe = req.get_header_value("X-Probe");
    res.set_content(probe.empty() ? "ok" : probe, "text/plain");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<KeptHit> hits_;
};

}  // namespace qvx::testing
