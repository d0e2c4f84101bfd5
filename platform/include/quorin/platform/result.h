// Result<T, E>: a value or an error, shaped like std::expected so that the move to it stays
// mechanical. Errors are values; a broken invariant is not a Result.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorin {

// Carries either a value or an error through a function's return type. A plain value converts
// straight into the value slot of a Result, while unexpected() wraps an error in Unexpected, whose
// type steers it into the error slot. Callers test has_value() before they read either side. The
// macros at the end make that test and return the error from the enclosing function, so a chain of
// calls that may fail reads as straight code.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// The decay makes the wrapper own its error: an lvalue is copied rather than referenced, and a
// string literal is held as a const char*.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result()
    requires std::is_default_constructible_v<T>
      : storage_(std::in_place_index<0>) {}
  // The last two conditions leave copies and moves of a Result to its own constructors, and an
  // Unexpected<E> to the constructor below, even when T could be built from one.
  template <class U = T>
    requires std::is_constructible_v<T, U&&> &&
             (!std::is_same_v<std::remove_cvref_t<U>, Result>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>)
  Result(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
    requires std::is_constructible_v<E, G>
  Result(Unexpected<G> error) : storage_(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return std::get<0>(storage_); }
  T&& value() && { return std::move(checked_value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(checked_value()); }
  T* operator->() { return &checked_value(); }
  const T* operator->() const { return &std::get<0>(storage_); }

  E& error() & { return std::get<1>(storage_); }
  const E& error() const& { return std::get<1>(storage_); }
  E&& error() && { return std::move(std::get<1>(storage_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  // Where NDEBUG removes the assert, std::get still throws std::bad_variant_access on an error
  // instead of reading the wrong alternative.
  T& checked_value() {
    assert(has_value());
    return std::get<0>(storage_);
  }
  // Index 0 is the value and index 1 the error. Access goes by index, not by type, so T and E may
  // be the same type.
  std::variant<T, E> storage_;
};

// A variant cannot hold void, so this form keeps just the error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // Default construction means success, which is what `return {};` gives.
  Result() = default;
  template <class G>
    requires std::is_constructible_v<E, G>
  Result(Unexpected<G> error) : error_(std::in_place, std::move(error).error()) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }

  // Call this only after has_value() answered false: dereferencing an empty optional is undefined,
  // with no exception as in the general form.
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace quorin

// QUORIN_TRY(expr): evaluates to the value of a Result, or returns its error from the
// enclosing function (which must return a Result with a compatible error type).
#define QUORIN_TRY(expr)                                            \
  ({                                                                \
    auto quorin_try_result_ = (expr);                               \
    if (!quorin_try_result_.has_value())                            \
      return ::quorin::unexpected(std::move(quorin_try_result_).error()); \
    std::move(quorin_try_result_).value();                          \
  })

// QUORIN_TRY_VOID(expr): the same for a Result<void, E>.
#define QUORIN_TRY_VOID(expr)                                       \
  do {                                                              \
    auto quorin_try_result_ = (expr);                               \
    if (!quorin_try_result_.has_value())                            \
      return ::quorin::unexpected(std::move(quorin_try_result_).error()); \
  } while (false)
