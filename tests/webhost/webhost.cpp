// qvx-webhost: the test host. Serves the compiled-in pages on 127.0.0.1
// with the real back end behind them, so browser tests drive the real pages
// against the real dispatcher. Test builds only; never installed.
//
//   qvx-webhost [--port N] [--token T] [--exit-on-stdin-close]
//
// A host never outlives the test that started it: it dies with its parent
// process (parent-death signal), and with --exit-on-stdin-close it stops
// when its standard input closes. A stop that does not finish within a few
// seconds (a command stuck in the back end) ends the process anyway.
//
// Prints one line, "http://127.0.0.1:PORT/dashboard.html?token=TOKEN", once
// it accepts connections. Every request needs the token: the query
// parameter "token", the header X-Qvx-Token, or the cookie the host sets
// when a page is loaded with the query. Routes:
//   POST /invoke/{name}  body: the arguments (JSON object, empty for none);
//                        200 {"ok":true,"value":…} or {"ok":false,"error":…}
//   GET  /events         Server-Sent Events: each back-end event as
//                        data {"event","id","payload"}
//   POST /test/pick      body {"path": text or null}: what the folder
//                        picker answers from now on (start value: $QVX_FAKE_PICK)
//   POST /shell/{name}   a call of the window shell (not a command), answered
//                        like /invoke: "open_files" → the chosen paths
//   POST /test/files     body {"paths": [text]}: what the open-file dialog
//                        answers from now on ([] is a cancel)
//   POST /test/emit      body {"event": text, "payload": any (optional)}: the
//                        back end emits that event (the host runs no watcher)
//   GET  /test/opened    what the pages asked the opener for, in call order:
//                        ["url:obsidian://…", "path:/x", …]
//   POST /test/snapshot  body {"path": text}: stores the file's current text
//                        as a version, as the watcher would after a change
//   GET  /{page}         the built pages
// HOME and the XDG variables come from the environment: tests point them at
// temporary folders.
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent/mcp.h"
#include "app_state.h"
#include "commands.h"
#include "config.h"
#include "workspace/history.h"
#include "pages.h"
#include "platform/fakes.h"
#include "startup.h"
#include "tray/tray.h"
#include "util/fs.h"
#include "util/json.h"

namespace {

using namespace qvx;

constexpr const char* kTokenHeader = "X-Qvx-Token";
constexpr const char* kTokenCookie = "qvx_token";

std::string random_token() {
  unsigned char raw[24];
  std::ifstream in("/dev/urandom", std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(raw), sizeof raw)) {
    std::fprintf(stderr, "[webhost] cannot read /dev/urandom\n");
    std::exit(1);
  }
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char c : raw) {
    t += hex[c >> 4];
    t += hex[c & 15];
  }
  return t;
}

// Compares without stopping at the first difference.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

std::string cookie_value(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    size_t start = part.find_first_not_of(' ');
    if (start != std::string::npos) part = part.substr(start);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

// Fans the back end's events out to every open event stream, each event
// with one id for all of them.
class EventFanout {
 public:
  struct Stream {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool closed = false;
  };

  explicit EventFanout(EventBus& bus) : bus_(bus) {
    sub_ = bus_.subscribe([this](const std::string& name, const std::optional<json>& payload) {
      ordered_json m = ordered_json::object();
      const int64_t id = ++next_id_;
      m["event"] = name;
      m["id"] = id;
      m["payload"] = payload ? ordered_json(*payload) : ordered_json(nullptr);
      push("id: " + std::to_string(id) + "\ndata: " + jsonx::compact(m) + "\n\n");
    });
  }
  ~EventFanout() { bus_.unsubscribe(sub_); }

  std::shared_ptr<Stream> open() {
    auto s = std::make_shared<Stream>();
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) s->closed = true;
    streams_.push_back(s);
    return s;
  }

  void drop(const std::shared_ptr<Stream>& s) {
    std::lock_guard<std::mutex> lock(mu_);
    streams_.remove(s);
  }

  void close_all() {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    for (auto& s : streams_) {
      std::lock_guard<std::mutex> l(s->mu);
      s->closed = true;
      s->cv.notify_all();
    }
  }

 private:
  void push(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& s : streams_) {
      std::lock_guard<std::mutex> l(s->mu);
      s->queue.push_back(text);
      s->cv.notify_all();
    }
  }

  EventBus& bus_;
  int sub_ = 0;
  std::atomic<int64_t> next_id_{0};
  std::mutex mu_;
  bool closing_ = false;
  std::list<std::shared_ptr<Stream>> streams_;
};

struct Options {
  int port = 0;
  std::string token;
  bool exit_on_stdin_close = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      o.port = std::atoi(argv[++i]);
    } else if (a == "--token" && i + 1 < argc) {
      o.token = argv[++i];
    } else if (a == "--exit-on-stdin-close") {
      o.exit_on_stdin_close = true;
    } else {
      std::fprintf(stderr, "usage: qvx-webhost [--port N] [--token T] [--exit-on-stdin-close]\n");
      std::exit(2);
    }
  }
  if (o.token.empty()) o.token = random_token();
  return o;
}

// Ends the process if a stop has not finished after `grace`.
void exit_after(std::chrono::seconds grace) {
  std::thread([grace] {
    std::this_thread::sleep_for(grace);
    std::fprintf(stderr, "[webhost] stop did not finish in %llds; exiting\n", static_cast<long long>(grace.count()));
    std::fflush(stderr);
    _exit(3);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  // The user's locale from the environment, as GTK sets it in the desktop
  // program: the pages see the back end as its users run it.
  std::setlocale(LC_ALL, "");
  // The test that started the host may die without a word (killed, timed
  // out): the host goes with it instead of holding the runner.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) {
    std::fprintf(stderr, "[webhost] the process that started the host is gone\n");
    return 1;
  }
  const Options opt = parse_options(argc, argv);

  // Signals are taken by one thread (below); block them everywhere else.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  AppState app(platform::Folders::from_environment());
  startup::listen_to_session_ends(app);
  agent::listen_to_token_drops(app);
  Dispatcher dispatcher(app);
  // The folder picker is the dialogs' stand-in; the test says what it answers.
  auto dialogs = std::make_shared<platform::FakeDialogs>();
  if (const char* p = std::getenv("QVX_FAKE_PICK"); p && *p) dialogs->answer(std::filesystem::path(p));
  platform::Desktop desk;
  desk.dialogs = dialogs;
  // Links and files the pages open are noted, never handed to the system.
  auto opener = std::make_shared<platform::FakeOpener>();
  desk.opener = opener;
  app.set_desktop(desk);
  EventFanout fanout(app.events());

  httplib::Server svr;
  // Each open event stream holds a worker for its lifetime.
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Idle connections close soon, so stopping does not wait long for them.
  svr.set_keep_alive_timeout(1);
  int port = 0;

  svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string port_text = std::to_string(port);
    const bool loopback = req.remote_addr == "127.0.0.1" &&
                          (host == "127.0.0.1:" + port_text || host == "localhost:" + port_text);
    std::string given = req.get_param_value("token");
    if (given.empty()) given = req.get_header_value(kTokenHeader);
    if (given.empty()) given = cookie_value(req.get_header_value("Cookie"), kTokenCookie);
    if (!loopback || !same_secret(given, opt.token)) {
      res.status = 403;
      res.set_content("forbidden\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr.Post(R"(/invoke/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    json args = json::object();
    if (!req.body.empty()) {
      auto parsed = jsonx::parse(req.body);
      if (!parsed) {
        res.status = 400;
        res.set_content("arguments are not valid JSON: " + parsed.error() + "\n", "text/plain");
        return;
      }
      args = std::move(parsed.value());
    }
    auto done = std::make_shared<std::promise<CommandResult>>();
    auto answer = done->get_future();
    CommandResult r;
    if (dispatcher.invoke(name, std::move(args), [done](CommandResult c) { done->set_value(std::move(c)); })) {
      r = answer.get();
    } else {
      r.error = "Command " + name + " not found";
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(reply_text(r), "application/json");
  });

  svr.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    auto stream = fanout.open();
    res.set_header("Cache-Control", "no-store");
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, first](size_t, httplib::DataSink& sink) {
          if (*first) {
            *first = false;
            static const std::string hello = "retry: 500\n: open\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::deque<std::string> batch;
          {
            std::unique_lock<std::mutex> lock(stream->mu);
            stream->cv.wait_for(lock, std::chrono::seconds(10), [&] { return stream->closed || !stream->queue.empty(); });
            if (stream->closed) {
              sink.done();
              return true;
            }
            batch.swap(stream->queue);
          }
          if (batch.empty()) batch.push_back(": keep-alive\n\n");
          for (const auto& text : batch)
            if (!sink.write(text.data(), text.size())) return false;
          return true;
        },
        [&fanout, stream](bool) { fanout.drop(stream); });
  });

  svr.Post("/test/pick", [&](const httplib::Request& req, httplib::Response& res) {
    auto parsed = jsonx::parse(req.body);
    if (!parsed || !parsed.value().is_object() || !parsed.value().contains("path") ||
        !(parsed.value()["path"].is_string() || parsed.value()["path"].is_null())) {
      res.status = 400;
      res.set_content("expected {\"path\": text or null}\n", "text/plain");
      return;
    }
    const json& p = parsed.value()["path"];
    dialogs->answer(p.is_null() ? std::nullopt : std::optional<std::filesystem::path>(p.get<std::string>()));
    res.set_content("{}", "application/json");
  });

  svr.Post(R"(/shell/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    CommandResult r;
    if (name == "open_files") {
      // The promise lives in the dialog's callback: a dialog that drops it
      // unanswered breaks the wait instead of hanging it.
      auto chosen = std::make_shared<std::promise<std::vector<std::filesystem::path>>>();
      auto answer = chosen->get_future();
      dialogs->open_files([chosen](std::vector<std::filesystem::path> files) { chosen->set_value(std::move(files)); });
      chosen.reset();
      try {
        ordered_json paths = ordered_json::array();
        for (const auto& f : answer.get())
          if (f.is_absolute()) paths.push_back(f.string());
        r.ok = true;
        r.value = std::move(paths);
      } catch (const std::future_error&) {
        r.error = "the dialog went away without an answer";
      }
    } else {
      r.error = "Shell call " + name + " not found";
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(reply_text(r), "application/json");
  });

  svr.Post("/test/files", [&](const httplib::Request& req, httplib::Response& res) {
    auto parsed = jsonx::parse(req.body);
    bool good = parsed && parsed.value().is_object() && parsed.value().contains("paths") && parsed.value()["paths"].is_array();
    std::vector<std::filesystem::path> files;
    if (good)
      for (const json& p : parsed.value()["paths"]) {
        if (!p.is_string()) good = false;
        else files.emplace_back(p.get<std::string>());
      }
    if (!good) {
      res.status = 400;
      res.set_content("expected {\"paths\": [text]}\n", "text/plain");
      return;
    }
    dialogs->answer_files(std::move(files));
    res.set_content("{}", "application/json");
  });

  svr.Post("/test/emit", [&](const httplib::Request& req, httplib::Response& res) {
    auto parsed = jsonx::parse(req.body);
    if (!parsed || !parsed.value().is_object() || !parsed.value().contains("event") || !parsed.value()["event"].is_string()) {
      res.status = 400;
      res.set_content("expected {\"event\": text, \"payload\": any}\n", "text/plain");
      return;
    }
    const json& body = parsed.value();
    std::optional<json> payload;
    if (body.contains("payload") && !body["payload"].is_null()) payload = body["payload"];
    app.events().emit(body["event"].get<std::string>(), std::move(payload));
    res.set_content("{}", "application/json");
  });

  svr.Get("/test/opened", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(json(opener->opened()).dump(), "application/json");
  });

  svr.Post("/test/snapshot", [&](const httplib::Request& req, httplib::Response& res) {
    auto parsed = jsonx::parse(req.body);
    if (!parsed || !parsed.value().is_object() || !parsed.value().contains("path") || !parsed.value()["path"].is_string()) {
      res.status = 400;
      res.set_content("expected {\"path\": text}\n", "text/plain");
      return;
    }
    const std::filesystem::path root = AppConfig::load(app.folders()).workspace_root;
    const std::filesystem::path file = parsed.value()["path"].get<std::string>();
    Result<bool> stored = err("outside_workspace");
    if (!root.empty() && fs::path_within(root, file)) {
      std::lock_guard<std::mutex> lock(app.state<history::HistoryLock>().mu);
      stored = history::snapshot(root, file, app.clock().now_unix());
    }
    if (!stored) {
      res.status = 400;
      res.set_content(stored.error() + "\n", "text/plain");
      return;
    }
    res.set_content(*stored ? "{\"stored\":true}" : "{\"stored\":false}", "application/json");
  });

  svr.Get(R"(/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/") {
      const std::string token = req.get_param_value("token");
      res.set_redirect(token.empty() ? "/dashboard.html" : "/dashboard.html?token=" + token);
      return;
    }
    const pages::Page* page = pages::find_page(req.path);
    if (!page) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    // A page opened with the token in its address keeps it as a cookie, so
    // its own assets and event stream need no query.
    if (!req.get_param_value("token").empty())
      res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + opt.token + "; Path=/; HttpOnly; SameSite=Strict");
    // Assets carry their content's hash in their names, so the browser may
    // keep them (and its compiled scripts) across the loads of a test file;
    // the pages themselves are asked for anew each time.
    const bool hashed = page->path.substr(0, 7) == "assets/";
    res.set_header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-store");
    // Sent as they are, from the compiled-in bytes: a response with a known
    // length is never compressed on the fly (the library would otherwise
    // squeeze every asset at its slowest setting per request, a second and
    // more for the dashboard's bundle; loopback gains nothing from it).
    const std::string_view bytes = page->bytes;
    res.set_content_provider(bytes.size(), std::string(page->mime),
                             [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes.data() + offset, std::min(length, bytes.size() - offset));
                             });
  });

  port = opt.port > 0 ? (svr.bind_to_port("127.0.0.1", opt.port) ? opt.port : -1) : svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "[webhost] cannot listen on 127.0.0.1\n");
    return 1;
  }

  auto stop = [&] {
    exit_after(std::chrono::seconds(5));
    fanout.close_all();
    svr.stop();
  };
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    stop();
  });
  signals.detach();
  if (opt.exit_on_stdin_close) {
    std::thread watch([&] {
      char buf[256];
      while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      stop();
    });
    watch.detach();
  }

  std::printf("http://127.0.0.1:%d/dashboard.html?token=%s\n", port, opt.token.c_str());
  std::fflush(stdout);
  const bool ok = svr.listen_after_bind();
  fanout.close_all();
  app.shutdown();
  // Detached threads may still be blocked in sigwait or read.
  std::fflush(stderr);
  _exit(ok ? 0 : 1);
}
