// Result<T, E>: a value or an error, the return type of every fallible function.
// TRY(expr) yields the value of a Result or returns its error from the enclosing function;
// MUST(expr) yields the value or stops the program. Plain value type, not thread-safe by itself.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// Stops the program with a one-line message; for invariants that cannot fail.
[[noreturn]] inline void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

// The error side of a Result under construction: `return base::fail(Error::Kind);`.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F>
    requires std::is_convertible_v<F, E>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }

  const E& error() const& { return checked_error(); }
  E&& error() && { return std::move(const_cast<E&>(checked_error())); }

  T value_or(T fallback) const& { return has_value() ? std::get<0>(state_) : std::move(fallback); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  T& checked_value() {
    if (!has_value()) fatal("Result: value() on an error");
    return std::get<0>(state_);
  }
  const E& checked_error() const {
    if (has_value()) fatal("Result: error() on a value");
    return std::get<1>(state_);
  }

  std::variant<T, E> state_;
};

// Result<void, E>: success carries nothing, and builds no E.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F>
    requires std::is_convertible_v<F, E>
  Result(Failure<F> failure) : error_(std::move(failure.error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {
    if (error_) fatal("Result: value() on an error");
  }
  const E& error() const& {
    if (!error_) fatal("Result: error() on a value");
    return *error_;
  }
  E&& error() && {
    if (!error_) fatal("Result: error() on a value");
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

// Spelled `return base::ok();` in functions returning Result<void, E>.
struct Ok {
  template <class E>
  operator Result<void, E>() const {
    return {};
  }
};
inline Ok ok() { return {}; }

}  // namespace base

// Yields the value of a Result, or returns its error from the enclosing function.
#define TRY(...)                                                 \
  ({                                                             \
    auto&& try_result_ = (__VA_ARGS__);                          \
    if (!try_result_.has_value())                                \
      return ::base::fail(std::move(try_result_).error());       \
    std::move(try_result_).value();                              \
  })

// Yields the value of a Result, or stops the program: for calls that cannot fail.
#define MUST(...)                                                             \
  ({                                                                          \
    auto&& must_result_ = (__VA_ARGS__);                                      \
    if (!must_result_.has_value()) ::base::fatal("MUST failed: " #__VA_ARGS__); \
    std::move(must_result_).value();                                          \
  })
