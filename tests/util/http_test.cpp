/*
 * Tests the HTTP client against a local server that records each request and the connection it
 * came on. The reuse tests send requests in a row and then compare the server's hits and
 * connection count with what the client was told to send. They cover sharing a connection between
 * copies, leaking nothing from one request into the next, time-outs, inheritance by other
 * programs, and use from several threads.
 */
#include "util/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/kept_server.h"

namespace qvx {

TEST(HttpServerBase, TrailingSlashesGoAndNothingElse) {
  // The rule works on the bare text: slashes at the very end go even inside a query, and a space
  // after a slash keeps it in place.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://portal.example", "https://portal.example"},
      {"https://portal.example/", "https://portal.example"},
      {"https://portal.example///", "https://portal.example"},
      {"https://portal.example/team/", "https://portal.example/team"},
      {"https://portal.example/?q=/", "https://portal.example/?q="},
      {" https://portal.example/ ", " https://portal.example/ "},  // white space is the caller's
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http::server_base(c.in), c.want) << c.in;
}

// A client keeps its connection from one request to the next, and nothing
// else: each request is built afresh on the kept handle.
class HttpReuseTest : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so hits and connections are counted from
  // zero each time.
  testing::KeptServer server;
};

TEST_F(HttpReuseTest, SequentialRequestsShareOneConnectionAndCopiesShareIt) {
  // The optional lets the test destroy the original at a chosen moment while its copy lives on.
  std::optional<http::Client> original(std::in_place);
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "GET"}) {
    http::Request r = http::Request::get(server.url("/a"));
    r.method = method;
    if (std::string(method) != "GET") r.raw_body("x", "text/plain");
    EXPECT_TRUE(original->send(r).success()) << method;
  }
  // QuorvanceClient is returned by value: a copy outlives the original.
  http::Client copy = *original;
  original.reset();
  EXPECT_TRUE(copy.send(http::Request::get(server.url("/b"))).success());
  // Five requests came from the original and one from the copy. A single connection for all six
  // means that the copy took over the kept one.
  EXPECT_EQ(server.hits().size(), 6u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(HttpReuseTest, NothingOfOneRequestReachesTheNext) {
  http::Request loaded;
  loaded.method = "PUT";
  loaded.url = server.url("/first");
  loaded.bearer = "secret";
  loaded.header("X-Probe", "first");
  loaded.raw_body("payload", "application/octet-stream");
  http::Request head = http::Request::get(server.url("/head"));
  head.method = "HEAD";
  struct Case {
    const char* name;
    http::Request first;
  } cases[] = {{"a PUT with bearer, header and body", loaded}, {"a HEAD", head}};
  for (const auto& c : cases) {
    http::Client client;
    ASSERT_TRUE(client.send(c.first).success()) << c.name;
    http::Reply plain = client.send(http::Request::get(server.url("/second")));
    ASSERT_TRUE(plain.success()) << c.name;
    EXPECT_EQ(plain.body, "ok") << c.name;  // a body again after HEAD
    const testing::KeptHit second = server.hits().back();
    EXPECT_EQ(second.method, "GET") << c.name;
    EXPECT_EQ(second.body, "") << c.name;
    for (const char* h : {"authorization", "x-probe", "content-type", "content-length"})
      EXPECT_FALSE(second.has(h)) << c.name << ": " << h;
    // The last two hits belong to this case, and the same client port means the same connection.
    // Without this check, a client that reconnects for each request would pass the checks above
    // without testing any reuse.
    EXPECT_EQ(second.port, server.hits()[server.hits().size() - 2].port) << c.name << ": not the kept connection";
  }
}

TEST_F(HttpReuseTest, TimeOutOnAKeptConnectionIsNoConnectionFailure) {
  http::Options quick;
  quick.total_timeout = std::chrono::milliseconds(200);
  http::Client client(quick);
  // This request opens the connection, so the slow one that follows times out on a reused one. It
  // must be reported as a timeout and not as a failure to connect.
  ASSERT_TRUE(client.send(http::Request::get(server.url("/a"))).success());
  http::Reply late = client.send(http::Request::get(server.url("/slow")));
  EXPECT_EQ(late.failure, http::Failure::timeout) << late.failure_message;
  // The timed-out connection is dropped; the next request gets a new one.
  EXPECT_TRUE(client.send(http::Request::get(server.url("/b"))).success());
}

// An idle kept connection must not pass to an outside program started
// meanwhile.
TEST_F(HttpReuseTest, KeptConnectionIsCloseOnExec) {
  http::Client client;
  ASSERT_TRUE(client.send(http::Request::get(server.url("/a"))).success());
  // The server saw the client's own port, which picks out the client's socket among the open
  // descriptors of this process.
  const int port = server.hits().back().port;
  int found = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // getsockname fails for descriptors that are not sockets, and those are passed over. The port
    // is stored in network byte order, hence ntohs.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port)
      continue;
    ++found;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "fd " << fd;
  }
  // Makes sure that the loop really checked a socket: with none found, it would have passed
  // without testing anything.
  EXPECT_EQ(found, 1);
}

TEST_F(HttpReuseTest, ThreadsAtOnceEachGetTheirOwnAnswer) {
  const http::Client client;
  std::vector<std::thread> threads;
  // Each thread counts in its own slot, so no lock is needed, and the slots are read after the
  // joins.
  std::vector<int> wrong(6, 0);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string probe = std::to_string(t) + "-" + std::to_string(i);
        http::Reply rep = client.send(http::Request::get(server.url("/t")).header("X-Probe", probe));
        // The probe names thread and round, such as "3-7", and must come back as the body. An
        // answer handed to the wrong thread would therefore show.
        if (!rep.success() || rep.body != probe) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(server.hits().size(), 120u);
}

}  // namespace qvx
