// Result<T, E>: a value or an error, the return type of every fallible function.
// TRY(expr) yields the value of a Result or returns its error from the enclosing function;
// MUST(expr) yields the value or stops the program. Plain value type, not thread-safe by itself.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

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

namespace detail {

// The union of a Result's value and error beside the flag that says which one is built. Its
// destructor is trivial when both sides' are: chosen by specialisation rather than by two
// constrained destructors, which clang before 16 cannot choose between (it took the deleted one
// for every Result over a type with a destructor of its own).
template <class T, class E,
          bool kTrivial = std::is_trivially_destructible_v<T> && std::is_trivially_destructible_v<E>>
struct ResultStorage {
  ResultStorage() {}
  ~ResultStorage() { destroy(); }
  // Ends the side that is built.
  void destroy() {
    if (has_value_) {
      value_.~T();
    } else {
      error_.~E();
    }
  }

  union {
    T value_;
    E error_;
  };
  bool has_value_;
};

template <class T, class E>
struct ResultStorage<T, E, true> {
  ResultStorage() {}
  // Neither side has a destructor to run.
  void destroy() {}

  union {
    T value_;
    E error_;
  };
  bool has_value_;
};

}  // namespace detail

// The value and the error share one union beside a flag: a std::variant would do the same, but
// every Result type is instantiated in almost every file, and variant's machinery made up a good
// part of the compile time. Special members follow those of T and E: trivial when both are,
// deleted when either lacks them. GCC cannot follow the flag through a Result moved out of another
// Result once both are inlined, and takes the side it guards for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class T, class E>
class [[nodiscard]] Result : private detail::ResultStorage<T, E> {
  using Storage = detail::ResultStorage<T, E>;
  using Storage::destroy;
  using Storage::error_;
  using Storage::has_value_;
  using Storage::value_;

  static constexpr bool kTriviallyCopyable =
      std::is_trivially_copyable_v<T> && std::is_trivially_copyable_v<E>;
  static constexpr bool kCopyable =
      std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>;
  static constexpr bool kMovable =
      std::is_move_constructible_v<T> && std::is_move_constructible_v<E>;
  static constexpr bool kNothrowMovable =
      std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>;

 public:
  using value_type = T;
  using error_type = E;

  Result(const T& value) { build_value(value); }
  Result(T&& value) { build_value(std::move(value)); }
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) {
    build_value(std::forward<U>(value));
  }
  template <class F>
    requires std::is_convertible_v<F, E>
  Result(Failure<F> failure) {
    ::new (static_cast<void*>(&error_)) E(std::move(failure.error));
    has_value_ = false;
  }

  Result(const Result&)
    requires kTriviallyCopyable
  = default;
  Result(const Result& other)
    requires(kCopyable && !kTriviallyCopyable)
  {
    has_value_ = other.has_value_;
    construct_from(other);
  }
  Result(Result&&)
    requires kTriviallyCopyable
  = default;
  Result(Result&& other) noexcept(kNothrowMovable)
    requires(kMovable && !kTriviallyCopyable)
  {
    has_value_ = other.has_value_;
    construct_from(std::move(other));
  }

  Result& operator=(const Result&)
    requires kTriviallyCopyable
  = default;
  Result& operator=(const Result& other)
    requires(kCopyable && !kTriviallyCopyable)
  {
    if (this != &other) assign_from(other);
    return *this;
  }
  Result& operator=(Result&&)
    requires kTriviallyCopyable
  = default;
  Result& operator=(Result&& other) noexcept(kNothrowMovable)
    requires(kMovable && !kTriviallyCopyable)
  {
    if (this != &other) assign_from(std::move(other));
    return *this;
  }

  bool has_value() const { return has_value_; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }

  const E& error() const& { return checked_error(); }
  E&& error() && { return std::move(const_cast<E&>(checked_error())); }

  T value_or(T fallback) const& { return has_value() ? value_ : std::move(fallback); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  template <class U>
  void build_value(U&& value) {
    ::new (static_cast<void*>(&value_)) T(std::forward<U>(value));
    has_value_ = true;
  }

  T& checked_value() {
    if (!has_value()) fatal("Result: value() on an error");
    return value_;
  }
  const E& checked_error() const {
    if (has_value()) fatal("Result: error() on a value");
    return error_;
  }

  // Builds the side `other` holds; has_value_ already says which.
  template <class Other>
  void construct_from(Other&& other) {
    if (has_value_) {
      ::new (static_cast<void*>(&value_)) T(std::forward<Other>(other).value_);
    } else {
      ::new (static_cast<void*>(&error_)) E(std::forward<Other>(other).error_);
    }
  }

  template <class Other>
  void assign_from(Other&& other) {
    if (has_value_ && other.has_value_) {
      value_ = std::forward<Other>(other).value_;
    } else if (!has_value_ && !other.has_value_) {
      error_ = std::forward<Other>(other).error_;
    } else {
      // The other side is built into a temporary first, so that a copy that throws leaves this
      // Result as it was.
      Result replacement(std::forward<Other>(other));
      destroy();
      has_value_ = replacement.has_value_;
      construct_from(std::move(replacement));
    }
  }
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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
