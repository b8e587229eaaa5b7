// Result<T, E>: the value of an operation or the error that stopped it.
// Failures are values in this project; nothing throws across layers.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace qx {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F>
    requires std::is_constructible_v<E, F&&>
  Result(Err<F> err) : v_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return *std::get_if<0>(&v_); }
  const T& value() const& { assert(ok()); return *std::get_if<0>(&v_); }
  T&& value() && { assert(ok()); return std::move(*std::get_if<0>(&v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return *std::get_if<1>(&v_); }
  const E& error() const& { assert(!ok()); return *std::get_if<1>(&v_); }
  E&& error() && { assert(!ok()); return std::move(*std::get_if<1>(&v_)); }

  template <class U>
  T value_or(U&& fallback) const& { return ok() ? value() : static_cast<T>(std::forward<U>(fallback)); }
  template <class U>
  T value_or(U&& fallback) && { return ok() ? std::move(value()) : static_cast<T>(std::forward<U>(fallback)); }

  bool operator==(const Result&) const = default;

 private:
  std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F>
    requires std::is_constructible_v<E, F&&>
  Result(Err<F> err) : err_(std::move(err.error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E& error() & { assert(failed_); return err_; }
  const E& error() const& { assert(failed_); return err_; }
  E&& error() && { assert(failed_); return std::move(err_); }

  bool operator==(const Result&) const = default;

 private:
  E err_{};
  bool failed_ = false;
};

}  // namespace qx

// Propagates the error of an expression of Result type, otherwise yields its value.
// Uses a GNU statement expression (gcc and clang), the one non-standard construct we allow.
// Use it as a statement or the right side of an assignment only: returning from inside a
// braced initializer or a function argument list skips destructors of what was built so far.
#define QX_TRY(expr)                                           \
  ({                                                           \
    auto qx_try_r_ = (expr);                                   \
    if (!qx_try_r_.ok()) return ::qx::Err{std::move(qx_try_r_).error()}; \
    std::move(qx_try_r_).value();                              \
  })

// Propagates the error of a Result<void, E> expression.
#define QX_CHECK(expr)                                         \
  do {                                                         \
    auto qx_check_r_ = (expr);                                 \
    if (!qx_check_r_.ok()) return ::qx::Err{std::move(qx_check_r_).error()}; \
  } while (0)
