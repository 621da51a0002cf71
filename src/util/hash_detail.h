// What the digests share: lower-case hex output and a streamed read of a
// file. Private to util/hash.cpp and util/sha256.cpp.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "util/fs_read.h"
#include "util/result.h"

namespace qvx::hash::detail {

inline std::string hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = d[p[i] >> 4];
    out[2 * i + 1] = d[p[i] & 15];
  }
  return out;
}

template <typename Update>
Status stream_file(const std::filesystem::path& p, Update update) {
  auto opened = fs::open_read(p);
  if (!opened) return opened.take_error();
  const int fd = *opened;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err(errno_text(e));
    }
    if (n == 0) break;
    update(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace qvx::hash::detail
