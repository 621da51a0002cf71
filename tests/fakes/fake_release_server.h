// A stand-in for the vendor release service of the Claude Code CLI on
// 127.0.0.1: serves "/{version}/manifest.json" and
// "/{version}/{platform}/{binary}" from what the test sets.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace qvx::testing {

class FakeReleaseServer {
 public:
  std::string manifest;       // served as is
  std::string body;           // the executable's bytes
  bool drop_midway = false;   // declare the full length, send half, close
  std::atomic<int> downloads{0};

  FakeReleaseServer() {
    server_.Get(R"(/([^/]+)/manifest\.json)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    server_.Get(R"(/([^/]+)/([^/]+)/([^/]+))", [this](const httplib::Request&, httplib::Response& res) {
      ++downloads;
      if (!drop_midway) {
        res.set_content(body, "application/octet-stream");
        return;
      }
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= body.size() / 2) return false;  // connection dropped
                                 sink.write(body.data(), body.size() / 2);
                                 return true;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a loop that runs, so wait for it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeReleaseServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qvx::testing
