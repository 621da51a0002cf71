#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "util/hash.h"
#include "util/log.h"

namespace qvx::platform {

namespace stdfs = std::filesystem;

namespace {

constexpr char kAsk[] = "raise\n";
constexpr char kAnswer[] = "ok\n";

// An abstract socket named after the folder: nothing on disk to go stale
// after a crash, and no path-length limit.
sockaddr_un socket_address(const stdfs::path& config_dir, socklen_t& len) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = "quorvance-" + hash::sha256_hex(config_dir.string()).substr(0, 32);
  a.sun_path[0] = '\0';
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const stdfs::path& config_dir) {
  std::error_code ec;
  stdfs::create_directories(config_dir, ec);
  const stdfs::path lock_path = config_dir / "instance.lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return err("cannot open " + lock_path.string() + ": " + errno_text(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::unique_ptr<SingleInstance>();
    return err("cannot lock " + lock_path.string() + ": " + errno_text(e));
  }
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t len = 0;
  sockaddr_un addr = socket_address(config_dir, len);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s, 8) != 0) {
    const std::string why = errno_text(errno);
    if (s >= 0) ::close(s);
    ::close(fd);
    return err("cannot listen for later starts: " + why);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(s);
    ::close(fd);
    return err(std::string("pipe: ") + errno_text(errno));
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(fd, s, wake));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, int wake_fd[2]) : lock_fd_(lock_fd), listen_fd_(listen_fd) {
  wake_[0] = wake_fd[0];
  wake_[1] = wake_fd[1];
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::close(listen_fd_);
  ::close(lock_fd_);  // releases the lock
}

void SingleInstance::serve(std::function<void()> on_raise) {
  if (thread_.joinable()) return;
  on_raise_ = std::move(on_raise);
  thread_ = std::thread([this] { loop(); });
}

void SingleInstance::loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Only the same user may bring the window forward.
    ucred cred{};
    socklen_t cl = sizeof cred;
    char buf[16] = {};
    ssize_t n = 0;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0 && cred.uid == ::getuid() &&
        wait_readable(c, 2000))
      n = ::read(c, buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == kAsk) {
      log::line("app", "a second start asked for the window");
      if (on_raise_) on_raise_();
      (void)!::write(c, kAnswer, sizeof kAnswer - 1);
    }
    ::close(c);
  }
}

bool hand_over(const stdfs::path& config_dir, int wait_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  socklen_t len = 0;
  sockaddr_un addr = socket_address(config_dir, len);
  do {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      bool answered = false;
      if (::write(s, kAsk, sizeof kAsk - 1) == static_cast<ssize_t>(sizeof kAsk - 1) && wait_readable(s, 3000)) {
        char buf[8] = {};
        answered = ::read(s, buf, sizeof buf - 1) > 0 && std::string(buf) == kAnswer;
      }
      ::close(s);
      return answered;
    }
    ::close(s);
    // The first start holds the lock but is not listening yet.
    ::usleep(100 * 1000);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace qvx::platform
