/*
 * Advances through the bytes by whatever each write accepts; empty input succeeds without a call.
 */
#include <unistd.h>

#include <cerrno>

#include "base/file_write.h"

namespace talvex {

Result<void, ShortWrite> WriteAll(int fd, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero sets no errno, and retrying it could loop forever.
    if (n <= 0) return tl::unexpected(ShortWrite{n < 0 ? errno : EIO, done});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace talvex
