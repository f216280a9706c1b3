// Result<T, E>: a value or an error value, the return type of every operation that can fail
// at a component boundary. Errors never travel as exceptions between components.
//
//   Result<ImageRgba8, EngineError> r = ImageRgba8::from_raw(w, h, std::move(px));
//   if (!r) return Err(std::move(r).error());
//
// Reading the wrong side (value() of an error, error() of a value) is a programming fault: it
// prints which call was wrong to stderr and aborts, in every build type, instead of reading
// storage that holds the other side.
//
// Thread safety: a Result is a plain value; distinct values may be used on distinct threads.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zavren {

namespace detail {

[[noreturn, gnu::cold, gnu::noinline]] inline void wrong_result_side(const char* call) {
  std::fprintf(stderr, "zavren: %s\n", call);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

// The error half of a Result, convertible to any Result<T, E> with the same error type.
template <class E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F> err) : storage_(std::in_place_index<1>, E(std::move(err.error))) {}

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    check_value();
    return *std::get_if<0>(&storage_);
  }
  const T& value() const& {
    check_value();
    return *std::get_if<0>(&storage_);
  }
  T&& value() && {
    check_value();
    return std::move(*std::get_if<0>(&storage_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    check_error();
    return *std::get_if<1>(&storage_);
  }
  const E& error() const& {
    check_error();
    return *std::get_if<1>(&storage_);
  }
  E&& error() && {
    check_error();
    return std::move(*std::get_if<1>(&storage_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  void check_value() const {
    if (!has_value()) [[unlikely]] {
      detail::wrong_result_side("Result::value() called on a Result that holds an error");
    }
  }
  void check_error() const {
    if (has_value()) [[unlikely]] {
      detail::wrong_result_side("Result::error() called on a Result that holds a value");
    }
  }

  std::variant<T, E> storage_;
};

// Result<void, E>: success carries nothing (and constructs no error value).
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F> err) : error_(std::in_place, std::move(err.error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const { check_value(); }

  E& error() & {
    check_error();
    return *error_;
  }
  const E& error() const& {
    check_error();
    return *error_;
  }
  E&& error() && {
    check_error();
    return std::move(*error_);
  }

 private:
  void check_value() const {
    if (!has_value()) [[unlikely]] {
      detail::wrong_result_side("Result::value() called on a Result that holds an error");
    }
  }
  void check_error() const {
    if (has_value()) [[unlikely]] {
      detail::wrong_result_side("Result::error() called on a Result that holds a value");
    }
  }

  std::optional<E> error_;
};

// A successful Result<void, E>.
template <class E>
Result<void, E> ok() {
  return Result<void, E>();
}

}  // namespace zavren

// Propagates the error of a Result-valued expression out of the enclosing function, which must
// return a Result with the same error type; otherwise yields the value (or nothing for void).
// Uses a statement expression, which g++ and clang both provide.
#define ZAVREN_TRY(...)                                                                   \
  ({                                                                                      \
    auto&& zavren_try_result_ = (__VA_ARGS__);                                            \
    if (!zavren_try_result_) return ::zavren::Err(std::move(zavren_try_result_).error()); \
    std::move(zavren_try_result_).value();                                                \
  })
