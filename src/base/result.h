// Result<T>: the value of an operation that can fail, or the user-visible text of its failure.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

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

// Result<T> is a tl::expected whose value may not be dropped: a call whose failure is ignored
// does not compile (the build treats unused results as errors). Where losing a failure is
// really fine, cast the call to void and say why beside it. Subsystems with their own error
// type use Result<T, TheirError>.
template <typename T, typename E = Error>
class [[nodiscard]] Result : public tl::expected<T, E> {
 public:
  using base = tl::expected<T, E>;
  using base::base;

  Result() = default;
  Result(const base& other) : base(other) {}
  Result(base&& other) : base(std::move(other)) {}

  // A Result<bool> has no test of its own: `if (statement.Step())` would read "succeeded" where
  // a reader sees "found a row". Ask has_value() and the value apart.
  constexpr explicit operator bool() const noexcept requires(!std::same_as<T, bool>) {
    return this->has_value();
  }
  explicit operator bool() const requires std::same_as<T, bool>
  = delete;

  // The chain operations answer a Result again, so a dropped chain does not compile either.
  // and_then's function answers a Result (or tl::expected) with the same error type.
  template <typename F>
  auto and_then(F&& f) const& {
    return AndThen(*this, std::forward<F>(f));
  }
  template <typename F>
  auto and_then(F&& f) && {
    return AndThen(std::move(*this), std::forward<F>(f));
  }
  // or_else's function takes the error and answers a Result (or tl::expected) of the same value.
  template <typename F>
  auto or_else(F&& f) const& {
    return OrElse(*this, std::forward<F>(f));
  }
  template <typename F>
  auto or_else(F&& f) && {
    return OrElse(std::move(*this), std::forward<F>(f));
  }
  template <typename F>
  auto map(F&& f) const& {
    return AsResult(base::map(std::forward<F>(f)));
  }
  template <typename F>
  auto map(F&& f) && {
    return AsResult(std::move(*this).base::map(std::forward<F>(f)));
  }
  template <typename F>
  auto map_error(F&& f) const& {
    return AsResult(base::map_error(std::forward<F>(f)));
  }
  template <typename F>
  auto map_error(F&& f) && {
    return AsResult(std::move(*this).base::map_error(std::forward<F>(f)));
  }
  // One name for each operation: transform is map, transform_error is map_error.
  template <typename F>
  void transform(F&&) const = delete;
  template <typename F>
  void transform_error(F&&) const = delete;

 private:
  template <typename U, typename G>
  static Result<U, G> AsResult(tl::expected<U, G>&& plain) {
    return Result<U, G>(std::move(plain));
  }

  template <typename Self, typename F>
  static auto AndThen(Self&& self, F&& f) {
    if constexpr (std::is_void_v<T>) {
      using Next = std::remove_cvref_t<std::invoke_result_t<F>>;
      using Out = Result<typename Next::value_type, E>;
      if (!self.has_value()) return Out(tl::unexpect, std::forward<Self>(self).error());
      return Out(std::invoke(std::forward<F>(f)));
    } else {
      using Next =
          std::remove_cvref_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
      using Out = Result<typename Next::value_type, E>;
      if (!self.has_value()) return Out(tl::unexpect, std::forward<Self>(self).error());
      return Out(std::invoke(std::forward<F>(f), *std::forward<Self>(self)));
    }
  }

  template <typename Self, typename F>
  static auto OrElse(Self&& self, F&& f) {
    using Next =
        std::remove_cvref_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
    using Out = Result<T, typename Next::error_type>;
    if (self.has_value()) {
      if constexpr (std::is_void_v<T>) {
        return Out();
      } else {
        return Out(*std::forward<Self>(self));
      }
    }
    return Out(std::invoke(std::forward<F>(f), std::forward<Self>(self).error()));
  }

  // Equal when both hold equal values or equal errors. (tl::expected's own comparisons are
  // templates that would each fit two Results equally well; this one takes only two Results,
  // never a value converted to one, so a comparison with a plain value still goes to
  // tl::expected's.)
  template <typename L, typename R>
  requires std::same_as<L, Result> && std::same_as<R, Result>
  friend bool operator==(const L& a, const R& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a.has_value()) return a.error() == b.error();
    if constexpr (std::is_void_v<T>) {
      return true;
    } else {
      return *a == *b;
    }
  }
};

// Fail("Already recording") / Fail("Failed to read audio file: {}", cause)
inline tl::unexpected<Error> Fail(std::string text) {
  return tl::unexpected<Error>(Error(std::move(text)));
}

template <typename... Args>
tl::unexpected<Error> Fail(fmt::format_string<Args...> format, Args&&... args) {
  return tl::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

inline Result<void> Ok() { return {}; }

}  // namespace talvex

#define TALVEX_CONCAT_INNER_(a, b) a##b
#define TALVEX_CONCAT_(a, b) TALVEX_CONCAT_INNER_(a, b)

// Returns the error of `expr` (a Result) from the enclosing function.
#define RETURN_IF_ERROR(expr)                                                       \
  do {                                                                              \
    auto&& talvex_result_ = (expr);                                                 \
    if (!talvex_result_.has_value()) return tl::unexpected(talvex_result_.error()); \
  } while (false)

// ASSIGN_OR_RETURN(auto value, Compute()); declares `value` or returns the error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL_(TALVEX_CONCAT_(talvex_r_, __LINE__), lhs, expr)
// `tmp` is a name and `lhs` a declaration: neither can stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)              \
  auto tmp = (expr);                                        \
  if (!tmp.has_value()) return tl::unexpected(tmp.error()); \
  lhs = std::move(*tmp)
// NOLINTEND(bugprone-macro-parentheses)
