#include "base/os_error.h"

#include <fmt/format.h>

namespace talvex {

std::string OsErrorText(int error) {
  // The generic category's message is strerror's text, without strerror's shared buffer.
  return fmt::format("{} (os error {})", std::generic_category().message(error), error);
}

std::string OsErrorText(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return OsErrorText(error.value());
  }
  return error.message();
}

}  // namespace talvex
