// WriteAll: the one "write every byte" loop of this program, for files and pipes alike. Any
// thread; one writer of a descriptor at a time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.h"

namespace talvex {

// Why WriteAll stopped: the errno value of the write that failed (EIO for a write that took
// nothing), and how many bytes had been written before it.
struct ShortWrite {
  int os_error = 0;
  std::size_t written = 0;
};

// Writes all of `bytes` to `fd` from its offset, retrying interrupted and partial writes. Fails at
// the first write that fails (on a full non-blocking descriptor, with EAGAIN).
Result<void, ShortWrite> WriteAll(int fd, std::span<const std::byte> bytes);
inline Result<void, ShortWrite> WriteAll(int fd, std::string_view bytes) {
  return WriteAll(fd, std::as_bytes(std::span(bytes)));
}

}  // namespace talvex
