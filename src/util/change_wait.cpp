#include "util/change_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qvx {

namespace {

uint32_t inotify_mask(uint32_t events) {
  uint32_t mask = 0;
  if (events & ChangeWait::written) mask |= IN_MODIFY;
  if (events & ChangeWait::entries_added) mask |= IN_CREATE | IN_MOVED_TO;
  return mask;
}

// Reads and drops every queued notification; the waiter looks at the files
// again itself, so which one changed does not matter.
void drain(int fd) {
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN: the queue is empty
  }
}

}  // namespace

Result<std::unique_ptr<ChangeWait>> ChangeWait::open() {
  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in < 0) return err("inotify: " + errno_text(errno));
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    ::close(in);
    return err("eventfd: " + errno_text(e));
  }
  return std::unique_ptr<ChangeWait>(new ChangeWait(in, wake));
}

ChangeWait::~ChangeWait() {
  ::close(inotify_fd_);  // drops every watch with it
  ::close(wake_fd_);
}

ChangeWait::Watched ChangeWait::watch_only(const std::vector<Watch>& watches) {
  std::map<int, uint32_t> now;
  bool added = false, incomplete = false;
  for (const auto& w : watches) {
    const uint32_t mask = inotify_mask(w.events);
    int wd = ::inotify_add_watch(inotify_fd_, w.path.c_str(), mask);
    if (wd < 0) {
      incomplete = true;
      continue;
    }
    auto seen = now.find(wd);
    if (seen != now.end()) {
      // Two names of one file or folder: the second add replaced the first
      // mask, so the union is set.
      seen->second |= mask;
      (void)::inotify_add_watch(inotify_fd_, w.path.c_str(), seen->second);
      continue;
    }
    now[wd] = mask;
    auto before = watched_.find(wd);
    if (before == watched_.end()) added = true;
  }
  for (const auto& [wd, mask] : watched_) {
    // Fails harmlessly for a watch the kernel already dropped with its file.
    if (!now.count(wd)) (void)::inotify_rm_watch(inotify_fd_, wd);
  }
  watched_ = std::move(now);
  if (incomplete) return Watched::incomplete;
  return added ? Watched::added : Watched::same;
}

bool ChangeWait::wait(std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
  int ms = timeout ? static_cast<int>(std::max<int64_t>(0, timeout->count())) : -1;
  int n = ::poll(fds, 2, ms);
  if (fds[0].revents & POLLIN) return false;
  if (n > 0 && (fds[1].revents & POLLIN)) drain(inotify_fd_);
  // A timeout or an interrupted poll is an ordinary wake: the caller looks
  // again, which is never wrong.
  return true;
}

void ChangeWait::stop() {
  // The counter is never read back, so the descriptor stays readable.
  const uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace qvx
