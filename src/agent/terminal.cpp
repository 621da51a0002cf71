#include "agent/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/mcp.h"
#include "app_state.h"
#include "auth/keychain.h"
#include "agent/runtime.h"
#include "agent/shared.h"
#include "command_args.h"
#include "config.h"
#include "event_names.h"
#include "platform/folders.h"
#include "agent/transcript.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/process.h"

namespace qvx::agent {

namespace stdfs = std::filesystem;

namespace {

constexpr size_t kReadChunk = 4096;

// One agent in its pseudo-terminal. The map entry owns it; the output
// reader only borrows it, and the destructor joins the reader before the
// descriptors close, so the reader never reads a reused descriptor.
class Terminal {
 public:
  Terminal(pid_t pid, int master, int wake_r, int wake_w) : pid_(pid), master_(master), wake_r_(wake_r), wake_w_(wake_w) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  ~Terminal() {
    kill_and_reap();
    char b = 1;
    (void)!::write(wake_w_, &b, 1);
    if (reader_.joinable()) reader_.join();
    ::close(master_);
    ::close(wake_r_);
    ::close(wake_w_);
  }

  // Kills the agent with everything in its process group and waits for it,
  // so no agent outlives the entry that stood for it.
  void kill_and_reap() {
    std::lock_guard lock(reap_mu_);
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  // After the output ended: reap the agent if it has exited by itself.
  void reap_if_exited() {
    std::lock_guard lock(reap_mu_);
    if (reaped_) return;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) reaped_ = true;
  }

  Status write_all(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(master_, data.data() + off, data.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(errno_text(errno));
      }
      off += static_cast<size_t>(n);
    }
    return {};
  }

  Status resize(uint16_t rows, uint16_t cols) {
    struct winsize ws{rows, cols, 0, 0};
    if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) return err(errno_text(errno));
    return {};
  }

  void start_reader(std::function<void(Terminal&)> body) {
    reader_ = std::thread([this, body = std::move(body)] { body(*this); });
  }

  // Reads up to 4,096 bytes; 0 at the end of output or when woken to stop.
  ssize_t read_some(char* buf) {
    for (;;) {
      struct pollfd fds[2] = {{master_, POLLIN, 0}, {wake_r_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return 0;
      }
      if (fds[1].revents) return 0;
      if (!fds[0].revents) continue;
      ssize_t n = ::read(master_, buf, kReadChunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return n < 0 ? 0 : n;  // EIO: the agent's side is closed
    }
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  int master_, wake_r_, wake_w_;
  std::mutex reap_mu_;
  bool reaped_ = false;
  std::thread reader_;
};

std::shared_ptr<Terminal> as_terminal(const std::shared_ptr<void>& p) { return std::static_pointer_cast<Terminal>(p); }

// Removes the entry of `id` and kills its agent; the caller drops the
// returned handle outside the map lock (that joins the output reader).
std::shared_ptr<Terminal> take_and_kill(AppState& app, const std::string& id) {
  std::shared_ptr<Terminal> old;
  Terminals& all = terminals(app);
  std::lock_guard lock(all.mu);
  auto it = all.sessions.find(id);
  if (it == all.sessions.end()) return nullptr;
  old = as_terminal(it->second);
  all.sessions.erase(it);
  old->kill_and_reap();
  return old;
}

// Tab ids become part of event names: keep them to plain characters.
bool valid_tab_id(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != ':' && c != '.') return false;
  return true;
}

Result<std::string> resolve_executable(AppState& app, const std::string& tool) {
  if (tool == "claude") {
    auto task = std::make_shared<std::packaged_task<Result<Runtime>()>>(
        [&app] { return ensure_runtime(app); });
    auto fut = task->get_future();
    app.blocking_pool().submit([task] { (*task)(); });
    try {
      auto r = fut.get();
      if (!r.ok()) return r.take_error();
      return r->path;
    } catch (const std::exception& e) {
      return err(std::string("thread_failed: ") + e.what());
    }
  }
  if (tool == "codex") {
    if (auto bin = find_bin("codex")) return *bin;
  }
  return err("tool_not_found: " + tool);
}

stdfs::path working_folder(const stdfs::path& ws, const std::optional<std::string>& cwd) {
  if (!cwd || cwd->empty()) return ws;
  stdfs::path p(*cwd);
  if (!p.is_absolute() || !fs::is_dir(p)) return ws;
  if (fs::same_path(p, ws) || fs::confined(ws, p)) return p;
  return ws;
}

// The program's environment, then the login shell's variables with our own
// folder first on PATH (where the index tools lie), then the settings this
// terminal needs. Those come last: the login shell only passes on the TERM
// the program was started with, not what this terminal emulates, and a
// user setting must not switch the pinned CLI's self-update back on.
std::map<std::string, std::string> agent_env(const std::string& tool) {
  auto env = process::current_env();
  const std::string own = fs::lossy(platform::executable_dir());
  bool login_path = false;
  for (auto [name, value] : load_user_env()) {
    if (name == "PATH") {
      login_path = true;
      if (!own.empty()) value = own + ":" + value;
    }
    env[name] = value;
  }
  // Without a PATH from the login shell, keep the one we run with rather
  // than leave the agent without its usual tools.
  if (!login_path && !own.empty()) {
    auto it = env.find("PATH");
    env["PATH"] = (it == env.end() || it->second.empty()) ? own : own + ":" + it->second;
  }
  if (tool == "claude") {
    env["DISABLE_AUTOUPDATER"] = "1";
    env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
  }
  env["TERM"] = "xterm-256color";
  return env;
}

std::vector<std::string> claude_args(AppState& app, const StartRequest& req) {
  std::vector<std::string> args = {"--permission-mode", "auto"};
  if (req.session_id && !req.session_id->empty()) {
    args.push_back(transcript_exists(*req.session_id) ? "--resume" : "--session-id");
    args.push_back(*req.session_id);
  }
  bool attached = false;
  auto token = auth::get_token();
  AppConfig cfg = AppConfig::load(app.folders());
  const stdfs::path& config_dir = app.folders().config;
  if (token.ok() && token->has_value() && cfg.backend_profile == std::optional<std::string>("portal") &&
      !config_dir.empty()) {
    auto written = write_config(config_dir, cfg.dashboard_url, **token);
    if (written.ok()) {
      args.push_back("--mcp-config=" + fs::lossy(*written));
      attached = true;
    } else {
      log::line("agent", "mcp config: " + written.error());
    }
  }
  mark_attached(app, req.id, attached);
  return args;
}

struct Spawned {
  pid_t pid;
  int master;
};

// forkpty and exec. An exec failure comes back through a close-on-exec
// pipe, so a missing or unrunnable agent is an error here, not a terminal
// that prints nothing and ends.
Result<Spawned> spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const stdfs::path& cwd, uint16_t rows, uint16_t cols) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<std::string> env_lines;
  for (const auto& [k, v] : env) env_lines.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& l : env_lines) cenv.push_back(l.data());
  cenv.push_back(nullptr);
  const std::string dir = cwd.string();

  int errpipe[2];
  if (::pipe2(errpipe, O_CLOEXEC) != 0) return err(errno_text(errno));
  struct winsize ws{rows, cols, 0, 0};
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    int e = errno;
    ::close(errpipe[0]);
    ::close(errpipe[1]);
    return err("forkpty: " + errno_text(e));
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    // Other terminals' descriptors must not leak into this agent.
    const unsigned w = static_cast<unsigned>(errpipe[1]);
    if (w > 3) ::close_range(3, w - 1, 0);
    ::close_range(w + 1, ~0U, 0);
    int e = 0;
    if (::chdir(dir.c_str()) != 0) e = errno;
    else {
      ::execve(cargv[0], cargv.data(), cenv.data());
      e = errno;
    }
    (void)!::write(errpipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(errpipe[1]);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  int child_err = 0;
  ssize_t n;
  while ((n = ::read(errpipe[0], &child_err, sizeof child_err)) < 0 && errno == EINTR) {
  }
  ::close(errpipe[0]);
  if (n > 0) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ::close(master);
    return err("exec " + argv[0] + ": " + errno_text(child_err));
  }
  return Spawned{pid, master};
}

void read_output(AppState& app, Terminal& t, const std::string& id, const std::string& cwd,
                 const std::optional<std::string>& session_id) {
  const std::string out_event = event_names::kAgentOutputPrefix + id;
  std::vector<char> buf(kReadChunk);
  for (;;) {
    ssize_t n = t.read_some(buf.data());
    if (n <= 0) break;
    json bytes = json::array();
    for (ssize_t i = 0; i < n; ++i) bytes.push_back(static_cast<unsigned char>(buf[static_cast<size_t>(i)]));
    app.events().emit(out_event, std::move(bytes));
  }
  app.events().emit(std::string(event_names::kAgentExitPrefix) + id, json(nullptr));
  t.reap_if_exited();
  // A page that forgets transcript_stop must not leave the tail of this
  // terminal's view running for ever.
  stop_tails_for(app, id);
  if (session_id) tell_session_end(app, SessionEnd{*session_id, cwd, "project"});
}

}  // namespace

Terminals::~Terminals() { end_all(); }

void Terminals::end_all() {
  std::map<std::string, std::shared_ptr<void>> taken;
  {
    std::lock_guard lock(mu);
    taken.swap(sessions);
  }
  taken.clear();
}

Terminals& terminals(AppState& app) {
  Terminals& t = app.state<Terminals>();
  // Ended with the application's other threads, before any state goes;
  // their session ends start nothing once the background tasks are closed.
  std::call_once(t.stop_registered, [&app, &t] { app.on_shutdown([&t] { t.end_all(); }); });
  return t;
}

Status start_terminal(AppState& app, const StartRequest& req) {
  take_and_kill(app, req.id);  // dropped here, outside the map lock

  if (!valid_tab_id(req.id)) return err("invalid tab id");
  const bool claude = req.tool == "claude";
  const bool with_session = req.session_id && !req.session_id->empty();
  if (with_session && !valid_session_id(*req.session_id)) return err("bad_session_id");

  auto exe = resolve_executable(app, req.tool);
  if (!exe.ok()) return exe.take_error();

  AppConfig cfg = AppConfig::load(app.folders());
  if (cfg.workspace_root.empty() || !fs::is_dir(cfg.workspace_root)) return err("Brak wybranego workspace");
  const stdfs::path cwd = working_folder(cfg.workspace_root, req.cwd);

  std::vector<std::string> argv = {*exe};
  if (claude) {
    auto extra = claude_args(app, req);
    argv.insert(argv.end(), extra.begin(), extra.end());
  }
  auto spawned = spawn(argv, agent_env(req.tool), cwd, req.rows, req.cols);
  if (!spawned.ok()) return spawned.take_error();

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    int e = errno;
    ::kill(-spawned->pid, SIGKILL);
    int st = 0;
    ::waitpid(spawned->pid, &st, 0);
    ::close(spawned->master);
    return err(errno_text(e));
  }
  auto term = std::make_shared<Terminal>(spawned->pid, spawned->master, wake[0], wake[1]);
  std::optional<std::string> hook_session;
  if (claude && with_session) hook_session = req.session_id;
  term->start_reader([&app, id = req.id, dir = fs::lossy(cwd), hook_session](Terminal& t) {
    read_output(app, t, id, dir, hook_session);
  });

  std::shared_ptr<void> replaced;
  {
    Terminals& all = terminals(app);
    std::lock_guard lock(all.mu);
    auto& slot = all.sessions[req.id];
    replaced = std::move(slot);
    slot = term;
    if (replaced) as_terminal(replaced)->kill_and_reap();
  }
  return {};
}

Status send_input(AppState& app, const std::string& id, const std::string& data) {
  Terminals& all = terminals(app);
  std::lock_guard lock(all.mu);
  auto it = all.sessions.find(id);
  if (it == all.sessions.end()) return {};
  return as_terminal(it->second)->write_all(data);
}

Status resize_terminal(AppState& app, const std::string& id, uint16_t rows, uint16_t cols) {
  Terminals& all = terminals(app);
  std::lock_guard lock(all.mu);
  auto it = all.sessions.find(id);
  if (it == all.sessions.end()) return {};
  return as_terminal(it->second)->resize(rows, cols);
}

void stop_terminal(AppState& app, const std::string& id) { take_and_kill(app, id); }

ordered_json tool_status(AppState& app, const std::string& tool) {
  std::optional<std::string> path;
  if (tool == "claude") {
    if (auto p = pinned_bin_if_present(app)) path = fs::lossy(*p);
    else path = find_bin("claude");
  } else if (tool == "codex") {
    path = find_bin("codex");
  }
  ordered_json s;
  s["tool"] = tool;
  s["found"] = path.has_value();
  s["path"] = jsonx::or_null(path);
  return s;
}

Result<ordered_json> agent_start(AppState& app, const CommandArgs& args) {
  StartRequest req;
  req.id = args.text("id");
  req.tool = args.text("tool");
  req.rows = static_cast<uint16_t>(args.u64("rows"));
  req.cols = static_cast<uint16_t>(args.u64("cols"));
  req.cwd = args.opt_text("cwd");
  req.session_id = args.opt_text("sessionId");
  QVX_TRY(start_terminal(app, req));
  return ordered_json(nullptr);
}

Result<ordered_json> agent_input(AppState& app, const CommandArgs& args) {
  QVX_TRY(send_input(app, args.text("id"), args.text("data")));
  return ordered_json(nullptr);
}

Result<ordered_json> agent_resize(AppState& app, const CommandArgs& args) {
  QVX_TRY(resize_terminal(app, args.text("id"), static_cast<uint16_t>(args.u64("rows")),
                          static_cast<uint16_t>(args.u64("cols"))));
  return ordered_json(nullptr);
}

Result<ordered_json> agent_stop(AppState& app, const CommandArgs& args) {
  stop_terminal(app, args.text("id"));
  return ordered_json(nullptr);
}

Result<ordered_json> agent_status(AppState& app, const CommandArgs& args) {
  return tool_status(app, args.text("tool"));
}

}  // namespace qvx::agent
