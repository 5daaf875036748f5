#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/error.h"

namespace tarnwick::core {

// A failure on its way into a `Result`, so that a failing return says so at the call site:
//
//   return fail(Error::config_error("settings file is not readable"));  // in a Result<T>
//   return fail("端口 3000 未找到");  // in a TextResult<T>
template <typename E>
struct [[nodiscard]] Unexpected {
  E error;
};

template <typename E>
Unexpected<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

// A value or the failure that prevented it, by default the core `Error`. Callers test it
// before use:
//
//   Result<AppConfig> config = manager.load();
//   if (!config) return fail(config.error());
//   return config->ui.language;
//
// A failure is never made implicitly: a bare error or text does not convert, so that a
// failing return cannot read like a value.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& value) : storage_(std::in_place_index<0>, value) {}
  Result(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  requires std::is_constructible_v<E, F&&> Result(Unexpected<F> failure)
      : storage_(std::in_place_index<1>, E(std::move(failure.error))) {}

  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, E> && !std::is_same_v<std::decay_t<U>, Result> &&
           !std::is_constructible_v<E, U&&>)
      // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): the constraint excludes Result itself
      Result(U&& value)
      : storage_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  template <typename U>
  requires(std::is_constructible_v<E, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Result>)
      // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): the constraint excludes Result itself
      Result(U&& value)
  = delete;  // could be read as a failure: spell out `T` or `fail(...)`

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(storage_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(storage_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(storage_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    assert(!has_value());
    return std::get<1>(storage_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(storage_));
  }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> storage_;
};

// Success without a value, or the failure.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename F>
  requires std::is_constructible_v<E, F&&> Result(Unexpected<F> failure) : error_(E(std::move(failure.error))) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }

  const E& error() const& {
    assert(error_.has_value());
    return *error_;
  }
  E&& error() && {
    assert(error_.has_value());
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

inline Result<void> ok() { return {}; }

// A value or the text that says why not, for code whose failures are already the words that a
// user, a page or a log line reads (commands, the shell, argument readers, URL parsing).
template <typename T>
using TextResult = Result<T, std::string>;

}  // namespace tarnwick::core
