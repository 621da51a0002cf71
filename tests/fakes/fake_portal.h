// A stand-in for the portal server (and the judging service under it) on
// 127.0.0.1 at a random port. Tests script answers per method and path and
// read back what was asked: method, path, query, headers and body.
//
// Behind the scripts, on request, a stateful team store answers the
// shared-workspace routes (`team_store()`, fake_team_store.h); a scripted
// route always answers first.
//
// One instance per test process (`FakePortal::shared()`): the program reads
// the loopback allow-list entry QVX_TEST_PORTAL_URL once, so the address
// must not change and must be set before the first settings load: including
// this header registers `FakePortalEnvironment`, which starts it first.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_team_store.h"

namespace qvx::testing {

struct PortalAnswer {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::multimap<std::string, std::string> headers{};
  int delay_ms = 0;        // before the answer begins
  bool cut_body = false;   // declare the full length, send half, close
  // Send the body chunked, `chunk_bytes` at a time with `chunk_ms` between
  // chunks (a slow but steady transfer); `stall_ms` waits once more after
  // the first chunk (a transfer that stops).
  size_t chunk_bytes = 0;
  int chunk_ms = 0;
  int stall_ms = 0;
  // Runs in the server thread before answering (e.g. to change settings
  // while a request is under way).
  std::function<void()> before{};
};

struct PortalHit {
  std::string method, path, body;
  std::multimap<std::string, std::string> query;
  std::string target;  // path and query as sent, the parameters in their order
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string header(const std::string& lower) const {
    auto it = headers.find(lower);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& lower) const { return headers.count(lower) > 0; }
};

class FakePortal {
 public:
  static FakePortal& shared() {
    static FakePortal* p = new FakePortal();  // lives until exit
    return *p;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The answer for METHOD and exact path; a list answers in turn, the last
  // one repeating.
  void on(const std::string& method, const std::string& path, std::vector<PortalAnswer> answers) {
    std::lock_guard lock(mu_);
    routes_[method + " " + path] = {std::move(answers), 0};
  }
  void on(const std::string& method, const std::string& path, PortalAnswer a) {
    on(method, path, std::vector<PortalAnswer>{std::move(a)});
  }

  // The answer for METHOD and path when the request's query holds every
  // pair of `query` (pages of one list differ only in "page="). Such routes
  // are tried before the plain one of the path, in the order registered; a
  // list answers in turn like `on`'s.
  void on_query(const std::string& method, const std::string& path, std::multimap<std::string, std::string> query,
                std::vector<PortalAnswer> answers) {
    std::lock_guard lock(mu_);
    query_routes_.push_back({method + " " + path, std::move(query), {std::move(answers), 0}});
  }
  void on_query(const std::string& method, const std::string& path, std::multimap<std::string, std::string> query,
                PortalAnswer a) {
    on_query(method, path, std::move(query), std::vector<PortalAnswer>{std::move(a)});
  }

  std::vector<PortalHit> hits() {
    std::lock_guard lock(mu_);
    return hits_;
  }
  std::vector<PortalHit> hits_on(const std::string& path) {
    std::vector<PortalHit> out;
    for (auto& h : hits())
      if (h.path == path) out.push_back(h);
    return out;
  }
  void reset() {
    std::lock_guard lock(mu_);
    record_hits_ = true;
    uncompressed_ = false;
    routes_.clear();
    query_routes_.clear();
    hits_.clear();
    team_.reset();
  }

  // Whether requests are kept for `hits` (on again after a `reset`). Off
  // for long seeded runs, which would keep every uploaded body.
  void record_hits(bool on) {
    std::lock_guard lock(mu_);
    record_hits_ = on;
    if (!on) hits_.clear();
  }

  // Whether JSON answers go out uncompressed (on again after a `reset`):
  // the server brotli-compresses "application/json" for a client that
  // accepts it, which costs more than everything else a long seeded run
  // does; "application/json; charset=utf-8" is the same type and is left
  // alone.
  void uncompressed(bool on) {
    std::lock_guard lock(mu_);
    uncompressed_ = on;
  }

  // The team store, started empty on first use after a `reset`.
  FakeTeamStore& team_store() {
    std::lock_guard lock(mu_);
    if (!team_) team_ = std::make_shared<FakeTeamStore>(url());
    return *team_;
  }

  // A loopback port with nothing listening (connections are refused).
  static std::string refused_url() {
    // Bind a port and close it again without listening.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }

 private:
  struct Route {
    std::vector<PortalAnswer> answers;
    size_t next = 0;
  };

  struct QueryRoute {
    std::string key;  // "METHOD path"
    std::multimap<std::string, std::string> query;
    Route route;
  };

  static bool query_holds(const PortalHit& hit, const std::multimap<std::string, std::string>& want) {
    for (const auto& pair : want) {
      auto [b, e] = hit.query.equal_range(pair.first);
      if (std::none_of(b, e, [&](const auto& got) { return got.second == pair.second; })) return false;
    }
    return true;
  }

  // The route answering `hit`: a matching query route first, else the plain one.
  Route* route_for(const PortalHit& hit) {
    const std::string key = hit.method + " " + hit.path;
    for (auto& q : query_routes_)
      if (q.key == key && query_holds(hit, q.query) && !q.route.answers.empty()) return &q.route;
    auto it = routes_.find(key);
    if (it != routes_.end() && !it->second.answers.empty()) return &it->second;
    return nullptr;
  }

  FakePortal() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    for (auto* m : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
      std::string method = m;
      if (method == "GET") server_.Get(".*", handler);
      if (method == "POST") server_.Post(".*", handler);
      if (method == "PUT") server_.Put(".*", handler);
      if (method == "DELETE") server_.Delete(".*", handler);
      if (method == "PATCH") server_.Patch(".*", handler);
    }
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    thread_.detach();
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::setenv("QVX_TEST_PORTAL_URL", url().c_str(), 1);
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    PortalHit hit;
    hit.method = req.method;
    hit.path = req.path;
    hit.body = req.body;
    hit.target = req.target;
    for (const auto& [k, v] : req.params) hit.query.emplace(k, v);
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      hit.headers.emplace(lower, v);
    }
    PortalAnswer a;
    a.status = 404;
    a.body = "";
    bool found = false;
    bool uncompressed = false;
    std::shared_ptr<FakeTeamStore> team;
    {
      std::lock_guard lock(mu_);
      if (record_hits_) hits_.push_back(hit);
      if (Route* r = route_for(hit)) {
        a = r->answers[std::min(r->next, r->answers.size() - 1)];
        ++r->next;
        found = true;
      }
      team = team_;
      uncompressed = uncompressed_;
    }
    if (!found && team)
      if (auto t = team->answer(TeamStoreRequest{hit.method, hit.path, std::move(hit.body), hit.query, hit.headers})) {
        a.status = t->status;
        a.body = std::move(t->body);
        a.content_type = t->content_type;
        a.cut_body = t->cut_body;
        if (t->stall_ms) {
          a.chunk_bytes = 1;
          a.stall_ms = t->stall_ms;
        }
      }
    if (uncompressed && a.content_type == "application/json") a.content_type = "application/json; charset=utf-8";
    if (a.before) a.before();
    if (a.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    if (a.chunk_bytes) {
      auto body = std::make_shared<std::string>(a.body);
      auto sent = std::make_shared<size_t>(0);
      res.set_chunked_content_provider(a.content_type, [body, sent, a](size_t, httplib::DataSink& sink) {
        if (*sent >= body->size()) {
          sink.done();
          return true;
        }
        if (*sent > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.chunk_ms));
        if (*sent == a.chunk_bytes && a.stall_ms) std::this_thread::sleep_for(std::chrono::milliseconds(a.stall_ms));
        size_t n = std::min(a.chunk_bytes, body->size() - *sent);
        if (!sink.write(body->data() + *sent, n)) return false;
        *sent += n;
        return true;
      });
      return;
    }
    if (a.cut_body) {
      auto body = std::make_shared<std::string>(a.body);
      res.set_content_provider(body->size(), a.content_type, [body](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset >= body->size() / 2) return false;
        sink.write(body->data(), body->size() / 2);
        return true;
      });
      return;
    }
    res.set_content(a.body, a.content_type);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<QueryRoute> query_routes_;
  std::vector<PortalHit> hits_;
  bool record_hits_ = true;
  bool uncompressed_ = false;
  std::shared_ptr<FakeTeamStore> team_;
};

// Starts the fake portal before any test runs, so the loopback allow-list
// entry is in place before the first settings load.
class FakePortalEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { FakePortal::shared(); }
};

// Registered once for the whole test program, however many of its files
// include this header.
inline ::testing::Environment* const kFakePortalEnvironment =
    ::testing::AddGlobalTestEnvironment(new FakePortalEnvironment);

}  // namespace qvx::testing
