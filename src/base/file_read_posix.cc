/*
 * Reads in chunks of up to 64 KiB and checks the total after each one, so the content never passes
 * the bound by more than one byte.
 */
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/file_read.h"

namespace talvex {

Result<std::string, int> ReadToEnd(int fd, std::size_t max_bytes) {
  std::string content;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const std::size_t left = max_bytes - content.size();
    // With max_bytes 10 the first read asks for 11: an eleventh byte proves the file too long,
    // while exactly 10 are followed by an end-of-file read.
    const std::size_t want = left < buffer.size() ? left + 1 : buffer.size();
    const ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno);
    if (n == 0) return content;
    content.append(buffer.data(), static_cast<std::size_t>(n));
    if (content.size() > max_bytes) return tl::unexpected(EFBIG);
  }
}

}  // namespace talvex
