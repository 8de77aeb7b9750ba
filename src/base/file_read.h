// ReadToEnd: the one whole-file read of this program, bounded so that a device or a file that
// keeps growing never fills the memory. Any thread.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace talvex {

// Reads `fd` from its offset to the end of the file, retrying interrupted reads. Fails with the
// errno value of a failed read, or with EFBIG as soon as more than `max_bytes` arrive (it reads
// at most one byte past the bound).
Result<std::string, int> ReadToEnd(int fd, std::size_t max_bytes);

}  // namespace talvex
