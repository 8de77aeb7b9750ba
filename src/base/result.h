// Result<T>: the value of an operation that can fail, or the user-visible text of its failure.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace talvex {

// An error is a plain text. Own failures are fixed sentences; wrapped failures put the cause
// after the failing step ("Failed to open file: No such file or directory").
struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = tl::expected<T, Error>;

// Fail("Already recording") / Fail("Failed to read audio file: {}", cause)
inline tl::unexpected<Error> Fail(std::string text) { return tl::unexpected<Error>(Error(std::move(text))); }

template <typename... Args>
tl::unexpected<Error> Fail(fmt::format_string<Args...> format, Args&&... args) {
  return tl::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

inline Result<void> Ok() { return {}; }

}  // namespace talvex

#define TALVEX_CONCAT_INNER_(a, b) a##b
#define TALVEX_CONCAT_(a, b) TALVEX_CONCAT_INNER_(a, b)

// Returns the error of `expr` (a Result) from the enclosing function.
#define RETURN_IF_ERROR(expr)                                           \
  do {                                                                  \
    auto&& talvex_result_ = (expr);                                     \
    if (!talvex_result_) return tl::unexpected(talvex_result_.error()); \
  } while (false)

// ASSIGN_OR_RETURN(auto value, Compute()); declares `value` or returns the error.
#define ASSIGN_OR_RETURN(lhs, expr) ASSIGN_OR_RETURN_IMPL_(TALVEX_CONCAT_(talvex_r_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)       \
  auto tmp = (expr);                                 \
  if (!tmp) return tl::unexpected(tmp.error());      \
  lhs = std::move(*tmp)
