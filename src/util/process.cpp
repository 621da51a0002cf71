#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace qvx::process {

namespace {

bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

}  // namespace

std::map<std::string, std::string> current_env() {
  std::map<std::string, std::string> m;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    m[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return m;
}

Result<Output> run(const Spec& spec) {
  // A child that closes its stdin early must not kill us with SIGPIPE.
  static const bool sigpipe_ignored = [] { ::signal(SIGPIPE, SIG_IGN); return true; }();
  (void)sigpipe_ignored;
  if (spec.argv.empty() || spec.argv[0].empty()) return err("spawn failed: no program");

  int in[2], out[2], errp[2];
  if (!make_pipe(in)) return err(std::string("spawn failed: ") + errno_text(errno));
  if (!make_pipe(out)) { ::close(in[0]); ::close(in[1]); return err(std::string("spawn failed: ") + errno_text(errno)); }
  if (!make_pipe(errp)) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return err(std::string("spawn failed: ") + errno_text(errno));
  }

  // Everything the child needs, prepared before it starts.
  std::vector<std::string> env_strings;
  if (spec.env)
    for (auto& [k, v] : *spec.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char** child_env = spec.env ? envp.data() : environ;
  // PATH lookup uses the child's PATH when we give one.
  std::string path_env;
  if (spec.env) {
    auto it = spec.env->find("PATH");
    path_env = it != spec.env->end() ? it->second : "";
  } else if (const char* p = ::getenv("PATH")) {
    path_env = p;
  }
  std::vector<std::string> candidates;
  if (spec.argv[0].find('/') != std::string::npos) {
    candidates.push_back(spec.argv[0]);
  } else {
    size_t start = 0;
    while (start <= path_env.size()) {
      size_t end = path_env.find(':', start);
      if (end == std::string::npos) end = path_env.size();
      std::string dir = path_env.substr(start, end - start);
      if (!dir.empty()) candidates.push_back(dir + "/" + spec.argv[0]);
      start = end + 1;
    }
  }

  // posix_spawn, not fork: it starts the child without copying this
  // process's page tables. After a fork of a large threaded process (the
  // window shell and its web views) every page the other threads write
  // faults once and flushes the TLB on every core; with the index's
  // converters started again and again, the main loop stalled for seconds.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, errp[1], 2);
  if (!spec.cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
  // Its own process group (so a kill reaches its children too), and
  // SIGPIPE back to the default that our ignoring it would otherwise pass on.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // The first candidate that runs; else the last error other than ENOENT.
  int e = ENOENT;
  for (auto& c : candidates) {
    const int rc = ::posix_spawn(&pid, c.c_str(), &actions, &attr, argv.data(), child_env);
    if (rc == 0) break;
    pid = -1;
    if (rc != ENOENT) e = rc;
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1], errp[0], errp[1]}) ::close(fd);
    return err("spawn failed: " + spec.argv[0] + ": " + errno_text(e));
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(errp[1]);

  Output result;
  // stdin on its own thread so a child that writes before reading cannot
  // deadlock against us.
  int in_fd = in[1];
  std::thread writer([in_fd, &spec] {
    const char* p = spec.stdin_text.data();
    size_t left = spec.stdin_text.size();
    while (left > 0) {
      ssize_t w = ::write(in_fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        break;  // EPIPE: the child stopped reading
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    ::close(in_fd);
  });
  auto drain = [&spec](int fd, std::string* sink) {
    char buf[65536];
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      size_t room = spec.max_output > sink->size() ? spec.max_output - sink->size() : 0;
      sink->append(buf, std::min(room, static_cast<size_t>(r)));
    }
    ::close(fd);
  };
  std::thread out_reader(drain, out[0], &result.out);
  std::thread err_reader(drain, errp[0], &result.err);

  int st = 0;
  int wait_errno = 0;  // set when the child's status could not be had
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(spec.timeout_ms);
  for (;;) {
    pid_t w = ::waitpid(pid, &st, spec.timeout_ms > 0 ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      wait_errno = errno;
      break;
    }
    if (spec.timeout_ms > 0 && std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
      break;
    }
    if (spec.timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Grandchildren that kept the pipes open would hold the readers: end the
  // whole group once the leader is gone.
  ::kill(-pid, SIGKILL);
  writer.join();
  out_reader.join();
  err_reader.join();
  // Without the child's status nothing says it succeeded.
  if (wait_errno != 0) return err(std::string("wait failed: ") + errno_text(wait_errno));
  if (WIFEXITED(st)) result.exit_code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) result.signal = WTERMSIG(st);
  return result;
}

}  // namespace qvx::process
